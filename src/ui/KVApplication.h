#pragma once

#include "kernel/ExceptionCapture.h"

#include <QApplication>

namespace kv {

// GUI mode's application: an exception escaping any event handler or slot goes to the
// kernel's capture instead of ending the program.
using TKVApplication = ExceptionHookedApplication<QApplication>;

} // namespace kv

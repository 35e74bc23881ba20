#pragma once

#include <QString>

namespace kv {

// One captured failure, independent of the exception object it was copied from: what the
// error handling classifies and what a report describes.
struct TKVException {
    QString ExceptionClass; // the declared class name, "EOleException"
    QString Message;        // the failure's message; may span several lines
};

} // namespace kv

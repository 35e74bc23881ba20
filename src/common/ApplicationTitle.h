#pragma once

#include <QString>

namespace kv {

// The application's title: the caption of its message boxes and the name it is known by on
// the desktop. "L.M.T.R.S." in GUI mode, "E-Business Agent Proxy" in proxy mode.
QString applicationTitle();
void setApplicationTitle(const QString& title);

} // namespace kv

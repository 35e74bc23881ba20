#pragma once

#include <QString>

namespace kv {

// The download progress window: at most one at a time, on top, owned by nobody.
// Shows a fresh window for the package name, replacing one still shown.
void showDownloadProgress(const QString& packageName, qint64 maximum);
// Moves the bar and the caption on, and lets the screen repaint; nothing without a window.
void updateDownloadProgress(qint64 position);
// Closes the window, if one is shown.
void closeDownloadProgress();

} // namespace kv

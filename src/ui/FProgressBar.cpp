#include "FProgressBar.h"

namespace kv {

void showDownloadProgress(const QString&, qint64) {}
void updateDownloadProgress(qint64) {}
void closeDownloadProgress() {}

} // namespace kv

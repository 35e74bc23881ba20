#include "RunModes.h"
#include "common/ApplicationTitle.h"

#include <cstdio>

namespace kv {

void runProxyMode(const QString& requestFile) {
    setApplicationTitle(QStringLiteral("E-Business Agent Proxy"));
    // The request transactions arrive with the proxy-request capability; until then the caller
    // is told plainly that nothing was done.
    std::fprintf(stderr,
                 "kvebizcc: %s was not carried out: this version cannot run proxy requests yet\n",
                 requestFile.toLocal8Bit().constData());
}

} // namespace kv

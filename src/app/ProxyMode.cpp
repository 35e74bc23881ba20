#include "RunModes.h"
#include "common/ApplicationTitle.h"
#include "common/Exceptions.h"
#include "kernel/DKVEBIZKERNELIntf.h"

#include <cstdio>

namespace kv {

void runProxyMode(const QString& requestFile) {
    setApplicationTitle(QStringLiteral("E-Business Agent Proxy"));
    try {
        kernelReference()->runProxyRequest(requestFile);
    } catch (const Exception& e) {
        // Nothing can be reported into a request file that cannot be read or written.
        std::fprintf(stderr, "kvebizcc: %s\n", e.message().toLocal8Bit().constData());
    }
}

} // namespace kv

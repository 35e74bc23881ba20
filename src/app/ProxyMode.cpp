#include "RunModes.h"
#include "app/Startup.h"
#include "common/ApplicationTitle.h"
#include "common/Exceptions.h"
#include "kernel/DKVEBIZKERNEL.h"

#include <cstdio>

namespace kv {

void runProxyMode(const QString& requestFile, IUserQuestions* questions) {
    setApplicationTitle(QStringLiteral("E-Business Agent Proxy"));
    kernelInstance()->setUserQuestions(questions);
    try {
        kernelReference()->runProxyRequest(requestFile);
    } catch (const Exception& e) {
        // Nothing can be reported into a request file that cannot be read or written.
        std::fprintf(stderr, "kvebizcc: %s\n", e.message().toLocal8Bit().constData());
    }
    kernelInstance()->setUserQuestions(nullptr);
}

} // namespace kv

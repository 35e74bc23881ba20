#include "Startup.h"

#include "common/Exceptions.h"
#include "kernel/DKVEBIZKERNEL.h"
#include "net/ConnectionLimits.h"

namespace kv {

ProcessStartup ProcessStartup::run(const HostEnvironment& environment, IUserQuestions* questions) {
    net::setMaxConnectionsPerServer(kStartupConnectionsPerServer);
    // Made on the first run and never destroyed: the kernel lives until the process ends, and
    // everything reaches it through the kernel reference alone.
    static TdmEBIZKERNEL* const kernel = new TdmEBIZKERNEL(environment);
    kernel->setUserQuestions(questions);
    setKernelReference(kernel);
    ProcessStartup started;
    started.m_kernel = kernel;
    started.m_savedFormat = NumberFormat::fixToC();
    return started;
}

void ProcessStartup::shutdown() const {
    setKernelReference(nullptr);
    m_kernel->setUserQuestions(nullptr);
    net::setMaxConnectionsPerServer(kShutdownConnectionsPerServer);
    m_savedFormat.restore();
}

} // namespace kv

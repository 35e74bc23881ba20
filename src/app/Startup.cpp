#include "Startup.h"

#include "common/Exceptions.h"
#include "kernel/DKVEBIZKERNEL.h"
#include "net/ConnectionLimits.h"

namespace kv {

namespace {

// Never destroyed: the kernel lives until the process ends.
TdmEBIZKERNEL* g_instance = nullptr;

} // namespace

TdmEBIZKERNEL* kernelInstance() {
    return g_instance;
}

ProcessStartup ProcessStartup::run(const HostEnvironment& environment) {
    net::setMaxConnectionsPerServer(kStartupConnectionsPerServer);
    if (g_instance == nullptr) {
        g_instance = new TdmEBIZKERNEL(environment);
    }
    setKernelReference(g_instance);
    ProcessStartup started;
    started.m_savedFormat = NumberFormat::fixToC();
    return started;
}

void ProcessStartup::shutdown() const {
    setKernelReference(nullptr);
    net::setMaxConnectionsPerServer(kShutdownConnectionsPerServer);
    m_savedFormat.restore();
}

} // namespace kv

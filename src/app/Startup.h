#pragma once

#include "os/HostEnvironment.h"
#include "os/NumberFormat.h"

namespace kv {

class TdmEBIZKERNEL;

// The process-wide steps around either run mode.
class ProcessStartup {
public:
    static constexpr int kStartupConnectionsPerServer = 70;
    static constexpr int kShutdownConnectionsPerServer = 2;

    // In this order: raise the HTTP connection limits, create the one kernel (which loads the
    // settings) and set the kernel reference, fix the number format to the C format.
    // Throws what a step throws; the steps after it do not run.
    static ProcessStartup run(const HostEnvironment& environment);

    // Releases the kernel reference (the kernel lives on), sets the connection limits back and
    // restores the number format.
    void shutdown() const;

private:
    NumberFormat m_savedFormat;
};

// The kernel object created by ProcessStartup::run, or null before it ran.
TdmEBIZKERNEL* kernelInstance();

} // namespace kv

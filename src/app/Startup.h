#pragma once

#include "os/HostEnvironment.h"
#include "os/NumberFormat.h"

namespace kv {

class IUserQuestions;
class TdmEBIZKERNEL;

// The process-wide steps around either run mode.
class ProcessStartup {
public:
    static constexpr int kStartupConnectionsPerServer = 70;
    static constexpr int kShutdownConnectionsPerServer = 2;

    // In this order: raise the HTTP connection limits, create the one kernel (which loads the
    // settings) and set the kernel reference (kernelReference()), fix the number format to the
    // C format. questions answers the kernel's questions until shutdown (null: nobody, the
    // kernel takes No). Throws what a step throws; the steps after it do not run.
    static ProcessStartup run(const HostEnvironment& environment,
                              IUserQuestions* questions = nullptr);

    // Releases the kernel reference (the kernel lives on) and its questions, sets the
    // connection limits back and restores the number format.
    void shutdown() const;

private:
    NumberFormat m_savedFormat;
    TdmEBIZKERNEL* m_kernel = nullptr;
};

} // namespace kv

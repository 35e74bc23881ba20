#pragma once

#include <QString>

#include <functional>

namespace kv {

class IKVEBIZKERNEL;
class ProxyRequestFile;

// Carries out proxy mode's request files through the kernel: logs in with the file's "user"
// and "password", runs its command, logs off exactly once, and appends a failure to the file.
//
//   ProxyRequestRunner(*kernelReference()).run(path);
class ProxyRequestRunner {
public:
    explicit ProxyRequestRunner(IKVEBIZKERNEL& kernel);

    // False when path is empty or the request failed (the failure is then in the file).
    // Throws EFOpenError when the file cannot be read, EFCreateError when it cannot be written.
    bool run(const QString& path);

private:
    // Logs in, runs work and logs off exactly once; a refused login does nothing more.
    void runTransaction(const ProxyRequestFile& request, const std::function<void()>& work);

    IKVEBIZKERNEL& m_kernel;
};

} // namespace kv

#include "ConnectionLimits.h"

#include "common/Exceptions.h"
#include "net/CurlLibrary.h"

#include <QHash>

#include <condition_variable>
#include <mutex>
#include <openssl/crypto.h>

namespace kv::net {

namespace {

struct Limits {
    std::mutex mutex;
    std::condition_variable freed;
    int perServer = 2; // the HTTP/1.1 recommendation, until the process says otherwise
    QHash<QString, std::size_t> inUse;
};

// A connection cache of one thread. libcurl cannot share one connection cache between threads
// safely (a known bug of its share interface: two threads may be handed the same connection),
// so each thread keeps its own and reuses its connections; the per-server limit below still
// counts the connections of every thread.
struct ThreadShare {
    CURLSH* handle = nullptr;
    ThreadShare() {
        const CurlLibrary& curl = curlLibrary();
        handle = curl.shareInit();
        curl.shareSetopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl.shareSetopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl.shareSetopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~ThreadShare() { curlLibrary().shareCleanup(handle); }
    ThreadShare(const ThreadShare&) = delete;
    ThreadShare& operator=(const ThreadShare&) = delete;
};

Limits& limits() {
    // Never destroyed: threads still in a transfer when the process exits give their connection
    // back after the exit handlers have run.
    static Limits* const instance = new Limits;
    return *instance;
}

[[noreturn]] void fail(CURLcode code) {
    throw EOSError(QStringLiteral("%1, %2")
                       .arg(static_cast<int>(code))
                       .arg(QString::fromUtf8(curlLibrary().easyStrerror(code))));
}

} // namespace

void setMaxConnectionsPerServer(int limit) {
    // OpenSSL, which libcurl uses, without its clean-up at exit: the kernel's threads may still
    // be in a transfer when the process ends, and that clean-up frees what they use. libcurl,
    // loaded by the first transfer, sets it up only then; the first set-up decides.
    static const bool prepared = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    if (!prepared) {
        throw EOSError(QStringLiteral("The TLS library could not be prepared"));
    }
    if (limit < 1) {
        fail(CURLE_BAD_FUNCTION_ARGUMENT);
    }
    Limits& l = limits();
    {
        std::lock_guard lock(l.mutex);
        l.perServer = limit;
    }
    l.freed.notify_all();
}

void* sharedConnectionCache() {
    // Kept for the life of the thread, like the connections it holds.
    thread_local ThreadShare share;
    return share.handle;
}

int maxConnectionsPerServer() {
    Limits& l = limits();
    std::lock_guard lock(l.mutex);
    return l.perServer;
}

ServerConnectionSlot::ServerConnectionSlot(QString server) : m_server(std::move(server).toLower()) {
    Limits& l = limits();
    std::unique_lock lock(l.mutex);
    l.freed.wait(lock,
                 [&] { return l.inUse.value(m_server) < static_cast<std::size_t>(l.perServer); });
    ++l.inUse[m_server];
}

ServerConnectionSlot::~ServerConnectionSlot() {
    Limits& l = limits();
    {
        std::lock_guard lock(l.mutex);
        if (--l.inUse[m_server] == 0) {
            l.inUse.remove(m_server);
        }
    }
    l.freed.notify_all();
}

std::size_t ServerConnectionSlot::inUse(const QString& server) {
    Limits& l = limits();
    std::lock_guard lock(l.mutex);
    return l.inUse.value(server.toLower());
}

} // namespace kv::net

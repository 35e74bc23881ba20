#include "ConnectionLimits.h"

#include "common/Exceptions.h"

#include <QHash>

#include <condition_variable>
#include <curl/curl.h>
#include <mutex>

namespace kv::net {

namespace {

struct Limits {
    std::mutex mutex;
    std::condition_variable freed;
    int perServer = 2; // the HTTP/1.1 recommendation, until the process says otherwise
    QHash<QString, std::size_t> inUse;
};

struct Share {
    CURLSH* handle = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[data].unlock();
}

Limits& limits() {
    static Limits instance;
    return instance;
}

[[noreturn]] void fail(CURLcode code) {
    throw EOSError(QStringLiteral("%1, %2")
                       .arg(static_cast<int>(code))
                       .arg(QString::fromUtf8(curl_easy_strerror(code))));
}

} // namespace

void setMaxConnectionsPerServer(int limit) {
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK) {
        fail(init);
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
    // Made once and kept for the life of the process, like the connections it holds.
    static Share* share = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        auto* s = new Share;
        s->handle = curl_share_init();
        curl_share_setopt(s->handle, CURLSHOPT_LOCKFUNC, &lockShare);
        curl_share_setopt(s->handle, CURLSHOPT_UNLOCKFUNC, &unlockShare);
        curl_share_setopt(s->handle, CURLSHOPT_USERDATA, s);
        curl_share_setopt(s->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(s->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(s->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        return s;
    }();
    return share->handle;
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

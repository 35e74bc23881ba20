/*
 * Loads libcurl at run time and hands out a table of its functions. The first call of curlLibrary
 * opens the library, checks its version, looks up each function and runs libcurl's global set-up;
 * later calls from whichever thread get the same table. If the loading fails, every call throws
 * the same EOSError.
 */
#include "CurlLibrary.h"

#include "common/Exceptions.h"

#include <dlfcn.h>
#include <exception>
#include <mutex>

namespace kv::net {

namespace {

// Function is deduced from the pointer passed in, so that pointer's declared type alone decides
// the signature; dlsym checks only that the name exists.
template <typename Function> void bind(void* library, const char* name, Function*& function) {
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) {
        throw EOSError(QStringLiteral("The HTTP library %1 has no %2")
                           .arg(QString::fromUtf8(KVEBIZ_CURL_SONAME), QString::fromUtf8(name)));
    }
    function = reinterpret_cast<Function*>(symbol);
}

CurlLibrary load() {
    // Bound at first call, as at start: binding all of it and its libraries at once cost a
    // short run more than it saved.
    void* library = ::dlopen(KVEBIZ_CURL_SONAME, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        throw EOSError(QStringLiteral("The HTTP library cannot be loaded: %1")
                           .arg(QString::fromLocal8Bit(::dlerror())));
    }
    curl_version_info_data* (*versionInfo)(CURLversion) = nullptr;
    CURLcode (*globalInit)(long) = nullptr;
    bind(library, "curl_version_info", versionInfo);
    bind(library, "curl_global_init", globalInit);
    // Options the clients set may be missing from an older one, and it would ignore them.
    const curl_version_info_data* version = versionInfo(CURLVERSION_NOW);
    // version_num packs major, minor and patch into one byte each, so a plain integer comparison
    // orders releases. The loaded library must be at least as new as the headers this was compiled
    // with.
    if (version == nullptr || version->version_num < LIBCURL_VERSION_NUM) {
        throw EOSError(QStringLiteral("The HTTP library is older than %1: %2")
                           .arg(QString::fromUtf8(LIBCURL_VERSION),
                                version != nullptr ? QString::fromUtf8(version->version)
                                                   : QStringLiteral("no version")));
    }
    CurlLibrary api{};
    bind(library, "curl_easy_init", api.easyInit);
    bind(library, "curl_easy_setopt", api.easySetopt);
    bind(library, "curl_easy_perform", api.easyPerform);
    bind(library, "curl_easy_getinfo", api.easyGetinfo);
    bind(library, "curl_easy_reset", api.easyReset);
    bind(library, "curl_easy_cleanup", api.easyCleanup);
    bind(library, "curl_easy_strerror", api.easyStrerror);
    bind(library, "curl_share_init", api.shareInit);
    bind(library, "curl_share_setopt", api.shareSetopt);
    bind(library, "curl_share_cleanup", api.shareCleanup);
    bind(library, "curl_slist_append", api.slistAppend);
    bind(library, "curl_slist_free_all", api.slistFreeAll);
    // Runs after the binding because the failure text needs easyStrerror, and before the table is
    // returned, so no caller can use libcurl without its global set-up.
    const CURLcode init = globalInit(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK) {
        throw EOSError(QStringLiteral("%1, %2")
                           .arg(static_cast<int>(init))
                           .arg(QString::fromUtf8(api.easyStrerror(init))));
    }
    return api;
}

} // namespace

const CurlLibrary& curlLibrary() {
    // Never unloaded: connections and handles of other threads may outlive any owner here.
    static CurlLibrary api;
    static std::exception_ptr failure;
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            api = load();
        } catch (const EOSError&) {
            // An exception leaving call_once would keep the flag unset, and the next caller would
            // load again. Storing it settles the outcome once, and api stays empty because the
            // assignment never happened.
            failure = std::current_exception();
        }
    });
    if (failure) {
        std::rethrow_exception(failure);
    }
    return api;
}

} // namespace kv::net

#pragma once

#include <curl/curl.h>

namespace kv::net {

// libcurl's functions the HTTP and mail clients call. libcurl is loaded, and prepared for the
// process (curl_global_init), by the first transfer rather than at start: it brings some thirty
// libraries (TLS, Kerberos, LDAP, SSH...) that the bar's first window does not need.
struct CurlLibrary {
    CURL* (*easyInit)();
    CURLcode (*easySetopt)(CURL*, CURLoption, ...);
    CURLcode (*easyPerform)(CURL*);
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
    void (*easyReset)(CURL*);
    void (*easyCleanup)(CURL*);
    const char* (*easyStrerror)(CURLcode);
    CURLSH* (*shareInit)();
    CURLSHcode (*shareSetopt)(CURLSH*, CURLSHoption, ...);
    CURLSHcode (*shareCleanup)(CURLSH*);
    curl_slist* (*slistAppend)(curl_slist*, const char*);
    void (*slistFreeAll)(curl_slist*);
};

// Loads and prepares libcurl once, whichever thread asks first; it stays until the process ends.
// Throws EOSError when it cannot be loaded, is older than the one the agent was built with,
// or cannot be prepared ("<code>, <text>"); every later call throws the same.
const CurlLibrary& curlLibrary();

// Frees a list libcurl made.
struct CurlListFree {
    void operator()(curl_slist* list) const { curlLibrary().slistFreeAll(list); }
};

} // namespace kv::net

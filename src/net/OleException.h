#pragma once

#include "net/HttpClient.h"

namespace kv {

// A host name that does not resolve. It keeps the class name the error handling has always
// known this failure by; being a transport failure, it is caught as one.
KV_DECLARE_EXCEPTION(EOleException, ESOAPHTTPException);

} // namespace kv

#pragma once

// The failures of a SOAP exchange, apart from the codec: the XML reader raises them without
// knowing the codec, and the HTTP transport (kv_net, which the codec's library does not link)
// raises the first. Declarations only, on kv_common alone, so any library may include them.
#include "common/Exceptions.h"

namespace kv {

// A transfer over HTTP(S) failed or the server answered with an error status.
KV_DECLARE_EXCEPTION(ESOAPHTTPException, Exception);
// A SOAP fault answered by the other side; the message is the fault string.
KV_DECLARE_EXCEPTION(ERemotableException, Exception);
// A SOAP message that cannot be read as the contract says (bad XML, missing or mistyped value,
// broken reference, more than it may expand into), or a value that cannot be written into one.
KV_DECLARE_EXCEPTION(ESOAPDomConvertError, Exception);

} // namespace kv

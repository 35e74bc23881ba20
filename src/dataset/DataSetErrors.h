#pragma once

// The failures of the client dataset: declarations only, so any library may include them.
#include "common/Exceptions.h"

namespace kv::dataset {

// A dataset operation that its state, fields or values do not allow ("Field 'X' not found",
// "Field 'X' must have a value", a value that does not convert to the field's type).
KV_DECLARE_EXCEPTION(EDatabaseError, Exception);
// Bytes that are not a data packet this program reads: the message names the field, row or
// byte where the packet went wrong.
KV_DECLARE_EXCEPTION(EDataPacketError, Exception);

} // namespace kv::dataset

#pragma once

#include <QByteArray>

#include <cstddef>
#include <string_view>

namespace kv::dataset {

// The most bytes base64 text of size characters decodes to.
inline size_t base64DecodedMax(size_t size) {
    return size / 4 * 3;
}
// Decodes standard base64 (RFC 4648, padded, no line breaks or spaces) into out, which has
// room for base64DecodedMax(text.size()) bytes; the decoded size goes to size. False for
// anything else.
bool decodeBase64(std::string_view text, char* out, size_t& size);
// Appends the base64 of bytes.
void appendBase64(QByteArray& out, std::string_view bytes);

} // namespace kv::dataset

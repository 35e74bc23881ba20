/*
 * Converts between bytes and Base64 text, three bytes to four characters. Both directions rest on
 * one alphabet, from which the decoding table is derived at compile time. Decoding fills a buffer
 * the caller provides, while encoding grows the array it is given.
 */
#include "Base64.h"

#include <array>
#include <cstdint>

namespace kv::dataset {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Digits are 0 to 63, so the high bit marks an invalid character and one OR over a group finds it.
// "=" has no digit either, so padding before the end is refused.
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> makeTable() {
    std::array<uint8_t, 256> t{};
    for (auto& v : t) {
        v = kInvalid;
    }
    for (uint8_t i = 0; i < 64; ++i) {
        t[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
    return t;
}

constexpr std::array<uint8_t, 256> kTable = makeTable();

inline uint8_t digit(char c) {
    return kTable[static_cast<unsigned char>(c)];
}

} // namespace

// The buffer needs three bytes for every four characters, less the padding. After a failure size
// is 0, though out may already hold decoded bytes. Empty text succeeds with size 0.
bool decodeBase64(std::string_view text, char* out, size_t& size) {
    size = 0;
    if (text.size() % 4 != 0) {
        return false;
    }
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    // A padded last group is left out here and decoded after the loop, as it yields fewer than
    // three bytes.
    const size_t full = (text.size() - (padding ? 4 : 0)) / 4;
    const char* p = text.data();
    auto* o = reinterpret_cast<unsigned char*>(out);
    for (size_t i = 0; i < full; ++i, p += 4, o += 3) {
        const uint8_t a = digit(p[0]), b = digit(p[1]), c = digit(p[2]), d = digit(p[3]);
        if ((a | b | c | d) & 0x80) {
            return false;
        }
        const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | d;
        o[0] = uint8_t(v >> 16);
        o[1] = uint8_t(v >> 8);
        o[2] = uint8_t(v);
    }
    if (padding) {
        const uint8_t a = digit(p[0]), b = digit(p[1]);
        // With two "=" the third character is no digit, so zero bits stand in: "QQ==" gives 16 and
        // 16, v is 0x410000, and the single byte is 0x41.
        const uint8_t c = padding == 1 ? digit(p[2]) : 0;
        if ((a | b | c) & 0x80) {
            return false;
        }
        const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6;
        *o++ = uint8_t(v >> 16);
        if (padding == 1) {
            *o++ = uint8_t(v >> 8);
        }
    }
    size = size_t(o - reinterpret_cast<unsigned char*>(out));
    return true;
}

void appendBase64(QByteArray& out, std::string_view bytes) {
    const qsizetype start = out.size();
    // Rounds up to whole groups: 4 bytes take 8 characters. The resize may move the storage, so
    // the write pointer is fetched afterwards and bytes must not point into out.
    out.resize(start + qsizetype((bytes.size() + 2) / 3 * 4));
    char* o = out.data() + start;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t left = bytes.size();
    for (; left >= 3; left -= 3, p += 3, o += 4) {
        const uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = kAlphabet[v & 63];
    }
    if (left > 0) {
        // Absent bytes count as zero bits: the single byte 0x41 gives digits 16 and 16, hence
        // "QQ==".
        const uint32_t v = uint32_t(p[0]) << 16 | (left == 2 ? uint32_t(p[1]) << 8 : 0);
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
}

} // namespace kv::dataset

#pragma once

// The byte scanners of the XML readers, inline so that they melt into the readers' loops.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::soap::xmlscan {

enum CharClass : uint8_t {
    kNameStart = 1,
    kNameChar = 2,
    kSpace = 4,
    kTextStop = 8,   // ends or interrupts a run of text: < & CR NUL
    kLocalChar = 16, // a name character other than ':'
};

constexpr std::array<uint8_t, 256> makeClasses() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter || c == '_' || c == ':' || c >= 0x80) {
            t[size_t(c)] |= kNameStart | kNameChar;
        }
        if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
            t[size_t(c)] |= kNameChar;
        }
        if ((t[size_t(c)] & kNameChar) && c != ':') {
            t[size_t(c)] |= kLocalChar;
        }
    }
    for (const char c : {' ', '\t', '\n', '\r'}) {
        t[size_t(c)] |= kSpace;
    }
    for (const char c : {'<', '&', '\r', '\0'}) {
        t[size_t(c)] |= kTextStop;
    }
    return t;
}

inline constexpr std::array<uint8_t, 256> kClasses = makeClasses();

inline bool is(char c, uint8_t cls) {
    return (kClasses[static_cast<unsigned char>(c)] & cls) != 0;
}

// The hot loops work on local pointers, which the compiler keeps in registers.
inline const char* skipClass(const char* p, const char* end, uint8_t cls) {
    while (p != end && is(*p, cls)) {
        ++p;
    }
    return p;
}

inline const char* findClass(const char* p, const char* end, uint8_t cls) {
    while (p != end && !is(*p, cls)) {
        ++p;
    }
    return p;
}

// The next byte that ends or interrupts a value quoted by quote: the quote, '<', '&' or a
// control character (tab, LF and CR are normalised; NUL is refused).
inline const char* findValueStopBytewise(const char* p, const char* end, char quote) {
    while (p != end && *p != quote && *p != '<' && *p != '&' &&
           static_cast<unsigned char>(*p) >= 0x20) {
        ++p;
    }
    return p;
}

// Text and attribute values are scanned 16 bytes at a time where SSE2 is there, the last few
// bytes one at a time. Names are short enough that a byte at a time measured faster.
#if defined(__SSE2__)

inline __m128i bytes(char c) {
    return _mm_set1_epi8(c);
}

// Bytes of x below 0x20, the control characters.
inline __m128i controls(__m128i x) {
    return _mm_cmpeq_epi8(_mm_min_epu8(x, bytes(0x1F)), x);
}

inline __m128i load(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The offset of the first set byte of mask, or 16.
inline int firstOf(__m128i mask) {
    const int bits = _mm_movemask_epi8(mask);
    return bits == 0 ? 16 : std::countr_zero(unsigned(bits));
}

// The next '<', '&', CR or NUL.
inline const char* findTextStop(const char* p, const char* end) {
    for (; end - p >= 16; p += 16) {
        const __m128i x = load(p);
        const __m128i stops =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, bytes('<')), _mm_cmpeq_epi8(x, bytes('&'))),
                         _mm_or_si128(_mm_cmpeq_epi8(x, bytes('\r')), _mm_cmpeq_epi8(x, bytes(0))));
        const int at = firstOf(stops);
        if (at < 16) {
            return p + at;
        }
    }
    return findClass(p, end, kTextStop);
}

inline const char* findValueStop(const char* p, const char* end, char quote) {
    for (; end - p >= 16; p += 16) {
        const __m128i x = load(p);
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(x, bytes(quote)), _mm_cmpeq_epi8(x, bytes('<'))),
            _mm_or_si128(_mm_cmpeq_epi8(x, bytes('&')), controls(x)));
        const int at = firstOf(stops);
        if (at < 16) {
            return p + at;
        }
    }
    return findValueStopBytewise(p, end, quote);
}

#else

inline const char* findTextStop(const char* p, const char* end) {
    return findClass(p, end, kTextStop);
}

inline const char* findValueStop(const char* p, const char* end, char quote) {
    return findValueStopBytewise(p, end, quote);
}

#endif

// A short text's hash and whether it is ASCII, from one pass over its bytes (1 to 32 of them,
// read only within the text): the key of a cache of strings made from such texts.
struct Digest {
    uint64_t hash;
    bool ascii;
};

inline uint64_t word64(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline uint64_t word32(const char* p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline Digest digest(const char* p, size_t n) {
    constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
    uint64_t h = n;
    uint64_t high = 0;
    const auto take = [&](uint64_t w) {
        high |= w;
        h = (h ^ w) * kMix;
    };
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) {
            take(word64(p + i));
        }
        take(word64(p + n - 8)); // overlaps the word before: every byte, none past the end
    } else if (n >= 4) {
        take(word32(p) | word32(p + n - 4) << 32);
    } else {
        const auto byte = [&](size_t i) {
            return uint64_t(static_cast<unsigned char>(p[i]));
        };
        take(byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16);
    }
    return {h, (high & 0x8080808080808080ull) == 0};
}

inline void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

inline bool isXmlChar(uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The value of a digit of a character reference, decimal or hex; -1 for any other character.
inline int referenceDigit(char c, bool hex) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (hex && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (hex && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// An id of digits only, without a leading zero, below limit: its number; otherwise -1. The
// readers keep such ids by index.
inline std::ptrdiff_t smallNumber(std::string_view id, std::ptrdiff_t limit) {
    if (id.empty() || id.size() > 9 || id.front() == '0') {
        return -1;
    }
    std::ptrdiff_t n = 0;
    for (const char c : id) {
        if (c < '0' || c > '9') {
            return -1;
        }
        n = n * 10 + (c - '0');
    }
    return n < limit ? n : -1;
}

} // namespace kv::soap::xmlscan

#pragma once

#include <cstdint>
#include <cstring>

namespace zerva {

namespace word_bytes {

inline constexpr uint64_t ONES = 0x0101010101010101ULL;
inline constexpr uint64_t HIGHS = 0x8080808080808080ULL;

// Whether any byte of `word` is below `limit` (limit <= 128). Exact as a
// yes/no for every byte value; only which byte it flags may be off.
constexpr uint64_t any_below(uint64_t word, uint8_t limit)
{
    return (word - ONES * limit) & ~word & HIGHS;
}

constexpr uint64_t any_equal(uint64_t word, uint8_t value)
{
    return any_below(word ^ (ONES * value), 1);
}

// Whether any byte is '"', '\' or a control character: one a JSON string
// cannot hold as it is.
constexpr uint64_t any_string_special(uint64_t word)
{
    return any_equal(word, '"') | any_equal(word, '\\') | any_below(word, 0x20);
}

}

// Advances over bytes that stand for themselves inside a JSON string and are
// ASCII (a reader checks UTF-8 sequences itself), eight at a time.
inline char const* skip_json_plain_ascii(char const* p, char const* end)
{
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if (word_bytes::any_string_special(word) | (word & word_bytes::HIGHS))
            break;
        p += 8;
    }
    while (p < end) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
            break;
        ++p;
    }
    return p;
}

}

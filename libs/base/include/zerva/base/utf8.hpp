#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zerva {

// How the bytes at the front of a non-empty `text` read as UTF-8 (RFC 3629:
// no overlong forms, no surrogates, nothing above U+10FFFF). `length` is that
// of a well-formed sequence, or 0; then `bad_length` is the length of the
// maximal invalid subpart and `truncated` says the text ended inside a
// sequence that more bytes could have completed.
struct Utf8Sequence {
    size_t length;
    size_t bad_length;
    bool truncated;
};

// Inline: the JSON readers call it once per non-ASCII sequence.
[[nodiscard]] inline Utf8Sequence read_utf8_sequence(std::string_view text)
{
    auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    uint8_t lead = byte(0);
    if (lead < 0x80)
        return { 1, 0, false };
    size_t need = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return { 0, 1, false };
    }
    for (size_t k = 1; k <= need; ++k) {
        if (k >= text.size())
            return { 0, k, true };
        uint8_t b = byte(k);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF))
            return { 0, k, false };
    }
    return { need + 1, 0, false };
}

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The first ill-formed sequence of `bytes`: where it starts, the length of its
// maximal invalid subpart, and whether the bytes ended inside it.
struct Utf8Fault {
    size_t at;
    size_t length;
    bool truncated;
};
[[nodiscard]] std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes);

// One UTF-8 scalar decoded from the front of `text`: length 0 at the end, and
// length 1 with U+FFFD for a byte that does not start a well-formed sequence.
struct DecodedScalar {
    char32_t value;
    size_t length;
};
[[nodiscard]] DecodedScalar decode_utf8_scalar(std::string_view text);

// Appends the UTF-8 form of a scalar value (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with
// U+FFFD (the WHATWG / Unicode "substitution of maximal subparts" rule).
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// Length of the longest prefix of `bytes` that does not end inside a
// multi-byte sequence that could still be completed by following bytes.
[[nodiscard]] size_t complete_utf8_prefix(std::string_view bytes);

inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

}

#pragma once

#include <cstddef>
#include <string_view>

namespace zerva {

// One UTF-8 scalar decoded from the front of `text`: length 0 at the end, and
// length 1 with U+FFFD for a byte that does not start a well-formed sequence.
struct DecodedScalar {
    char32_t value;
    size_t length;
};
[[nodiscard]] DecodedScalar decode_utf8_scalar(std::string_view text);

// The Unicode White_Space property.
[[nodiscard]] bool is_unicode_white_space(char32_t c);

// `text` without White_Space characters at either end. Bytes that are not
// valid UTF-8 are never trimmed.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);

}

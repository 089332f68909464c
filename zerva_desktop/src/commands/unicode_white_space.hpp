#pragma once

#include <string_view>

namespace zerva::desktop {

// The Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// `text` without White_Space characters at either end. Bytes that are not
// valid UTF-8 are never trimmed.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// Decodes one UTF-8 scalar at the front of `text`; the length is 0 at the end
// and 1 for an invalid byte (whose value is then U+FFFD).
struct DecodedScalar {
    char32_t value;
    size_t length;
};
[[nodiscard]] DecodedScalar decode_utf8_scalar(std::string_view text);

}

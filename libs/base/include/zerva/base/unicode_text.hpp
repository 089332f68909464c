#pragma once

#include <cstddef>
#include <string_view>
#include <zerva/base/utf8.hpp>

namespace zerva {

// A C0 or C1 control character, or DEL.
[[nodiscard]] constexpr bool is_control_scalar(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The Unicode White_Space property.
[[nodiscard]] bool is_unicode_white_space(char32_t c);

// `text` without White_Space characters at either end. Bytes that are not
// valid UTF-8 are never trimmed.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);

}

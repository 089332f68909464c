#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <zerva/base/ascii.hpp>

namespace zerva::desktop {

// The last component of a "/"-separated path (trailing "/" ignored); empty
// when there is none, or when it is "." or "..".
[[nodiscard]] std::string_view file_name_of(std::string_view path);

// The text after the last "." of a file name. None for an empty name, a name
// without ".", or one whose only "." is its first character (".env"); a name
// ending in "." has the empty extension.
[[nodiscard]] std::optional<std::string_view> file_extension(std::string_view name);

}

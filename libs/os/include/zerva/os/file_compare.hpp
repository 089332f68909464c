#pragma once

#include <string_view>
#include <zerva/os/io_error.hpp>

namespace zerva::os {

// Whether the rest of the file at `fd` (from its current offset to its end)
// is exactly `text`. Reads through one small buffer, so comparing a file of
// many MiB costs no memory of its size; stops at the first difference.
[[nodiscard]] IoResult<bool> file_rest_equals(int fd, std::string_view text);

}

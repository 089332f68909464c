#pragma once

#include <string_view>
#include <zerva/os/io_error.hpp>

namespace zerva::os {

// Whether the file at `fd`, from its first byte to its end, is exactly
// `text`. Reads with pread through one small buffer, so comparing a file of
// many MiB costs no memory of its size and leaves the descriptor's offset
// where it was; stops at the first difference.
[[nodiscard]] IoResult<bool> file_equals(int fd, std::string_view text);

}

#pragma once

#include <string>

#include "gate/command_error.hpp"

namespace zerva::desktop {

// The whole file, links followed. Any metadata failure is Io (path, "file
// not found"); anything but a regular file is NotAFile, refused without
// opening it for reading (a FIFO never blocks the caller).
[[nodiscard]] CommandResult<std::string> read_file_bytes(std::string const& path);

// As read_file_bytes, and the content must be UTF-8 (a byte-order mark stays
// in the text).
[[nodiscard]] CommandResult<std::string> read_file(std::string const& path);

}

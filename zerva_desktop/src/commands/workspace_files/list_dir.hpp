#pragma once

#include <string>

#include "gate/command_error.hpp"

namespace zerva::desktop {

// One level of a folder as the compact JSON text of an array of
// {"name","path","is_directory"} sorted by the bytes of the name. The text
// is the command's string result (the page parses it). `is_directory` is the
// listing's own type: a link to a folder is false. Unreadable entries are
// skipped.
[[nodiscard]] CommandResult<std::string> list_dir(std::string const& path);

}

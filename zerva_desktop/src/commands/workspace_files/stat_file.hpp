#pragma once

#include <string>
#include <zerva/base/json.hpp>

#include "gate/command_error.hpp"

namespace zerva::desktop {

// The `FileStat` record of the path itself (a final link is not followed):
// {"path","size","modifiedMs","isDirectory","isFile","isSymlink"}, exactly
// one flag true. A missing path is Io (path, "file not found").
[[nodiscard]] CommandResult<OrderedJson> stat_file(std::string const& path);

}

#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <zerva/os/io_error.hpp>

namespace zerva::os {

// Joins with "/" unless the base already ends in "/". An empty base gives the
// relative part unchanged.
[[nodiscard]] std::string join_path(std::string_view base, std::string_view relative);

// The path up to its last "/": "/" for a name right under the root, empty for
// a path without a "/".
[[nodiscard]] std::string parent_path(std::string const& path);

// The per-user and program folders the shell uses, behind one value so tests
// can point every one of them elsewhere.
//   local data   (LocalAppData):   $XDG_CACHE_HOME or ~/.cache
//   roaming data (RoamingAppData): $XDG_DATA_HOME or ~/.local/share
//   temp:                          $TMPDIR or /tmp
//   resource:                      the folder holding the executable
struct PathServices {
    std::function<IoResult<std::string>()> local_data_dir;
    std::function<IoResult<std::string>()> roaming_data_dir;
    std::function<std::string()> temp_dir;
    std::function<IoResult<std::string>()> resource_dir;

    // The real folders of this user and program.
    [[nodiscard]] static PathServices system();
};

[[nodiscard]] IoResult<std::string> xdg_cache_home();
[[nodiscard]] IoResult<std::string> xdg_data_home();
[[nodiscard]] std::string system_temp_dir();
[[nodiscard]] IoResult<std::string> executable_dir();
[[nodiscard]] IoResult<std::string> home_dir();

}

#pragma once

#include <string>
#include <zerva/base/json.hpp>
#include <zerva/base/result.hpp>
#include <zerva/os/io_error.hpp>

#include "gate/command_error.hpp"

namespace zerva::desktop {

// The absolute paths of one decoder provider's scripts under
// <resources>/preview/codecs: {key: canonical path}. The folder is examined
// before the provider is looked up; every entry must be a regular file
// inside the folder, or no map is returned.
[[nodiscard]] CommandResult<Json> preview_codec_paths(os::IoResult<std::string> const& resource_dir, std::string const& provider);

}

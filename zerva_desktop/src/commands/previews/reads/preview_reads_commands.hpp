#pragma once

#include <span>

#include "gate/command_table.hpp"

namespace zerva::desktop {

// preview_head, preview_text, preview_binary, preview_resource (raw byte
// answers), preview_media_path, preview_codec_paths.
[[nodiscard]] std::span<CommandRow const> preview_reads_command_rows();

}

#pragma once

#include <string>
#include <string_view>
#include <zerva/base/result.hpp>

#include "commands/previews/media/media_records.hpp"

namespace zerva::desktop {

// The manifest of the engine copied beside the program at build time: the two
// programs and, per file, its size and SHA-256.
[[nodiscard]] std::string_view media_engine_manifest();

// Checks every file the manifest lists under `engine_root` (inside the root,
// a regular file, its size, its SHA-256), in manifest order, and answers the
// two program paths, or the first failure's text. Reads only.
[[nodiscard]] Result<MediaEngine, std::string> resolve_media_engine(std::string const& engine_root, std::string_view manifest);

// The engine outcome of `state`, computed on the first call (later callers
// wait for it) and kept, good or bad, until the state goes.
[[nodiscard]] Result<MediaEngine, std::string> media_engine_paths(MediaState& state);

}

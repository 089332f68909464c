#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include "gate/command_error.hpp"

namespace zerva::desktop {

// Size caps of the whole-file preview reads, in bytes.
inline constexpr uint64_t PREVIEW_TEXT_CAP = 52428800;
inline constexpr uint64_t PREVIEW_BINARY_CAP = 104857600;
inline constexpr uint64_t PREVIEW_RESOURCE_CAP = 10485760;
inline constexpr size_t PREVIEW_HEAD_BYTES = 8192;

// Every read first passes the pair through the workspace path policy and
// acts on the canonical target only, opened through the root the policy
// pinned (preview_target.hpp). Failures are the one text the page
// shows. Each read opens without blocking and refuses anything that is not a
// regular file before it reads: a FIFO would hold a pool thread forever and a
// character device never ends.

// The whole file, at most `cap` bytes (a file of exactly `cap` is accepted);
// never more than cap + 1 bytes are read, so a file growing meanwhile cannot
// make the buffer larger.
[[nodiscard]] CommandResult<std::vector<uint8_t>> read_preview_file_capped(std::string const& file_path, std::string const& allowed_root, uint64_t cap);

// The first min(8192, size) bytes, whatever the file's size.
[[nodiscard]] CommandResult<std::vector<uint8_t>> read_preview_head(std::string const& file_path, std::string const& allowed_root);

// The canonical path of a regular file, its type read through the root.
[[nodiscard]] CommandResult<std::string> resolve_preview_media_path(std::string const& file_path, std::string const& allowed_root);

}

#pragma once

#include <functional>
#include <string_view>

#include <cstdint>
#include <string>
#include <string_view>
#include <zerva/base/result.hpp>

#include "commands/previews/office/office_state.hpp"
#include "gate/command_error.hpp"

namespace zerva::desktop {

inline constexpr uint64_t OFFICE_MANIFEST_LIMIT = 5242880;
inline constexpr size_t OFFICE_MANIFEST_MAX_FILES = 20000;
inline constexpr uint64_t OFFICE_ENGINE_SIZE_LIMIT = 2147483648ULL;

// Whether `path` lies below or at `root`, compared by whole components.
[[nodiscard]] bool is_within_root(std::string_view path, std::string_view root);

// Whether a manifest path is relative and normal: no leading drive prefix,
// separator or "." segment, no ".." anywhere ("/" and "\" both separate);
// empty and inner "." segments are ignored.
[[nodiscard]] bool is_normal_manifest_path(std::string_view path);

// Proves that the installation under `root` is the one the manifest at
// `manifest_path` lists and the release record describes: the record and
// the manifest agree, every listed path is normal and unique and the sizes
// stay within OFFICE_ENGINE_SIZE_LIMIT, every required file is listed,
// inside the root and of its listed size, and the critical files hash to
// the record's and the manifest's digests. Only the required files are
// opened. Returns `root` joined with the entry, or the message to show.
[[nodiscard]] CommandResult<std::string> verify_office_engine(std::string const& root, std::string const& manifest_path,
    OfficeEngineLayout const& layout);

// Hands each piece of what `fd` holds, read to its end, to `take`; a failed
// read is the system's error as the office message.
[[nodiscard]] CommandResult<void> read_in_chunks(int fd, std::function<void(std::string_view)> const& take);

}

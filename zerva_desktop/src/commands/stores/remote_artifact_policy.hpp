#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>
#include <zerva/base/json.hpp>
#include <zerva/os/io_error.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::desktop {

// The read-only rules of <workspace>/.zerva/out: every folder on the way and
// the file itself are opened relative to the verified folder before them,
// never through a link, and each open descriptor's kernel path must sit
// exactly where the walk expects it.

inline constexpr uint64_t REMOTE_ARTIFACT_MAX_BYTES = 12 * 1024 * 1024;
inline constexpr size_t REMOTE_PATH_MAX_BYTES = 1024;
inline constexpr size_t REMOTE_PATH_MAX_PARTS = 32;
inline constexpr size_t REMOTE_LIST_MAX_ENTRIES = 500;
inline constexpr size_t REMOTE_LIST_MAX_EXAMINED = 10000;
inline constexpr size_t REMOTE_LIST_MAX_DEPTH = 8;

inline constexpr std::string_view REMOTE_POLICY_MESSAGE = "Remote artifact must be a regular file inside workspace .zerva/out";
inline constexpr std::string_view REMOTE_SIZE_MESSAGE = "Remote artifact exceeds 12 MiB";

// One folder held open for a whole command, with its kernel path.
struct VerifiedDir {
    os::UniqueFd fd;
    std::string final_path;
};

struct RemoteOutDirs {
    VerifiedDir root;
    VerifiedDir zerva;
    VerifiedDir out;
};

struct RemoteArtifactFile {
    os::UniqueFd fd;
    struct stat metadata {};
};

struct RemoteArtifactEntry {
    std::string relative_path;
    uint64_t size { 0 };
    uint64_t modified_ms { 0 };

    // {"relativePath","size","modifiedMs"}.
    [[nodiscard]] OrderedJson to_json() const;
};

// The parts of a "/"-separated relative path: 1..1024 bytes, at most 32
// parts, none empty, ".", "..", ending in a space or dot, or naming a
// reserved device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case, before the
// first dot); no NUL, ":", backslash or control character.
[[nodiscard]] std::optional<std::vector<std::string>> parse_remote_relative_path(std::string_view text);

// An absolute root, canonicalised (the root itself may be reached through
// links), then .zerva and out, each a real folder directly inside the one
// before.
[[nodiscard]] os::IoResult<RemoteOutDirs> open_remote_out_dir(std::string const& workspace_root);

[[nodiscard]] os::IoResult<VerifiedDir> open_child_dir_checked(VerifiedDir const& parent, std::string const& name);

// A regular file directly in `folder`, inside `out_path`, at most 12 MiB.
[[nodiscard]] os::IoResult<RemoteArtifactFile> open_remote_artifact_file(VerifiedDir const& folder, std::string const& name,
    std::string const& out_path);

// Depth first, in the file system's order; stops at 500 entries or 10000
// examined names. What fails a check below `out` is left out silently; only
// a failure to read `folder` itself is returned.
[[nodiscard]] os::IoResult<void> walk_remote_out(VerifiedDir const& folder, std::string const& out_path, std::string const& relative,
    size_t depth, std::vector<RemoteArtifactEntry>& entries, size_t& examined);

}

#pragma once

#include <optional>
#include <string>
#include <zerva/base/result.hpp>
#include <zerva/os/io_error.hpp>
#include <zerva/os/unique_fd.hpp>

// The workspace's .zerva folder as the stores write into it: opened once and
// verified, then every lock, temporary file, fsync and rename happens
// relative to that descriptor. Checking a path and then writing by path would
// follow a .zerva swapped for a link in between, out of the workspace.
namespace zerva::desktop {

enum class CreateFolder { Yes, No };

struct StoreFolderError {
    enum class Kind { Io, Escapes };
    Kind kind;
    os::IoError error;
};

template<typename T>
using StoreFolderResult = Result<T, StoreFolderError>;

inline constexpr std::string_view STORE_FOLDER_ESCAPES = ".zerva resolves outside the workspace";

// Opens the workspace root as a folder. With `canonical` given, the root is
// opened without following a link at its end and must still be that path
// (it was resolved just before; a swap since then counts as an escape).
[[nodiscard]] StoreFolderResult<os::UniqueFd> open_workspace_folder(std::string const& root, std::optional<std::string> const& canonical);

// Opens <root>/.zerva relative to `root_fd` (created first with
// CreateFolder::Yes): a plain folder without following links, or, where it is
// a link, what the link names, accepted only when the open folder lies inside
// the root. Nothing (no error) when it does not exist.
[[nodiscard]] StoreFolderResult<std::optional<os::UniqueFd>> open_store_folder(int root_fd, CreateFolder create);

// Both steps for the stores that take the root as the page gives it (not
// canonicalised; "" is the current folder): with CreateFolder::Yes the root
// and every missing folder above it are created first.
[[nodiscard]] StoreFolderResult<std::optional<os::UniqueFd>> open_given_root_store_folder(std::string const& workspace_root,
    CreateFolder create);

// Whether the open folder still lies inside the open root (it may have been
// moved since it was opened).
[[nodiscard]] bool store_folder_is_inside(int root_fd, int folder_fd);

}

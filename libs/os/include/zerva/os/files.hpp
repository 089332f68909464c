#pragma once

#include <string>
#include <string_view>
#include <vector>
#include <sys/stat.h>
#include <zerva/os/io_error.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::os {

enum class FollowLinks { Yes, No };

// Opens a file for reading and refuses anything that is not a regular file
// without blocking on it (a FIFO in a workspace must not hang a thread): the
// open is non-blocking, the type is checked on the descriptor, then the
// descriptor is made blocking again.
// A directory fails with EISDIR; another non-regular file with
// InvalidInput "not a regular file"; a link with FollowLinks::No with ELOOP.
[[nodiscard]] IoResult<UniqueFd> open_regular_file(std::string const& path, FollowLinks follow = FollowLinks::Yes);
[[nodiscard]] IoResult<UniqueFd> open_regular_file_at(int directory_fd, std::string const& name, FollowLinks follow = FollowLinks::No);

// The check behind those opens, for a descriptor opened with O_NONBLOCK:
// refuses what is not a regular file, then makes it blocking.
[[nodiscard]] IoResult<UniqueFd> require_regular_file(UniqueFd fd);

inline constexpr std::string_view NOT_REGULAR_FILE_MESSAGE = "not a regular file";

// Opens a directory (O_DIRECTORY). With FollowLinks::No a link fails (ELOOP
// or ENOTDIR).
[[nodiscard]] IoResult<UniqueFd> open_directory(std::string const& path, FollowLinks follow = FollowLinks::Yes);
[[nodiscard]] IoResult<UniqueFd> open_directory_at(int directory_fd, std::string const& name, FollowLinks follow = FollowLinks::No);

// Creates a new file next to nothing that exists: O_CREAT|O_EXCL|O_NOFOLLOW,
// relative to a verified directory descriptor. Write-only.
[[nodiscard]] IoResult<UniqueFd> create_file_exclusive_at(int directory_fd, std::string const& name, mode_t mode = 0644);

// Reads at most `limit` + 1 bytes, so a caller sees "too large" as
// size() > limit without reading a file of any length.
[[nodiscard]] IoResult<std::string> read_capped(int fd, size_t limit);
// The same bound into bytes, for payloads handed on as they are. `size_hint`
// (the size the caller saw) sizes the buffer once; it is never trusted as
// the bound.
[[nodiscard]] IoResult<std::vector<uint8_t>> read_capped_bytes(int fd, size_t limit, size_t size_hint = 0);
// Reads until end of file.
[[nodiscard]] IoResult<std::string> read_all(int fd);

[[nodiscard]] IoResult<struct stat> stat_fd(int fd);
// The metadata of a path; a final link is followed unless told not to.
[[nodiscard]] IoResult<struct stat> stat_path(std::string const& path, FollowLinks follow = FollowLinks::Yes);
// Whether a path (links followed) names anything, a regular file, a folder;
// a path that cannot be looked at names nothing.
[[nodiscard]] bool path_exists(std::string const& path);
[[nodiscard]] bool is_regular_file(std::string const& path);
[[nodiscard]] bool is_directory(std::string const& path);

// realpath(3): the canonical absolute form of an existing path.
[[nodiscard]] IoResult<std::string> canonical_path(std::string const& path);

}

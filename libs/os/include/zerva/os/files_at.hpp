#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <zerva/os/files.hpp>
#include <zerva/os/io_error.hpp>
#include <zerva/os/unique_fd.hpp>

// Operations relative to an already verified directory descriptor, so a
// folder swapped for a link between a check and a write cannot redirect it.
namespace zerva::os {

[[nodiscard]] IoResult<struct stat> stat_at(int directory_fd, std::string const& name, FollowLinks follow);
// mkdirat; an existing entry fails with EEXIST.
[[nodiscard]] IoResult<void> make_directory_at(int directory_fd, std::string const& name, mode_t mode = 0755);
[[nodiscard]] IoResult<void> remove_file_at(int directory_fd, std::string const& name);

// Deletes `name` below `directory_fd` and everything under it, never
// following a link: a link is removed as a link, its target left alone.
// A missing entry fails with ENOENT.
[[nodiscard]] IoResult<void> remove_tree_at(int directory_fd, std::string const& name);

// The path the kernel holds for an open descriptor (/proc/self/fd).
[[nodiscard]] IoResult<std::string> descriptor_path(int fd);

// Whether `path` is `root` or lies below it, by whole components; both
// canonical.
[[nodiscard]] bool path_is_inside(std::string const& root, std::string const& path);

// Opens a regular file for reading and appending (links followed), without
// blocking on a FIFO; anything not regular fails like open_regular_file.
[[nodiscard]] IoResult<UniqueFd> open_regular_file_append(std::string const& path);

// Copies at most `limit` bytes from `from` to `to` (copy_file_range, falling
// back to read and write); returns the number copied.
[[nodiscard]] IoResult<uint64_t> copy_file_data(int from, int to, uint64_t limit);

}

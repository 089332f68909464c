#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zerva/os/io_error.hpp>

namespace zerva::os {

// Metadata of `name` inside an open folder, without following a link.
[[nodiscard]] IoResult<struct stat> lstat_at(int directory_fd, std::string const& name);

// The path the kernel holds for an open descriptor (/proc/self/fd/N).
[[nodiscard]] IoResult<std::string> final_path_of_fd(int fd);

// The names in an open folder ("." and ".." left out), at most `limit` of
// them, in the order the file system yields them. The descriptor itself is
// not consumed.
[[nodiscard]] IoResult<std::vector<std::string>> read_directory_names(int directory_fd, size_t limit);

}

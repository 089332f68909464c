#pragma once

#include <cstddef>
#include <dirent.h>
#include <memory>
#include <string>
#include <vector>
#include <zerva/os/io_error.hpp>

namespace zerva::os {

// A directory stream; closing it closes the descriptor it was opened on.
struct DirectoryStreamCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirectoryStream = std::unique_ptr<DIR, DirectoryStreamCloser>;

// The names in an open folder ("." and ".." left out), at most `limit` of
// them, in the order the file system yields them. The descriptor itself is
// not consumed.
[[nodiscard]] IoResult<std::vector<std::string>> read_directory_names(int directory_fd, size_t limit);

}

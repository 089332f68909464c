#include <zerva/os/directory_fd.hpp>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace zerva::os {

IoResult<std::vector<std::string>> read_directory_names(int directory_fd, size_t limit)
{
    // A fresh descriptor of the same folder: closedir closes what it is
    // given, and the caller's descriptor keeps its own offset.
    int own = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return fail(IoError::last());
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        auto error = IoError::last();
        ::close(own);
        return fail(error);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> owner(dir, ::closedir);
    std::vector<std::string> names;
    while (names.size() < limit) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                return fail(IoError::last());
            break;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        names.emplace_back(name);
    }
    return names;
}

}

#include <zerva/os/directory_fd.hpp>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <memory>
#include <unistd.h>

namespace zerva::os {

IoResult<struct stat> lstat_at(int directory_fd, std::string const& name)
{
    struct stat st {};
    if (::fstatat(directory_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(IoError::last());
    return st;
}

IoResult<std::string> final_path_of_fd(int fd)
{
    auto link = fmt::format("/proc/self/fd/{}", fd);
    std::string buffer(PATH_MAX + 1, '\0');
    ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0)
        return fail(IoError::last());
    if (static_cast<size_t>(n) >= buffer.size())
        return fail(IoError::from_errno(ENAMETOOLONG));
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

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

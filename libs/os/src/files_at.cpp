/*
 * Works on names relative to an open directory descriptor, so each step starts from a directory
 * already opened instead of from a path that could be re-resolved. remove_tree_at and
 * empty_directory call each other recursively: a directory is opened without following links, its
 * entries are listed and removed, and then the directory itself is removed. Also here are a lookup
 * of a descriptor's path through /proc, a prefix test on path components, and a bulk copy that
 * falls back from copy_file_range to read and write.
 */
#include <zerva/os/files_at.hpp>

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include <zerva/os/fd_io.hpp>

namespace zerva::os {

IoResult<struct stat> stat_at(int directory_fd, std::string const& name, FollowLinks follow)
{
    struct stat st {};
    if (::fstatat(directory_fd, name.c_str(), &st, follow == FollowLinks::No ? AT_SYMLINK_NOFOLLOW : 0) != 0)
        return fail(IoError::last());
    return st;
}

IoResult<void> make_directory_at(int directory_fd, std::string const& name, mode_t mode)
{
    if (::mkdirat(directory_fd, name.c_str(), mode) != 0)
        return fail(IoError::last());
    return {};
}

IoResult<void> remove_file_at(int directory_fd, std::string const& name)
{
    if (::unlinkat(directory_fd, name.c_str(), 0) != 0)
        return fail(IoError::last());
    return {};
}

namespace {

// fdopendir takes ownership of the descriptor it gets and closedir closes it, so it is handed a
// dup and `fd` stays open for the removals below.
IoResult<void> empty_directory(int fd)
{
    int listing_fd = ::dup(fd);
    if (listing_fd < 0)
        return fail(IoError::last());
    ::fcntl(listing_fd, F_SETFD, FD_CLOEXEC);
    DIR* dir = ::fdopendir(listing_fd);
    if (!dir) {
        ::close(listing_fd);
        return fail(IoError::last());
    }
    // All names are collected and the listing closed before any removal, so deleting entries never
    // runs while the directory stream is still being read.
    std::vector<std::string> names;
    while (auto* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    for (auto const& name : names) {
        auto removed = remove_tree_at(fd, name);
        // An entry that is already gone (ENOENT) does not count as a failure, since something else
        // may delete it between the listing and the removal.
        if (!removed && removed.error().os_code() != ENOENT)
            return removed;
    }
    return {};
}

}

// The type is read without following links, so a link to a directory is unlinked as a file and its
// target is never entered.
IoResult<void> remove_tree_at(int directory_fd, std::string const& name)
{
    auto st = TRY(stat_at(directory_fd, name, FollowLinks::No));
    if (!S_ISDIR(st.st_mode))
        return remove_file_at(directory_fd, name);
    // The child is opened with O_NOFOLLOW, so a directory replaced by a link after the check fails
    // here instead of being emptied.
    auto child = TRY(open_directory_at(directory_fd, name, FollowLinks::No));
    TRY_VOID(empty_directory(child.get()));
    if (::unlinkat(directory_fd, name.c_str(), AT_REMOVEDIR) != 0)
        return fail(IoError::last());
    return {};
}

IoResult<std::string> descriptor_path(int fd)
{
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    // One byte more than a path may hold, so a cut-off answer shows.
    std::string buffer(PATH_MAX + 1, '\0');
    ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0)
        return fail(IoError::last());
    // readlink does not report truncation; a result that fills the whole PATH_MAX + 1 buffer may
    // have been cut, so it is refused.
    if (static_cast<size_t>(n) >= buffer.size())
        return fail(IoError::from_errno(ENAMETOOLONG));
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

// Compares whole components: with root "/a/b", "/a/b" and "/a/b/c" are inside and "/a/bc" is not;
// root "/" takes any absolute path.
bool path_is_inside(std::string const& root, std::string const& path)
{
    if (root == "/")
        return !path.empty() && path.front() == '/';
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

IoResult<UniqueFd> open_regular_file_append(std::string const& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return fail(IoError::last());
    return require_regular_file(std::move(fd));
}

// Returns the number of bytes copied, which is less than `limit` when `from` reaches end of file
// first; both descriptors advance their own offsets.
IoResult<uint64_t> copy_file_data(int from, int to, uint64_t limit)
{
    uint64_t copied = 0;
    bool plain = false;
    std::vector<char> buffer;
    while (copied < limit) {
        // Each call asks for at most 1 GiB (1 << 30), which keeps the request within size_t and
        // within what one copy_file_range call can move.
        size_t want = static_cast<size_t>(std::min<uint64_t>(limit - copied, 1 << 30));
        ssize_t n = -1;
        if (!plain) {
            n = ::copy_file_range(from, nullptr, to, nullptr, want, 0);
            // These errors mean copy_file_range cannot serve this pair of descriptors, such as
            // across file systems; the loop switches to read/write through a 64 KiB buffer for the
            // rest of the copy.
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                plain = true;
                buffer.resize(1 << 16);
                continue;
            }
        } else {
            n = ::read(from, buffer.data(), std::min(want, buffer.size()));
            if (n > 0)
                TRY_VOID(write_all(to, std::string_view(buffer.data(), static_cast<size_t>(n))));
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(IoError::last());
        }
        if (n == 0)
            break;
        copied += static_cast<uint64_t>(n);
    }
    return copied;
}

}

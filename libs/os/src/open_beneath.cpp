#include <zerva/os/open_beneath.hpp>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <fcntl.h>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>
#include <zerva/os/files.hpp>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#else
// The kernel's argument of openat2 (three 64-bit fields) and its flags, for
// headers older than the call.
struct open_how {
    uint64_t flags;
    uint64_t mode;
    uint64_t resolve;
};
#define RESOLVE_NO_MAGICLINKS 0x02
#define RESOLVE_NO_SYMLINKS 0x04
#define RESOLVE_BENEATH 0x08
#endif

#ifndef SYS_openat2
#define SYS_openat2 437
#endif

namespace zerva::os {

FileIdentity identity_of(struct stat const& info)
{
    return FileIdentity { info.st_dev, info.st_ino };
}

IoResult<PinnedRoot> pin_root(std::string const& canonical)
{
    auto info = TRY(stat_path(canonical));
    return PinnedRoot { canonical, identity_of(info) };
}

namespace {

constexpr int REGULAR_FILE_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int PATH_FLAGS = O_PATH | O_CLOEXEC;
constexpr int DIRECTORY_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr uint64_t NO_LINKS = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
// A rename elsewhere on the file system can make a scoped lookup give up
// with EAGAIN; it is tried again a few times before that is the answer.
constexpr int SCOPED_LOOKUP_TRIES = 4;

tl::unexpected<BeneathError> outside(IoError io)
{
    return fail(BeneathError { BeneathFailure::OutsideRoot, std::move(io) });
}

tl::unexpected<BeneathError> io_failure(IoError io)
{
    return fail(BeneathError { BeneathFailure::Io, std::move(io) });
}

// A link met on a path that held none, or a lookup that would leave its
// start: the two ways a swapped-in link shows.
tl::unexpected<BeneathError> from_errno(int code)
{
    if (code == ELOOP || code == EXDEV)
        return outside(IoError::from_errno(code));
    return io_failure(IoError::from_errno(code));
}

// ENOSYS when the kernel has no openat2 (older than 5.6, or a filter that
// hides it), the caller then walks.
int openat2_call(int start, char const* path, int flags, uint64_t resolve)
{
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = resolve;
    for (int attempt = 1;; ++attempt) {
        long fd = ::syscall(SYS_openat2, start, path, &how, sizeof how);
        if (fd >= 0)
            return static_cast<int>(fd);
        if ((errno != EAGAIN && errno != EINTR) || attempt == SCOPED_LOOKUP_TRIES)
            return -1;
    }
}

std::vector<std::string_view> components_of(std::string_view relative)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= relative.size()) {
        auto end = relative.find('/', start);
        parts.push_back(relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// A canonical path has no empty, "." or ".." component.
bool is_canonical(std::string_view relative)
{
    for (auto part : components_of(relative)) {
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return true;
}

// One O_PATH step of the walk: `name` below `directory` without following
// it (O_PATH|O_NOFOLLOW opens a link itself), refused when it is a link;
// with O_DIRECTORY in `flags` anything else but a folder fails.
BeneathResult<UniqueFd> step(int directory, std::string const& name, int flags)
{
    UniqueFd fd(::openat(directory, name.c_str(), (flags & ~O_DIRECTORY) | O_NOFOLLOW));
    if (!fd)
        return from_errno(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return io_failure(IoError::last());
    if (S_ISLNK(info.st_mode))
        return outside(IoError::from_errno(ELOOP));
    if ((flags & O_DIRECTORY) && !S_ISDIR(info.st_mode))
        return io_failure(IoError::from_errno(ENOTDIR));
    return fd;
}

// Walks `relative` from `start`, every component opened with O_NOFOLLOW and
// checked on its own descriptor, so no name is looked up twice. The last
// component is opened with `final_flags`. An empty path is the start itself.
BeneathResult<UniqueFd> walk(int start, std::string_view relative, int final_flags)
{
    auto parts = relative.empty() ? std::vector<std::string_view> { "." } : components_of(relative);
    UniqueFd current;
    int directory = start;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string name(parts[i]);
        bool last = i + 1 == parts.size();
        if (!last) {
            current = TRY(step(directory, name, DIRECTORY_FLAGS));
            directory = current.get();
            continue;
        }
        if (final_flags & O_PATH)
            return step(directory, name, final_flags);
        // O_NOFOLLOW makes a final link fail with ELOOP.
        UniqueFd fd(::openat(directory, name.c_str(), final_flags | O_NOFOLLOW));
        if (!fd)
            return from_errno(errno);
        return fd;
    }
    return io_failure(IoError::from_errno(ENOENT));
}

BeneathResult<UniqueFd> open_path(int start, std::string_view relative, int flags, BeneathResolver resolver, uint64_t scope)
{
    if (resolver == BeneathResolver::Kernel) {
        std::string path = relative.empty() ? "." : std::string(relative);
        if (start == AT_FDCWD)
            path = "/" + std::string(relative);
        int fd = openat2_call(start, path.c_str(), flags, NO_LINKS | scope);
        if (fd >= 0)
            return UniqueFd(fd);
        if (errno != ENOSYS)
            return from_errno(errno);
    }
    if (start != AT_FDCWD)
        return walk(start, relative, flags);
    UniqueFd top(::open("/", DIRECTORY_FLAGS));
    if (!top)
        return io_failure(IoError::last());
    return walk(top.get(), relative, flags);
}

// The root as a directory descriptor, reached from "/" without a link, and
// still the folder that was pinned.
BeneathResult<UniqueFd> open_root(PinnedRoot const& root, BeneathResolver resolver)
{
    if (root.path.empty() || root.path.front() != '/')
        return outside(IoError::with_message(IoErrorKind::InvalidInput, "root is not an absolute path"));
    std::string_view relative(root.path);
    relative.remove_prefix(1);
    if (!relative.empty() && !is_canonical(relative))
        return outside(IoError::with_message(IoErrorKind::InvalidInput, "root is not canonical"));
    auto fd = TRY(open_path(AT_FDCWD, relative, DIRECTORY_FLAGS, resolver, 0));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return io_failure(IoError::last());
    if (!S_ISDIR(info.st_mode))
        return io_failure(IoError::from_errno(ENOTDIR));
    if (identity_of(info) != root.identity)
        return outside(IoError::with_message(IoErrorKind::PermissionDenied, "root was replaced"));
    return fd;
}

// The target's path below the root, empty for the root itself; nothing when
// it does not lie there.
std::optional<std::string_view> relative_to(std::string const& root, std::string const& target)
{
    if (target == root)
        return std::string_view();
    if (root == "/")
        return target.size() > 1 && target.front() == '/' ? std::optional(std::string_view(target).substr(1)) : std::nullopt;
    if (target.size() > root.size() + 1 && target.compare(0, root.size(), root) == 0 && target[root.size()] == '/')
        return std::string_view(target).substr(root.size() + 1);
    return std::nullopt;
}

}

BeneathResult<UniqueFd> open_beneath(PinnedRoot const& root, std::string const& target, BeneathOptions options)
{
    auto relative = relative_to(root.path, target);
    if (!relative)
        return outside(IoError::with_message(IoErrorKind::InvalidInput, "target is not below the root"));
    if (!relative->empty() && !is_canonical(*relative))
        return outside(IoError::with_message(IoErrorKind::InvalidInput, "target is not canonical"));
    auto root_fd = TRY(open_root(root, options.resolver));
    int flags = options.open == BeneathOpen::Metadata ? PATH_FLAGS : REGULAR_FILE_FLAGS;
    auto fd = TRY(open_path(root_fd.get(), *relative, flags, options.resolver, RESOLVE_BENEATH));
    if (options.open == BeneathOpen::Metadata)
        return fd;
    auto regular = require_regular_file(std::move(fd));
    if (!regular)
        return io_failure(std::move(regular).error());
    return std::move(*regular);
}

}

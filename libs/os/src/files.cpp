/*
 * Opens files and directories with flags that keep them from becoming a controlling terminal or
 * leaking across exec, reads descriptors up to a byte limit, and wraps stat and realpath. Opening
 * a regular file is a two-step path: the open functions pass O_NONBLOCK so a FIFO or device cannot
 * block the open itself, then require_regular_file checks the type with fstat and switches the
 * descriptor back to blocking. The capped readers stop one byte past the limit, so a caller can
 * tell an over-long input from one that fits exactly. Every failure comes back as an IoError
 * rather than an exception.
 */
#include <zerva/os/files.hpp>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <zerva/os/fd_io.hpp>

namespace zerva::os {

// Checks the type on the opened descriptor, not by name, so the answer holds for the very file
// later read; a directory gets EISDIR, any other non-regular type gets InvalidInput.
IoResult<UniqueFd> require_regular_file(UniqueFd fd)
{
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(IoError::last());
    if (S_ISDIR(st.st_mode))
        return fail(IoError::from_errno(EISDIR));
    if (!S_ISREG(st.st_mode))
        return fail(IoError::with_message(IoErrorKind::InvalidInput, std::string(NOT_REGULAR_FILE_MESSAGE)));
    // The open was non-blocking only to survive FIFOs; once the file is known to be regular, later
    // reads go back to plain blocking behaviour.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(IoError::last());
    return fd;
}

namespace {

// O_NOFOLLOW makes the open fail with ELOOP when the last component is a symbolic link; links in
// earlier components are still followed.
int follow_flag(FollowLinks follow)
{
    return follow == FollowLinks::No ? O_NOFOLLOW : 0;
}

}

IoResult<UniqueFd> open_regular_file(std::string const& path, FollowLinks follow)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | follow_flag(follow)));
    if (!fd)
        return fail(IoError::last());
    return require_regular_file(std::move(fd));
}

IoResult<UniqueFd> open_regular_file_at(int directory_fd, std::string const& name, FollowLinks follow)
{
    UniqueFd fd(::openat(directory_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | follow_flag(follow)));
    if (!fd)
        return fail(IoError::last());
    return require_regular_file(std::move(fd));
}

IoResult<UniqueFd> open_directory(std::string const& path, FollowLinks follow)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow_flag(follow)));
    if (!fd)
        return fail(IoError::last());
    return fd;
}

IoResult<UniqueFd> open_directory_at(int directory_fd, std::string const& name, FollowLinks follow)
{
    UniqueFd fd(::openat(directory_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow_flag(follow)));
    if (!fd)
        return fail(IoError::last());
    return fd;
}

// O_CREAT with O_EXCL fails with EEXIST when the name already exists, so a success always means
// this call created the file.
IoResult<UniqueFd> create_file_exclusive_at(int directory_fd, std::string const& name, mode_t mode)
{
    UniqueFd fd(::openat(directory_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd)
        return fail(IoError::last());
    return fd;
}

IoResult<std::string> read_capped(int fd, size_t limit)
{
    std::string out;
    // One byte beyond the limit is asked for, so a result longer than `limit` means the source
    // held more; for example, limit 10 gives want 11, and an 11-byte result says it overflowed.
    size_t want = limit + 1;
    char buffer[65536];
    while (out.size() < want) {
        // Reads at most the 64 KiB stack buffer or what is still wanted, whichever is smaller, so
        // the result never grows past limit + 1.
        size_t chunk = std::min(sizeof buffer, want - out.size());
        ssize_t n = ::read(fd, buffer, chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(IoError::last());
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

IoResult<std::vector<uint8_t>> read_capped_bytes(int fd, size_t limit, size_t size_hint)
{
    size_t want = limit + 1;
    // Starts near the expected size but at least 4096 bytes, never above limit + 1; hint 10000
    // with limit 1 MiB gives 10001, while hint 100 gives 4096.
    std::vector<uint8_t> out(std::min(want, std::max<size_t>(size_hint + 1, 4096)));
    size_t filled = 0;
    while (filled < want) {
        // The vector doubles only when full, capped at limit + 1, so large inputs take few
        // reallocations.
        if (filled == out.size())
            out.resize(std::min(want, out.size() * 2));
        ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(IoError::last());
        }
        if (n == 0)
            break;
        filled += static_cast<size_t>(n);
    }
    // Trims the unfilled tail, so size() is exactly the number of bytes read.
    out.resize(filled);
    return out;
}

IoResult<std::string> read_all(int fd)
{
    auto out = read_to_end(fd);
    // The error is returned without its call name, so its text shows only the OS message.
    if (!out)
        return fail(out.error().without_call());
    return out;
}

IoResult<struct stat> stat_fd(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(IoError::last());
    return st;
}

IoResult<struct stat> stat_path(std::string const& path, FollowLinks follow)
{
    struct stat st {};
    // FollowLinks::No uses lstat, so a symbolic link reports itself instead of its target.
    int rc = follow == FollowLinks::Yes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0)
        return fail(IoError::last());
    return st;
}

bool path_exists(std::string const& path)
{
    return stat_path(path).has_value();
}

bool is_regular_file(std::string const& path)
{
    auto st = stat_path(path);
    return st && S_ISREG(st->st_mode);
}

bool is_directory(std::string const& path)
{
    auto st = stat_path(path);
    return st && S_ISDIR(st->st_mode);
}

IoResult<std::string> canonical_path(std::string const& path)
{
    // Passing nullptr makes realpath allocate the result with malloc; it is copied into a string
    // and freed right after.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return fail(IoError::last());
    std::string out(resolved);
    std::free(resolved);
    return out;
}

}

/*
 * Takes an exclusive write lock on a lock file, creating it if needed, and retries every 10 ms at
 * most until the timeout. The locks are open-file-description locks (F_OFD_*), so they belong to
 * the returned LockFile's descriptor and conflict even between threads of one process. Directories
 * and symbolic links are refused both before and after the open, and lock_file_is_held asks for a
 * conflicting lock without taking one.
 */
#include <zerva/os/lock_file.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zerva::os {

namespace {

IoError not_regular()
{
    return IoError::with_message(IoErrorKind::InvalidInput, std::string(LOCK_NOT_REGULAR_MESSAGE));
}

// A link or directory where the lock file should be is refused, so the lock never lands on
// something other than the named file.
bool refused_type(mode_t mode)
{
    return S_ISDIR(mode) || S_ISLNK(mode);
}

// l_len 0 covers from offset 0 to the end of the file, including later growth; OFD lock calls
// require l_pid to be 0.
struct flock whole_file_write_lock()
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;
    return lock;
}

enum class Attempt { Held, Busy };

// The lock file is opened relative to `directory_fd` (AT_FDCWD for a path), so
// a verified folder cannot be swapped for a link between check and open.
IoResult<UniqueFd> try_once(int directory_fd, std::string const& name, Attempt& outcome)
{
    // Checking the name without following links gives a clear error for a directory or link before
    // the open.
    struct stat st {};
    if (::fstatat(directory_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (refused_type(st.st_mode))
            return fail(not_regular());
    } else if (errno != ENOENT) {
        return fail(IoError::last());
    }
    UniqueFd fd(::openat(directory_fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644));
    if (!fd) {
        if (errno == ELOOP)
            return fail(not_regular());
        if (errno == EISDIR)
            return fail(not_regular());
        return fail(IoError::last());
    }
    // Checks the type again on the opened descriptor, since the name could have changed between
    // the fstatat and the open.
    if (::fstat(fd.get(), &st) != 0)
        return fail(IoError::last());
    if (refused_type(st.st_mode))
        return fail(not_regular());
    struct flock lock = whole_file_write_lock();
    // A busy lock is not an error: it returns an empty descriptor with outcome Busy, which the
    // caller retries.
    if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) {
        if (errno == EAGAIN || errno == EACCES) {
            outcome = Attempt::Busy;
            return UniqueFd();
        }
        return fail(IoError::last());
    }
    outcome = Attempt::Held;
    return fd;
}

}

IoResult<LockFile> acquire_lock_file_at(int directory_fd, std::string const& name, std::chrono::milliseconds timeout)
{
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        // try_once sets the outcome only on success, so Busy here is just a starting value.
        Attempt outcome = Attempt::Busy;
        auto fd = TRY(try_once(directory_fd, name, outcome));
        if (outcome == Attempt::Held)
            return LockFile(std::move(fd));
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed >= timeout)
            return fail(IoError::with_message(IoErrorKind::TimedOut, std::string(LOCK_TIMEOUT_MESSAGE)));
        auto remaining = timeout - elapsed;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(remaining, std::chrono::milliseconds(10)));
    }
}

IoResult<LockFile> acquire_lock_file_for(std::string const& path, std::chrono::milliseconds timeout)
{
    return acquire_lock_file_at(AT_FDCWD, path, timeout);
}

IoResult<LockFile> acquire_lock_file(std::string const& path, uint64_t timeout_seconds)
{
    return acquire_lock_file_for(path, std::chrono::seconds(timeout_seconds));
}

IoResult<bool> lock_file_is_held(std::string const& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT)
            return false;
        if (errno == ELOOP)
            return fail(not_regular());
        return fail(IoError::last());
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(IoError::last());
    if (refused_type(st.st_mode))
        return fail(not_regular());
    struct flock lock = whole_file_write_lock();
    // F_OFD_GETLK leaves l_type as F_UNLCK when no lock would conflict; this descriptor holds
    // none, so any holder shows.
    if (::fcntl(fd.get(), F_OFD_GETLK, &lock) != 0)
        return fail(IoError::last());
    return lock.l_type != F_UNLCK;
}

}

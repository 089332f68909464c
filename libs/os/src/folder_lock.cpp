/*
 * Takes an exclusive flock on a directory by polling without blocking until it succeeds or the
 * timeout passes. The lock lives on a fresh descriptor of the directory that the returned
 * FolderLock owns.
 */
#include <zerva/os/folder_lock.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>

namespace zerva::os {

namespace {

// Tries the lock again every 10 ms at most; EINTR counts as busy instead of as a failure, and any
// other error ends the wait.
IoResult<FolderLock> lock_open_folder(UniqueFd fd, std::chrono::milliseconds timeout)
{
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            return FolderLock(std::move(fd));
        if (errno != EWOULDBLOCK && errno != EINTR)
            return fail(IoError::last());
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed >= timeout)
            return fail(IoError::with_message(IoErrorKind::TimedOut, "timed out waiting for another save of this folder"));
        // Never sleeps past the deadline: with 3 ms left, it sleeps 3 ms, not 10.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(timeout - elapsed, std::chrono::milliseconds(10)));
    }
}

}

IoResult<FolderLock> lock_folder_at_for(int folder_fd, std::chrono::milliseconds timeout)
{
    // A description of its own: flock belongs to the open file description,
    // so the caller's descriptor and this lock stay independent.
    UniqueFd fd(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return fail(IoError::last());
    return lock_open_folder(std::move(fd), timeout);
}

}

/*
 * Writes a whole file so that a reader sees either the old contents or the new ones, never a part.
 * The bytes go into a temporary file with a unique name in the target's folder, which is synced
 * and closed and then renamed over the target. write_file_atomic opens the target's parent folder
 * and passes it to write_file_atomic_at, which does every step relative to that folder descriptor.
 * Temporary names combine the process id with a process-wide atomic counter, so threads and
 * processes writing at the same time pick different names. Each failure carries the path it
 * concerns.
 */
#include <zerva/os/atomic_file.hpp>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::os {

namespace {

// Shared by every call in this process; fetch_add gives each write its own number.
std::atomic<uint64_t> g_temp_counter { 0 };

// Folder part of a path: "a/b.txt" gives "a", "/b.txt" gives "/", and "b.txt" gives ".".
std::string parent_folder(std::string const& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}


// Last path component: "dir/x.tmp" gives "x.tmp"; a path without a slash is returned whole.
std::string name_of(std::string const& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}

// Target "conf/app.json" with pid 4242 and counter 7 gives "conf/app.json.4242.7.tmp", which sits
// in the same folder as the target.
std::string atomic_temp_path(std::string_view target, uint64_t counter)
{
    return fmt::format("{}.{}.{}.tmp", target, static_cast<long>(::getpid()), counter);
}

// Reads the next counter value without using it up.
uint64_t peek_atomic_temp_counter()
{
    return g_temp_counter.load();
}

Result<void, AtomicWriteError> write_file_atomic(std::string const& target, std::string_view bytes)
{
    UniqueFd folder(::open(parent_folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Even when the folder cannot be opened, the error names a temp path, and a counter value is
    // used up.
    if (!folder)
        return fail(AtomicWriteError { atomic_temp_path(target, g_temp_counter.fetch_add(1)), IoError::last() });
    return write_file_atomic_at(folder.get(), target, bytes);
}

Result<void, AtomicWriteError> write_file_atomic_at(int folder_fd, std::string const& target, std::string_view bytes)
{
    auto temp = atomic_temp_path(target, g_temp_counter.fetch_add(1));
    auto temp_name = name_of(temp);
    auto target_name = name_of(target);
    // Only last components are passed, because openat resolves them against folder_fd. O_EXCL
    // fails rather than reuse a file that already has this name, and O_NOFOLLOW refuses a link
    // there.
    UniqueFd fd(::openat(folder_fd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd)
        return fail(AtomicWriteError { temp, IoError::last() });
    if (auto written = write_all(fd.get(), bytes); !written)
        return fail(AtomicWriteError { temp, written.error().without_call() });
    // The data reaches the disk before the rename, so after a crash the target cannot name a file
    // whose contents were never written.
    if (::fsync(fd.get()) != 0)
        return fail(AtomicWriteError { temp, IoError::last() });
    // release hands the descriptor to close so that a close error can be reported; UniqueFd no
    // longer owns it.
    if (::close(fd.release()) != 0)
        return fail(AtomicWriteError { temp, IoError::last() });
    // A rename failure is reported against the target path, not the temp path.
    if (::renameat(folder_fd, temp_name.c_str(), folder_fd, target_name.c_str()) != 0)
        return fail(AtomicWriteError { target, IoError::last() });
    // Makes the rename itself durable. The target is already replaced, so a
    // failed folder sync is not reported: the caller would believe its text
    // was not stored.
    (void)::fsync(folder_fd);
    return {};
}

}

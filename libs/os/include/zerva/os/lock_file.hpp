#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <zerva/os/io_error.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::os {

// A held lock file: an exclusive open-file-description lock on the whole file.
// Released when destroyed (or when the process ends); the file stays on disk.
// Two holders conflict even inside one process.
class LockFile {
public:
    LockFile() = default;
    explicit LockFile(UniqueFd fd)
        : m_fd(std::move(fd))
    {
    }
    [[nodiscard]] bool held() const { return m_fd.valid(); }
    void release() { m_fd.reset(); }

private:
    UniqueFd m_fd;
};

inline constexpr std::string_view LOCK_NOT_REGULAR_MESSAGE = "session lock is not a regular file";
inline constexpr std::string_view LOCK_TIMEOUT_MESSAGE = "another Desktop process is saving CLI session associations; retry after it finishes";

// Takes the lock at `path`, creating the file when missing. A held lock is
// retried every 10 ms until `timeout_seconds` have passed (0: one try), then
// fails with the TimedOut kind. A directory or symlink at the path fails with
// InvalidInput. Other failures are returned unchanged, without retry.
[[nodiscard]] IoResult<LockFile> acquire_lock_file(std::string const& path, uint64_t timeout_seconds);

// Same, with the timeout as a duration (tests use fractions of a second).
[[nodiscard]] IoResult<LockFile> acquire_lock_file_for(std::string const& path, std::chrono::milliseconds timeout);

// Same, for the file `name` inside an open, verified folder.
[[nodiscard]] IoResult<LockFile> acquire_lock_file_at(int directory_fd, std::string const& name, std::chrono::milliseconds timeout);

// Whether another holder has the lock, without taking it. A missing file is
// not held. Creates nothing.
[[nodiscard]] IoResult<bool> lock_file_is_held(std::string const& path);

}

#pragma once

#include <chrono>
#include <zerva/os/io_error.hpp>
#include <zerva/os/unique_fd.hpp>

namespace zerva::os {

// An exclusive flock(2) on a folder itself: no lock file is added beside the
// data. Two holders conflict inside one process too (the lock belongs to the
// open folder descriptor). Released when destroyed.
class FolderLock {
public:
    FolderLock() = default;
    explicit FolderLock(UniqueFd fd)
        : m_fd(std::move(fd))
    {
    }
    [[nodiscard]] bool held() const { return m_fd.valid(); }

private:
    UniqueFd m_fd;
};

// Locks a folder already open (and verified) by the caller. Retries every
// 10 ms until `timeout` has passed, then fails with the TimedOut kind.
[[nodiscard]] IoResult<FolderLock> lock_folder_at_for(int folder_fd, std::chrono::milliseconds timeout);

}

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <zerva/os/io_error.hpp>

namespace zerva::os {

// Which path a failed atomic write names: the temporary file (create, write,
// flush) or the target (the replacement).
struct AtomicWriteError {
    std::string path;
    IoError error;
};

// "<target>.{pid}.{counter}.tmp"; the counter is one process-wide value,
// starting at 0, taken and raised once per call.
[[nodiscard]] std::string atomic_temp_path(std::string_view target, uint64_t counter);

// Replaces `target` with `bytes` in one step: a new temporary file beside it
// (O_EXCL|O_NOFOLLOW, so a leftover or a planted link fails the write),
// written whole, fsynced, renamed over the target, then the folder fsynced.
// A failure leaves the target untouched and the temporary file where it is.
[[nodiscard]] Result<void, AtomicWriteError> write_file_atomic(std::string const& target, std::string_view bytes);

// Same, inside an open folder that the caller has verified: the temporary
// file, the fsync and the rename are all relative to `folder_fd`, so the
// folder's name swapped for a link meanwhile cannot redirect the write.
// `target` is the path shown in errors; its last component is the name used.
[[nodiscard]] Result<void, AtomicWriteError> write_file_atomic_at(int folder_fd, std::string const& target, std::string_view bytes);

// The value the next write_file_atomic call will take (tests plant leftovers).
[[nodiscard]] uint64_t peek_atomic_temp_counter();

}

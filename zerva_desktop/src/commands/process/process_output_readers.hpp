#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <zerva/os/unique_fd.hpp>

#include <zerva/window/channel.hpp>
#include "commands/process/process_signal.hpp"
#include "commands/process/output_journal.hpp"

namespace zerva::desktop {

// What one reader thread gets: its pipe (closed by the reader), the channel,
// the journal (or none) and its two signals to the exit watcher.
struct OutputReader {
    os::UniqueFd pipe;
    window::Channel channel;
    std::shared_ptr<OutputJournal> journal;
    OneShotSender reader_done;
    OneShotSender all_delivered;
    // The stderr reader counts the lines it delivered.
    std::shared_ptr<std::atomic<uint64_t>> stderr_lines;
};

// A pipe holds 64 KiB: reading it whole wakes the writer once per fill, not
// once per 8 KiB.
inline constexpr size_t OUTPUT_READ_BUFFER = 64 * 1024;

// Thread bodies. Each line is journalled first (under the journal's lock,
// once per line), then sent while the channel accepts. Undecodable bytes
// become U+FFFD and over-long lines are cut; either marks the output
// incomplete without ending the capture.
void read_process_stdout(OutputReader reader);
void read_process_stderr(OutputReader reader);

}

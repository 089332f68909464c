#include "commands/process/process_output_readers.hpp"

#include <cerrno>
#include <unistd.h>
#include <zerva/base/log.hpp>
#include <zerva/base/utf8.hpp>
#include <zerva/os/io_error.hpp>

#include "commands/process/process_output_lines.hpp"

namespace zerva::desktop {

namespace {

struct ReadTally {
    uint64_t undelivered { 0 };
    // A line was cut or undecodable: the page did not get the exact output.
    bool altered { false };
    bool connected { true };
    bool reported_invalid { false };
};

// `raw` is the splitter's line buffer: it is read, never moved from, so the
// next line reuses its room. The journal keeps its own copy; the channel
// writes its entry straight from the same bytes.
void take_line(OutputReader& reader, OutputStream stream, ReadTally& tally, std::string const& raw, bool overlong)
{
    std::string_view name = stream_name(stream);
    bool valid = is_valid_utf8(raw);
    std::string decoded;
    if (overlong)
        decoded = lossy_utf8(std::string_view(raw).substr(0, complete_utf8_prefix(raw)));
    else if (!valid)
        decoded = lossy_utf8(raw);
    std::string_view line = overlong || !valid ? std::string_view(decoded) : std::string_view(raw);
    if (!valid && !overlong && !tally.reported_invalid) {
        tally.reported_invalid = true;
        logf("{} {} carried invalid UTF-8; decoded with replacement characters", BACKEND_TAG, name);
    }
    if (overlong || !valid)
        tally.altered = true;

    if (reader.journal) {
        std::lock_guard guard(reader.journal->lock);
        if (overlong) {
            append_overlong_output_line(*reader.journal);
        } else {
            if (!valid)
                mark_capture_incomplete(*reader.journal);
            append_output_line(*reader.journal, stream, std::string(line));
        }
    }
    if (tally.connected) {
        if (reader.channel.send_string(line)) {
            if (reader.stderr_lines)
                reader.stderr_lines->fetch_add(1);
            return;
        }
        tally.connected = false;
    }
    ++tally.undelivered;
}

void read_process_output(OutputReader reader, OutputStream stream)
{
    std::string_view name = stream_name(stream);
    OutputLineSplitter splitter(JOURNAL_MAX_BYTES);
    ReadTally tally;
    auto on_line = [&](std::string const& raw, bool overlong) { take_line(reader, stream, tally, raw, overlong); };
    char buffer[OUTPUT_READ_BUFFER];
    for (;;) {
        ssize_t n = ::read(reader.pipe.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            auto error = os::IoError::last();
            reader.pipe.reset();
            reader.reader_done.send(false);
            reader.all_delivered.send(false);
            logf("{} {} read failed: {}", BACKEND_TAG, name, error.display());
            return;
        }
        if (n == 0)
            break;
        splitter.feed(std::string_view(buffer, static_cast<size_t>(n)), on_line);
    }
    splitter.finish(on_line);
    reader.pipe.reset();
    // Logged before the signals, so the line is out by the time the exit
    // watcher finishes the journal.
    if (tally.undelivered != 0)
        logf("{} {} display disconnected; drained {} undelivered lines", BACKEND_TAG, name, tally.undelivered);
    reader.reader_done.send(true);
    reader.all_delivered.send(tally.undelivered == 0 && !tally.altered);
}

}

void read_process_stdout(OutputReader reader)
{
    read_process_output(std::move(reader), OutputStream::Stdout);
    logf("{}   stdout reader thread exiting", BACKEND_TAG);
}

void read_process_stderr(OutputReader reader)
{
    read_process_output(std::move(reader), OutputStream::Stderr);
}

}

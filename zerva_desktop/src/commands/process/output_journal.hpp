#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <zerva/base/json.hpp>

#include "commands/process/recovery_identity.hpp"

namespace zerva::desktop {

inline constexpr uint64_t JOURNAL_MAX_BYTES = 8 * 1024 * 1024;
inline constexpr size_t JOURNAL_MAX_LINES = 8192;
inline constexpr size_t ANSWERED_REQUESTS_MAX = 8192;
inline constexpr size_t FINISHED_JOURNALS_MAX = 32;
inline constexpr uint64_t FINISHED_JOURNALS_MAX_BYTES = 64 * 1024 * 1024;

enum class OutputStream { Stdout, Stderr };
[[nodiscard]] std::string_view stream_name(OutputStream stream);

struct OutputLine {
    OutputStream stream;
    std::string line;
    uint64_t sequence;
};

// The bounded, sequence-numbered copy of one process's output. Every field
// is read and written under `lock`; the functions below expect it held.
struct OutputJournal {
    explicit OutputJournal(ProcessRecord process)
        : record(std::move(process))
    {
    }

    std::mutex lock;
    ProcessRecord const record;
    std::deque<OutputLine> lines;
    std::vector<std::string> answered_requests;
    std::optional<Json> exit;
    uint64_t total_bytes { 0 };
    uint64_t last_sequence { 0 };
    bool finished { false };
    // Nothing was lost other than by eviction (which readers see as a gap).
    bool capture_complete { true };
};

// Keeps one line (without its line end) unless the journal is finished.
// Every offered line takes a sequence number; one longer than
// JOURNAL_MAX_BYTES is not kept and marks the capture incomplete; the oldest
// lines are evicted to stay within both caps.
void append_output_line(OutputJournal& journal, OutputStream stream, std::string line);

// A line the reader could not hold (past JOURNAL_MAX_BYTES): it takes its
// sequence number and marks the capture incomplete, like an over-long line.
void append_overlong_output_line(OutputJournal& journal);

// Something was lost on the way in (undecodable bytes); ignored once finished.
void mark_capture_incomplete(OutputJournal& journal);

// Records a request id answered on the process's input; at the cap nothing
// more is recorded and a new id marks the capture incomplete.
void record_answered_request(OutputJournal& journal, std::string const& request_id);

// The first finish counts: it stores the exit record and folds `readers_done`
// into `capture_complete`; later finishes change nothing.
void finish_output_journal(OutputJournal& journal, Json exit, bool readers_done);

}

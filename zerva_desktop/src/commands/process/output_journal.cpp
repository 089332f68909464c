/*
 * Keeps a bounded journal of one process's output lines and answered request ids. Output appends
 * and loss marks are ignored once the journal is finished. capture_complete records any loss other
 * than eviction of old lines.
 */
#include "commands/process/output_journal.hpp"

#include <algorithm>

namespace zerva::desktop {

std::string_view stream_name(OutputStream stream)
{
    return stream == OutputStream::Stdout ? "stdout" : "stderr";
}

void append_output_line(OutputJournal& journal, OutputStream stream, std::string line)
{
    if (journal.finished)
        return;
    // The number is taken before the size check, so a dropped line still leaves a visible gap in
    // the sequence.
    uint64_t sequence = ++journal.last_sequence;
    if (line.size() > JOURNAL_MAX_BYTES) {
        journal.capture_complete = false;
        return;
    }
    journal.total_bytes += line.size();
    journal.lines.push_back(OutputLine { stream, std::move(line), sequence });
    // E.g. at 8192 lines a new short line evicts the oldest one; a line of exactly 8 MiB evicts
    // every line before it and stays.
    while (journal.total_bytes > JOURNAL_MAX_BYTES || journal.lines.size() > JOURNAL_MAX_LINES) {
        journal.total_bytes -= journal.lines.front().line.size();
        journal.lines.pop_front();
    }
}

void append_overlong_output_line(OutputJournal& journal)
{
    if (journal.finished)
        return;
    ++journal.last_sequence;
    journal.capture_complete = false;
}

void mark_capture_incomplete(OutputJournal& journal)
{
    if (!journal.finished)
        journal.capture_complete = false;
}

void record_answered_request(OutputJournal& journal, std::string const& request_id)
{
    auto& held = journal.answered_requests;
    bool known = std::find(held.begin(), held.end(), request_id) != held.end();
    // An id already held was answered and recorded: nothing is lost by not
    // recording it again, even at the cap.
    if (known)
        return;
    if (held.size() >= ANSWERED_REQUESTS_MAX) {
        journal.capture_complete = false;
        return;
    }
    held.push_back(request_id);
}

void finish_output_journal(OutputJournal& journal, Json exit, bool readers_done)
{
    if (journal.finished)
        return;
    journal.finished = true;
    // Readers that had not finished by the exit may have missed output, so they make the capture
    // incomplete.
    journal.capture_complete = journal.capture_complete && readers_done;
    journal.exit = std::move(exit);
}

}

/*
 * Tests the per-process output journal, its answered-request list, the recovery store that prunes
 * finished journals, and the line splitter that feeds them. The tests show that every line takes
 * the next sequence number even when it is dropped, so gaps mark lost output, and any such loss
 * clears capture_complete. A finished journal ignores further appends and later finish calls. The
 * store keeps running journals and prunes finished ones by count and by total bytes.
 */
#include <gtest/gtest.h>

#include "commands/process/process_output_lines.hpp"
#include "commands/process/output_journal.hpp"
#include "commands/process/recovery_store.hpp"

using namespace zerva::desktop;

namespace {

// Only the id varies. The store keys its journals by this id, and the conversation identity fields
// stay fixed.
ProcessRecord record_of(std::string id)
{
    return ProcessRecord { std::move(id), 1, "project", "conversation", { RecoveryIdentity::Kind::Conversation, "run", "turn" } };
}

// Lists the sequence of each line still held, so gaps left by dropped lines become visible.
std::vector<uint64_t> sequences(OutputJournal const& journal)
{
    std::vector<uint64_t> out;
    for (auto const& line : journal.lines)
        out.push_back(line.sequence);
    return out;
}

}

TEST(OutputJournal, CapsEvictionAndSequenceHoles)
{
    {
        OutputJournal journal(record_of("proc-1"));
        // 8193 lines is one past the cap, since the size equals JOURNAL_MAX_LINES with sequences
        // 2..8193. Evicting the oldest line to stay within the count does not mark the capture
        // incomplete.
        for (int i = 1; i <= 8193; ++i)
            append_output_line(journal, OutputStream::Stdout, "line " + std::to_string(i));
        EXPECT_EQ(journal.lines.size(), JOURNAL_MAX_LINES);
        EXPECT_EQ(journal.lines.front().sequence, 2u);
        EXPECT_EQ(journal.lines.front().line, "line 2");
        EXPECT_EQ(journal.lines.back().sequence, 8193u);
        EXPECT_TRUE(journal.capture_complete);
    }
    {
        OutputJournal journal(record_of("proc-2"));
        append_output_line(journal, OutputStream::Stdout, "before");
        // A line longer than JOURNAL_MAX_BYTES takes sequence 2 but is not stored. This leaves a
        // hole between 1 and 3 and marks the capture incomplete.
        append_output_line(journal, OutputStream::Stderr, std::string(JOURNAL_MAX_BYTES + 1, 'x'));
        append_output_line(journal, OutputStream::Stdout, "after");
        EXPECT_EQ(sequences(journal), (std::vector<uint64_t> { 1, 3 }));
        EXPECT_FALSE(journal.capture_complete);
        // 11 is "before" (6 bytes) plus "after" (5 bytes). Neither the dropped line nor any line
        // end is counted.
        EXPECT_EQ(journal.total_bytes, 11u);

        // A line of exactly the byte cap is kept alone: every earlier line is evicted so
        // total_bytes stays within the cap.
        append_output_line(journal, OutputStream::Stdout, std::string(JOURNAL_MAX_BYTES, 'y'));
        EXPECT_EQ(sequences(journal), (std::vector<uint64_t> { 4 }));
        EXPECT_EQ(journal.total_bytes, JOURNAL_MAX_BYTES);
    }
    {
        OutputJournal journal(record_of("proc-3"));
        append_output_line(journal, OutputStream::Stdout, "kept");
        // The overlong marker takes sequence 2 without a stored line and clears capture_complete
        // before the journal is finished.
        append_overlong_output_line(journal);
        finish_output_journal(journal, zerva::Json { { "code", 0 } }, true);
        // Everything after the first finish is ignored: the late line, the second marker, the
        // second exit and the sequence counter all stay as they were.
        append_output_line(journal, OutputStream::Stdout, "late");
        append_overlong_output_line(journal);
        mark_capture_incomplete(journal);
        finish_output_journal(journal, zerva::Json { { "code", 1 } }, true);
        EXPECT_EQ(journal.last_sequence, 2u);
        EXPECT_EQ(journal.lines.size(), 1u);
        EXPECT_FALSE(journal.capture_complete);
        EXPECT_EQ((*journal.exit)["code"], 0);
    }
    {
        OutputJournal journal(record_of("proc-4"));
        // A null exit is accepted here.
        finish_output_journal(journal, nullptr, false);
        EXPECT_FALSE(journal.capture_complete) << "readers that were not done leave the capture incomplete";
    }
}

TEST(OutputJournal, AnsweredRequestsStayDistinctAndCapped)
{
    OutputJournal journal(record_of("proc-1"));
    // Recording the same id twice keeps one entry.
    record_answered_request(journal, "a");
    record_answered_request(journal, "a");
    EXPECT_EQ(journal.answered_requests, (std::vector<std::string> { "a" }));
    // Starts at 1 because "a" already fills one slot, so the list ends exactly at
    // ANSWERED_REQUESTS_MAX.
    for (size_t i = 1; i < ANSWERED_REQUESTS_MAX; ++i)
        record_answered_request(journal, "id-" + std::to_string(i));
    ASSERT_EQ(journal.answered_requests.size(), ANSWERED_REQUESTS_MAX);
    // An id already held is not lost by not recording it again.
    record_answered_request(journal, "a");
    EXPECT_TRUE(journal.capture_complete);
    // Once the list is full, a new id is not added. The size stays at the cap, and the loss marks
    // the capture incomplete.
    record_answered_request(journal, "new");
    EXPECT_FALSE(journal.capture_complete);
    EXPECT_EQ(journal.answered_requests.size(), ANSWERED_REQUESTS_MAX);
}

TEST(RecoveryStore, PrunesExitedJournalsByCountAndBytes)
{
    RecoveryStore store;
    // This journal is never passed to prune_finished_journals, so it stays whatever the finished
    // count is.
    auto running = register_output_journal(store, record_of("running"));
    for (int i = 1; i <= 33; ++i) {
        (void)register_output_journal(store, record_of("proc-" + std::to_string(i)));
        // Each call names the journal that just finished. After 33 calls only proc-1, the oldest,
        // is gone, so eviction runs in finish order.
        prune_finished_journals(store, "proc-" + std::to_string(i));
    }
    EXPECT_EQ(store.finished.size(), FINISHED_JOURNALS_MAX);
    EXPECT_FALSE(store.journals.contains("proc-1"));
    EXPECT_TRUE(store.journals.contains("proc-2"));
    EXPECT_TRUE(store.journals.contains("running"));

    RecoveryStore big;
    for (int i = 1; i <= 9; ++i) {
        auto journal = register_output_journal(big, record_of("big-" + std::to_string(i)));
        // Each journal holds one line of exactly JOURNAL_MAX_BYTES, the largest it can keep.
        append_output_line(*journal, OutputStream::Stdout, std::string(JOURNAL_MAX_BYTES, 'z'));
        prune_finished_journals(big, "big-" + std::to_string(i));
    }
    // Nine journals of 8 MiB exceed 64 MiB: the oldest goes.
    EXPECT_EQ(big.finished.size(), 8u);
    EXPECT_FALSE(big.journals.contains("big-1"));
    EXPECT_TRUE(big.journals.contains("big-9"));

    // A registration under a held id replaces the journal.
    auto first = register_output_journal(store, record_of("running"));
    // The journal is replaced, not reused: the pointer differs from the one returned earlier, and
    // the map holds the new one.
    EXPECT_NE(first, running);
    EXPECT_EQ(store.journals["running"], first);
}

TEST(OutputLineSplitter, LineEndsAndBoundedLines)
{
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::pair<std::string, bool>> lines;
    };
    // A cap of 4 bytes stands in for the journal's 8 MiB.
    Case const cases[] = {
        { { "a\r\nb\nc" }, { { "a", false }, { "b", false }, { "c", false } } },
        { { "a\r", "\nb\r\r\n" }, { { "a", false }, { "b\r", false } } },
        { { "\n\n" }, { { "", false }, { "", false } } },
        { { "abcd\r\n" }, { { "abcd", false } } },
        { { "abcde\nxy" }, { { "abcd", true }, { "xy", false } } },
        { { "abc", "defgh", "ij\nk\n" }, { { "abcd", true }, { "k", false } } },
        { { "abcdefg" }, { { "abcd", true } } },
    };
    for (auto const& c : cases) {
        // A new splitter per case, so no partial line carries over between cases.
        OutputLineSplitter splitter(4);
        std::vector<std::pair<std::string, bool>> seen;
        // The callback gets the line by non-const reference. This test copies it into seen.
        auto on_line = [&](std::string& line, bool overlong) { seen.emplace_back(line, overlong); };
        for (auto const& chunk : c.chunks)
            splitter.feed(chunk, on_line);
        splitter.finish(on_line);
        EXPECT_EQ(seen, c.lines) << c.chunks[0];
    }
}

/*
 * Checks paging of retained process output through process_read_output on one ProcessState holding
 * three journals: a thousand lines, more than JOURNAL_MAX_LINES lines, and none. Each page lists
 * records after a sequence and gives the sequence to ask from next. It also says whether more
 * remain and whether lines were lost before the first kept one. The full page shape is pinned, an
 * unknown id is refused, and the recovery list is counted.
 */
#include <gtest/gtest.h>

#include "commands/process/process_recovery.hpp"

using namespace zerva;
using namespace zerva::desktop;

namespace {

std::shared_ptr<OutputJournal> journal_with_lines(ProcessState& state, std::string const& id, int count)
{
    // Each journal gets pid 9 and a conversation identity, and line i holds the text of i, so a
    // record's line can be checked against its sequence.
    auto journal = register_output_journal(*state.recovery,
        ProcessRecord { id, 9, "p", "c", { RecoveryIdentity::Kind::Conversation, "r", "t" } });
    for (int i = 1; i <= count; ++i)
        append_output_line(*journal, OutputStream::Stdout, std::to_string(i));
    return journal;
}

}

TEST(ReadOutput, PagesGapsAndEnds)
{
    ProcessState state;
    journal_with_lines(state, "thousand", 1000);
    journal_with_lines(state, "evicted", int(JOURNAL_MAX_LINES) + 100);
    journal_with_lines(state, "empty", 0);

    struct Case {
        std::string id;
        uint64_t after;
        size_t records;
        uint64_t first;
        uint64_t next;
        bool has_more;
        bool gap;
    };
    // For example, after 0 gives 1 to 512 with more. After 512 gives 513 to 1000 (488 records)
    // with nextSequence 1000. Asking past the end returns nothing, echoes `after` and reports a
    // gap. On the evicted journal, after 0 reports a gap and after 100 does not.
    Case const cases[] = {
        { "thousand", 0, 512, 1, 512, true, false },
        { "thousand", 512, 488, 513, 1000, false, false },
        { "thousand", 1000, 0, 0, 1000, false, false },
        { "thousand", 5000, 0, 0, 5000, false, true },
        { "thousand", UINT64_MAX, 0, 0, UINT64_MAX, false, true },
        { "evicted", 0, 512, 101, 612, true, true },
        { "evicted", 100, 512, 101, 612, true, false },
        { "empty", 0, 0, 0, 0, false, false },
    };
    for (auto const& c : cases) {
        auto page = process_read_output(state, c.id, c.after);
        ASSERT_TRUE(page) << page.error().display();
        std::string where = c.id + " after " + std::to_string(c.after);
        auto const& records = (*page)["records"];
        EXPECT_EQ(records.size(), c.records) << where;
        if (c.records) {
            EXPECT_EQ(records[0]["sequence"], c.first) << where;
            EXPECT_EQ(records[0]["line"], std::to_string(c.first)) << where;
            EXPECT_EQ(records[0]["stream"], "stdout");
        }
        EXPECT_EQ((*page)["nextSequence"], c.next) << where;
        EXPECT_EQ((*page)["hasMore"], c.has_more) << where;
        EXPECT_EQ((*page)["gap"], c.gap) << where;
    }

    // Even an empty journal's page carries the process record, captureComplete true and a null
    // exit.
    auto page = process_read_output(state, "empty", 0);
    EXPECT_EQ(to_json_text(*page),
        R"({"version":1,"process":{"id":"empty","pid":9,"projectKey":"p","conversationId":"c","identity":{"kind":"conversation","runId":"r","turnId":"t"}},)"
        R"("records":[],"nextSequence":0,"hasMore":false,"gap":false,"finished":false,"captureComplete":true,"exit":null,"answeredRequests":[]})");

    // An unregistered id is an io error, not an empty page.
    auto missing = process_read_output(state, "proc-none", 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "io error on (process recovery): retained output unavailable");

    auto listed = process_recovery_list(state);
    ASSERT_TRUE(listed);
    // The empty journal is listed too, making three.
    EXPECT_EQ(listed->size(), 3u);
}

/*
 * Integration tests that start real shell processes through a TestApp's process_spawn command.
 * They check that output reaches both the display channel and the journal, followed by the exit
 * record. journaled() adds the owner fields a journaled spawn needs. read_all_output pages the
 * journal from sequence 0, and journal_lines turns its records into "stream:line" strings for
 * comparison. The exit record is the last text on the stdout channel: a marker followed by compact
 * JSON with keys in byte order.
 */
#include <chrono>
#include <gtest/gtest.h>

#include "commands/process/process_state.hpp"
#include "process/process_support.hpp"

using namespace zerva;
using namespace zerva::test;
using namespace std::chrono_literals;

namespace {

// Adds project, conversation and recovery identity together. The command tests show that a
// recovery identity without a project key is refused.
Json journaled(Json args)
{
    args["projectKey"] = "project";
    args["conversationId"] = "conversation";
    args["recoveryIdentity"] = conversation_identity();
    return args;
}

OrderedJson read_all_output(TestApp& app, std::string const& id)
{
    // Sequences start at 1, so afterSequence 0 asks for every record the journal still holds.
    return resolved(app.invoke("main", "process_read_output", { { "id", id }, { "afterSequence", 0 } }));
}

std::vector<std::string> journal_lines(OrderedJson const& page)
{
    std::vector<std::string> out;
    for (auto const& record : page["records"])
        out.push_back(record["stream"].get<std::string>() + ":" + record["line"].get<std::string>());
    return out;
}

}

TEST(ProcessCapture, LinesReachChannelAndJournalThenTheExitRecord)
{
    TestApp app;
    // The two numbers are the stdout and stderr channel ids. The exit record arrives on the first.
    auto reply = resolved(app.invoke("main", "process_spawn", journaled(sh_spawn_args("echo one; echo two; echo three", 1, 2))));
    std::string id = reply["id"];
    EXPECT_EQ(id.rfind("proc-", 0), 0u);
    EXPECT_EQ(reply["label"], "t");
    EXPECT_EQ(reply["command"], "sh -c echo one; echo two; echo three");

    // The record arrives as the last text on channel 1, after the three output lines.
    auto record = wait_for_exit_record(app, 1);
    auto texts = channel_texts(app, 1);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 3), (std::vector<std::string> { "one", "two", "three" }));
    // stderrLines is 0 because nothing was written to stderr.
    EXPECT_EQ(record, (Json { { "code", 0 }, { "id", id }, { "outputComplete", true }, { "pid", reply["pid"] }, { "signal", nullptr }, { "stderrLines", 0 } }));
    // Keys in byte order, compact.
    EXPECT_EQ(channel_texts(app, 1).back(),
        "##ZERVA_PROC_EXIT##{\"code\":0,\"id\":\"" + id + "\",\"outputComplete\":true,\"pid\":" + to_json_text(reply["pid"]) + ",\"signal\":null,\"stderrLines\":0}");

    auto page = read_all_output(app, id);
    EXPECT_EQ(journal_lines(page), (std::vector<std::string> { "stdout:one", "stdout:two", "stdout:three" }));
    EXPECT_EQ(page["finished"], true);
    EXPECT_EQ(page["captureComplete"], true);
    // Both are serialised to text, so the journal's stored exit must match the channel record
    // field for field.
    EXPECT_EQ(to_json_text(page["exit"]), to_json_text(record));
}

TEST(ProcessCapture, DecodingAndStderrCases)
{
    struct Case {
        std::string script;
        std::vector<std::string> journal;
        bool complete;
        int stderr_lines;
    };
    Case const cases[] = {
        { "printf 'a\\r\\nb\\nc'", { "stdout:a", "stdout:b", "stdout:c" }, true, 0 },
        { "printf 'ok\\n\\377x\\nafter\\n'", { "stdout:ok", "stdout:\xEF\xBF\xBDx", "stdout:after" }, false, 0 },
        { "echo out; echo e1 >&2; echo e2 >&2", { "stdout:out", "stderr:e1", "stderr:e2" }, true, 2 },
        { "exit 3", {}, true, 0 },
        // One byte past the journal's cap: cut, not kept, capture incomplete.
        { "head -c 8388609 /dev/zero | tr '\\0' x; echo; echo next", { "stdout:next" }, false, 0 },
    };
    // Each case uses a fresh app, with stdout and stderr channels two ids apart.
    uint64_t channel = 10;
    for (auto const& c : cases) {
        TestApp app;
        // Reading 8 MiB can take longer than the default drain wait on a
        // loaded machine; the record must wait for the readers here.
        app.app().state<desktop::ProcessState>().timings.reader_deadline = 60s;
        auto args = journaled(sh_spawn_args(c.script, channel, channel + 1));
        args["captureStderr"] = true;
        std::string id = resolved(app.invoke("main", "process_spawn", args))["id"];
        auto record = wait_for_exit_record(app, channel);
        EXPECT_EQ(record["outputComplete"], c.complete) << c.script;
        EXPECT_EQ(record["stderrLines"], c.stderr_lines) << c.script;
        auto page = read_all_output(app, id);
        auto lines = journal_lines(page);
        // The two streams interleave in any order.
        std::sort(lines.begin(), lines.end());
        auto expected = c.journal;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines, expected) << c.script;
        EXPECT_EQ(page["captureComplete"], c.complete) << c.script;
        // The 8 MiB + 1 line took sequence 1 and is missing from the journal, so "next" is 2. The
        // channel still got its first 8388608 bytes, which means the display cuts the line rather
        // than dropping it.
        if (c.script.rfind("head", 0) == 0) {
            EXPECT_EQ(page["records"][0]["sequence"], 2);
            EXPECT_EQ(channel_texts(app, channel).front().size(), 8388608u);
        }
        if (c.script == "exit 3") {
            EXPECT_EQ(record["code"], 3);
        }
        channel += 2;
    }
}

TEST(ProcessCapture, DescendantHoldingTheOutputDelaysTheRecordOnlyBriefly)
{
    TestApp app;
    auto started = std::chrono::steady_clock::now();
    // The background subshell keeps the shell's stdout open for three seconds after the shell
    // itself exits.
    std::string id = resolved(app.invoke("main", "process_spawn", journaled(sh_spawn_args("(sleep 3; echo late) & echo x", 1, 2))))["id"];
    auto record = wait_for_exit_record(app, 1);
    auto waited = std::chrono::steady_clock::now() - started;
    // The record waits at least about half a second for the readers to drain before it gives up on
    // them.
    EXPECT_GE(waited, 450ms);
    // Well before the descendant lets go of the pipe.
    EXPECT_LT(waited, 2500ms);
    EXPECT_EQ(record["outputComplete"], false);

    // "late" still reaches the channel after the record has been sent.
    ASSERT_TRUE(app.wait_for_channel(1, [](auto const& items) { return texts_of(items).back() == "late"; }, 10s));
    auto texts = channel_texts(app, 1);
    EXPECT_EQ(texts.front(), "x");
    auto page = read_all_output(app, id);
    // The journal was closed with the record, so it never got "late" and stays incomplete.
    EXPECT_EQ(journal_lines(page), (std::vector<std::string> { "stdout:x" }));
    EXPECT_EQ(page["captureComplete"], false);
}

TEST(ProcessCapture, ClosedChannelStillJournalsEveryLine)
{
    TestApp app;
    // The process is spawned from view "gone", which is closed before any output, so its channel
    // has no listener.
    std::string id = resolved(app.invoke("gone", "process_spawn", journaled(sh_spawn_args("read go; echo 1; echo 2; echo 3", 1, 2))))["id"];
    app.backend().close_view("gone");
    testing::internal::CaptureStderr();
    // read go blocks until this message arrives, so every echo happens after the view is gone.
    resolved(app.invoke("main", "process_send", { { "id", id }, { "message", "go" } }));
    OrderedJson page;
    // Polls for up to 500 × 10 ms, about five seconds, until the journal reports finished.
    for (int i = 0; i < 500; ++i) {
        page = read_all_output(app, id);
        if (page["finished"] == true)
            break;
        std::this_thread::sleep_for(10ms);
    }
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(journal_lines(page), (std::vector<std::string> { "stdout:1", "stdout:2", "stdout:3" }));
    // The journal holds every line, but the record says output was incomplete because the display
    // lost all three.
    EXPECT_EQ(page["captureComplete"], true);
    EXPECT_EQ(page["exit"]["outputComplete"], false);
    EXPECT_NE(log.find("[desktop] stdout display disconnected; drained 3 undelivered lines"), std::string::npos) << log;
    EXPECT_TRUE(channel_texts(app, 1).empty());
}

TEST(ProcessCapture, OnlyTheStandardStreamsReachTheChild)
{
    TestApp app;
    TempDir workspace;
    // A team start holds a lock file open in the shell while the child runs.
    auto args = sh_spawn_args("ls /proc/self/fd", 1, 2);
    args["cwd"] = workspace.path();
    args["projectKey"] = "p";
    args["conversationId"] = "c";
    // Team spawns need a cwd, so the workspace is supplied.
    args["recoveryIdentity"] = team_identity();
    resolved(app.invoke("main", "process_spawn", args));
    wait_for_exit_record(app, 1);
    auto texts = channel_texts(app, 1);
    // Drops the exit record so only the descriptor numbers remain.
    texts.pop_back();
    // 0, 1, 2 and the descriptor ls opens on the folder it lists.
    EXPECT_EQ(texts, (std::vector<std::string> { "0", "1", "2", "3" }));
}

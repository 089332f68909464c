/*
 * Runs real shells on pseudo-terminals through the pty_spawn, pty_write, pty_resize and pty_kill
 * commands of a TestApp and reads their output from channels. The PtyTest fixture spawns each
 * session on a fresh channel, writes text as a JSON byte array, and rebuilds the output by joining
 * the byte items. The tests cover id numbering, separate output per session, resizing seen through
 * stty, and that kill ends background jobs. They also check that an exited shell is reaped yet
 * stays registered until killed, that a stalled write blocks only its own session, and the wording
 * of spawn errors.
 */
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <regex>
#include <sys/ioctl.h>
#include <string>
#include <thread>
#include <variant>
#include <unistd.h>
#include <zerva/base/json.hpp>

#include "commands/pty/pty_state.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

using test::rejected;
using test::resolved;

class PtyTest : public ::testing::Test {
protected:
    test::TestApp app;
    // Each spawn takes the next channel, starting at 100, so no two sessions share output.
    uint64_t next_channel { 100 };

    struct Session {
        std::string id;
        uint64_t channel;
    };

    Session spawn(std::string shell = "/bin/sh", uint16_t cols = 80, uint16_t rows = 24)
    {
        uint64_t channel = next_channel++;
        auto reply = resolved(app.invoke("main", "pty_spawn",
            { { "shell", shell }, { "cols", cols }, { "rows", rows }, { "onOutput", "__CHANNEL__:" + std::to_string(channel) } }));
        // The reply must echo the shell, and its id is kept for later calls.
        EXPECT_EQ(reply["shell"], shell);
        return { reply["id"].get<std::string>(), channel };
    }

    window::InvokeAnswer write(Session const& session, std::string_view text)
    {
        return app.invoke("main", "pty_write", { { "id", session.id }, { "data", json_byte_array(text) } });
    }

    std::string output(Session const& session) const { return joined(app.channel_items(session.channel)); }

    static std::string joined(std::vector<test::TestApp::ChannelItem> const& items)
    {
        // Each item is an array of byte values. They are joined in arrival order, so a pattern can
        // match across chunk boundaries.
        std::string bytes;
        for (auto const& item : items) {
            for (auto const& b : item.item)
                bytes.push_back(static_cast<char>(b.get<int>()));
        }
        return bytes;
    }

    // The bytes waiting in the input queue of the terminal that process `pid`
    // has as its standard input (-1 when it cannot be looked at).
    static int terminal_input_queued(std::string const& pid)
    {
        // Opens the terminal behind the process's stdin through /proc, nonblocking and without
        // making it a controlling terminal. TIOCINQ then gives the count of unread input bytes.
        int fd = ::open(("/proc/" + pid + "/fd/0").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return -1;
        int queued = -1;
        if (::ioctl(fd, TIOCINQ, &queued) != 0)
            queued = -1;
        ::close(fd);
        return queued;
    }

    // Waits until the session's output matches `pattern`; the first group.
    std::string await_output(Session const& session, std::string const& pattern)
    {
        std::regex re(pattern);
        std::smatch match;
        // `match` points into `text`, so `text` lives outside the predicate and keeps the last
        // joined output after the wait returns.
        std::string text;
        bool found = app.wait_for_channel(session.channel, [&](auto const& items) {
            text = joined(items);
            return std::regex_search(text, match, re);
        });
        EXPECT_TRUE(found) << "no " << pattern << " in: " << text;
        // Returns an empty string when nothing matched or the pattern has no group.
        return found && match.size() > 1 ? match[1].str() : std::string();
    }
};

// A zombie whose parent is gone waits for init; it runs no more.
bool process_running(pid_t pid)
{
    int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Reading at most 511 bytes leaves the zero terminator in place, and a failed read (n of -1)
    // is taken as empty.
    char buffer[512] = {};
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    std::string stat(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    // The state letter is two characters after the last ')', because the command name in
    // parentheses may itself hold ')' or spaces. Z and X, and an unreadable stat, count as not
    // running.
    auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z' && stat[paren + 2] != 'X';
}

bool process_is_gone(pid_t pid)
{
    // Polls every 10 ms for up to 10 s; a zombie counts as gone.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (process_running(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST_F(PtyTest, ShellRunsTypedCommandsAndIdsCount)
{
    auto first = spawn();
    auto second = spawn();
    // Ids are "pty-" and a decimal counter, and the second spawn gets the next number.
    ASSERT_EQ(first.id.rfind("pty-", 0), 0u);
    EXPECT_EQ(std::stoull(second.id.substr(4)), std::stoull(first.id.substr(4)) + 1);

    EXPECT_EQ(resolved(write(first, "echo hi\n")), OrderedJson(nullptr));
    // Once in the echo of the typed line, once as the command's output.
    await_output(first, "hi\r\n[^]*hi\r\n");
    EXPECT_EQ(resolved(write(second, "")), OrderedJson(nullptr));
    EXPECT_EQ(resolved(write(second, "echo two$((1+1))\n")), OrderedJson(nullptr));
    await_output(second, "two2");
    // The second session's output must not leak onto the first session's channel.
    EXPECT_EQ(output(first).find("two2"), std::string::npos);

    // Writing to, resizing and killing an unknown or already killed id all resolve null rather
    // than failing. After the loop both sessions are killed, so the state is empty.
    for (auto const& id : { first.id, second.id, first.id, std::string("pty-0"), std::string("nope") }) {
        EXPECT_EQ(resolved(app.invoke("main", "pty_write", { { "id", id }, { "data", Json::array({ 120 }) } })), OrderedJson(nullptr));
        EXPECT_EQ(resolved(app.invoke("main", "pty_resize", { { "id", id }, { "cols", 10 }, { "rows", 10 } })), OrderedJson(nullptr));
        EXPECT_EQ(resolved(app.invoke("main", "pty_kill", { { "id", id } })), OrderedJson(nullptr));
    }
    EXPECT_TRUE(app.app().state<PtyState>().empty());
}

TEST_F(PtyTest, ResizeReachesTheTerminal)
{
    auto session = spawn("/bin/sh", 100, 30);
    ASSERT_TRUE(resolved(write(session, "stty size; echo done1\n")).is_null());
    // stty prints rows before columns, so a 100 by 30 spawn reads "30 100".
    EXPECT_EQ(await_output(session, "(\\d+ \\d+)\r\ndone1"), "30 100");
    EXPECT_TRUE(resolved(app.invoke("main", "pty_resize", { { "id", session.id }, { "cols", 132 }, { "rows", 43 } })).is_null());
    ASSERT_TRUE(resolved(write(session, "stty size; echo done2\n")).is_null());
    EXPECT_EQ(await_output(session, "(\\d+ \\d+)\r\ndone2"), "43 132");
}

TEST_F(PtyTest, KillEndsBackgroundJobsOfTheSession)
{
    auto session = spawn();
    // `$!` is the background job's pid, which must end with the session's kill.
    ASSERT_TRUE(resolved(write(session, "sleep 1000 & echo bg=$!\n")).is_null());
    auto pid = await_output(session, "bg=(\\d+)\r\n");
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(process_running(static_cast<pid_t>(std::stoi(pid))));
    EXPECT_TRUE(resolved(app.invoke("main", "pty_kill", { { "id", session.id } })).is_null());
    EXPECT_TRUE(process_is_gone(static_cast<pid_t>(std::stoi(pid))));
}

TEST_F(PtyTest, ShellThatExitsIsReapedButStaysRegistered)
{
    auto session = spawn();
    ASSERT_TRUE(resolved(write(session, "echo me=$$\n")).is_null());
    auto pid = await_output(session, "me=(\\d+)\r\n");
    ASSERT_FALSE(pid.empty());
    ASSERT_TRUE(resolved(write(session, "exit\n")).is_null());
    // Gone, not a zombie of ours: its waiter reaped it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A zombie keeps its /proc entry, so the entry vanishing shows the shell was reaped, not
    // merely exited.
    while (::access(("/proc/" + pid).c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::access(("/proc/" + pid).c_str(), F_OK), 0);
    // An exited shell stays registered until it is killed.
    EXPECT_EQ(app.app().state<PtyState>().contains(session.id), true);
    EXPECT_TRUE(resolved(app.invoke("main", "pty_kill", { { "id", session.id } })).is_null());
    EXPECT_TRUE(app.app().state<PtyState>().empty());
}

TEST_F(PtyTest, AShellThatStopsReadingBlocksOnlyItsOwnWrites)
{
    auto stuck = spawn();
    auto other = spawn();
    // Raw mode without echo stops line handling, and the exec'd sleep never reads, so the
    // terminal's input queue fills and stays full.
    ASSERT_TRUE(resolved(write(stuck, "stty raw -echo; echo ready=$$; exec sleep 1000\n")).is_null());
    auto sleeper = await_output(stuck, "ready=(\\d+)\r?\n");
    ASSERT_FALSE(sleeper.empty());
    // 1 MiB is more than the input queue holds, so this write blocks.
    auto pending = std::async(std::launch::async, [&] { return write(stuck, std::string(1 << 20, 'x')); });
    // The write is under way once the terminal's input queue holds its first
    // bytes (building and reading the call's 1 MiB argument comes before
    // that, and takes seconds on a loaded machine); the rest cannot fit.
    ASSERT_TRUE(test::eventually([&] { return terminal_input_queued(sleeper) > 0; }, std::chrono::seconds(60)));
    ASSERT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

    EXPECT_TRUE(resolved(write(other, "echo still$((2+3))\n")).is_null());
    await_output(other, "still5");
    // The kill has a 5 s limit, so it must not wait behind the blocked write.
    EXPECT_TRUE(resolved(app.invoke("main", "pty_kill", { { "id", stuck.id } }, std::chrono::seconds(5))).is_null());
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The write ends with the session: closed by the kill, failed by the
    // session's end, or (when the dying terminal took the rest) done.
    auto answer = pending.get();
    // A refusal must come from the write step; a resolved answer is also accepted.
    if (auto* refusal = std::get_if<window::Rejected>(&answer)) {
        EXPECT_EQ(refusal->value.get<std::string>().rfind("io error on (pty): write: ", 0), 0u) << refusal->value;
    }
}

TEST_F(PtyTest, SpawnFailuresNameTheStep)
{
    auto answer = app.invoke("main", "pty_spawn",
        { { "shell", "/nonexistent/shell" }, { "cwd", "/" }, { "cols", 80 }, { "rows", 24 }, { "onOutput", "__CHANNEL__:1" } });
    // The error names the execve step, the shell path and the cwd.
    EXPECT_EQ(rejected(answer),
        "io error on (pty): spawn: execve `/nonexistent/shell` in cwd `Some(\"/\")` failed: No such file or directory (os error 2)");
    EXPECT_TRUE(app.app().state<PtyState>().empty());

    // 65536 is one past the largest u16, so argument parsing refuses it before any spawn.
    auto too_wide = app.invoke("main", "pty_spawn",
        { { "shell", "/bin/sh" }, { "cols", 65536 }, { "rows", 24 }, { "onOutput", "__CHANNEL__:1" } });
    EXPECT_NE(rejected(too_wide).find("expected u16"), std::string::npos);
}

}
}

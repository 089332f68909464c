/*
 * Tests running programs on a pseudo-terminal: opening a master and slave pair, spawning on the
 * slave, reading and writing through the master, resizing, and ending the session. start returns
 * the master and the process together so that both outlive the helper. read_all reads until the
 * reader reports the end, read_until stops at a marker, and gone reads /proc so that zombies count
 * as ended. The tests check what the program sees of its terminal, how start failures are worded,
 * that a session kill reaches other process groups, and that releasing the master wakes a blocked
 * reader or writer.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>
#include <zerva/os/pty.hpp>
#include <zerva/testing/eventually.hpp>

using namespace zerva::os;

namespace {

struct Started {
    PtyMaster master;
    PtyProcess process;
};

Started start(PtySpawnOptions const& options, PtySize size = {})
{
    auto pair = open_pty(size);
    EXPECT_TRUE(pair) << pair.error().display();
    auto process = spawn_on_pty(pair->slave, options);
    EXPECT_TRUE(process) << process.error().display();
    return { std::move(pair->master), std::move(*process) };
}

// Everything until the reader reports the end.
std::string read_all(PtyReader& reader)
{
    std::string out;
    char buffer[4096];
    for (;;) {
        auto n = reader.read(buffer);
        EXPECT_TRUE(n) << n.error().display();
        // An error ends the loop the same way end of file does, once it has been recorded, so the
        // caller still compares whatever had arrived.
        if (!n || *n == 0)
            return out;
        out.append(buffer, *n);
    }
}

std::string read_until(PtyReader& reader, std::string_view wanted)
{
    std::string out;
    char buffer[4096];
    // The marker may arrive split across reads, so the search runs over everything gathered so
    // far. End of file or an error returns what came.
    while (out.find(wanted) == std::string::npos) {
        auto n = reader.read(buffer);
        if (!n || *n == 0)
            break;
        out.append(buffer, *n);
    }
    return out;
}

bool gone(pid_t pid)
{
    // Absent, or a zombie waiting for whatever reaps orphans here.
    auto path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* file = fopen(path.c_str(), "re");
    if (!file)
        return true;
    char line[512] = {};
    [[maybe_unused]] auto* read = fgets(line, sizeof line, file);
    fclose(file);
    std::string_view text(line);
    auto paren = text.rfind(')');
    // The state letter sits one space after the last ')', at paren + 2. rfind keeps a ')' inside
    // the name from misleading the search. A file that exists but yields no line counts as not
    // gone.
    return paren != std::string_view::npos && text.substr(paren + 2, 1) == "Z";
}

}

TEST(Pty, ProgramSeesTerminalEnvironmentAndCwdThenEnds)
{
    auto s = start({ .program = "/bin/sh",
                       .args = { "-c", "stty size; [ -t 0 ] && printf 'tty|'; printf '%s|' \"$ZV\"; pwd; exit 3" },
                       .cwd = "/tmp",
                       .env = { "ZV=value", "PATH=/usr/bin:/bin" } },
        { .rows = 30, .cols = 101 });
    auto reader = s.master.clone_reader();
    ASSERT_TRUE(reader);
    // The terminal turns each \n into \r\n. "30 101" is the size given at open, and "tty|" proves
    // that stdin is the terminal.
    EXPECT_EQ(read_all(*reader), "30 101\r\ntty|value|/tmp\r\n");
    auto status = s.process.wait();
    ASSERT_TRUE(status) << status.error().display();
    EXPECT_EQ(status->exit_code(), 3);
}

TEST(Pty, WriterTypesAndResizeReachesTheProgram)
{
    auto s = start({ .program = "sh", .args = { "-c", "read line; stty size; echo \"got:$line\"" }, .env = { "PATH=/usr/bin:/bin" } });
    auto reader = s.master.clone_reader();
    auto writer = s.master.take_writer();
    ASSERT_TRUE(reader && writer);
    EXPECT_FALSE(s.master.take_writer()) << "the writer can be taken once";
    // The resize comes before the line is written, and stty runs only after read returns, so it
    // reports 40 120.
    ASSERT_TRUE(s.master.resize({ .rows = 40, .cols = 120 }));
    ASSERT_TRUE((*writer)->write_all("hello\n"));
    auto out = read_all(*reader);
    // The text is searched for rather than compared whole, so any echo of the typed line ahead of
    // the program's output does not matter.
    EXPECT_NE(out.find("40 120\r\ngot:hello\r\n"), std::string::npos) << out;
    EXPECT_EQ(s.process.wait()->exit_code(), 0);
}

TEST(Pty, StartFailuresNameTheStep)
{
    struct Case {
        PtySpawnOptions options;
        std::string display;
    };
    // Each expected message names the failing step and its program or folder, then the requested
    // cwd as Some("...") or None, then the OS error.
    Case const cases[] = {
        { { .program = "/no/such/program", .cwd = "/tmp" },
            "execve `/no/such/program` in cwd `Some(\"/tmp\")` failed: No such file or directory (os error 2)" },
        { { .program = "/bin/true", .cwd = "/no/such" },
            "chdir `/no/such` in cwd `Some(\"/no/such\")` failed: No such file or directory (os error 2)" },
        { { .program = "/no/such/program" }, "execve `/no/such/program` in cwd `None` failed: No such file or directory (os error 2)" },
        { { .program = "zerva-no-such-name", .env = { "PATH=/bin" } },
            "execve `zerva-no-such-name` in cwd `None` failed: No such file or directory (os error 2)" },
    };
    for (auto const& c : cases) {
        auto pair = open_pty({});
        ASSERT_TRUE(pair);
        auto process = spawn_on_pty(pair->slave, c.options);
        ASSERT_FALSE(process);
        EXPECT_EQ(process.error().display(), c.display);
    }
}

TEST(Pty, KillSessionEndsBackgroundJobsInOtherGroups)
{
    // `set -m` puts the background job in a process group of its own, as an
    // interactive shell does.
    auto s = start({ .program = "/bin/sh", .args = { "-c", "set -m; sleep 100 & echo \"bg:$!:\"; wait" }, .env = { "PATH=/usr/bin:/bin" } });
    auto reader = s.master.clone_reader();
    auto out = read_until(*reader, ":\r\n");
    auto start_at = out.find("bg:");
    ASSERT_NE(start_at, std::string::npos) << out;
    // The pid starts right after "bg:", and stoi stops at the ':' that follows it.
    pid_t background = std::stoi(out.substr(start_at + 3));
    EXPECT_FALSE(gone(background));

    // Under set -m the sleep is in a group of its own, so only a kill across the whole session
    // reaches it. gone is polled because the orphan may stay a zombie for a moment.
    ASSERT_TRUE(s.process.killer().kill_session());
    auto status = s.process.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal(), SIGKILL);
    EXPECT_TRUE(zerva::test::eventually([&] { return gone(background); }));
}

TEST(Pty, ReleasingTheMasterEndsAReaderThatAGrandchildHoldsOpen)
{
    // The grandchild ignores the hang-up and keeps the slave open.
    auto s = start({ .program = "/bin/sh", .args = { "-c", "trap '' HUP; sleep 100 & printf done; exit 0" }, .env = { "PATH=/usr/bin:/bin" } });
    auto reader = s.master.clone_reader();
    ASSERT_TRUE(reader);
    auto killer = s.process.killer();
    // The shell exits at once, but the background sleep keeps the slave open, so the reader sees
    // the end only after release.
    EXPECT_EQ(s.process.wait()->exit_code(), 0);
    s.master.release();
    EXPECT_EQ(read_all(*reader), "done");
    // The leader is reaped; the sweep still finds the session's grandchild.
    EXPECT_TRUE(killer.kill_session());
}

TEST(Pty, ReleaseWakesAWriteThatTheProgramDoesNotRead)
{
    auto s = start({ .program = "/bin/sleep", .args = { "100" } });
    auto writer = s.master.take_writer();
    ASSERT_TRUE(writer);
    // The program never reads, so the 1 MiB write blocks, and the 50ms timeout shows it is still
    // waiting before release.
    auto blocked = std::async(std::launch::async, [w = *writer] { return w->write_all(std::string(1 << 20, 'x')); });
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    s.master.release();
    auto result = blocked.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), IoErrorKind::BrokenPipe);
    // Destroying the unreaped process kills its session and reaps it.
}

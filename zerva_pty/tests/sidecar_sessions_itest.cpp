/*
 * Runs real programs in sidecar sessions and checks what the caller sees: spawn replies, terminal
 * output, exit frames and codes, resizes, kills, the environment and the cleanup of process trees.
 * Each test starts its own sidecar and does the handshake first. Sessions are identified by the id
 * chosen in the spawn request. Terminal output arrives with \n turned into \r\n, and the expected
 * texts reflect this.
 */
#include "sidecar_client.hpp"

using namespace zerva;
using namespace zerva::pty::testing;

TEST(SidecarSessions, ReplyThenOutputThenExitInOrder)
{
    SidecarClient sidecar;
    sidecar.hello();
    sidecar.send(2, spawn_json("a", "/bin/sh", { "-c", "printf hi; exit 3" }));
    auto reply = sidecar.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, 2);
    EXPECT_EQ(reply->json()["id"], "a");
    EXPECT_GT(reply->json()["pid"].get<int64_t>(), 0);
    auto ended = sidecar.until_exit("a");
    EXPECT_EQ(ended.output, "hi");
    EXPECT_EQ(ended.code, 3);
    // Nothing was parked, so no frames arrived besides the reply, the output and the exit.
    EXPECT_TRUE(sidecar.others().empty());
}

TEST(SidecarSessions, ResizeReachesTheProgram)
{
    SidecarClient sidecar;
    sidecar.hello();
    // The script blocks on read between its two stty size calls, so the resize sent below takes
    // effect before the second one prints.
    sidecar.send(2, spawn_json("r", "/bin/sh", { "-c", "stty size; read x; stty size" }, 24, 80));
    ASSERT_EQ(sidecar.next()->type, 2);
    EXPECT_NE(sidecar.output_until("r", "24 80\r\n").find("24 80\r\n"), std::string::npos);
    sidecar.send(5, R"({"id":"r","rows":40,"cols":120})");
    sidecar.write("r", "\n");
    auto ended = sidecar.until_exit("r");
    EXPECT_NE(ended.output.find("40 120\r\n"), std::string::npos) << ended.output;
    EXPECT_EQ(ended.code, 0);
}

TEST(SidecarSessions, CatEchoesAWriteAndAKillEndsItWithCodeOne)
{
    SidecarClient sidecar;
    sidecar.hello();
    sidecar.send(2, spawn_json("c", "/bin/cat"));
    ASSERT_EQ(sidecar.next()->type, 2);
    sidecar.write("c", "hello\n");
    sidecar.send(4, data_payload("c", "ignored"));
    // The terminal's echo, then cat's own copy.
    auto out = sidecar.output_until("c", "hello\r\nhello\r\n");
    EXPECT_EQ(out, "hello\r\nhello\r\n");
    sidecar.send(6, R"({"id":"c"})");
    auto ended = sidecar.until_exit("c");
    EXPECT_EQ(ended.code, 1);
    // A killed session reports code 1, and this second kill gets session_not_found, showing the
    // session was removed once its exit frame was sent.
    sidecar.send(6, R"({"id":"c"})");
    auto again = sidecar.next_error();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->value("code", ""), "pty_session_not_found");
}

TEST(SidecarSessions, AGrandchildHoldingTheTerminalDoesNotStallTheExitFrame)
{
    SidecarClient sidecar;
    sidecar.hello();
    // The grandchild ignores the hang-up and keeps the terminal open.
    sidecar.send(2, spawn_json("g", "/bin/sh", { "-c", "trap '' HUP; sleep 100 & printf \"bg:$!:\"; exit 0" }));
    ASSERT_EQ(sidecar.next()->type, 2);
    auto ended = sidecar.until_exit("g");
    EXPECT_EQ(ended.code, 0);
    // The output is "bg:<pid>:", with the grandchild's pid after the three-character prefix.
    EXPECT_EQ(ended.output.substr(0, 3), "bg:") << ended.output;
    // The session left the table with its leader; the test ends the orphan.
    if (ended.output.size() > 3)
        ::kill(std::stoi(ended.output.substr(3)), SIGKILL);
}

TEST(SidecarSessions, AStuckSessionNeitherBlocksTheLoopNorOthersAndCanBeKilled)
{
    SidecarClient sidecar;
    sidecar.hello();
    sidecar.send(2, spawn_json("stuck", "/bin/sleep", { "100" }));
    ASSERT_EQ(sidecar.next()->type, 2);
    // sleep never reads, so these 16 chunks of 64 KiB, 1 MiB in all, pile up unread while the
    // sidecar must keep serving the other session.
    std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 16; ++i)
        sidecar.write("stuck", chunk);

    sidecar.send(2, spawn_json("other", "/bin/cat"));
    // next_of_type parks any frame that arrives ahead of the reply instead of failing on it.
    ASSERT_TRUE(sidecar.next_of_type(2));
    sidecar.write("other", "ping\n");
    EXPECT_NE(sidecar.output_until("other", "ping\r\nping\r\n").find("ping\r\nping\r\n"), std::string::npos);

    sidecar.send(6, R"({"id":"stuck"})");
    EXPECT_EQ(sidecar.until_exit("stuck").code, 1);
    sidecar.send(6, R"({"id":"other"})");
    EXPECT_EQ(sidecar.until_exit("other").code, 1);
}

TEST(SidecarSessions, ASpawnUnderALiveIdIsRefusedAndTheFirstSessionKept)
{
    SidecarClient sidecar;
    sidecar.hello();
    sidecar.send(2, spawn_json("d", "/bin/cat"));
    ASSERT_EQ(sidecar.next()->type, 2);
    // The refused request must neither replace nor disturb the running cat, which still echoes
    // below.
    sidecar.send(2, spawn_json("d", "/bin/sh", { "-c", "exit 9" }));
    auto refused = sidecar.next();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, 5);
    EXPECT_EQ(refused->json()["id"], "d");
    EXPECT_EQ(refused->json()["code"], "pty_spawn_refused");
    sidecar.write("d", "still\n");
    EXPECT_NE(sidecar.output_until("d", "still\r\nstill\r\n").find("still\r\nstill\r\n"), std::string::npos);
    // After the first session is gone, the id may be used again.
    sidecar.send(6, R"({"id":"d"})");
    EXPECT_EQ(sidecar.until_exit("d").code, 1);
    sidecar.send(2, spawn_json("d", "/bin/sh", { "-c", "exit 9" }));
    ASSERT_EQ(sidecar.next()->type, 2);
    EXPECT_EQ(sidecar.until_exit("d").code, 9);
}

TEST(SidecarSessions, ProgramGetsOnlyTheCallersListAndTheInheritedNames)
{
    // The sidecar starts with an empty environment plus three variables. The expected output shows
    // A once with its last value, then PATH and HOME, and ZERVA_PRIVATE not at all.
    SidecarClient sidecar({ { "PATH", "/usr/bin:/bin" }, { "HOME", "/root" }, { "ZERVA_PRIVATE", "x" } }, os::EnvBase::Empty);
    sidecar.hello();
    OrderedJson spawn = { { "id", "e" }, { "program", "/usr/bin/env" }, { "cwd", "/" },
        { "env", OrderedJson::array({ OrderedJson::array({ "A", "1" }), OrderedJson::array({ "A", "2" }) }) }, { "rows", 24 }, { "cols", 80 } };
    sidecar.send(2, to_json_text(spawn));
    ASSERT_EQ(sidecar.next()->type, 2);
    auto ended = sidecar.until_exit("e");
    EXPECT_EQ(ended.output, "A=2\r\nPATH=/usr/bin:/bin\r\nHOME=/root\r\n");
}

TEST(SidecarSessions, EndOfInputKillsEverySessionAndExitsZero)
{
    SidecarClient sidecar;
    sidecar.hello();
    std::vector<pid_t> pids;
    for (std::string id : { "one", "two" }) {
        // A background job in a process group of its own, too.
        sidecar.send(2, spawn_json(id, "/bin/sh", { "-c", "set -m; sleep 100 & echo \"bg:$!:\"; wait" }));
        auto reply = sidecar.next();
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->type, 2);
        pids.push_back(reply->json()["pid"].get<pid_t>());
        // Waits for the ':' and line end after the background pid, so the whole number has arrived
        // before stoi reads it.
        auto out = sidecar.output_until(id, ":\r\n");
        auto at = out.find("bg:");
        ASSERT_NE(at, std::string::npos) << out;
        pids.push_back(std::stoi(out.substr(at + 3)));
    }
    sidecar.close_input();
    // Closing input must end the sidecar with status 0 and take down both leaders and both
    // background jobs.
    EXPECT_EQ(sidecar.wait_exit(), 0);
    for (pid_t pid : pids)
        EXPECT_TRUE(eventually_gone(pid)) << pid;
}

TEST(SidecarSessions, AKillEndsMembersThatLeftTheSessionOrTheGroup)
{
    enum class End { KillFrame, EndOfInput };
    for (auto end : { End::KillFrame, End::EndOfInput }) {
        SCOPED_TRACE(end == End::KillFrame ? "kill frame" : "end of input");
        SidecarClient sidecar;
        sidecar.hello();
        // One child in a session of its own, one in a process group of its
        // own, and the leader replaced by a program that never reaps them.
        sidecar.send(2, spawn_json("d", "/bin/sh",
            { "-c", "setsid sleep 1000 & s=$!; set -m; sleep 1000 & g=$!; echo \"pids:$s:$g:end\"; exec sleep 1000" }));
        auto reply = sidecar.next();
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->type, 2);
        std::vector<pid_t> pids { reply->json()["pid"].get<pid_t>() };
        auto out = sidecar.output_until("d", ":end");
        auto at = out.find("pids:");
        ASSERT_NE(at, std::string::npos) << out;
        // rest starts with "<s>:<g>:end"; stoi stops at the first ':', and the second stoi reads
        // from just past it.
        auto rest = out.substr(at + 5);
        pids.push_back(std::stoi(rest));
        pids.push_back(std::stoi(rest.substr(rest.find(':') + 1)));
        // All three must be alive before the ending step, or the later checks would prove nothing.
        for (pid_t pid : pids)
            ASSERT_FALSE(process_gone(pid)) << pid;
        if (end == End::KillFrame) {
            sidecar.send(6, R"({"id":"d"})");
            EXPECT_EQ(sidecar.until_exit("d").code, 1);
        } else {
            sidecar.close_input();
            EXPECT_EQ(sidecar.wait_exit(), 0);
        }
        for (pid_t pid : pids) {
            // Leftovers are killed so that a failed case does not leave sleep processes behind.
            EXPECT_TRUE(eventually_gone(pid, 2s)) << pid;
            if (!process_gone(pid))
                ::kill(pid, SIGKILL);
        }
    }
}

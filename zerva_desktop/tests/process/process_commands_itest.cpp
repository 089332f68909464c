/*
 * Integration tests for the process commands: listing, stopping, sending input, closing input,
 * refused starts, exclusive team ownership through a lock file, and stopping a team's whole
 * cgroup. team_args builds a team spawn rooted in a workspace folder. team_status asks whether a
 * conversation's team lock is held. alive reads /proc stat and treats a zombie as gone. Each test
 * starts its own TestApp and waits for the exit record on the stdout channel before checking what
 * stopping left behind.
 */
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zerva/base/digest.hpp>
#include <zerva/os/cgroup.hpp>
#include <zerva/os/proc_stat.hpp>
#include <zerva/os/process_tree.hpp>

#include "commands/process/process_exit_watcher.hpp"
#include "commands/process/process_spawn.hpp"
#include "commands/process/process_state.hpp"
#include "process/process_support.hpp"
#include "support/eventually.hpp"
#include "support/writable_cgroup.hpp"

using namespace zerva;
using namespace zerva::test;
using namespace std::chrono_literals;

namespace {

// The stderr channel is always out + 1, so callers step out by two per spawn.
Json team_args(std::string const& script, std::string const& cwd, uint64_t out, std::string conversation = "conversation-1")
{
    auto args = sh_spawn_args(script, out, out + 1);
    args["cwd"] = cwd;
    args["projectKey"] = "project";
    args["conversationId"] = conversation;
    args["recoveryIdentity"] = team_identity();
    return args;
}

Json team_status(TestApp& app, std::string const& root, std::string const& conversation = "conversation-1")
{
    // Round-trips through text to turn the ordered result into Json, so it compares directly with
    // a bool.
    return Json::parse(to_json_text(resolved(app.invoke("main", "process_team_owner_status",
        { { "workspaceRoot", root }, { "conversationId", conversation } }))));
}

// A process with no readable stat entry, or in state 'Z', counts as gone: a zombie has exited and
// is only waiting to be reaped.
bool alive(pid_t pid)
{
    auto stat = os::read_proc_stat(pid);
    return stat && stat->state != 'Z';
}

}

TEST(ProcessCommands, StopEndsTheTreeOnceAndListingFollowsTheTable)
{
    TestApp app;
    EXPECT_EQ(resolved(app.invoke("main", "process_list", Json::object())), OrderedJson::array());
    // The two background sleeps give the shell two descendants, and wait keeps the shell alive
    // until it is killed.
    auto reply = resolved(app.invoke("main", "process_spawn", sh_spawn_args("sleep 30 & sleep 30 & echo ready; wait", 1, 2)));
    std::string id = reply["id"];
    pid_t pid = reply["pid"];
    ASSERT_TRUE(app.wait_for_channel(1, [](auto const& items) { return !items.empty(); }));
    std::vector<pid_t> tree;
    // Polls for up to two seconds until both children show up under the shell's pid.
    for (int i = 0; i < 200 && tree.size() < 2; ++i) {
        tree = os::descendants_of(pid, *os::list_proc_stats());
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(tree.size(), 2u);

    auto listed = resolved(app.invoke("main", "process_list", Json::object()));
    // The metadata fields are null because this spawn has no project, conversation or run fields.
    EXPECT_EQ(to_json_text(listed),
        R"([{"id":")" + id + R"(","label":"t","pid":)" + std::to_string(pid)
            + R"(,"metadata":{"project_key":null,"conversation_id":null,"run_id":null}}])");

    // Two concurrent stops for the same id both resolve to null, and a single SIGKILL record
    // follows.
    auto first = std::async(std::launch::async, [&] { return app.invoke("main", "process_stop", { { "id", id } }); });
    auto second = std::async(std::launch::async, [&] { return app.invoke("main", "process_stop", { { "id", id } }); });
    EXPECT_TRUE(resolved(first.get()).is_null());
    EXPECT_TRUE(resolved(second.get()).is_null());
    auto record = wait_for_exit_record(app, 1);
    EXPECT_EQ(record["signal"], SIGKILL);
    // 128 + SIGKILL is 137, the shell convention for death by signal 9.
    EXPECT_EQ(record["code"], 128 + SIGKILL);
    // Every descendant must be gone within about two seconds, not just the shell.
    for (pid_t member : tree) {
        for (int i = 0; i < 200 && alive(member); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(alive(member));
    }
    EXPECT_EQ(resolved(app.invoke("main", "process_list", Json::object())), OrderedJson::array());
    // Stopping an id that has already exited, or one that never existed, is not an error.
    EXPECT_TRUE(resolved(app.invoke("main", "process_stop", { { "id", id } })).is_null());
    EXPECT_TRUE(resolved(app.invoke("main", "process_stop", { { "id", "proc-never" } })).is_null());
}

TEST(ProcessCommands, InputFramingCloseAndAnsweredRequests)
{
    TestApp app;
    // The child outlives its input, so the closed input is what refuses.
    auto args = sh_spawn_args("while IFS= read -r l; do echo \"got:$l\"; done; echo eof; exec sleep 30", 1, 2);
    args["projectKey"] = "p";
    args["conversationId"] = "c";
    args["recoveryIdentity"] = conversation_identity();
    std::string id = resolved(app.invoke("main", "process_spawn", args))["id"];
    std::string response = R"({"type":"control_response","response":{"request_id":"r1"}})";
    // The third message already ends in a newline, yet the channel shows four lines in all, so no
    // blank line is added for it.
    for (std::string message : { response, std::string("plain"), " " + response + "\n" })
        EXPECT_TRUE(resolved(app.invoke("main", "process_send", { { "id", id }, { "message", message } })).is_null());
    EXPECT_TRUE(resolved(app.invoke("main", "process_close_input", { { "id", id } })).is_null());
    // Closing input a second time still resolves to null. Only a later send is refused.
    EXPECT_TRUE(resolved(app.invoke("main", "process_close_input", { { "id", id } })).is_null());
    EXPECT_EQ(rejected(app.invoke("main", "process_send", { { "id", id }, { "message", "late" } })),
        "io error on (process): process stdin is closed");
    ASSERT_TRUE(app.wait_for_channel(1, [](auto const& items) { return texts_of(items).size() == 4; }));
    EXPECT_TRUE(resolved(app.invoke("main", "process_stop", { { "id", id } })).is_null());
    wait_for_exit_record(app, 1);
    auto texts = channel_texts(app, 1);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.end() - 1),
        (std::vector<std::string> { "got:" + response, "got:plain", "got: " + response, "eof" }));
    auto page = resolved(app.invoke("main", "process_read_output", { { "id", id }, { "afterSequence", 0 } }));
    // r1 is recorded once, even though it was sent twice and the second copy had surrounding
    // whitespace.
    EXPECT_EQ(page["answeredRequests"], OrderedJson::array({ "r1" }));

    EXPECT_EQ(rejected(app.invoke("main", "process_send", { { "id", "proc-x" }, { "message", "m" } })),
        "io error on (process): process 'proc-x' not found");
    EXPECT_EQ(rejected(app.invoke("main", "process_close_input", { { "id", "proc-x" } })),
        "io error on (process): process 'proc-x' not found");
}

TEST(ProcessCommands, StartRefusalsUseNoId)
{
    TestApp app;
    auto blank_turn = sh_spawn_args("true", 1, 2);
    blank_turn["projectKey"] = "p";
    blank_turn["conversationId"] = "c";
    // A turn id made only of spaces counts as missing.
    blank_turn["recoveryIdentity"] = { { "kind", "conversation" }, { "runId", "r" }, { "turnId", "   " } };
    auto no_project = sh_spawn_args("true", 1, 2);
    no_project["conversationId"] = "c";
    no_project["recoveryIdentity"] = conversation_identity();
    auto bad_identity = sh_spawn_args("true", 1, 2);
    // These keys match no shape of the identity, so argument parsing rejects the spawn.
    bad_identity["recoveryIdentity"] = { { "teamRunId", "a" }, { "turnId", "b" }, { "extra", 1 } };
    auto team_without_cwd = sh_spawn_args("true", 1, 2);
    team_without_cwd["projectKey"] = "p";
    team_without_cwd["conversationId"] = "c";
    team_without_cwd["recoveryIdentity"] = team_identity();
    auto missing_program = sh_spawn_args("true", 1, 2);
    missing_program["command"] = "zerva-no-such-program";
    auto missing_folder = sh_spawn_args("true", 1, 2);
    missing_folder["command"] = "true";
    missing_folder["cwd"] = "/no/such";
    auto no_stderr_channel = sh_spawn_args("true", 1, 2);
    // Without the stderr channel argument the refusal names onStderr. Only that substring is
    // checked.
    no_stderr_channel.erase("onStderr");

    struct Case {
        Json args;
        std::string text;
    };
    Case const cases[] = {
        { blank_turn, "attachment rejected: output recovery requires an immutable turn and conversation owner" },
        { no_project, "attachment rejected: output recovery requires an immutable turn and conversation owner" },
        { bad_identity, "invalid args `recoveryIdentity` for command `process_spawn`: data did not match any variant of untagged enum RecoveryIdentity" },
        { team_without_cwd, "attachment rejected: team owner requires workspace cwd" },
        { missing_program, "io error on (process) zerva-no-such-program: No such file or directory (os error 2)" },
        { missing_folder, "io error on (process) true: chdir /no/such: No such file or directory (os error 2)" },
        { no_stderr_channel, "missing" },
    };
    // No refusal uses up a process id: the counter is unchanged, and the next success gets before
    // + 1.
    auto before = desktop::PROCESS_COUNTER.load();
    for (auto const& c : cases) {
        auto text = rejected(app.invoke("main", "process_spawn", c.args));
        if (c.text == "missing")
            EXPECT_NE(text.find("onStderr"), std::string::npos) << text;
        else
            EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(desktop::PROCESS_COUNTER.load(), before);

    // A set to empty prints nothing rather than "unset", and B=x gives the line "|x".
    auto env_args = sh_spawn_args("printf '%s|%s\\n' \"${A-unset}\" \"$B\"", 5, 6);
    env_args["env"] = { { "B", "x" }, { "A", "" } };
    // The extra words become sh's positional arguments, so they do not change the output. The
    // reported command replaces the word after --append-system-prompt with <redacted>.
    env_args["args"] = { "-c", env_args["args"][1], "--append-system-prompt", "be brief" };
    auto reply = resolved(app.invoke("main", "process_spawn", env_args));
    EXPECT_EQ(reply["id"], "proc-" + std::to_string(before + 1));
    EXPECT_NE(reply["command"].get<std::string>().find("--append-system-prompt <redacted>"), std::string::npos);
    wait_for_exit_record(app, 5);
    EXPECT_EQ(channel_texts(app, 5).front(), "|x");
}

TEST(ProcessCommands, TeamOwnershipIsExclusiveUntilTheExitAndStopsReport130)
{
    TestApp app;
    TempDir workspace;
    auto first = resolved(app.invoke("main", "process_spawn", team_args("echo up; sleep 30", workspace.path(), 1)));
    ASSERT_TRUE(app.wait_for_channel(1, [](auto const& items) { return !items.empty(); }));
    // The lock lives at <workspace>/.zerva/team-owners/<SHA-256 hex of the conversation id>.lock.
    auto lock_file = workspace.path() + "/.zerva/team-owners/" + sha256_hex("conversation-1") + ".lock";
    EXPECT_TRUE(std::filesystem::is_regular_file(lock_file));

    EXPECT_EQ(rejected(app.invoke("main", "process_spawn", team_args("true", workspace.path(), 3))),
        "attachment rejected: team owner: 此会话已有团队执行占用，可能位于另一个 Zerva 窗口。请在原窗口停止或等待完成。");
    // The status probe reports true while the first team process holds the lock.
    EXPECT_EQ(team_status(app, workspace.path()), true);
    // The probe takes nothing: a start racing with it still gets the lock.
    EXPECT_EQ(team_status(app, workspace.path(), "conversation-2"), false);
    // A different conversation in the same workspace has its own lock and starts normally.
    auto other = resolved(app.invoke("main", "process_spawn", team_args("true", workspace.path(), 5, "conversation-2")));
    wait_for_exit_record(app, 5);

    EXPECT_TRUE(resolved(app.invoke("main", "process_stop", { { "id", first["id"] } })).is_null());
    auto record = wait_for_exit_record(app, 1);
    // Stopping a team reports TEAM_KILL_EXIT_CODE, not the 128 + SIGKILL seen for a plain process.
    EXPECT_EQ(record["code"], desktop::TEAM_KILL_EXIT_CODE);
    // The watcher releases the lock right after the record.
    bool released = false;
    // Polls for up to two seconds, since the release follows the record.
    for (int i = 0; i < 200 && !released; ++i) {
        released = team_status(app, workspace.path()) == false;
        if (!released)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(released);
    // The lock file itself stays on disk after release, so its existence does not mean the lock is
    // held.
    EXPECT_TRUE(std::filesystem::exists(lock_file));
    resolved(app.invoke("main", "process_spawn", team_args("true", workspace.path(), 7)));
    wait_for_exit_record(app, 7);
    // A conversation id made only of spaces is refused by the status probe as well.
    EXPECT_EQ(rejected(app.invoke("main", "process_team_owner_status", { { "workspaceRoot", workspace.path() }, { "conversationId", "  " } })),
        "attachment rejected: team owner: invalid conversation identity");
}

TEST(ProcessCommands, OwnerFolderLinkedOutsideIsRefusedWithNothingCreated)
{
    TestApp app;
    TempDir workspace;
    TempDir outside;
    // .zerva is a link that leaves the workspace, so both spawn and status refuse before using it.
    std::filesystem::create_directory_symlink(outside.path(), workspace.path() + "/.zerva");
    EXPECT_EQ(rejected(app.invoke("main", "process_spawn", team_args("true", workspace.path(), 1))),
        "attachment rejected: team owner: owner directory escapes workspace");
    EXPECT_EQ(rejected(app.invoke("main", "process_team_owner_status", { { "workspaceRoot", workspace.path() }, { "conversationId", "c" } })),
        "attachment rejected: team owner: owner directory escapes workspace");
    // A dangling link to a folder that does not exist yet.
    std::filesystem::remove(workspace.path() + "/.zerva");
    // A dangling link is refused with an io error, and the check below shows nothing was created
    // in the link's target.
    std::filesystem::create_directory_symlink(outside.path() + "/made", workspace.path() + "/.zerva");
    EXPECT_NE(rejected(app.invoke("main", "process_spawn", team_args("true", workspace.path(), 3))).find("io error on"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
}

TEST(ProcessCommands, TeardownRequestsEachStopOnce)
{
    TestApp app;
    auto& state = app.app().state<desktop::ProcessState>();
    resolved(app.invoke("main", "process_spawn", sh_spawn_args("echo up; sleep 30", 1, 2)));
    ASSERT_TRUE(app.wait_for_channel(1, [](auto const& items) { return !items.empty(); }));
    // The call returns how many stops it requested. The second call finds the stop already
    // requested and returns 0.
    EXPECT_EQ(desktop::stop_all_agent_processes(state), 1u);
    EXPECT_EQ(desktop::stop_all_agent_processes(state), 0u);
    EXPECT_EQ(wait_for_exit_record(app, 1)["signal"], SIGKILL);
}

namespace {

// Gone for good: reaped (this test is the subreaper of orphans) or absent.
bool reaped_or_absent(pid_t pid)
{
    int status = 0;
    // WNOHANG keeps this from blocking. A return equal to pid means this process just reaped it.
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid)
        return true;
    // No /proc entry means the pid is gone, whether some other process reaped it or it was never a
    // child here.
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

}

TEST(ProcessCommands, TeamStopEndsDaemonsThatLeftTheGroupAndRemovesTheCgroup)
{
    // The test is skipped when no writable cgroup v2 folder is available.
    auto parent = test::writable_cgroup2_folder();
    if (!parent)
        GTEST_SKIP() << parent.error();
    // Orphans come to this process instead of pid 1, so the test itself sees
    // that none is left a zombie.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    TestApp app;
    TempDir workspace;
    // The subshell-and-background pattern leaves d1 outside the shell's children, and d2 also
    // calls setsid to leave its session and group. $$ in the inner sh is the pid that exec hands
    // to sleep.
    auto script = "(sh -c 'echo d1:$$:; exec sleep 1000' &); (setsid sh -c 'echo d2:$$:; exec sleep 1000' &); exec sleep 1000";
    auto reply = resolved(app.invoke("main", "process_spawn", team_args(script, workspace.path(), 1)));
    pid_t agent = reply["pid"];
    std::vector<pid_t> daemons;
    ASSERT_TRUE(app.wait_for_channel(1, [](auto const& items) {
        std::string all;
        for (auto const& text : texts_of(items))
            all += text;
        return all.find("d1:") != std::string::npos && all.find("d2:") != std::string::npos;
    }));
    std::string all;
    for (auto const& text : channel_texts(app, 1))
        all += text;
    for (std::string tag : { "d1:", "d2:" })
        daemons.push_back(std::stoi(all.substr(all.find(tag) + 3)));

    // The spawn made exactly one agent cgroup under the parent, and the agent's /proc cgroup entry
    // names it.
    auto made = agent_cgroups(*parent);
    ASSERT_EQ(made.size(), 1u);
    std::ifstream membership("/proc/" + std::to_string(agent) + "/cgroup");
    std::string line((std::istreambuf_iterator<char>(membership)), std::istreambuf_iterator<char>());
    EXPECT_NE(line.find(made.front()), std::string::npos) << line;
    for (pid_t daemon : daemons)
        ASSERT_TRUE(alive(daemon)) << daemon;

    EXPECT_TRUE(resolved(app.invoke("main", "process_stop", { { "id", reply["id"] } })).is_null());
    // The stop report carries the team code, as in the ownership test.
    EXPECT_EQ(wait_for_exit_record(app, 1)["code"], desktop::TEAM_KILL_EXIT_CODE);
    // Both daemons must be gone even though they left the shell's process group. The agent's
    // cgroup is then removed.
    for (pid_t daemon : daemons)
        EXPECT_TRUE(eventually([&] { return reaped_or_absent(daemon); })) << daemon;
    EXPECT_TRUE(eventually([&] { return reaped_or_absent(agent); })) << agent;
    EXPECT_EQ(agent_cgroups(*parent), std::vector<std::string>());
}

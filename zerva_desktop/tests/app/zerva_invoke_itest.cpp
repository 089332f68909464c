#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <zerva/os/cgroup.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/proc_stat.hpp>

#include "support/eventually.hpp"
#include "support/signal_param.hpp"
#include "support/test_app.hpp"
#include "support/writable_cgroup.hpp"

namespace zerva::desktop {
namespace {

// Runs zerva-invoke on `input` and returns its output lines (parsed).
std::vector<OrderedJson> run_invoke(std::string const& input, std::vector<os::EnvChange> env = {})
{
    env.push_back({ "ZERVA_INVOKE_QUIET_MS", "50" });
    auto child = os::spawn({ .program = ZERVA_INVOKE_PATH, .args = {}, .env = env, .stdin_mode = os::Stdio::Pipe, .stdout_mode = os::Stdio::Pipe });
    EXPECT_TRUE(child);
    if (!child)
        return {};
    EXPECT_TRUE(os::write_all(child->stdin_pipe().get(), input));
    child->stdin_pipe().reset();
    auto output = os::read_to_end(child->stdout_pipe().get());
    auto status = child->wait();
    EXPECT_TRUE(status && status->success());
    std::vector<OrderedJson> lines;
    std::istringstream stream(output ? *output : "");
    for (std::string line; std::getline(stream, line);) {
        auto parsed = parse_ordered_json(line);
        EXPECT_TRUE(parsed) << line;
        if (parsed)
            lines.push_back(std::move(*parsed));
    }
    return lines;
}

TEST(ZervaInvoke, AnswersBuiltinsThroughTheAccessRules)
{
    auto lines = run_invoke(R"({"label":"main","cmd":"plugin:app|name","args":{}})"
                            "\n"
                            R"({"label":"main","cmd":"plugin:dialog|confirm","args":{}})"
                            "\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["answer"], "Zerva");
    EXPECT_EQ(lines[1]["reject"], "Command plugin:dialog|confirm not allowed by ACL");
}

TEST(ZervaInvoke, MalformedLinesAreRefusedAndTheNextLineStillRuns)
{
    std::string deep = R"({"label":"main","cmd":"read_file","args":)" + std::string(300000, '[') + std::string(300000, ']') + "}";
    auto lines = run_invoke(R"({"label":null,"cmd":"plugin:app|name"})"
                            "\n"
                            R"({"label":"main","cmd":7})"
                            "\n"
                            R"({"cmd":"plugin:app|name","bytes":[1,300]})"
                            "\n"
        + deep + "\n" + R"({"cmd":"plugin:app|name"})" + "\n");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0]["reject"], "zerva-invoke: \"label\" must be a string");
    EXPECT_EQ(lines[1]["reject"], "zerva-invoke: \"cmd\" must be a string");
    EXPECT_EQ(lines[2]["reject"], "zerva-invoke: \"bytes\" must be an array of byte values");
    EXPECT_EQ(lines[3]["reject"], "zerva-invoke: not a JSON line: nesting deeper than 512 levels");
    EXPECT_EQ(lines[4]["answer"], "Zerva");
}

TEST(ZervaInvoke, EndsAfterEndOfInputWhileAChildFloodsItsOutput)
{
    test::TempDir dir;
    auto started = std::chrono::steady_clock::now();
    auto lines = run_invoke(R"({"cmd":"process_spawn","args":{"command":"/usr/bin/yes","args":[],"label":"flood","onOutput":"__CHANNEL__:1","onStderr":"__CHANNEL__:2"}})"
                            "\n",
        { { "ZERVA_INVOKE_LINGER_MS", "300" } });
    // The flood is torn down with the driver: it did not wait for quiet.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // The child may write before the spawn's answer is printed, so channel
    // lines can come first.
    auto answer = std::find_if(lines.begin(), lines.end(), [](OrderedJson const& line) { return line.contains("answer"); });
    EXPECT_NE(answer, lines.end());
}

// The driver with a home of its own, so its run folders and sessions are
// this test's, fed one call and then left waiting on its input.
class TerminatedDriver : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string workspace = dir.file("ws");
    std::optional<os::ChildProcess> driver;

    void start(std::string const& line)
    {
        std::filesystem::create_directories(workspace);
        auto child = os::spawn({ .program = ZERVA_INVOKE_PATH,
            .args = {},
            .env = { { "HOME", dir.file("home") }, { "XDG_CACHE_HOME", dir.file("home/.cache") },
                { "XDG_DATA_HOME", dir.file("home/.local/share") }, { "XDG_CONFIG_HOME", dir.file("home/.config") } },
            .stdin_mode = os::Stdio::Pipe,
            .stdout_mode = os::Stdio::Pipe });
        ASSERT_TRUE(child);
        driver.emplace(std::move(*child));
        ASSERT_TRUE(os::write_all(driver->stdin_pipe().get(), line + "\n"));
    }

    // The driver's next output line; empty when none comes within a minute.
    std::string next_line()
    {
        std::string line;
        char c = 0;
        while (line.empty() || line.back() != '\n') {
            pollfd ready { driver->stdout_pipe().get(), POLLIN, 0 };
            if (::poll(&ready, 1, 60000) != 1 || ::read(driver->stdout_pipe().get(), &c, 1) != 1)
                return {};
            line.push_back(c);
        }
        return line;
    }

    // Processes (other than the driver) whose command line names this
    // test's folder or that run in it, by name.
    std::vector<std::string> processes_of_ours()
    {
        std::vector<std::string> names;
        auto stats = os::list_proc_stats();
        if (!stats)
            return names;
        for (auto const& stat : *stats) {
            if (stat.state == 'Z' || stat.pid == ::getpid() || (driver && stat.pid == driver->pid()))
                continue;
            auto cmdline = os::open_regular_file(fmt::format("/proc/{}/cmdline", stat.pid)).and_then([](os::UniqueFd fd) { return os::read_all(fd.get()); });
            std::error_code ignored;
            auto cwd = std::filesystem::read_symlink(fmt::format("/proc/{}/cwd", stat.pid), ignored).string();
            if ((cmdline && cmdline->find(dir.path()) != std::string::npos) || cwd == dir.path() || cwd.starts_with(dir.path() + "/"))
                names.push_back(stat.comm);
        }
        return names;
    }

    bool runs(std::string const& name)
    {
        auto names = processes_of_ours();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    size_t folders_under(std::string const& folder, std::string const& prefix)
    {
        size_t count = 0;
        std::error_code ignored;
        for (auto it = std::filesystem::directory_iterator(folder, ignored); it != std::filesystem::directory_iterator(); it.increment(ignored))
            count += it->path().filename().string().rfind(prefix, 0) == 0;
        return count;
    }

    // `signal` to the driver: it ends with 128 + its number, and nothing it
    // started is left.
    void terminate_and_check(int signal)
    {
        ASSERT_EQ(::kill(driver->pid(), signal), 0);
        auto status = driver->wait_for(std::chrono::seconds(60));
        ASSERT_TRUE(status && *status) << "the driver did not end";
        EXPECT_FALSE((*status)->signal()) << "the driver died of signal " << (*status)->code;
        EXPECT_EQ((*status)->code, 128 + signal);
        EXPECT_TRUE(test::eventually([&] { return processes_of_ours().empty(); }, std::chrono::seconds(30)))
            << fmt::format("{}", fmt::join(processes_of_ours(), " "));
    }
};

// Conversions are slow: this one runs for one signal only (the signals share
// the road the other tests below take for each of them).
TEST_F(TerminatedDriver, SighupDuringAnOfficePreviewEndsTheConverterAndItsRunFolder)
{
    auto made = os::spawn({ .program = "python3", .args = { std::string(ZERVA_TEST_FIXTURES) + "/office/make_office_documents.py", workspace } });
    ASSERT_TRUE(made);
    auto written = made->wait();
    ASSERT_TRUE(written && written->success());
    start(fmt::format(R"({{"cmd":"preview_office","args":{{"filePath":"{}/long.docx","allowedRoot":"{}"}}}})", workspace, workspace));
    auto office = dir.file("home/.cache/app.zerva.desktop/preview/office");
    ASSERT_TRUE(test::eventually([&] { return runs("soffice.bin"); }, std::chrono::seconds(240)));
    ASSERT_EQ(folders_under(office, "tp-"), 1u);
    terminate_and_check(SIGHUP);
    EXPECT_EQ(folders_under(office, "tp-"), 0u);
}

// The signals a script's time-out or a closed terminal sends.
class SignalledDriver : public TerminatedDriver, public ::testing::WithParamInterface<test::SignalParam> { };

INSTANTIATE_TEST_SUITE_P(Signals, SignalledDriver, ::testing::Values(test::SignalParam { SIGTERM }, test::SignalParam { SIGHUP }));

// Through the driver a session only probes its source at its opening (the
// encoder starts on the page's segment requests); the session is torn down
// with the driver all the same.
TEST_P(SignalledDriver, DuringAMediaSessionEndsIt)
{
    std::filesystem::create_directories(workspace);
    auto made = os::spawn({ .program = "ffmpeg", .args = { "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=20",
        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", workspace + "/clip.mp4" } });
    ASSERT_TRUE(made);
    auto encoded = made->wait();
    ASSERT_TRUE(encoded && encoded->success());
    start(fmt::format(R"({{"cmd":"preview_media_open","args":{{"token":"token-{:026d}","filePath":"{}/clip.mp4","allowedRoot":"{}"}}}})", 1,
        workspace, workspace));
    auto answer = next_line();
    ASSERT_NE(answer.find("index.m3u8"), std::string::npos) << answer;
    terminate_and_check(GetParam().number);
}

// The driver's agent cgroups (named after its pid) beneath `parent`.
std::vector<std::string> agent_cgroups_of(pid_t driver, std::string const& parent)
{
    std::vector<std::string> paths;
    auto prefix = fmt::format("zerva-agent-{}-", driver);
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(parent, ignored); it != std::filesystem::directory_iterator(); it.increment(ignored)) {
        if (it->path().filename().string().starts_with(prefix))
            paths.push_back(it->path().string());
    }
    return paths;
}

// Ended: gone, or a zombie its reaper has not taken yet.
bool ended(pid_t pid)
{
    auto stat = os::read_proc_stat(pid);
    return !stat || stat->state == 'Z';
}

// The pid written as "<tag><pid>:" in `output`, once all of it came.
std::optional<pid_t> tagged_pid(std::string const& output, std::string const& tag)
{
    auto at = output.find(tag);
    if (at == std::string::npos)
        return std::nullopt;
    auto end = output.find(':', at + tag.size());
    if (end == std::string::npos || end == at + tag.size())
        return std::nullopt;
    return std::stoi(output.substr(at + tag.size(), end - at - tag.size()));
}

// Kills what a driver that died without its teardown left in `cgroup` and
// removes the folder.
void end_cgroup(std::string const& cgroup)
{
    os::UniqueFd kill(::open((cgroup + "/cgroup.kill").c_str(), O_WRONLY | O_CLOEXEC));
    if (kill.valid())
        (void)os::write_all(kill.get(), "1");
    (void)test::eventually([&] { return ::rmdir(cgroup.c_str()) == 0 || errno == ENOENT; }, std::chrono::seconds(10));
}

// A team agent runs in a cgroup of its own, so its daemons (double forked,
// or in a session of their own) end with it when the driver is signalled.
TEST_P(SignalledDriver, DuringATeamAgentEndsItsDaemonsAndRemovesTheCgroup)
{
    auto parent = test::writable_cgroup2_folder();
    if (!parent)
        GTEST_SKIP() << parent.error();

    std::filesystem::create_directories(workspace);
    OrderedJson call { { "cmd", "process_spawn" },
        { "args",
            { { "command", "sh" },
                { "args", { "-c", "(sh -c 'echo d1:$$:; exec sleep 1000' &); (setsid sh -c 'echo d2:$$:; exec sleep 1000' &); exec sleep 1000" } },
                { "label", "t" }, { "onOutput", "__CHANNEL__:1" }, { "onStderr", "__CHANNEL__:2" }, { "cwd", workspace },
                { "projectKey", "project" }, { "conversationId", "conversation-1" },
                { "recoveryIdentity", { { "kind", "team" }, { "teamRunId", "team-1" }, { "turnId", "turn-1" } } } } } };
    start(to_json_text(call));
    // The agent's pid comes with the answer, its daemons' on its output.
    std::optional<pid_t> agent;
    std::string output;
    while (!agent || !tagged_pid(output, "d1:") || !tagged_pid(output, "d2:")) {
        auto line = next_line();
        ASSERT_FALSE(line.empty()) << "the driver went quiet after: " << output;
        auto parsed = parse_ordered_json(line);
        ASSERT_TRUE(parsed) << line;
        if (parsed->contains("answer"))
            agent = (*parsed)["answer"]["pid"].get<pid_t>();
        else if (parsed->contains("channel") && (*parsed)["item"].is_string())
            output += (*parsed)["item"].get<std::string>();
    }
    std::vector<pid_t> members { *agent, *tagged_pid(output, "d1:"), *tagged_pid(output, "d2:") };
    auto cgroups = agent_cgroups_of(driver->pid(), *parent);
    ASSERT_EQ(cgroups.size(), 1u) << *parent;
    for (pid_t member : members)
        ASSERT_FALSE(ended(member)) << member;

    pid_t driver_pid = driver->pid();
    terminate_and_check(GetParam().number);
    EXPECT_TRUE(test::eventually([&] { return std::all_of(members.begin(), members.end(), ended); }, std::chrono::seconds(30)))
        << fmt::format("{}", fmt::join(members, " "));
    auto left = agent_cgroups_of(driver_pid, *parent);
    EXPECT_EQ(left, std::vector<std::string>());
    for (auto const& cgroup : left)
        end_cgroup(cgroup);
}

// The signal meets a team agent's spawn: it is sent as soon as the call
// before the spawn (a large history save) is answered, the spawn's own line
// already waiting. Whichever comes first, the signal or the child, the driver
// ends with 128 + its number and leaves neither the agent's processes nor its
// cgroup. The rounds step the signal across the spawn, which one round meets
// only sometimes.
TEST_P(SignalledDriver, MeetingATeamAgentsSpawnLeavesNeitherItsProcessesNorItsCgroup)
{
    auto parent = test::writable_cgroup2_folder();
    if (!parent)
        GTEST_SKIP() << parent.error();

    std::filesystem::create_directories(workspace);
    OrderedJson save { { "cmd", "conversation_history_save" },
        { "args", { { "workspaceRoot", workspace }, { "json", to_json_text(Json(std::vector<std::string>(8192, std::string(1024, 'x')))) } } } };
    OrderedJson spawn { { "cmd", "process_spawn" },
        { "args",
            { { "command", "/bin/sh" }, { "args", { "-c", "(setsid sleep 1000 &); exec sleep 1000" } }, { "label", "t" },
                { "onOutput", "__CHANNEL__:1" }, { "onStderr", "__CHANNEL__:2" }, { "cwd", workspace }, { "projectKey", "project" },
                { "conversationId", "conversation-1" },
                { "recoveryIdentity", { { "kind", "team" }, { "teamRunId", "team-1" }, { "turnId", "turn-1" } } } } } };
    std::string lines = to_json_text(save) + "\n" + to_json_text(spawn);
    constexpr int ROUNDS = 16;
    constexpr std::chrono::microseconds STEP { 200 };
    for (int round = 0; round < ROUNDS && !HasFailure(); ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        start(lines);
        auto saved = next_line();
        ASSERT_NE(saved.find("\"answer\""), std::string::npos) << saved;
        std::this_thread::sleep_for(round * STEP);
        pid_t driver_pid = driver->pid();
        terminate_and_check(GetParam().number);
        auto left = agent_cgroups_of(driver_pid, *parent);
        EXPECT_EQ(left, std::vector<std::string>());
        for (auto const& cgroup : left)
            end_cgroup(cgroup);
    }
}

}
}

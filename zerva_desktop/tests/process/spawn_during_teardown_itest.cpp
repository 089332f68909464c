#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <zerva/os/proc_stat.hpp>

#include "commands/process/process_state.hpp"
#include "commands/process/spawn_admission.hpp"
#include "process/process_support.hpp"
#include "support/eventually.hpp"
#include "support/writable_cgroup.hpp"

using namespace zerva;
using namespace zerva::test;
using namespace std::chrono_literals;

namespace {

// Holds every spawn of `state` between its child's start and its
// registration until released.
class HeldSpawns {
public:
    explicit HeldSpawns(desktop::ProcessState& state)
    {
        state.hooks.child_started = [this](uint32_t pid) {
            std::unique_lock guard(m_lock);
            m_started.push_back(static_cast<pid_t>(pid));
            m_changed.notify_all();
            m_changed.wait(guard, [&] { return m_released; });
        };
    }
    HeldSpawns(HeldSpawns const&) = delete;
    HeldSpawns& operator=(HeldSpawns const&) = delete;
    ~HeldSpawns() { release(); }

    // The first held child's pid, once it started.
    std::optional<pid_t> wait_for_child()
    {
        std::unique_lock guard(m_lock);
        if (!m_changed.wait_for(guard, 30s, [&] { return !m_started.empty(); }))
            return std::nullopt;
        return m_started.front();
    }
    size_t started()
    {
        std::lock_guard guard(m_lock);
        return m_started.size();
    }
    void release()
    {
        std::lock_guard guard(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<pid_t> m_started;
    bool m_released { false };
};

// Ended: gone, or a zombie its reaper has not taken yet.
bool has_ended(pid_t pid)
{
    auto stat = os::read_proc_stat(pid);
    return !stat || stat->state == 'Z';
}

// The pid a script wrote to `path`, once it is there whole.
std::optional<pid_t> written_pid(std::string const& path)
{
    std::optional<pid_t> pid;
    eventually([&] {
        std::ifstream in(path);
        std::string text;
        if (!std::getline(in, text) || in.eof() || text.empty())
            return false;
        pid = std::stoi(text);
        return true;
    });
    return pid;
}

enum class Agent { Team, Plain };
enum class Release { WhileTheTeardownWaits, AfterTheTeardownGaveUp };

struct HeldCase {
    char const* name;
    Agent agent;
    Release release;
};

void PrintTo(HeldCase const& c, std::ostream* out) { *out << c.name; }

class SpawnDuringTeardown : public ::testing::TestWithParam<HeldCase> { };

INSTANTIATE_TEST_SUITE_P(Cases, SpawnDuringTeardown,
    ::testing::Values(HeldCase { "TeamAgentReleasedWhileTheTeardownWaits", Agent::Team, Release::WhileTheTeardownWaits },
        HeldCase { "TeamAgentReleasedAfterTheTeardownGaveUp", Agent::Team, Release::AfterTheTeardownGaveUp },
        HeldCase { "PlainAgentReleasedWhileTheTeardownWaits", Agent::Plain, Release::WhileTheTeardownWaits },
        HeldCase { "PlainAgentReleasedAfterTheTeardownGaveUp", Agent::Plain, Release::AfterTheTeardownGaveUp }),
    [](auto const& info) { return std::string(info.param.name); });

Json spawn_args(Agent agent, std::string const& workspace)
{
    // A team agent's daemon leaves its group and session, so only the
    // agent's cgroup takes it along; a plain agent's stays its child.
    auto script = agent == Agent::Team ? "(setsid sh -c 'echo $$ > daemon.pid; exec sleep 1000' &); exec sleep 1000"
                                       : "sleep 1000 & echo $! > daemon.pid; exec sleep 1000";
    auto args = sh_spawn_args(script, 1, 2);
    args["cwd"] = workspace;
    if (agent == Agent::Team) {
        args["projectKey"] = "project";
        args["conversationId"] = "conversation-1";
        args["recoveryIdentity"] = team_identity();
    }
    return args;
}

}

// A spawn whose child started but is not registered yet when the teardown
// sweeps the agents: the sweep cannot see it, so the spawn must end the
// child itself, and the teardown must wait for that (a bounded wait).
TEST_P(SpawnDuringTeardown, EndsTheChildAndAnswersAnError)
{
    auto const& param = GetParam();
    std::optional<std::string> parent;
    if (param.agent == Agent::Team) {
        auto writable = writable_cgroup2_folder();
        if (!writable)
            GTEST_SKIP() << writable.error();
        parent = *writable;
    }
    TestApp app;
    TempDir workspace;
    auto& state = app.app().state<desktop::ProcessState>();
    // Long enough that the release comes first however slow the machine, or
    // none at all.
    state.timings.spawn_settle_deadline = param.release == Release::WhileTheTeardownWaits ? 60s : 0ms;
    // A registered agent, whose exit record tells the teardown's sweep is over.
    if (param.release == Release::WhileTheTeardownWaits)
        resolved(app.invoke("main", "process_spawn", sh_spawn_args("exec sleep 1000", 5, 6)));
    HeldSpawns held(state);

    auto spawn = std::async(std::launch::async, [&] { return app.invoke("main", "process_spawn", spawn_args(param.agent, workspace.path())); });
    auto agent = held.wait_for_child();
    ASSERT_TRUE(agent);
    auto daemon = written_pid(workspace.file("daemon.pid"));
    ASSERT_TRUE(daemon);
    if (parent) {
        ASSERT_EQ(agent_cgroups(*parent).size(), 1u);
    }

    auto teardown = std::async(std::launch::async, [&] { return desktop::stop_all_agent_processes(state); });
    if (param.release == Release::WhileTheTeardownWaits) {
        wait_for_exit_record(app, 5);
        held.release();
        EXPECT_EQ(teardown.get(), 1u);
        // The shell may exit now: the child is reaped and its cgroup gone.
        EXPECT_TRUE(has_ended(*agent));
        if (parent) {
            EXPECT_EQ(agent_cgroups(*parent), std::vector<std::string>());
        }
    } else {
        // Bounded: the held spawn does not keep the teardown.
        ASSERT_EQ(teardown.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(teardown.get(), 0u);
        EXPECT_FALSE(has_ended(*agent));
        held.release();
    }

    EXPECT_EQ(rejected(spawn.get()), "io error on (process) sh: " + std::string(desktop::PROCESS_SHUTTING_DOWN));
    EXPECT_TRUE(eventually([&] { return has_ended(*agent) && has_ended(*daemon); })) << *agent << " " << *daemon;
    if (parent) {
        EXPECT_EQ(agent_cgroups(*parent), std::vector<std::string>());
    }
    EXPECT_EQ(resolved(app.invoke("main", "process_list", Json::object())), OrderedJson::array());
}

// Once the teardown has begun no child starts: no process, no cgroup, no id.
TEST(SpawnAfterTeardown, IsRefusedBeforeAnythingStarts)
{
    auto parent = writable_cgroup2_folder();
    TestApp app;
    TempDir workspace;
    auto& state = app.app().state<desktop::ProcessState>();
    HeldSpawns held(state);
    held.release();
    EXPECT_EQ(desktop::stop_all_agent_processes(state), 0u);

    auto before = desktop::PROCESS_COUNTER.load();
    for (auto agent : { Agent::Team, Agent::Plain })
        EXPECT_EQ(rejected(app.invoke("main", "process_spawn", spawn_args(agent, workspace.path()))),
            "io error on (process) sh: " + std::string(desktop::PROCESS_SHUTTING_DOWN));
    EXPECT_EQ(held.started(), 0u);
    EXPECT_EQ(desktop::PROCESS_COUNTER.load(), before);
    EXPECT_FALSE(std::filesystem::exists(workspace.file("daemon.pid")));
    if (parent) {
        EXPECT_EQ(agent_cgroups(*parent), std::vector<std::string>());
    }
}

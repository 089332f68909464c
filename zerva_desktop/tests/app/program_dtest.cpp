#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <string>
#include <thread>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

#include "support/eventually.hpp"
#include "support/signal_param.hpp"
#include "support/test_app.hpp"

namespace zerva::test {
namespace {

// The signals a script's time-out or a closed terminal sends: each one runs
// the exit path (and its teardown) and ends the program with 0.
class Program : public ::testing::TestWithParam<SignalParam> { };

INSTANTIATE_TEST_SUITE_P(Signals, Program, ::testing::Values(SignalParam { SIGTERM }, SignalParam { SIGHUP }));

// The real program, in a process group of its own, once its stand-in page
// has asked it for the default workspace (which makes that folder: the
// page's call went through the real program).
struct StartedProgram {
    TempDir home;
    std::optional<os::ChildProcess> child;

    void start()
    {
        auto spawned = os::spawn({
            .program = std::string(ZERVA_BINARY_DIR) + "/zerva_desktop/zerva_desktop",
            .env = { { "XDG_DATA_HOME", home.file("data") }, { "XDG_CACHE_HOME", home.file("cache") }, { "NO_AT_BRIDGE", "1" },
                { "GTK_A11Y", "none" } },
            .stderr_mode = os::Stdio::Pipe,
            .group = os::ProcessGroup::New,
        });
        ASSERT_TRUE(spawned) << spawned.error().display();
        child = std::move(*spawned);
        auto workspace = home.file("data/app.zerva.desktop/Workspace");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(workspace) && std::chrono::steady_clock::now() < deadline && !child->pidfd().has_exited())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(std::filesystem::exists(workspace));
    }

    // Its standard error up to its end, and that it ended with 0 leaving
    // nothing of its group running.
    void expect_clean_end()
    {
        auto pgid = child->pid();
        auto diagnostics = os::read_to_end(child->stderr_pipe().get());
        auto status = child->wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->success()) << (status->signal() ? "died of signal " : "exited with ") << status->code << "\n"
                                       << diagnostics.value_or("");
        // Nothing was running, so neither teardown line is written.
        EXPECT_EQ(diagnostics.value_or("").find("teardown"), std::string::npos) << *diagnostics;
        EXPECT_TRUE(eventually([&] { return ::kill(-pgid, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(10)))
            << "a process of the program's group is still running";
    }
};

TEST_P(Program, StartsOnTheStandInPageAndEndsCleanlyOn)
{
    StartedProgram program;
    ASSERT_NO_FATAL_FAILURE(program.start());
    ASSERT_TRUE(program.child->kill(GetParam().number));
    program.expect_clean_end();
}

// The first signal starts the teardown; what comes after it, however many
// and whichever, changes nothing: the teardown runs to its end and the
// program still ends with 0. The second signal is sent again and again until
// the program has ended, so some of them land while it tears down.
TEST(ProgramTeardown, SignalsThatArriveDuringItDoNotCutItShort)
{
    StartedProgram program;
    ASSERT_NO_FATAL_FAILURE(program.start());
    ASSERT_TRUE(program.child->kill(SIGHUP));
    while (!program.child->pidfd().has_exited()) {
        if (!program.child->kill(SIGTERM))
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    program.expect_clean_end();
}

}
}

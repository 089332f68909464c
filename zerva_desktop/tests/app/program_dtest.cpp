#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

#include "support/signal_param.hpp"
#include "support/test_app.hpp"

namespace zerva::test {
namespace {

// The signals a script's time-out or a closed terminal sends: each one runs
// the exit path (and its teardown) and ends the program with 0.
class Program : public ::testing::TestWithParam<SignalParam> { };

INSTANTIATE_TEST_SUITE_P(Signals, Program, ::testing::Values(SignalParam { SIGTERM }, SignalParam { SIGHUP }));

TEST_P(Program, StartsOnTheStandInPageAndEndsCleanlyOn)
{
    TempDir home;
    auto child = os::spawn({
        .program = std::string(ZERVA_BINARY_DIR) + "/zerva_desktop/zerva_desktop",
        .env = { { "XDG_DATA_HOME", home.file("data") }, { "XDG_CACHE_HOME", home.file("cache") }, { "NO_AT_BRIDGE", "1" }, { "GTK_A11Y", "none" } },
        .stderr_mode = os::Stdio::Pipe,
    });
    ASSERT_TRUE(child) << child.error().display();
    // The stand-in page asks the shell for the default workspace on load,
    // which makes that folder: the page's call went through the real program.
    auto workspace = home.file("data/app.zerva.desktop/Workspace");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(workspace) && std::chrono::steady_clock::now() < deadline && !child->pidfd().has_exited())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(std::filesystem::exists(workspace));
    ASSERT_TRUE(child->kill(GetParam().number));
    auto diagnostics = os::read_to_end(child->stderr_pipe().get());
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << (status->signal() ? "died of signal " : "exited with ") << status->code << "\n"
                                   << diagnostics.value_or("");
    // Nothing was running, so neither teardown line is written.
    EXPECT_EQ(diagnostics.value_or("").find("teardown"), std::string::npos) << *diagnostics;
}

}
}

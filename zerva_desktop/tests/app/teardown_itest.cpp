/*
 * Integration tests of teardown. An agent, a terminal and a language server are started through
 * invoke calls, teardown_all counts one of each and empties the pty and lsp states, and a second
 * run counts nothing. The second test feeds the same three calls to the ZERVA_INVOKE_PATH driver
 * on stdin. It then checks that the driver exits with 0 and prints the exit teardown line exactly
 * once on stderr.
 */
#include <gtest/gtest.h>
#include <string>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/signals.hpp>

#include "commands/lsp/lsp_state.hpp"
#include "commands/pty/pty_state.hpp"
#include "app/teardown.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

using test::resolved;

Json agent_args()
{
    // "sleep 1000" keeps running until torn down; the channel strings route its output and errors
    // to channels 1 and 2.
    return { { "command", "sleep" }, { "args", { "1000" } }, { "label", "agent" },
        { "onOutput", "__CHANNEL__:1" }, { "onStderr", "__CHANNEL__:2" } };
}

Json terminal_args()
{
    return { { "shell", "/bin/sh" }, { "cols", 80 }, { "rows", 24 }, { "onOutput", "__CHANNEL__:3" } };
}

Json language_server_args(std::string const& root)
{
    return { { "language", "cpp" }, { "workspaceRoot", root }, { "onMessage", "__CHANNEL__:4" } };
}

TEST(Teardown, CountsWhatRunsThenNothing)
{
    // With SIGPIPE ignored, a write to a pipe whose reader has ended returns an error instead of
    // ending the test process.
    os::ignore_sigpipe();
    test::TestApp app;
    test::TempDir root;
    resolved(app.invoke("main", "process_spawn", agent_args()));
    resolved(app.invoke("main", "pty_spawn", terminal_args()));
    resolved(app.invoke("main", "lsp_spawn", language_server_args(root.path())));

    auto first = teardown_all(app.app());
    EXPECT_EQ(first.processes, 1u);
    EXPECT_EQ(first.ptys, 1u);
    EXPECT_EQ(first.lsps, 1u);
    EXPECT_TRUE(app.app().state<PtyState>().empty());
    EXPECT_TRUE(app.app().state<LspState>().empty());

    auto second = teardown_all(app.app());
    // On failure the three counts are streamed as "processes/ptys/lsps".
    EXPECT_FALSE(second.any()) << second.processes << "/" << second.ptys << "/" << second.lsps;
}

// The shell's own exit path prints the counts as one line, once.
TEST(Teardown, ExitPrintsTheCountsOnce)
{
    test::TempDir root;
    auto child = os::spawn({ .program = ZERVA_INVOKE_PATH, .stdin_mode = os::Stdio::Pipe,
        .stdout_mode = os::Stdio::Null, .stderr_mode = os::Stdio::Pipe });
    ASSERT_TRUE(child);
    std::string input;
    // Each call becomes one JSON line sent as label "main".
    for (auto const& [cmd, args] : { std::pair { "process_spawn", agent_args() }, { "pty_spawn", terminal_args() },
             { "lsp_spawn", language_server_args(root.path()) } })
        input += to_json_text(Json { { "label", "main" }, { "cmd", cmd }, { "args", args } }) + "\n";
    ASSERT_TRUE(os::write_all(child->stdin_pipe().get(), input));
    // Closing stdin is the end of input after which the driver is expected to exit.
    child->stdin_pipe().reset();
    auto diagnostics = os::read_to_end(child->stderr_pipe().get());
    ASSERT_TRUE(diagnostics);
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->exit_code(), 0);
    std::string line = "[zerva] exit teardown: processes=1 ptys=1 lsps=1\n";
    auto at = diagnostics->find(line);
    EXPECT_NE(at, std::string::npos) << *diagnostics;
    // Looks for any further "teardown" after the found line, so a second print fails the test.
    EXPECT_EQ(diagnostics->find("teardown", at + line.size()), std::string::npos) << *diagnostics;
}

}
}

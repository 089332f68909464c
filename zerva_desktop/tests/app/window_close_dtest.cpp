/*
 * A desktop test of the real GTK shell. start_shell runs in a forked child with a builder that
 * wraps the program's own GTK builder. Once set-up succeeds, that builder also spawns an agent
 * from "main" and then closes that window. The parent reads the child's stderr through a pipe. It
 * checks for exit code 0, one window-close teardown line counting the agent, and no exit-teardown
 * line.
 */
#include <cstdlib>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/signals.hpp>

#include "app/config.hpp"
#include "app/command_families.hpp"
#include "app/startup.hpp"
#include <zerva/window/gtk/gtk_shell.hpp>
#include <zerva/window/gtk/gtk_shell_builder.hpp>
#include <zerva/window/invoke_router.hpp>

namespace zerva::desktop {
namespace {

// Accepts every channel message and drops it, so the agent's output needs no reader.
struct DiscardingSink final : window::ChannelSink {
    bool send(uint64_t, OrderedJson) override { return true; }
};

// Starts one agent process from "main" once set-up is done, then closes
// "main" the way the user would.
void spawn_agent_then_close_main(window::App& app)
{
    // The call is shaped as one from the main window's page, with its origin, command and channel
    // placeholders.
    window::InvokeCall call;
    call.app = &app;
    call.label = "main";
    call.origin = "zerva://localhost";
    call.command = "process_spawn";
    call.body = Json { { "command", "sleep" }, { "args", { "1000" } }, { "label", "agent" },
        { "onOutput", "__CHANNEL__:1" }, { "onStderr", "__CHANNEL__:2" } };
    call.channels = std::make_shared<DiscardingSink>();
    // The answer itself is ignored: once it arrives, the close is posted with post_to_main, and it
    // happens only if the backend is a GtkShell that still has a "main" window.
    call.resolver = window::Resolver([&app](window::InvokeAnswer) {
        app.post_to_main([&app] {
            auto* shell = dynamic_cast<window::GtkShell*>(&app.backend());
            if (shell && shell->window("main"))
                gtk_window_close(shell->window("main"));
        });
    });
    // Routes the call with invoke_application as its handler, as an invoke from the page would be.
    window::route_invoke(std::move(call), [](window::InvokeCall& c) { return invoke_application(c); });
}

// The program's own builder with a set-up hook that also runs the script above.
class ScriptedBuilder final : public window::ShellBuilder {
public:
    // Forwards every call to the wrapped builder; only set_setup_hook adds anything.
    explicit ScriptedBuilder(std::unique_ptr<window::ShellBuilder> inner)
        : m_inner(std::move(inner))
    {
    }
    void register_scheme(std::string scheme, window::SchemeHandler handler) override { m_inner->register_scheme(std::move(scheme), std::move(handler)); }
    void register_preview_scheme(std::string scheme, window::SchemeHandler handler) override
    {
        m_inner->register_preview_scheme(std::move(scheme), std::move(handler));
    }
    void register_plugin(window::Plugin plugin) override { m_inner->register_plugin(plugin); }
    void set_setup_hook(window::SetupHook hook) override
    {
        // The program's hook runs first, and the script runs only if it succeeded; its result is
        // returned unchanged either way.
        m_inner->set_setup_hook([hook = std::move(hook)](window::App& app) -> Result<void, std::string> {
            auto done = hook(app);
            if (done)
                spawn_agent_then_close_main(app);
            return done;
        });
    }
    void add_window_event_listener(window::WindowEventListener listener) override { m_inner->add_window_event_listener(std::move(listener)); }
    void set_invoke_handler(window::InvokeHandler handler) override { m_inner->set_invoke_handler(std::move(handler)); }
    Result<std::unique_ptr<window::ShellApp>, std::string> build(window::HostContext context) override { return m_inner->build(std::move(context)); }

private:
    std::unique_ptr<window::ShellBuilder> m_inner;
};

TEST(WindowClose, TearsDownTheRunningAgentAndExitsWithZero)
{
    // Carries the child's stderr back to the parent.
    auto pipe = os::make_pipe();
    ASSERT_TRUE(pipe);
    // GTK is started once per process and the shell's exit code is the
    // loop's, so the shell runs in a child of its own.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Child: stderr goes into the pipe and accessibility bridging is turned off through the
    // environment. The shell then runs, and _exit ends the child with the shell's code without
    // running the test framework's exit handlers.
    if (pid == 0) {
        ::dup2(pipe->write.get(), 2);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GTK_A11Y", "none", 1);
        os::ignore_sigpipe();
        int code = start_shell([](std::string key) { return std::make_unique<ScriptedBuilder>(window::create_gtk_shell_builder(std::move(key))); },
            build_host_context);
        // Needed because _exit does not flush stdio buffers, and the teardown lines could
        // otherwise be lost.
        std::fflush(stderr);
        ::_exit(code);
    }
    // Closing the parent's write end lets read_to_end see end of file once the child exits; left
    // open, the read would never finish.
    pipe->write.reset();
    auto diagnostics = os::read_to_end(pipe->read.get());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(diagnostics);
    // A child killed by a signal fails here, with its diagnostics shown.
    ASSERT_TRUE(WIFEXITED(status)) << *diagnostics;
    EXPECT_EQ(WEXITSTATUS(status), 0) << *diagnostics;
    EXPECT_NE(diagnostics->find("[zerva] window-close teardown: processes=1 ptys=0 lsps=0\n"), std::string::npos) << *diagnostics;
    // The exit run finds the stop already requested: nothing to count or print.
    EXPECT_EQ(diagnostics->find("exit teardown"), std::string::npos) << *diagnostics;
}

}
}

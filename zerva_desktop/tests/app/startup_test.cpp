/*
 * Tests start_shell with a builder that logs each registration and whose build always fails, so no
 * shell ever runs. The first test checks the order of registrations and the length of the invoke
 * key. It also checks that the host context is made after every registration and before the build,
 * on a thread with at least CONTEXT_THREAD_STACK of stack. Exit code 101 and the build's error on
 * stderr are checked as well. The second test checks that a failing context ends with 101, never
 * calls build, and prints its message.
 */
#include <gtest/gtest.h>

#include "app/startup.hpp"
#include <zerva/window/headless/headless_backend.hpp>

namespace zerva::desktop {
namespace {

// Records what start-up registers, in order, and fails where told.
class RecordingBuilder final : public window::ShellBuilder {
public:
    // The log is held by reference, so it must outlive the builder; fail_build only picks which
    // error build returns.
    explicit RecordingBuilder(std::vector<std::string>& log, bool fail_build)
        : m_log(log)
        , m_fail_build(fail_build)
    {
    }
    void register_scheme(std::string scheme, window::SchemeHandler) override { m_log.push_back("scheme " + scheme); }
    void register_preview_scheme(std::string scheme, window::SchemeHandler) override { m_log.push_back("preview scheme " + scheme); }
    void register_plugin(window::Plugin plugin) override { m_log.push_back(plugin == window::Plugin::Dialog ? "plugin dialog" : "plugin clipboard"); }
    void set_setup_hook(window::SetupHook) override { m_log.push_back("setup"); }
    void add_window_event_listener(window::WindowEventListener) override { m_log.push_back("window listener"); }
    void set_invoke_handler(window::InvokeHandler) override { m_log.push_back("invoke handler"); }
    // Never succeeds: "no display" when told to fail, otherwise "stop here", so start_shell always
    // takes its failure path once the log is written.
    Result<std::unique_ptr<window::ShellApp>, std::string> build(window::HostContext) override
    {
        m_log.push_back("build");
        if (m_fail_build)
            return fail(std::string("no display"));
        return fail(std::string("stop here"));
    }

private:
    std::vector<std::string>& m_log;
    bool m_fail_build;
};

TEST(Startup, RegistersInOrderThenBuildsTheContextOnItsOwnThread)
{
    std::vector<std::string> log;
    std::string key;
    size_t stack = 0;
    testing::internal::CaptureStderr();
    int code = start_shell(
        [&](std::string invoke_key) {
            key = invoke_key;
            return std::make_unique<RecordingBuilder>(log, true);
        },
        [&]() -> Result<window::HostContext> {
            // Reads the stack size of the thread running the context factory; the attributes from
            // pthread_getattr_np are destroyed after use.
            pthread_attr_t attributes;
            pthread_getattr_np(pthread_self(), &attributes);
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
            log.push_back("context");
            return window::HostContext {};
        });
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    // The key handed to the builder factory is 20 characters long.
    EXPECT_EQ(key.size(), 20u);
    // "context" follows every registration and precedes "build".
    EXPECT_EQ(log, (std::vector<std::string> { "preview scheme zerva-preview", "scheme zerva-media", "plugin dialog", "plugin clipboard", "setup",
                       "window listener", "window listener", "invoke handler", "context", "build" }));
    EXPECT_GE(stack, CONTEXT_THREAD_STACK);
    EXPECT_NE(err.find("no display"), std::string::npos) << err;
}

TEST(Startup, ContextFailureEndsWith101BeforeTheBuild)
{
    std::vector<std::string> log;
    testing::internal::CaptureStderr();
    int code = start_shell([&](std::string) { return std::make_unique<RecordingBuilder>(log, false); },
        []() -> Result<window::HostContext> { return fail(Error { "bad context" }); });
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    // Built with fail_build false, yet build is never reached once the context fails.
    EXPECT_EQ(std::count(log.begin(), log.end(), "build"), 0);
    EXPECT_NE(err.find("the generated application context failed during its creation: bad context"), std::string::npos) << err;
}

}
}

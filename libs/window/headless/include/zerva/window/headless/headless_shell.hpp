#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <zerva/window/app.hpp>
#include <zerva/window/headless/headless_backend.hpp>
#include <zerva/window/host_config.hpp>
#include <zerva/window/page_call_road.hpp>
#include <zerva/window/shell_registrations.hpp>

namespace zerva::window {

// The window framework without a display: the same registrations, setup,
// page-call road, built-ins, access rules and event hub as the GTK shell,
// with calls handed in by the caller instead of read from a web view. The
// tests and zerva-invoke drive the application through it.
class HeadlessShell final : public ShellApp {
public:
    HeadlessShell(HostContext context, ShellRegistrations registrations);
    ~HeadlessShell() override;

    App& app() override { return m_app; }
    [[nodiscard]] HeadlessBackend& backend() { return m_backend; }
    [[nodiscard]] HostContext const& context() const { return m_context; }

    // Runs the setup hook, then the loop on the calling thread until an exit
    // is requested; reports the run events as the GTK shell does. The exit
    // code, 101 when setup failed.
    int run(RunEventCallback on_run_event) override;
    // The same on a thread of its own; returns once setup has run, with its
    // failure if it failed. The destructor asks for exit and joins.
    [[nodiscard]] Result<void, std::string> start(RunEventCallback on_run_event);

    // Hands a call to the page-call road on the loop thread as the view
    // `sender` names would send it. Callable from any thread.
    void invoke(CallSender sender, IpcCall call, Resolver resolver);
    // A sender of the application's origin in the window of the same label.
    [[nodiscard]] CallSender app_sender(std::string const& label) const;

    // Serves one request of a registered scheme (an application or a
    // preview scheme) as a view of `label` would get it: on the blocking pool, waited for. Empty when no such scheme.
    [[nodiscard]] std::optional<SchemeResponse> serve_scheme(std::string_view scheme, std::string const& label, SchemeRequest const& request);

private:
    HostContext m_context;
    ShellRegistrations m_registrations;
    HeadlessBackend m_backend;
    App m_app;
    PageCallRoad m_road;
    std::thread m_thread;
};

// The builder of the headless shell, given the invoke key of this process.
class HeadlessShellBuilder final : public CollectingShellBuilder {
public:
    using CollectingShellBuilder::CollectingShellBuilder;
    [[nodiscard]] Result<std::unique_ptr<ShellApp>, std::string> build(HostContext context) override;
    // The same, typed.
    [[nodiscard]] std::unique_ptr<HeadlessShell> build_headless(HostContext context);
};

[[nodiscard]] std::unique_ptr<ShellBuilder> create_headless_shell_builder(std::string invoke_key);

}

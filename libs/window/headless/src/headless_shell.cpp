/*
 * Wires the application, its page-call road and the headless backend together, and drives them
 * either on the calling thread (run) or on a thread of its own (start). Setup runs as the loop's
 * first task. Calls handed in by the caller reach the road on the loop thread, and scheme requests
 * reach their handlers on the runtime's blocking pool.
 */
#include <zerva/window/headless/headless_shell.hpp>

#include <future>
#include <zerva/base/log.hpp>

#include <zerva/window/clipboard_state.hpp>

namespace zerva::window {

// Members are built in declaration order, so m_backend exists before m_app keeps a reference to
// it, and m_app before m_road.
HeadlessShell::HeadlessShell(HostContext context, ShellRegistrations registrations)
    : m_context(std::move(context))
    , m_registrations(std::move(registrations))
    , m_app(m_context.info, m_context.paths, m_backend)
    , m_road(m_app, m_context, m_registrations.invoke_handler)
{
    add_app_builtins(m_road.builtins(), m_context.info);
    add_event_builtins(m_road.builtins(), m_backend.events());
    // Clipboard state is managed only when the clipboard plugin is registered.
    if (m_registrations.has_plugin(Plugin::Clipboard))
        m_app.states().manage(std::make_shared<ClipboardState>());
}

HeadlessShell::~HeadlessShell()
{
    if (m_thread.joinable()) {
        m_backend.request_exit(0);
        m_thread.join();
    }
}

int HeadlessShell::run(RunEventCallback on_run_event)
{
    bool failed = false;
    // Capturing failed by reference holds because run does not return before the loop has
    // finished.
    m_backend.post_to_main([&] {
        // Without a setup hook, Ready is never reported.
        if (!m_registrations.setup)
            return;
        if (auto done = m_registrations.setup(m_app); !done) {
            logf("Failed to setup app: error encountered during setup hook: {}", done.error());
            failed = true;
            m_backend.request_exit(101);
            return;
        }
        if (on_run_event)
            on_run_event(m_app, RunEvent::Ready);
    });
    int code = m_backend.run();
    // A failed setup returns 101 even if another exit code was requested first, and reports
    // neither ExitRequested nor Exit.
    if (failed)
        return 101;
    if (on_run_event) {
        on_run_event(m_app, RunEvent::ExitRequested);
        on_run_event(m_app, RunEvent::Exit);
    }
    return code;
}

Result<void, std::string> HeadlessShell::start(RunEventCallback on_run_event)
{
    // The promise is shared so the loop thread keeps it alive; it is fulfilled once, by the first
    // Ready or, after run returns without one, with the setup failure.
    auto setup = std::make_shared<std::promise<Result<void, std::string>>>();
    auto outcome = setup->get_future();
    m_thread = std::thread([this, setup, on_run_event = std::move(on_run_event)] {
        bool reported = false;
        run([&](App& app, RunEvent event) {
            if (event == RunEvent::Ready && !reported) {
                reported = true;
                setup->set_value({});
            }
            if (on_run_event)
                on_run_event(app, event);
        });
        if (!reported)
            setup->set_value(fail(std::string("setup failed")));
    });
    return outcome.get();
}

CallSender HeadlessShell::app_sender(std::string const& label) const
{
    return CallSender { label, label, m_context.frontend.app_origin };
}

void HeadlessShell::invoke(CallSender sender, IpcCall call, Resolver resolver)
{
    // The sink is taken on the calling thread, so items the call sends reach the observer under
    // the sender's webview label.
    auto channels = m_backend.channel_sink(sender.webview_label);
    auto owned = std::make_shared<std::tuple<CallSender, IpcCall, Resolver>>(std::move(sender), std::move(call), std::move(resolver));
    m_backend.post_to_main([this, owned, channels = std::move(channels)]() mutable {
        auto& [s, c, r] = *owned;
        m_road.take(std::move(c), s, std::move(channels), std::move(r));
    });
}

std::optional<SchemeResponse> HeadlessShell::serve_scheme(std::string_view scheme, std::string const& label, SchemeRequest const& request)
{
    // Application schemes are searched before preview schemes, and the first matching name is
    // served.
    for (auto const* schemes : { &m_registrations.schemes, &m_registrations.preview_schemes }) {
        for (auto const& [name, handler] : *schemes) {
            if (name != scheme)
                continue;
            std::promise<SchemeResponse> answered;
            auto response = answered.get_future();
            // Capturing by reference holds because response.get() waits for the handler.
            m_app.runtime().spawn_blocking([&] { answered.set_value(handler(m_app, label, request)); });
            return response.get();
        }
    }
    return std::nullopt;
}

Result<std::unique_ptr<ShellApp>, std::string> HeadlessShellBuilder::build(HostContext context)
{
    return std::unique_ptr<ShellApp>(build_headless(std::move(context)));
}

std::unique_ptr<HeadlessShell> HeadlessShellBuilder::build_headless(HostContext context)
{
    return std::make_unique<HeadlessShell>(std::move(context), std::move(m_registrations));
}

std::unique_ptr<ShellBuilder> create_headless_shell_builder(std::string invoke_key)
{
    return std::make_unique<HeadlessShellBuilder>(std::move(invoke_key));
}

}

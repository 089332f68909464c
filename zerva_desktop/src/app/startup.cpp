/*
 * Wires the desktop program into its window backend and starts it. register_application installs
 * the preview and media URL schemes, two plugins, the setup hook, the window-event listeners and
 * the invoke handler on a builder. start_shell makes that builder from a fresh invoke key and
 * builds the host context on a separate thread whose stack size it sets. It then builds the
 * application from that context and hands control to the application's event loop. Every start-up
 * failure is logged and turned into STARTUP_FAILURE_EXIT_CODE.
 */
#include "app/startup.hpp"

#include <cstring>
#include <memory>
#include <pthread.h>
#include <zerva/base/log.hpp>

#include "app/command_families.hpp"
#include "app/main_window_events.hpp"
#include "app/setup_app.hpp"
#include "commands/observer/observer_window.hpp"
#include "commands/previews/web/web_preview_scheme.hpp"
#include <zerva/window/invoke_key.hpp>
#include "commands/previews/media/media_scheme.hpp"

namespace zerva::desktop {

namespace {

window::SchemeResponse serve_web_preview_scheme(window::App& app, std::string const& label, window::SchemeRequest const& request)
{
    // Fetches the WebPreviewState from the app and converts the preview handler's own response
    // type into the framework's with to_scheme_response.
    return to_scheme_response(serve_web_preview_request(app.state<WebPreviewState>(), label, request));
}

}

window::SchemeResponse media_scheme_request(window::App& app, std::string const& label, window::SchemeRequest const& request)
{
    window::SchemeResponse response;
    // When no MediaState is registered, the handler answers 404 with a plain-text content type and
    // an empty body instead of calling into the media code.
    auto state = app.states().try_get<MediaState>();
    if (!state) {
        response.status = 404;
        response.content_type = "text/plain; charset=utf-8";
        return response;
    }
    auto served = serve_media_request(state, label, MediaRequest { request.method, request.path });
    response.status = served.status;
    // The framework response keeps Content-Type as a field of its own, so that header is lifted
    // out and every other header goes into the header map; a repeated name keeps the last value
    // seen.
    for (auto& [name, value] : served.headers) {
        if (name == "Content-Type")
            response.content_type = value;
        else
            response.headers[name] = value;
    }
    response.body.assign(served.body.begin(), served.body.end());
    return response;
}

Result<void, int> run_on_thread_with_stack(size_t stack_bytes, std::function<void()> work)
{
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes))
        return fail(error);
    // A stack-size error skips thread creation but still falls through to pthread_attr_destroy, so
    // the attributes are released on every path after a successful init.
    int error = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    if (!error) {
        // A captureless lambda converts to the plain function pointer pthread_create needs; it
        // gets the address of the local work, which stays alive because this function joins before
        // returning.
        error = pthread_create(&thread, &attributes, [](void* argument) -> void* {
            (*static_cast<std::function<void()>*>(argument))();
            return nullptr; }, &work);
    }
    pthread_attr_destroy(&attributes);
    if (error)
        return fail(error);
    // Joining blocks until work has finished, which keeps &work and anything work captured by
    // reference valid for the thread's whole run.
    pthread_join(thread, nullptr);
    return {};
}

void register_application(window::ShellBuilder& builder)
{
    builder.register_preview_scheme("zerva-preview", serve_web_preview_scheme);
    builder.register_scheme("zerva-media", media_scheme_request);
    builder.register_plugin(window::Plugin::Dialog);
    builder.register_plugin(window::Plugin::Clipboard);
    builder.set_setup_hook([](window::App& app) -> Result<void, std::string> {
        if (auto done = setup_app(app); !done)
            return fail(done.error().display());
        return {};
    });
    builder.add_window_event_listener(on_main_window_event);
    builder.add_window_event_listener(on_computer_preview_window_event);
    builder.set_invoke_handler(invoke_application);
}

int start_shell(window::ShellBuilderFactory const& make_builder, std::function<Result<window::HostContext>()> build_context)
{
    auto key = window::generate_invoke_key();
    if (!key) {
        logf("failed to create the invoke key: {}", key.error().display());
        return STARTUP_FAILURE_EXIT_CODE;
    }
    // The builder is made with the invoke key, and everything is registered on it before the
    // context exists.
    auto builder = make_builder(std::move(*key));
    register_application(*builder);

    std::optional<Result<window::HostContext>> context;
    // context is captured by reference; because the call joins, context holds build_context's
    // result whenever the thread started, and is left empty only on the failure handled just
    // below.
    auto started = run_on_thread_with_stack(CONTEXT_THREAD_STACK, [&] { context = build_context(); });
    if (!started) {
        logf("unable to create thread with 8MiB stack: {} (os error {})", std::strerror(started.error()), started.error());
        return STARTUP_FAILURE_EXIT_CODE;
    }
    // *context is the Result itself; its failure is reported through its message field.
    if (!*context) {
        logf("the generated application context failed during its creation: {}", context->error().message);
        return STARTUP_FAILURE_EXIT_CODE;
    }
    auto app = builder->build(std::move(**context));
    if (!app) {
        logf("error while building the application: {}", app.error());
        return STARTUP_FAILURE_EXIT_CODE;
    }
    // The event loop's return value becomes the process exit code; on_run_event receives the
    // loop's run events.
    return (*app)->run(on_run_event);
}

}

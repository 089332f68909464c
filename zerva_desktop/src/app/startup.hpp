#pragma once

#include <functional>
#include <zerva/base/result.hpp>

#include <zerva/window/shell.hpp>

namespace zerva::desktop {

inline constexpr int STARTUP_FAILURE_EXIT_CODE = 101;
inline constexpr size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// The handler of the zerva-media scheme: the media previews' request handler
// over the MediaState, its response turned into the framework's.
[[nodiscard]] window::SchemeResponse media_scheme_request(window::App& app, std::string const& label, window::SchemeRequest const& request);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it.
// Fails with the errno of the thread's creation.
[[nodiscard]] Result<void, int> run_on_thread_with_stack(size_t stack_bytes, std::function<void()> work);

// Registers what the program registers with its backend, in order: the two
// preview schemes, the dialog and clipboard plugins, the setup hook, the
// window-event listener, the invoke handler. The program, zerva-invoke and
// the tests all register through this.
void register_application(window::ShellBuilder& builder);

// The start-up sequence over the backend `make_builder` makes: invoke key,
// the two preview schemes, the dialog and clipboard plugins, the setup hook,
// the window-event listener, the invoke handler, the context (built on a
// thread with an 8 MiB stack), the application, the event loop. Returns the
// exit code: the loop's, or 101 when start-up fails (the reason is on
// standard error).
[[nodiscard]] int start_shell(window::ShellBuilderFactory const& make_builder,
    std::function<Result<window::HostContext>()> build_context);

}

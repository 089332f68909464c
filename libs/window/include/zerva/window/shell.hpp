#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <zerva/base/result.hpp>

#include <zerva/window/app.hpp>
#include <zerva/window/host_config.hpp>
#include <zerva/window/invoke_router.hpp>

namespace zerva::window {

// The run events the event loop reports to the application.
enum class RunEvent {
    Ready,
    ExitRequested,
    Exit,
};

enum class WindowEventKind {
    CloseRequested,
    Destroyed,
};

struct WindowEvent {
    std::string label;
    WindowEventKind kind;
};

// One request of a custom scheme as its handler sees it. Header names are
// lower case.
struct SchemeRequest {
    std::string method;
    std::string uri;
    std::string path;
    std::map<std::string, std::string> headers;
    std::vector<uint8_t> body;
};

struct SchemeResponse {
    int status { 200 };
    std::string content_type;
    std::map<std::string, std::string> headers;
    std::vector<uint8_t> body;
};

// Runs on the blocking pool, one task per request, with the label of the web
// view that sent the request.
using SchemeHandler = std::function<SchemeResponse(App&, std::string const& label, SchemeRequest const&)>;

enum class Plugin {
    // Native message and file dialogs; replaces window.alert and
    // window.confirm in the application's pages.
    Dialog,
    // The clipboard state copies to the clipboard go through.
    Clipboard,
};

using SetupHook = std::function<Result<void, std::string>(App&)>;
using WindowEventListener = std::function<void(App&, WindowEvent const&)>;
using RunEventCallback = std::function<void(App&, RunEvent)>;

// A built application: its handle and its event loop.
class ShellApp {
public:
    virtual ~ShellApp() = default;
    virtual App& app() = 0;
    // Runs the event loop on the calling thread until it ends; the exit code.
    virtual int run(RunEventCallback on_run_event) = 0;
};

// Collects what the application registers before the loop exists. The
// framework creates the configured windows when the loop is ready, then calls
// the setup hook; a setup failure ends the loop with exit code 101.
class ShellBuilder {
public:
    virtual ~ShellBuilder() = default;
    // A scheme of the application's own pages.
    virtual void register_scheme(std::string scheme, SchemeHandler handler) = 0;
    // A scheme of the preview child views only (ChildViewHost): their pages
    // reach it, the application's pages do not.
    virtual void register_preview_scheme(std::string scheme, SchemeHandler handler) = 0;
    virtual void register_plugin(Plugin plugin) = 0;
    virtual void set_setup_hook(SetupHook hook) = 0;
    virtual void add_window_event_listener(WindowEventListener listener) = 0;
    virtual void set_invoke_handler(InvokeHandler handler) = 0;
    [[nodiscard]] virtual Result<std::unique_ptr<ShellApp>, std::string> build(HostContext context) = 0;
};

// Makes the builder of a backend, given the invoke key of this process.
using ShellBuilderFactory = std::function<std::unique_ptr<ShellBuilder>(std::string invoke_key)>;

}

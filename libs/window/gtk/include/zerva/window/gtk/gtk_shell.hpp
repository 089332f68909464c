#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <webkit/webkit.h>

#include <zerva/window/builtin_commands.hpp>
#include <zerva/window/desktop_services.hpp>
#include <zerva/window/event_hub.hpp>
#include <zerva/window/shell.hpp>
#include <zerva/window/gtk/gobject_ptr.hpp>
#include <zerva/window/gtk/gtk_view_channels.hpp>

namespace zerva::window {

// What the builder collected before the loop exists.
struct ShellRegistrations {
    std::string invoke_key;
    std::vector<std::pair<std::string, SchemeHandler>> schemes;
    std::vector<Plugin> plugins;
    SetupHook setup;
    std::vector<WindowEventListener> window_listeners;
    InvokeHandler invoke_handler;
};

// The GTK 4 / WebKitGTK 6 window framework: one GtkApplication, the
// application's web context with its schemes, the windows and web views by
// label. Every GTK and WebKit call happens on the main thread.
class GtkShell final : public Backend, public ShellApp {
public:
    GtkShell(HostContext context, ShellRegistrations registrations);
    ~GtkShell() override;

    // Backend
    void post_to_main(std::function<void()> task) override;
    [[nodiscard]] bool on_main_thread() const override;
    void emit_all(std::string const& event, OrderedJson payload) override;
    void emit_to(std::string const& label, std::string const& event, OrderedJson payload) override;
    DesktopServices& desktop() override { return *m_desktop; }
    bool request_exit(int code) override;
    bool close_window(std::string const& label) override;
    Result<void, std::string> open_window(WindowConfig const& config) override;

    // ShellApp
    App& app() override { return m_app; }
    int run(RunEventCallback on_run_event) override;

    // Runs an async function body in the page of a view (main thread); the
    // callback gets the JSON of its result or the error's message.
    void call_in_page(std::string const& label, std::string const& body, std::function<void(Result<std::string>)> done);
    // Loads a URL (an application page or any other) into a view.
    bool load_url(std::string const& label, std::string const& url);
    [[nodiscard]] WebKitWebView* web_view(std::string const& label) const;
    [[nodiscard]] GtkWindow* window(std::string const& label) const;
    [[nodiscard]] HostContext const& context() const { return m_context; }

private:
    struct View {
        std::string label;
        std::string window_label;
        WebKitWebView* view { nullptr };
        std::shared_ptr<ViewChannels> channels;
    };
    struct SchemeBinding {
        GtkShell* shell;
        std::function<void(WebKitURISchemeRequest*)> serve;
    };

    static void on_activate(GtkApplication* application, gpointer self);
    void ready();
    void create_web_context();
    void bind_scheme(char const* scheme, std::function<void(WebKitURISchemeRequest*)> serve);
    void install_page_scripts(WebKitUserContentManager* manager);
    WebKitWebView* create_app_view(std::string const& label, std::string const& window_label);
    View* find_view(WebKitWebView* view);
    void forget_view(WebKitWebView* view);
    void dispatch_window_event(WindowEvent const& event);
    void run_exit_requested();
    void drain_posted();

    void serve_ipc(WebKitURISchemeRequest* request);
    void serve_app_page(WebKitURISchemeRequest* request);
    void serve_local_file(WebKitURISchemeRequest* request);
    void serve_registered(SchemeHandler const& handler, WebKitURISchemeRequest* request);
    void add_window_builtins();
    void add_dialog_builtins();
    [[nodiscard]] std::optional<CallerIdentity> caller_of(WebKitWebView* view, std::string const& origin) const;

    HostContext m_context;
    ShellRegistrations m_registrations;
    App m_app;
    std::unique_ptr<DesktopServices> m_desktop;
    GtkApplication* m_application { nullptr };
    GObjectPtr<WebKitWebContext> m_web_context;
    GObjectPtr<WebKitNetworkSession> m_network_session;
    std::vector<std::unique_ptr<SchemeBinding>> m_bindings;
    std::map<std::string, GtkWindow*> m_windows;
    std::vector<View> m_views;
    EventHub m_events;
    BuiltinCommands m_builtins;
    RunEventCallback m_on_run_event;
    std::thread::id m_main_thread;
    bool m_activated { false };
    bool m_start_failed { false };
    bool m_exit_requested { false };
    int m_exit_code { 0 };

    mutable std::mutex m_lock;
    std::deque<std::function<void()>> m_posted;
    bool m_drain_scheduled { false };
    bool m_loop_running { false };
    std::set<std::string> m_window_labels;
};

}

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <webkit/webkit.h>

#include <zerva/window/desktop_services.hpp>
#include <zerva/window/event_hub.hpp>
#include <zerva/window/glib_handles.hpp>
#include <zerva/window/gtk/gtk_app_web_context.hpp>
#include <zerva/window/gtk/gtk_browser_pane.hpp>
#include <zerva/window/gtk/gtk_child_view_layer.hpp>
#include <zerva/window/gtk/gtk_child_views.hpp>
#include <zerva/window/gtk/gtk_main_queue.hpp>
#include <zerva/window/gtk/gtk_preview_web_context.hpp>
#include <zerva/window/gtk/gtk_view_registry.hpp>
#include <zerva/window/page_call_road.hpp>
#include <zerva/window/shell_registrations.hpp>

namespace zerva::window {

// The GTK 4 / WebKitGTK 6 window framework: one GtkApplication, its windows
// and the run events. The main-loop queue, the view registry, the web context
// and the page-call road each do their own part. Every GTK and WebKit call
// happens on the main thread.
class GtkShell final : public Backend, public ShellApp {
public:
    GtkShell(HostContext context, ShellRegistrations registrations);
    ~GtkShell() override;

    // Backend
    void post_to_main(std::function<void()> task) override { m_queue.post(std::move(task)); }
    [[nodiscard]] bool on_main_thread() const override { return m_queue.on_main_thread(); }
    void emit_all(std::string const& event, OrderedJson payload) override { m_events.emit_all(event, payload); }
    void emit_to(std::string const& label, std::string const& event, OrderedJson payload) override { m_events.emit_to(label, event, payload); }
    DesktopServices& desktop() override { return *m_desktop; }
    bool request_exit(int code) override;
    bool close_window(std::string const& label) override;
    [[nodiscard]] Result<void, std::string> open_window(WindowConfig const& config) override;
    // The preview child views; none before the loop is ready.
    ChildViewHost& child_views() override;
    [[nodiscard]] bool has_window(std::string const& label) override { return window(label) != nullptr; }
    [[nodiscard]] Result<OuterGeometry, std::string> outer_geometry(std::string const& label) override;
    [[nodiscard]] Result<void, std::string> show_window(std::string const& label, WindowFocus focus) override;
    [[nodiscard]] Result<uint64_t, std::string> native_window_handle(std::string const& label) override;
    BrowserPaneHost* browser_pane_host() override { return m_browser_pane.get(); }

    // ShellApp
    App& app() override { return m_app; }
    int run(RunEventCallback on_run_event) override;

    // Runs an async function body in the page of a view (main thread); the
    // callback gets the JSON of its result or the error's message.
    void call_in_page(std::string const& label, std::string const& body, std::function<void(Result<std::string>)> done);
    // Loads a URL (an application page or any other) into a view.
    bool load_url(std::string const& label, std::string const& url);
    // An application view or a preview child view.
    [[nodiscard]] WebKitWebView* web_view(std::string const& label) const;
    // The layer in which child views (previews, browser pages) lie over
    // each window's own view. Main thread.
    [[nodiscard]] ChildViewLayer& child_view_layer() { return m_child_layer; }
    [[nodiscard]] GtkWindow* window(std::string const& label) const { return m_views.window(label); }
    [[nodiscard]] GtkBrowserPane& browser_pane() { return *m_browser_pane; }
    [[nodiscard]] HostContext const& context() const { return m_context; }

private:
    static void on_activate(GtkApplication* application, gpointer self);
    void ready();
    void bind_schemes();
    WebKitWebView* create_app_view(std::string const& label, std::string const& window_label);
    void forget_view(WebKitWebView* view);
    void dispatch_window_event(WindowEvent const& event);
    void run_exit_requested();
    void add_window_builtins();
    void add_dialog_builtins();

    // The schemes of the application's web context (gtk_schemes.cpp).
    void serve_ipc(WebKitURISchemeRequest* request);
    void serve_app_page(WebKitURISchemeRequest* request);
    void serve_local_file(WebKitURISchemeRequest* request);
    void serve_registered(SchemeHandler const& handler, WebKitURISchemeRequest* request, std::string label);

    HostContext m_context;
    ShellRegistrations m_registrations;
    GtkMainQueue m_queue;
    App m_app;
    EventHub m_events;
    PageCallRoad m_road;
    ViewRegistry m_views;
    std::unique_ptr<DesktopServices> m_desktop;
    GtkApplication* m_application { nullptr };
    SignalConnection m_activate_handler;
    std::unique_ptr<AppWebContext> m_web_context;
    // Declared in this order so the views go before their layer and context.
    ChildViewLayer m_child_layer;
    std::unique_ptr<PreviewWebContext> m_preview_context;
    std::unique_ptr<GtkChildViews> m_child_views;
    std::unique_ptr<GtkBrowserPane> m_browser_pane;
    RunEventCallback m_on_run_event;
    bool m_activated { false };
    bool m_start_failed { false };
    bool m_exit_requested { false };
    int m_exit_code { 0 };

    mutable std::mutex m_lock;
    bool m_loop_running { false };
};

// The builder of the GTK shell.
class GtkShellBuilder final : public CollectingShellBuilder {
public:
    using CollectingShellBuilder::CollectingShellBuilder;
    [[nodiscard]] Result<std::unique_ptr<ShellApp>, std::string> build(HostContext context) override;
    // The same, typed (tests drive the shell directly).
    [[nodiscard]] Result<std::unique_ptr<GtkShell>, std::string> build_gtk(HostContext context);
};

}

#include <zerva/window/gtk/gtk_shell.hpp>

#include <cstdlib>
#include <glib-unix.h>
#include <zerva/base/log.hpp>

#include <zerva/window/clipboard_state.hpp>
#include <zerva/window/native_shell.hpp>
#include <zerva/window/page_scripts.hpp>
#include <zerva/window/gtk/gtk_desktop_services.hpp>

namespace zerva::window {

namespace {

class GtkShellBuilder final : public ShellBuilder {
public:
    explicit GtkShellBuilder(std::string key) { m_registrations.invoke_key = std::move(key); }

    void register_scheme(std::string scheme, SchemeHandler handler) override { m_registrations.schemes.emplace_back(std::move(scheme), std::move(handler)); }
    void register_plugin(Plugin plugin) override { m_registrations.plugins.push_back(plugin); }
    void set_setup_hook(SetupHook hook) override { m_registrations.setup = std::move(hook); }
    void add_window_event_listener(WindowEventListener listener) override { m_registrations.window_listeners.push_back(std::move(listener)); }
    void set_invoke_handler(InvokeHandler handler) override { m_registrations.invoke_handler = std::move(handler); }

    Result<std::unique_ptr<ShellApp>, std::string> build(HostContext context) override
    {
        if (!context.frontend.assets)
            return fail(std::string("no front end to serve"));
        return std::unique_ptr<ShellApp>(std::make_unique<GtkShell>(std::move(context), std::move(m_registrations)));
    }

private:
    ShellRegistrations m_registrations;
};

bool has_plugin(ShellRegistrations const& registrations, Plugin plugin)
{
    for (auto registered : registrations.plugins) {
        if (registered == plugin)
            return true;
    }
    return false;
}

}

std::unique_ptr<ShellBuilder> create_native_shell_builder(std::string invoke_key)
{
    return std::make_unique<GtkShellBuilder>(std::move(invoke_key));
}

GtkShell::GtkShell(HostContext context, ShellRegistrations registrations)
    : m_context(std::move(context))
    , m_registrations(std::move(registrations))
    , m_app(m_context.info, m_context.paths, *this)
    , m_main_thread(std::this_thread::get_id())
{
    // WebKit reads these once per process and would open every view, the
    // privileged main view too, to any local process.
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");

    m_application = gtk_application_new(m_context.info.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(m_application, "activate", G_CALLBACK(on_activate), this);
    m_desktop = create_gtk_desktop_services(m_application, *this);

    add_app_builtins(m_builtins, m_context.info);
    add_event_builtins(m_builtins, m_events);
    add_window_builtins();
    if (has_plugin(m_registrations, Plugin::Dialog))
        add_dialog_builtins();
    if (has_plugin(m_registrations, Plugin::Clipboard))
        m_app.states().manage(std::make_shared<ClipboardState>());
}

GtkShell::~GtkShell()
{
    m_views.clear();
    m_web_context.reset();
    m_network_session.reset();
    g_object_unref(m_application);
}

void GtkShell::post_to_main(std::function<void()> task)
{
    bool schedule = false;
    {
        std::lock_guard guard(m_lock);
        m_posted.push_back(std::move(task));
        if (!m_drain_scheduled) {
            m_drain_scheduled = true;
            schedule = true;
        }
    }
    if (schedule) {
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, [](gpointer self) -> gboolean {
            static_cast<GtkShell*>(self)->drain_posted();
            return G_SOURCE_REMOVE; }, this, nullptr);
    }
}

void GtkShell::drain_posted()
{
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard guard(m_lock);
        tasks.swap(m_posted);
        m_drain_scheduled = false;
    }
    for (auto& task : tasks)
        task();
}

bool GtkShell::on_main_thread() const
{
    return std::this_thread::get_id() == m_main_thread;
}

void GtkShell::emit_all(std::string const& event, OrderedJson payload)
{
    m_events.emit_all(event, payload);
}

void GtkShell::emit_to(std::string const& label, std::string const& event, OrderedJson payload)
{
    m_events.emit_to(label, event, payload);
}

bool GtkShell::request_exit(int code)
{
    {
        std::lock_guard guard(m_lock);
        if (!m_loop_running)
            return false;
    }
    post_to_main([this, code] {
        if (m_exit_requested)
            return;
        m_exit_requested = true;
        m_exit_code = code;
        run_exit_requested();
        g_application_quit(G_APPLICATION(m_application));
    });
    return true;
}

void GtkShell::run_exit_requested()
{
    if (m_on_run_event && !m_start_failed)
        m_on_run_event(m_app, RunEvent::ExitRequested);
}

bool GtkShell::close_window(std::string const& label)
{
    {
        std::lock_guard guard(m_lock);
        if (!m_window_labels.contains(label))
            return false;
    }
    post_to_main([this, label] {
        if (auto* target = window(label))
            gtk_window_close(target);
    });
    return true;
}

int GtkShell::run(RunEventCallback on_run_event)
{
    m_on_run_event = std::move(on_run_event);
    {
        std::lock_guard guard(m_lock);
        m_loop_running = true;
    }
    auto on_signal = [](gpointer self) -> gboolean {
        static_cast<GtkShell*>(self)->request_exit(0);
        return G_SOURCE_CONTINUE;
    };
    guint sigint = g_unix_signal_add(SIGINT, on_signal, this);
    guint sigterm = g_unix_signal_add(SIGTERM, on_signal, this);
    // The loop ends only through request_exit (or a failed start), never
    // because the last window went away first.
    g_application_hold(G_APPLICATION(m_application));
    g_application_run(G_APPLICATION(m_application), 0, nullptr);
    g_source_remove(sigint);
    g_source_remove(sigterm);
    {
        std::lock_guard guard(m_lock);
        m_loop_running = false;
    }
    if (!m_start_failed) {
        if (!m_exit_requested)
            run_exit_requested();
        if (m_on_run_event)
            m_on_run_event(m_app, RunEvent::Exit);
        if (auto clipboard = m_app.states().try_get<ClipboardState>()) {
            // Let go of what this process put on the clipboard.
            if (auto* display = gdk_display_get_default()) {
                auto* board = gdk_display_get_clipboard(display);
                if (gdk_clipboard_is_local(board))
                    gdk_clipboard_set_content(board, nullptr);
            }
        }
    }
    return m_exit_code;
}

void GtkShell::on_activate(GtkApplication*, gpointer self)
{
    static_cast<GtkShell*>(self)->ready();
}

void GtkShell::ready()
{
    if (m_activated)
        return;
    m_activated = true;
    create_web_context();
    for (auto const& config : m_context.windows) {
        if (auto opened = open_window(config); !opened) {
            logf("Failed to setup app: {}", opened.error());
            m_start_failed = true;
            m_exit_code = 101;
            g_application_quit(G_APPLICATION(m_application));
            return;
        }
    }
    if (m_registrations.setup) {
        if (auto done = m_registrations.setup(m_app); !done) {
            logf("Failed to setup app: error encountered during setup hook: {}", done.error());
            m_start_failed = true;
            m_exit_code = 101;
            g_application_quit(G_APPLICATION(m_application));
            return;
        }
    }
    if (m_on_run_event)
        m_on_run_event(m_app, RunEvent::Ready);
}

Result<void, std::string> GtkShell::open_window(WindowConfig const& config)
{
    if (!m_web_context)
        return fail(std::string("the event loop is not ready"));
    if (m_windows.contains(config.label))
        return fail("a window labelled " + config.label + " already exists");
    auto* widget = gtk_application_window_new(m_application);
    auto* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorated);

    // Child views (previews, browser pages) sit in the overlay above the page.
    auto* overlay = gtk_overlay_new();
    gtk_widget_set_size_request(overlay, config.min_width, config.min_height);
    auto* view = create_app_view(config.label, config.label);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(view));
    gtk_window_set_child(window, overlay);

    m_windows[config.label] = window;
    {
        std::lock_guard guard(m_lock);
        m_window_labels.insert(config.label);
    }
    struct Closing {
        GtkShell* shell;
        std::string label;
    };
    auto* closing = new Closing { this, config.label };
    g_signal_connect_data(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
        auto* c = static_cast<Closing*>(data);
        c->shell->dispatch_window_event({ c->label, WindowEventKind::CloseRequested });
        return FALSE; }), closing, nullptr, G_CONNECT_DEFAULT);
    g_signal_connect_data(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* c = static_cast<Closing*>(data);
        auto* shell = c->shell;
        shell->m_windows.erase(c->label);
        {
            std::lock_guard guard(shell->m_lock);
            shell->m_window_labels.erase(c->label);
        }
        shell->dispatch_window_event({ c->label, WindowEventKind::Destroyed }); }),
        closing, [](gpointer data, GClosure*) { delete static_cast<Closing*>(data); }, G_CONNECT_DEFAULT);

    if (config.maximized)
        gtk_window_maximize(window);
    if (config.fullscreen)
        gtk_window_fullscreen(window);
    webkit_web_view_load_uri(view, m_context.frontend.page_url(config.page).c_str());
    if (config.visible)
        gtk_window_present(window);
    if (config.focused)
        gtk_widget_grab_focus(GTK_WIDGET(view));
    return {};
}

void GtkShell::dispatch_window_event(WindowEvent const& event)
{
    for (auto const& listener : m_registrations.window_listeners)
        listener(m_app, event);
}

void GtkShell::create_web_context()
{
    m_web_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    auto* security = webkit_web_context_get_security_manager(m_web_context.get());
    auto app_scheme = m_context.frontend.app_origin.substr(0, m_context.frontend.app_origin.find(':'));
    for (auto const& scheme : { app_scheme, std::string("ipc"), std::string("asset") }) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    bind_scheme(app_scheme.c_str(), [this](WebKitURISchemeRequest* request) { serve_app_page(request); });
    bind_scheme("ipc", [this](WebKitURISchemeRequest* request) { serve_ipc(request); });
    bind_scheme("asset", [this](WebKitURISchemeRequest* request) { serve_local_file(request); });
    for (auto const& [scheme, handler] : m_registrations.schemes) {
        // Secure, so the app page (a secure origin) may fetch from it.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        bind_scheme(scheme.c_str(), [this, &handler](WebKitURISchemeRequest* request) { serve_registered(handler, request); });
    }

    // The application's pages keep their data in the application's own
    // profile folder; without a home for it they run without one.
    auto data = m_context.paths.roaming_data_dir();
    auto cache = m_context.paths.local_data_dir();
    if (data && cache) {
        auto profile = os::join_path(os::join_path(*data, m_context.info.identifier), "webview");
        auto profile_cache = os::join_path(os::join_path(*cache, m_context.info.identifier), "webview");
        m_network_session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new(profile.c_str(), profile_cache.c_str()));
    } else {
        m_network_session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
    }
}

void GtkShell::bind_scheme(char const* scheme, std::function<void(WebKitURISchemeRequest*)> serve)
{
    m_bindings.push_back(std::make_unique<SchemeBinding>(SchemeBinding { this, std::move(serve) }));
    webkit_web_context_register_uri_scheme(m_web_context.get(), scheme, [](WebKitURISchemeRequest* request, gpointer data) {
        static_cast<SchemeBinding*>(data)->serve(request); }, m_bindings.back().get(), nullptr);
}

void GtkShell::install_page_scripts(WebKitUserContentManager* manager)
{
    std::vector<std::string> patterns;
    for (auto const& origin : m_context.frontend.trusted_origins)
        patterns.push_back(origin + "/*");
    std::vector<char const*> allow;
    for (auto const& pattern : patterns)
        allow.push_back(pattern.c_str());
    allow.push_back(nullptr);

    auto add = [&](std::string const& source) {
        auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            allow.data(), nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    };
    add(render_ipc_script(m_registrations.invoke_key));
    if (has_plugin(m_registrations, Plugin::Dialog))
        add(std::string(dialog_plugin_script()));
}

WebKitWebView* GtkShell::create_app_view(std::string const& label, std::string const& window_label)
{
    auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    install_page_scripts(manager.get());
    auto* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", m_web_context.get(),
        "network-session", m_network_session.get(),
        "user-content-manager", manager.get(),
        "settings", settings,
        nullptr));
    g_object_unref(settings);

    auto channels = std::make_shared<ViewChannels>(*this, view);
    m_views.push_back(View { label, window_label, view, channels });
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent load_event, gpointer self) {
        if (load_event != WEBKIT_LOAD_COMMITTED)
            return;
        auto* shell = static_cast<GtkShell*>(self);
        if (auto* record = shell->find_view(v)) {
            record->channels->page_changed();
            shell->m_events.forget_view(record->label);
        } }), this);
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* v, gpointer self) {
        static_cast<GtkShell*>(self)->forget_view(WEBKIT_WEB_VIEW(v)); }), this);
    return view;
}

GtkShell::View* GtkShell::find_view(WebKitWebView* view)
{
    for (auto& record : m_views) {
        if (record.view == view)
            return &record;
    }
    return nullptr;
}

void GtkShell::forget_view(WebKitWebView* view)
{
    for (auto it = m_views.begin(); it != m_views.end(); ++it) {
        if (it->view == view) {
            it->channels->view_destroyed();
            m_events.forget_view(it->label);
            m_views.erase(it);
            return;
        }
    }
}

WebKitWebView* GtkShell::web_view(std::string const& label) const
{
    for (auto const& record : m_views) {
        if (record.label == label)
            return record.view;
    }
    return nullptr;
}

GtkWindow* GtkShell::window(std::string const& label) const
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second;
}

bool GtkShell::load_url(std::string const& label, std::string const& url)
{
    auto* view = web_view(label);
    if (!view)
        return false;
    webkit_web_view_load_uri(view, url.c_str());
    return true;
}

void GtkShell::call_in_page(std::string const& label, std::string const& body, std::function<void(Result<std::string>)> done)
{
    auto* view = web_view(label);
    if (!view) {
        done(fail(Error { "no web view " + label }));
        return;
    }
    auto* owned = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Result<std::string>)>> callback(static_cast<std::function<void(Result<std::string>)>*>(data));
            GError* error = nullptr;
            auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                std::string message = error ? error->message : "failed";
                g_clear_error(&error);
                (*callback)(fail(Error { message }));
                return;
            }
            char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            std::string text = json ? json : "null";
            g_free(json);
            g_object_unref(value);
            (*callback)(text);
        },
        owned);
}

std::optional<CallerIdentity> GtkShell::caller_of(WebKitWebView* view, std::string const& origin) const
{
    for (auto const& record : m_views) {
        if (record.view == view)
            return CallerIdentity { record.label, record.window_label, m_context.frontend.is_trusted(origin) };
    }
    return std::nullopt;
}

}

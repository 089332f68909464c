#include <zerva/window/gtk/gtk_shell.hpp>

#include <cmath>
#include <cstdlib>
#include <glib-unix.h>
#include <zerva/base/log.hpp>

#include <zerva/window/clipboard_state.hpp>
#include <zerva/window/gtk/gtk_desktop_services.hpp>
#include <zerva/window/gtk/gtk_file_drops.hpp>
#include <zerva/window/gtk/gtk_shell_builder.hpp>
#include <zerva/window/gtk/gtk_window_icon.hpp>
#include <zerva/window/gtk/gtk_x11_window.hpp>

namespace zerva::window {

namespace {

// The placement and stacking a window asks for, requested right after its
// map so the window manager handles them once it manages the window.
void place_after_map(GtkWindow* window, WindowConfig const& config)
{
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    if (config.position)
        x11::move_outer(window, int(std::lround(config.position->x * scale)), int(std::lround(config.position->y * scale)));
    else if (config.centered)
        x11::centre_on_monitor(window, config.width, config.height);
    if (config.always_on_top)
        x11::keep_above(window);
}

std::string no_window(std::string const& label)
{
    return "no window labelled " + label;
}

// GLib puts a signal's default action back once the last source watching it
// is gone, so without these a second SIGTERM or SIGHUP, sent while the
// teardown runs, would kill the program part way through it. While a source
// for a signal is attached GLib keeps its own handler, and these do nothing
// when dispatched; they stay for the life of the process, whose main context
// lives as long.
void keep_termination_signals_caught()
{
    auto ignore = [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; };
    for (int signal : { SIGINT, SIGTERM, SIGHUP })
        g_unix_signal_add(signal, ignore, nullptr);
}

}

Result<std::unique_ptr<ShellApp>, std::string> GtkShellBuilder::build(HostContext context)
{
    auto shell = TRY(build_gtk(std::move(context)));
    return std::unique_ptr<ShellApp>(std::move(shell));
}

Result<std::unique_ptr<GtkShell>, std::string> GtkShellBuilder::build_gtk(HostContext context)
{
    if (!context.frontend.assets)
        return fail(std::string("no front end to serve"));
    return std::make_unique<GtkShell>(std::move(context), std::move(m_registrations));
}

std::unique_ptr<ShellBuilder> create_gtk_shell_builder(std::string invoke_key)
{
    return std::make_unique<GtkShellBuilder>(std::move(invoke_key));
}

GtkShell::GtkShell(HostContext context, ShellRegistrations registrations)
    : m_context(std::move(context))
    , m_registrations(std::move(registrations))
    , m_app(m_context.info, m_context.paths, *this)
    , m_road(m_app, m_context, m_registrations.invoke_handler)
{
    // WebKit reads these once per process and would open every view, the
    // privileged main view too, to any local process.
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");

    m_application = gtk_application_new(m_context.info.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    m_activate_handler = SignalConnection(m_application, g_signal_connect(m_application, "activate", G_CALLBACK(on_activate), this));
    m_desktop = create_gtk_desktop_services(m_application, *this);
    m_browser_pane = std::make_unique<GtkBrowserPane>(*this, m_child_layer);

    add_app_builtins(m_road.builtins(), m_context.info);
    add_event_builtins(m_road.builtins(), m_events);
    add_window_builtins();
    if (m_registrations.has_plugin(Plugin::Dialog))
        add_dialog_builtins();
    if (m_registrations.has_plugin(Plugin::Clipboard))
        m_app.states().manage(std::make_shared<ClipboardState>());
}

GtkShell::~GtkShell()
{
    // Before the runtime joins its workers: a worker waiting on the main
    // thread gets its answer instead of waiting for a pass that never comes.
    m_queue.close();
    m_browser_pane.reset();
    m_child_views.reset();
    m_views.clear();
    m_web_context.reset();
    g_object_unref(m_application);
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
    if (!m_views.has_window(label)) {
        // A popup of the browser pane, in a window of its own.
        if (m_browser_pane->page_window(label) != label)
            return false;
        return m_browser_pane->close_window(label).has_value();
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
    // A closed terminal ends the program the same way.
    guint sighup = g_unix_signal_add(SIGHUP, on_signal, this);
    // The loop ends only through request_exit (or a failed start), never
    // because the last window went away first.
    g_application_hold(G_APPLICATION(m_application));
    g_application_run(G_APPLICATION(m_application), 0, nullptr);
    keep_termination_signals_caught();
    g_source_remove(sigint);
    g_source_remove(sigterm);
    g_source_remove(sighup);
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
    // No pass comes again: what is still queued, or posted from now on, is
    // dropped on the main thread or by its poster, never run off it.
    m_queue.close();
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
    install_window_icon(m_context.icon);
    m_web_context = std::make_unique<AppWebContext>(m_context, m_registrations);
    m_preview_context = std::make_unique<PreviewWebContext>();
    m_child_views = std::make_unique<GtkChildViews>(*this, m_child_layer, *m_preview_context);
    bind_schemes();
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

void GtkShell::bind_schemes()
{
    using Secure = AppWebContext::Secure;
    auto app_scheme = m_context.frontend.app_origin.substr(0, m_context.frontend.app_origin.find(':'));
    m_web_context->bind(app_scheme, Secure::Yes, [this](WebKitURISchemeRequest* request) { serve_app_page(request); });
    m_web_context->bind("ipc", Secure::Yes, [this](WebKitURISchemeRequest* request) { serve_ipc(request); });
    m_web_context->bind("asset", Secure::Yes, [this](WebKitURISchemeRequest* request) { serve_local_file(request); });
    // Secure, so the app page (a secure origin) may fetch from them.
    for (auto const& [scheme, handler] : m_registrations.schemes) {
        m_web_context->bind(scheme, Secure::Yes, [this, &handler](WebKitURISchemeRequest* request) {
            auto const* record = m_views.find(webkit_uri_scheme_request_get_web_view(request));
            serve_registered(handler, request, record ? record->label : std::string());
        });
    }
    // The preview schemes live in the previews' context alone.
    for (auto const& [scheme, handler] : m_registrations.preview_schemes) {
        m_preview_context->bind(scheme, [this, &handler](WebKitURISchemeRequest* request) {
            serve_registered(handler, request, m_child_views->label_of(webkit_uri_scheme_request_get_web_view(request)));
        });
    }
}

Result<void, std::string> GtkShell::open_window(WindowConfig const& config)
{
    if (!m_web_context)
        return fail(std::string("the event loop is not ready"));
    if (m_views.window(config.label))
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
    if (config.file_drops) {
        take_file_drops(GTK_WIDGET(view), [this, label = config.label](std::string_view event, OrderedJson payload) {
            m_events.emit_to(label, std::string(event), payload);
        });
    }
    m_child_layer.add_window(config.label, GTK_OVERLAY(overlay));

    m_views.add_window(config.label, window);
    if (config.label == "main")
        m_browser_pane->set_main_window_open(true);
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
        c->shell->m_views.remove_window(c->label);
        if (c->label == "main")
            c->shell->m_browser_pane->set_main_window_open(false);
        c->shell->dispatch_window_event({ c->label, WindowEventKind::Destroyed }); }),
        closing, [](gpointer data, GClosure*) { delete static_cast<Closing*>(data); }, G_CONNECT_DEFAULT);

    if (config.maximized)
        gtk_window_maximize(window);
    if (config.fullscreen)
        gtk_window_fullscreen(window);
    // The load starts before the window is realised: realising builds the
    // window's renderer (about 0.7 s with software GL), and WebKit's web
    // process starts meanwhile instead of after it.
    webkit_web_view_load_uri(view, m_context.frontend.page_url(config.page).c_str());
    // The surface exists from here on, so its hints are set before the
    // first map reads them.
    gtk_widget_realize(widget);
    if (config.skip_taskbar)
        x11::hint_skip_taskbar(window);
    if (config.visible) {
        // Presenting asks for the focus; a window that must not take it is
        // only made visible.
        if (config.focused) {
            gtk_window_present(window);
        } else {
            x11::hint_no_focus_on_map(window);
            gtk_widget_set_visible(widget, TRUE);
        }
        place_after_map(window, config);
    }
    if (config.focused)
        gtk_widget_grab_focus(GTK_WIDGET(view));
    return {};
}

Result<OuterGeometry, std::string> GtkShell::outer_geometry(std::string const& label)
{
    auto* target = window(label);
    if (!target)
        return fail(no_window(label));
    return x11::outer_geometry(target);
}

Result<void, std::string> GtkShell::show_window(std::string const& label, WindowFocus focus)
{
    auto* target = window(label);
    if (!target)
        return fail(no_window(label));
    if (focus == WindowFocus::Keep && !gtk_widget_get_visible(GTK_WIDGET(target)))
        x11::hint_no_focus_on_map(target);
    gtk_widget_set_visible(GTK_WIDGET(target), TRUE);
    gtk_window_unminimize(target);
    if (focus == WindowFocus::Take)
        gtk_window_present(target);
    return {};
}

Result<uint64_t, std::string> GtkShell::native_window_handle(std::string const& label)
{
    auto* target = window(label);
    if (!target)
        return fail(no_window(label));
    return x11::window_id(target);
}

void GtkShell::dispatch_window_event(WindowEvent const& event)
{
    for (auto const& listener : m_registrations.window_listeners)
        listener(m_app, event);
}

WebKitWebView* GtkShell::create_app_view(std::string const& label, std::string const& window_label)
{
    auto* view = m_web_context->create_view();
    auto channels = std::make_shared<ViewChannels>(*this, view);
    AppView record { label, window_label, view, channels, {} };
    record.signals.emplace_back(view, g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent load_event, gpointer self) {
        if (load_event != WEBKIT_LOAD_COMMITTED)
            return;
        auto* shell = static_cast<GtkShell*>(self);
        if (auto* record = shell->m_views.find(v)) {
            record->channels->page_changed();
            shell->m_events.forget_view(record->label);
        } }), this));
    record.signals.emplace_back(view, g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* v, gpointer self) {
        static_cast<GtkShell*>(self)->forget_view(WEBKIT_WEB_VIEW(v)); }), this));
    m_views.add_view(std::move(record));
    return view;
}

void GtkShell::forget_view(WebKitWebView* view)
{
    if (auto gone = m_views.forget(view)) {
        gone->channels->view_destroyed();
        m_events.forget_view(gone->label);
    }
}

WebKitWebView* GtkShell::web_view(std::string const& label) const
{
    if (auto const* record = m_views.find(label))
        return record->view;
    return m_child_views ? m_child_views->web_view(label) : nullptr;
}

ChildViewHost& GtkShell::child_views()
{
    if (!m_child_views)
        return no_child_views();
    return *m_child_views;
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
    using Done = std::function<void(Result<std::string>)>;
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto callback = take_callback_data<Done>(data);
            GErrorSlot slot;
            auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &slot.error);
            if (!value) {
                (*callback)(fail(Error { slot.message("failed") }));
                return;
            }
            GCharPtr json(jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0));
            std::string text = json ? json.get() : "null";
            g_object_unref(value);
            (*callback)(text);
        },
        callback_data(std::move(done)));
}

}

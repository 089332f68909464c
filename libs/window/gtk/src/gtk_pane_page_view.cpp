/*
 * Builds the WebKit views of a pane and turns their signals into calls on the pane's listener.
 * build_pane_view makes a view with the identity script injected into the top frame at document
 * start, fixed settings and the Ctrl zoom shortcuts; a related view takes its opener's context and
 * session. connect_page_reports reports load stages, uri and title changes. A started load is only
 * reported when the uri next changes or a later stage arrives, and popups get close and size
 * handling instead of popup creation. connect_page_handlers, which runs once per page, adds uri,
 * zoom and Escape reports. Every handler receives the GtkPanePage as its data and is recorded in
 * page.signals through connect.
 */
#include <zerva/window/gtk/gtk_pane_page.hpp>

#include <algorithm>
#include <array>
#include <cmath>

#include <zerva/window/gtk/gtk_browser_pane.hpp>

namespace zerva::window {

namespace {

// The zoom steps of the zoom keys, as browsers offer them.
constexpr std::array<double, 17> ZOOM_STEPS { 0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0, 5.0 };

// The key travels to the shortcut callback as the action's gpointer data, through GINT_TO_POINTER,
// so each key needs a fixed int value.
enum class ZoomKey : int {
    In = 1,
    Out = 2,
    Reset = 3,
};

// The 1e-6 margin lets a level stored with float noise count as the step it sits on. At 1.0999999,
// In skips 1.1 and gives 1.25, and Out gives 1.0. At 1.0, In gives 1.1 and Out gives 0.9. At the
// ends the level stays put: In at 5.0 gives 5.0 and Out at 0.25 gives 0.25.
double next_zoom(double current, ZoomKey key)
{
    if (key == ZoomKey::Reset)
        return 1.0;
    if (key == ZoomKey::In) {
        auto step = std::find_if(ZOOM_STEPS.begin(), ZOOM_STEPS.end(), [&](double value) { return value > current + 1e-6; });
        return step == ZOOM_STEPS.end() ? ZOOM_STEPS.back() : *step;
    }
    auto step = std::find_if(ZOOM_STEPS.rbegin(), ZOOM_STEPS.rend(), [&](double value) { return value < current - 1e-6; });
    return step == ZOOM_STEPS.rend() ? ZOOM_STEPS.front() : *step;
}

// WebKitGTK binds no zoom keys of its own: Ctrl + plus, minus and 0, taken
// before the page sees them.
void add_zoom_keys(WebKitWebView* view)
{
    // The capture phase lets the shortcuts fire before the view handles the key.
    auto* controller = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    auto add = [&](char const* accelerators, ZoomKey key) {
        // Each string lists alternative accelerators separated by "|", which parse into one
        // trigger, so any of them triggers the same action.
        auto* trigger = gtk_shortcut_trigger_parse_string(accelerators);
        auto* action = gtk_callback_action_new(
            [](GtkWidget* widget, GVariant*, gpointer data) -> gboolean {
                // The widget passed in is the one the controller is attached to, which is the web
                // view.
                auto* target = WEBKIT_WEB_VIEW(widget);
                auto key = static_cast<ZoomKey>(GPOINTER_TO_INT(data));
                webkit_web_view_set_zoom_level(target, next_zoom(webkit_web_view_get_zoom_level(target), key));
                // Returning TRUE marks the key handled, so the page never receives it.
                return TRUE;
            },
            GINT_TO_POINTER(static_cast<int>(key)), nullptr);
        gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller), gtk_shortcut_new(trigger, action));
    };
    add("<Control>plus|<Control>equal|<Control>KP_Add", ZoomKey::In);
    add("<Control>minus|<Control>KP_Subtract", ZoomKey::Out);
    add("<Control>0|<Control>KP_0", ZoomKey::Reset);
    gtk_widget_add_controller(GTK_WIDGET(view), controller);
}

// A view that has no uri yet reports an empty string.
std::string current_uri(WebKitWebView* view)
{
    auto const* uri = webkit_web_view_get_uri(view);
    return uri ? uri : "";
}

// The flag is cleared before reporting, so a uri change followed by a commit still yields only one
// Started report. The page is published to the pane before the listener hears of it.
void report_unreported_start(GtkPanePage& page)
{
    if (!page.start_unreported)
        return;
    page.start_unreported = false;
    page.pane.publish(page);
    if (auto listener = page.pane.listener())
        listener->page_load(page.label, page.scope, PaneLoadStage::Started, current_uri(page.view));
}

// The inner size a popup's window features ask for, in page pixels, as the
// size of its window's content. Taken from the features alone: WebKit's later
// frame request adds the window's frame to it as measured on a view that has
// no size yet, which doubles it. GTK 4 cannot place a top-level window: the
// position stays the window manager's.
void take_requested_size(GtkPanePage& page)
{
    // popup_sized latches after the first usable geometry, so the size is taken at most once per
    // popup.
    if (page.popup_sized || !page.popup_window)
        return;
    GdkRectangle geometry {};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(page.view), &geometry);
    // A zero or negative width or height means the features asked for no size, so the code waits
    // for a later geometry notification.
    if (geometry.width <= 0 || geometry.height <= 0)
        return;
    page.popup_sized = true;
    // Page pixels are scaled by the zoom. For example, 400 by 300 at zoom 1.25 becomes a default
    // size of 500 by 375.
    auto zoom = webkit_web_view_get_zoom_level(page.view);
    gtk_window_set_default_size(page.popup_window, int(std::lround(geometry.width * zoom)), int(std::lround(geometry.height * zoom)));
}

// Records the instance and handler id in page.signals. Since &page is the handler data, the page
// record must stay at one address while these signals are connected.
template<typename Handler>
void connect(GtkPanePage& page, gpointer instance, char const* signal, Handler handler)
{
    page.signals.emplace_back(instance, g_signal_connect(instance, signal, G_CALLBACK(handler), &page));
}

}

ReportedKeyPresses::ReportedKeyPresses(ReportedKeyPresses&& other) noexcept
    : m_events(std::move(other.m_events))
{
    // A moved-from deque is left in an unspecified state. Emptying it guarantees that the source's
    // destructor unrefs none of the events that now belong to this object.
    other.m_events.clear();
}

ReportedKeyPresses& ReportedKeyPresses::operator=(ReportedKeyPresses&& other) noexcept
{
    if (this != &other) {
        // Releases this object's own references before it takes over the other's.
        clear();
        m_events = std::move(other.m_events);
        other.m_events.clear();
    }
    return *this;
}

ReportedKeyPresses::~ReportedKeyPresses()
{
    clear();
}

void ReportedKeyPresses::clear()
{
    for (auto* event : m_events)
        gdk_event_unref(event);
    m_events.clear();
}

// Each remembered event holds a reference, so its pointer cannot be reused by a different event
// while it is remembered. A pointer that comes back is forgotten and yields false, and a null
// event always counts as new.
bool ReportedKeyPresses::first_sighting(GdkEvent* event)
{
    if (!event)
        return true;
    auto seen = std::find(m_events.begin(), m_events.end(), event);
    if (seen != m_events.end()) {
        // It comes back once.
        gdk_event_unref(*seen);
        m_events.erase(seen);
        return false;
    }
    // Once REMEMBERED events are held, the oldest is released to make room.
    if (m_events.size() == REMEMBERED) {
        gdk_event_unref(m_events.front());
        m_events.pop_front();
    }
    m_events.push_back(gdk_event_ref(event));
    return true;
}

WebKitWebView* build_pane_view(PaneViewSpec const& spec, WebKitWebContext* context, WebKitNetworkSession* session, WebKitWebView* related)
{
    auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // The manager keeps the script, so the local reference is dropped right after it is added.
    auto* script = webkit_user_script_new(spec.identity_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager.get(), script);
    webkit_user_script_unref(script);

    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), TRUE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    // Pages may open windows without a user gesture. Such windows go through the create handler
    // that connect_page_reports connects.
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);

    WebKitWebView* view = nullptr;
    // For a related view, the context and session arguments are not used.
    if (related) {
        // A related view shares its opener's web context and network session.
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
            "related-view", related,
            "user-content-manager", manager.get(),
            "settings", settings.get(),
            nullptr));
    } else {
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
            "web-context", context,
            "network-session", session,
            "user-content-manager", manager.get(),
            "settings", settings.get(),
            nullptr));
    }
    // Every view gets the zoom keys, popups included.
    add_zoom_keys(view);
    webkit_web_view_set_zoom_level(view, spec.zoom);
    return view;
}

void connect_page_reports(GtkPanePage& page)
{
    // WebKit's load events map to stages. A started load only sets the flag, so the Started
    // report, sent at the next uri change or stage, carries the uri as it stands then.
    connect(page, page.view, "load-changed", +[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto& self = *static_cast<GtkPanePage*>(data);
        if (event == WEBKIT_LOAD_STARTED) {
            self.start_unreported = true;
            return;
        }
        // Load events other than started, committed and finished, such as redirects, yield no
        // stage and are ignored.
        std::optional<PaneLoadStage> stage;
        if (event == WEBKIT_LOAD_COMMITTED)
            stage = PaneLoadStage::Committed;
        else if (event == WEBKIT_LOAD_FINISHED)
            stage = PaneLoadStage::Finished;
        if (!stage)
            return;
        // A pending Started goes out first, so the listener always hears Started before Committed
        // or Finished.
        report_unreported_start(self);
        self.pane.publish(self);
        if (auto listener = self.pane.listener())
            listener->page_load(self.label, self.scope, *stage, current_uri(view));
    });
    // The same view also gets a notify::uri handler from connect_page_handlers; both of them run.
    connect(page, page.view, "notify::uri", +[](WebKitWebView*, GParamSpec*, gpointer data) {
        report_unreported_start(*static_cast<GtkPanePage*>(data));
    });
    connect(page, page.view, "notify::title", +[](WebKitWebView* view, GParamSpec*, gpointer data) {
        auto& self = *static_cast<GtkPanePage*>(data);
        self.pane.publish(self);
        auto const* title = webkit_web_view_get_title(view);
        if (auto listener = self.pane.listener())
            listener->title_changed(self.label, self.scope, title ? title : "");
    });
    connect(page, page.view, "destroy", +[](GtkWidget*, gpointer data) {
        auto& self = *static_cast<GtkPanePage*>(data);
        // Erases the record, this handler's data included: last.
        self.pane.page_destroyed(self.label);
    });
    // A popup returns early, so it gets no create handler, and window.open from a popup gets no
    // window from the pane.
    if (page.popup_window) {
        // A popup's page may close its own window; a pane page may not.
        connect(page, page.view, "close", +[](WebKitWebView*, gpointer data) {
            auto& self = *static_cast<GtkPanePage*>(data);
            if (self.popup_window)
                gtk_window_destroy(self.popup_window);
        });
        // WebKit fills in the window features right after the view is handed
        // over, before anyone can show the popup's window: sized there, the
        // window is shown at the requested size from its first map on.
        connect(page, webkit_web_view_get_window_properties(page.view), "notify::geometry", +[](WebKitWindowProperties*, GParamSpec*, gpointer data) {
            take_requested_size(*static_cast<GtkPanePage*>(data));
        });
        return;
    }
    // The widget that open_popup returns becomes the view of the new window.
    connect(page, page.view, "create", +[](WebKitWebView*, WebKitNavigationAction*, gpointer data) -> GtkWidget* {
        auto& self = *static_cast<GtkPanePage*>(data);
        return self.pane.open_popup(self);
    });
}

void connect_page_handlers(GtkPanePage& page)
{
    // The flag makes the function idempotent. A second call would connect every handler twice and
    // double each report.
    if (page.handlers_attached)
        return;
    page.handlers_attached = true;
    connect(page, page.view, "notify::uri", +[](WebKitWebView*, GParamSpec*, gpointer data) {
        auto& self = *static_cast<GtkPanePage*>(data);
        self.pane.publish(self);
        if (auto listener = self.pane.listener())
            listener->source_changed(self.label, self.scope);
    });
    connect(page, page.view, "notify::zoom-level", +[](WebKitWebView* view, GParamSpec*, gpointer data) {
        auto& self = *static_cast<GtkPanePage*>(data);
        if (auto listener = self.pane.listener())
            listener->zoom_changed(self.label, self.scope, webkit_web_view_get_zoom_level(view));
    });

    // Escape in capture phase, press, repeat and release alike, left unhandled
    // so the page still receives it; a press WebKit hands back is not news.
    auto* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    connect(page, keys, "key-pressed", +[](GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType, gpointer data) -> gboolean {
        auto& self = *static_cast<GtkPanePage*>(data);
        // The press WebKit hands back unhandled is the same event again, so first_sighting filters
        // it out and Escape is reported once per press.
        if (keyval == GDK_KEY_Escape && self.escape_presses.first_sighting(gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller)))) {
            if (auto listener = self.pane.listener())
                listener->escape_key(self.label, self.scope);
        }
        // Returning FALSE leaves the key to the page.
        return FALSE;
    });
    // Releases are not run through first_sighting: each release signal is reported.
    connect(page, keys, "key-released", +[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer data) {
        auto& self = *static_cast<GtkPanePage*>(data);
        if (keyval == GDK_KEY_Escape) {
            if (auto listener = self.pane.listener())
                listener->escape_key(self.label, self.scope);
        }
    });
    gtk_widget_add_controller(GTK_WIDGET(page.view), keys);
}

}

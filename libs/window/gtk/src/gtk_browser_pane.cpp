/*
 * Hosts browser pages for the application: embedded views placed in the child view layer over the
 * main window, and popup views each in a top-level window of their own. Requests may come from any
 * thread; the page table m_pages is used on the main thread through on_main and on_page, while the
 * listener, the main-window flag and each page's published address and title sit under m_lock so
 * any thread can read them. A record is created by build_page or open_popup, republished through
 * publish, and removed by page_destroyed. Pane pages use a scheme-free web context and one network
 * session per profile folder.
 */
#include <zerva/window/gtk/gtk_browser_pane.hpp>

#include <fmt/format.h>
#include <zerva/os/paths.hpp>

#include <zerva/window/gtk/gtk_pane_page.hpp>
#include <zerva/window/main_call.hpp>

namespace zerva::window {

namespace {

std::string no_view(std::string const& label)
{
    return "no web view labelled " + label;
}

}

GtkBrowserPane::GtkBrowserPane(Backend& backend, ChildViewLayer& layer)
    : m_backend(backend)
    , m_layer(layer)
{
}

GtkBrowserPane::~GtkBrowserPane()
{
    // The views may outlive this (their windows hold them): let go of every
    // handler that points here first.
    for (auto& [label, page] : m_pages)
        page->signals.clear();
}

// The listener is shared so a caller that took it through listener() keeps it alive even if it is
// replaced meanwhile.
void GtkBrowserPane::set_listener(std::shared_ptr<PaneViewListener> listener)
{
    std::lock_guard guard(m_lock);
    m_listener = std::move(listener);
}

std::shared_ptr<PaneViewListener> GtkBrowserPane::listener() const
{
    std::lock_guard guard(m_lock);
    return m_listener;
}

void GtkBrowserPane::set_main_window_open(bool open)
{
    std::lock_guard guard(m_lock);
    m_main_open = open;
}

bool GtkBrowserPane::main_window_open() const
{
    std::lock_guard guard(m_lock);
    return m_main_open;
}

std::string GtkBrowserPane::engine_version() const
{
    // Reports the running WebKitGTK library's major, minor and micro numbers joined by dots.
    return fmt::format("WebKitGTK/{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

std::optional<std::string> GtkBrowserPane::page_window(std::string const& label) const
{
    std::lock_guard guard(m_lock);
    // Reads the published snapshot, not m_pages, so any thread may ask; an unknown label gives
    // nullopt.
    auto found = m_published.find(label);
    if (found == m_published.end())
        return std::nullopt;
    return found->second.window;
}

std::optional<PanePageInfo> GtkBrowserPane::page_info(std::string const& label) const
{
    std::lock_guard guard(m_lock);
    auto found = m_published.find(label);
    if (found == m_published.end())
        return std::nullopt;
    return found->second.info;
}

void GtkBrowserPane::publish(GtkPanePage const& page)
{
    // Address and title are read before the lock is taken; null ones become empty strings, and a
    // later publish for the same label overwrites the entry.
    auto const* uri = webkit_web_view_get_uri(page.view);
    auto const* title = webkit_web_view_get_title(page.view);
    std::lock_guard guard(m_lock);
    m_published[page.label] = Published { .window = page.window_label(), .info = { uri ? uri : "", title ? title : "" } };
}

void GtkBrowserPane::page_destroyed(std::string const& label)
{
    {
        std::lock_guard guard(m_lock);
        // The published entry goes under the lock; the record itself is erased outside it, on the
        // main thread.
        m_published.erase(label);
    }
    m_pages.erase(label);
}

GtkPanePage* GtkBrowserPane::find(std::string const& label) const
{
    auto found = m_pages.find(label);
    return found == m_pages.end() ? nullptr : found->second.get();
}

// A popup window's label is its page's label; an embedded page has no window of its own, so it
// yields nullptr here.
GtkPanePage* GtkBrowserPane::find_by_window(std::string const& window_label) const
{
    auto* page = find(window_label);
    return page && page->popup_window ? page : nullptr;
}

WebKitWebView* GtkBrowserPane::web_view(std::string const& label) const
{
    auto* page = find(label);
    return page ? page->view : nullptr;
}

Result<void, std::string> GtkBrowserPane::on_main(std::function<Result<void, std::string>()> operation)
{
    // On the main thread the operation runs now and its result is returned.
    if (m_backend.on_main_thread())
        return operation();
    // From any other thread the operation is posted and success is returned at once; a failure it
    // reports later is dropped.
    m_backend.post_to_main([operation = std::move(operation)] { (void)operation(); });
    return {};
}

Result<void, std::string> GtkBrowserPane::on_page(std::string const& label, PageOperation operation)
{
    // The label is looked up when the operation runs, so a page closed between posting and running
    // yields "no web view labelled …".
    return on_main([this, label, operation = std::move(operation)]() -> Result<void, std::string> {
        auto* page = find(label);
        if (!page)
            return fail(no_view(label));
        return operation(*page);
    });
}

WebKitWebContext* GtkBrowserPane::web_context()
{
    // No scheme is ever registered here: a pane page reaches the open web
    // and nothing of the application.
    if (!m_context)
        m_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    return m_context.get();
}

WebKitNetworkSession* GtkBrowserPane::network_session(std::string const& profile_dir)
{
    // One session per profile folder, made on first use and reused, so pages with the same
    // profile_dir share cookies and storage; profile_dir P stores data in P/data and cache in
    // P/cache.
    auto& session = m_sessions[profile_dir];
    if (!session) {
        auto data = os::join_path(profile_dir, "data");
        auto cache = os::join_path(profile_dir, "cache");
        session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new(data.c_str(), cache.c_str()));
    }
    return session.get();
}

Result<void, std::string> GtkBrowserPane::add_page(PaneViewSpec const& spec)
{
    // Hands build_page to call_on_main with WINDOW_REQUEST_DEADLINE rather than to on_main, whose
    // off-thread path discards the result.
    return call_on_main<void>(m_backend, [this, spec] { return build_page(spec); }, WINDOW_REQUEST_DEADLINE);
}

Result<void, std::string> GtkBrowserPane::build_page(PaneViewSpec const& spec)
{
    // A taken label is refused before any view is built.
    if (find(spec.label))
        return fail("a web view labelled " + spec.label + " already exists");
    auto* view = build_pane_view(spec, web_context(), network_session(spec.profile_dir), nullptr);
    // Hidden before it is placed, so it never shows at its first geometry.
    gtk_widget_set_visible(GTK_WIDGET(view), FALSE);
    auto const& rect = spec.geometry;
    // Embedded pages are always placed over the window labelled "main".
    auto added = m_layer.add({ .label = spec.label, .window_label = "main", .widget = GTK_WIDGET(view),
        .bounds = { rect.x, rect.y, rect.width, rect.height }, .on_gone = {} });
    if (!added) {
        // Never placed: still floating, ours to free.
        g_object_unref(g_object_ref_sink(view));
        return added;
    }
    // The record is heap-held so the reference kept below, and the handlers that point at it, stay
    // valid as m_pages changes; handlers are connected and the page published before the load
    // starts, so the first load reports find it.
    auto page = std::make_unique<GtkPanePage>(GtkPanePage { .pane = *this, .label = spec.label, .scope = spec.scope, .profile_dir = spec.profile_dir, .view = view });
    auto& record = *page;
    m_pages[spec.label] = std::move(page);
    connect_page_reports(record);
    publish(record);
    webkit_web_view_load_uri(view, spec.first_uri.c_str());
    return {};
}

GtkWidget* GtkBrowserPane::open_popup(GtkPanePage& opener)
{
    // Returns nullptr, refusing the popup, when there is no listener, the listener gives no spec,
    // or the label is taken; only the last case is reported through popup_failed.
    auto events = listener();
    if (!events)
        return nullptr;
    auto spec = events->popup_spec(opener.label, opener.scope);
    if (!spec)
        return nullptr;
    if (find(spec->label)) {
        events->popup_failed(spec->scope, "a web view labelled " + spec->label + " already exists");
        return nullptr;
    }
    // Built without a context or session of its own, related to the opener's view.
    auto* view = build_pane_view(*spec, nullptr, nullptr, opener.view);
    auto* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window, "Zerva · 浏览器");
    gtk_window_set_default_size(window, 800, 600);
    // The window holds the view as its child.
    gtk_window_set_child(window, GTK_WIDGET(view));
    auto page = std::make_unique<GtkPanePage>(GtkPanePage {
        .pane = *this, .label = spec->label, .scope = spec->scope, .profile_dir = spec->profile_dir, .view = view, .popup_window = window });
    auto& record = *page;
    m_pages[spec->label] = std::move(page);
    connect_page_reports(record);
    // Popup pages get their page handlers at once; embedded pages get them only through
    // attach_page_handlers.
    connect_page_handlers(record);
    publish(record);
    events->popup_opened(*spec);
    return GTK_WIDGET(view);
}

Result<void, std::string> GtkBrowserPane::attach_page_handlers(std::string const& label, std::string const&)
{
    return on_page(label, [](GtkPanePage& page) -> Result<void, std::string> {
        connect_page_handlers(page);
        return {};
    });
}

Result<void, std::string> GtkBrowserPane::set_page_visible(std::string const& label, bool visible)
{
    return on_page(label, [visible](GtkPanePage& page) -> Result<void, std::string> {
        gtk_widget_set_visible(GTK_WIDGET(page.view), visible);
        return {};
    });
}

Result<void, std::string> GtkBrowserPane::set_page_rect(std::string const& label, PaneRect rect)
{
    return on_page(label, [this, rect](GtkPanePage& page) -> Result<void, std::string> {
        // A popup's size is its window's, so a rectangle is ignored and reported as success.
        if (page.popup_window)
            return {};
        return m_layer.set_bounds(page.label, { rect.x, rect.y, rect.width, rect.height });
    });
}

Result<void, std::string> GtkBrowserPane::set_page_zoom(std::string const& label, double zoom)
{
    return on_page(label, [zoom](GtkPanePage& page) -> Result<void, std::string> {
        webkit_web_view_set_zoom_level(page.view, zoom);
        return {};
    });
}

Result<void, std::string> GtkBrowserPane::navigate_page(std::string const& label, std::string const& uri)
{
    return on_page(label, [uri](GtkPanePage& page) -> Result<void, std::string> {
        webkit_web_view_load_uri(page.view, uri.c_str());
        return {};
    });
}

Result<void, std::string> GtkBrowserPane::focus_page(std::string const& label)
{
    return on_page(label, [](GtkPanePage& page) -> Result<void, std::string> {
        gtk_widget_grab_focus(GTK_WIDGET(page.view));
        return {};
    });
}

Result<void, std::string> GtkBrowserPane::close_page(std::string const& label)
{
    return on_page(label, [this](GtkPanePage& page) -> Result<void, std::string> {
        if (page.popup_window) {
            // Destroying the window takes its view with it.
            gtk_window_destroy(page.popup_window);
            return {};
        }
        // The view's "destroy" erases the record.
        m_layer.remove(page.label);
        return {};
    });
}

Result<void, std::string> GtkBrowserPane::set_window_visible(std::string const& window_label, bool visible)
{
    return on_main([this, window_label, visible]() -> Result<void, std::string> {
        auto* page = find_by_window(window_label);
        if (!page)
            return fail("no window labelled " + window_label);
        if (visible)
            gtk_window_present(page->popup_window);
        else
            gtk_widget_set_visible(GTK_WIDGET(page->popup_window), FALSE);
        return {};
    });
}

Result<void, std::string> GtkBrowserPane::focus_window(std::string const& window_label)
{
    return on_main([this, window_label]() -> Result<void, std::string> {
        auto* page = find_by_window(window_label);
        if (!page)
            return fail("no window labelled " + window_label);
        gtk_window_present(page->popup_window);
        return {};
    });
}

Result<void, std::string> GtkBrowserPane::close_window(std::string const& window_label)
{
    return on_main([this, window_label]() -> Result<void, std::string> {
        auto* page = find_by_window(window_label);
        if (!page)
            return fail("no window labelled " + window_label);
        gtk_window_destroy(page->popup_window);
        return {};
    });
}

void GtkBrowserPane::close_all()
{
    // Labels are copied first because closing a page can erase it from m_pages while the loop
    // would still be walking it.
    std::vector<std::string> labels;
    for (auto const& [label, page] : m_pages)
        labels.push_back(label);
    for (auto const& label : labels)
        (void)close_page(label);
}

Result<void, std::string> GtkBrowserPane::run_after_page_operations(std::string const& label, std::function<void()> task)
{
    // The task runs only if the page still exists, after operations posted before it; on the main
    // thread it runs at once.
    return on_page(label, [task = std::move(task)](GtkPanePage&) -> Result<void, std::string> {
        task();
        return {};
    });
}

Result<void, std::string> GtkBrowserPane::run_history_action(std::string const& label, PaneHistoryAction action, PaneCallback<void> done)
{
    return on_page(label, [action, done = std::move(done)](GtkPanePage& page) -> Result<void, std::string> {
        if (action == PaneHistoryAction::Back)
            webkit_web_view_go_back(page.view);
        else if (action == PaneHistoryAction::Forward)
            webkit_web_view_go_forward(page.view);
        else
            webkit_web_view_reload(page.view);
        // Called as soon as the navigation is started, not when it finishes.
        done({});
        return {};
    });
}

Result<void, std::string> GtkBrowserPane::read_page_zoom(std::string const& label, std::function<void(std::optional<double>)> done)
{
    // Reports the zoom level; for a missing page done is never called.
    return on_page(label, [done = std::move(done)](GtkPanePage& page) -> Result<void, std::string> {
        done(webkit_web_view_get_zoom_level(page.view));
        return {};
    });
}

}

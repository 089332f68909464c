/*
 * Creates WebKit web views as child views of existing windows and drives them from any thread.
 * Each public operation runs its work on the main thread through call_on_main, bounded by
 * WINDOW_REQUEST_DEADLINE, and hands placement, visibility and removal to the shared
 * ChildViewLayer; this class keeps only each view's callbacks and signal connections. A view's
 * record is dropped when the layer reports its widget gone, and a lock-guarded label set mirrors
 * the records so exists can answer without a trip to the main thread.
 */
#include <zerva/window/gtk/gtk_child_views.hpp>

#include <zerva/window/main_call.hpp>

namespace zerva::window {

// The address of callbacks is handed to the signal handlers as their data, so a View must not
// move; it lives behind a unique pointer with its connections beside it.
struct GtkChildViews::View {
    std::string label;
    WebKitWebView* view { nullptr };
    ChildViewCallbacks callbacks;
    std::vector<SignalConnection> signals;
};

namespace {

std::string uri_of(WebKitURIRequest* request)
{
    // A missing request or URI reads as an empty string.
    auto const* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto const& callbacks = *static_cast<ChildViewCallbacks const*>(data);
    // Response decisions keep WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    // Both remaining kinds carry a navigation action, so its request URI is read before branching.
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto url = uri_of(webkit_navigation_action_get_request(action));
    // New-window requests are reported and always refused, so no second view opens.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        if (callbacks.on_new_window)
            callbacks.on_new_window(url);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Without a navigation callback every navigation is allowed; only an explicit Deny refuses it.
    if (callbacks.on_navigation && callbacks.on_navigation(url) == NavigationDecision::Deny)
        webkit_policy_decision_ignore(decision);
    else
        webkit_policy_decision_use(decision);
    return TRUE;
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto const& callbacks = *static_cast<ChildViewCallbacks const*>(data);
    if (!callbacks.on_load)
        return;
    auto const* uri = webkit_web_view_get_uri(view);
    // The view's current URI is reported, or an empty string when it has none.
    std::string url = uri ? uri : "";
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        return callbacks.on_load(ChildLoadStage::Started, url);
    case WEBKIT_LOAD_COMMITTED:
        return callbacks.on_load(ChildLoadStage::Committed, url);
    case WEBKIT_LOAD_FINISHED:
        return callbacks.on_load(ChildLoadStage::Finished, url);
    case WEBKIT_LOAD_REDIRECTED:
        // Redirects are not reported.
        return;
    }
}

}

GtkChildViews::GtkChildViews(Backend& backend, ChildViewLayer& layer, PreviewWebContext& context)
    : m_backend(backend)
    , m_layer(layer)
    , m_context(context)
{
}

GtkChildViews::~GtkChildViews()
{
    // The views stay with their windows; their signals stop reaching here.
    m_views.clear();
}

bool GtkChildViews::window_exists(std::string const& window_label)
{
    auto exists = call_on_main<bool>(m_backend, [this, window_label]() -> Result<bool, std::string> { return m_layer.has_window(window_label); }, WINDOW_REQUEST_DEADLINE);
    // A failed or timed-out main-thread call counts as no window.
    return exists && *exists;
}

Result<void, std::string> GtkChildViews::create(ChildViewOptions options)
{
    // The options are moved into shared storage so the main-thread closure can capture them by
    // pointer and move them out once it runs.
    auto shared = std::make_shared<ChildViewOptions>(std::move(options));
    return call_on_main<void>(m_backend, [this, shared] { return create_on_main(std::move(*shared)); }, WINDOW_REQUEST_DEADLINE);
}

Result<void, std::string> GtkChildViews::create_on_main(ChildViewOptions options)
{
    // A label is refused if either this class or the layer already holds it.
    if (find(options.label) || m_layer.contains(options.label))
        return fail("a child view labelled " + options.label + " already exists");
    if (!m_layer.has_window(options.window_label))
        return fail("no window " + options.window_label);
    auto* view = m_context.create_view();
    auto record = std::make_unique<View>(View { .label = options.label, .view = view, .callbacks = std::move(options.callbacks), .signals = {} });
    gpointer callbacks = &record->callbacks;
    record->signals.emplace_back(view, g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), callbacks));
    record->signals.emplace_back(view, g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), callbacks));
    // A refused new window: no view is ever handed back.
    record->signals.emplace_back(view, g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
        return nullptr; }), nullptr));
    // The layer owns placement; its on_gone calls forget, so the record here is dropped whenever
    // the widget is destroyed.
    auto added = m_layer.add({ .label = options.label, .window_label = options.window_label, .widget = GTK_WIDGET(view), .bounds = options.bounds,
        .on_gone = [this](std::string const& label) { forget(label); } });
    if (!added) {
        // The view was never given a parent, so sinking and dropping its reference destroys it;
        // the record then goes out of scope with its connections.
        g_object_ref_sink(view);
        g_object_unref(view);
        return added;
    }
    m_views.push_back(std::move(record));
    {
        std::lock_guard guard(m_labels_lock);
        // The label set is filled only after the layer has accepted the view.
        m_labels.insert(options.label);
    }
    if (options.focus == InitialFocus::Take)
        gtk_widget_grab_focus(GTK_WIDGET(view));
    return {};
}

bool GtkChildViews::exists(std::string const& label)
{
    std::lock_guard guard(m_labels_lock);
    // Reads only the label set under its lock, without a trip to the main thread.
    return m_labels.contains(label);
}

Result<void, std::string> GtkChildViews::set_bounds(std::string const& label, ChildBounds bounds)
{
    return call_on_main<void>(m_backend, [this, label, bounds] { return m_layer.set_bounds(label, bounds); }, WINDOW_REQUEST_DEADLINE);
}

Result<void, std::string> GtkChildViews::set_visibility(std::string const& label, Visibility visibility)
{
    return call_on_main<void>(m_backend, [this, label, visibility] { return m_layer.set_visible(label, visibility); }, WINDOW_REQUEST_DEADLINE);
}

Result<void, std::string> GtkChildViews::load_url(std::string const& label, std::string const& url)
{
    return call_on_main<void>(m_backend, [this, label, url]() -> Result<void, std::string> {
        auto* record = find(label);
        if (!record)
            return fail("no child view " + label);
        webkit_web_view_load_uri(record->view, url.c_str());
        return {};
    }, WINDOW_REQUEST_DEADLINE);
}

Result<void, std::string> GtkChildViews::close(std::string const& label)
{
    return call_on_main<void>(m_backend, [this, label]() -> Result<void, std::string> {
        // Succeeds for unknown labels too; for a known one the layer destroys the widget and its
        // on_gone reaches forget.
        m_layer.remove(label);
        return {};
    }, WINDOW_REQUEST_DEADLINE);
}

WebKitWebView* GtkChildViews::web_view(std::string const& label) const
{
    auto* record = find(label);
    return record ? record->view : nullptr;
}

std::string GtkChildViews::label_of(WebKitWebView* view) const
{
    for (auto const& record : m_views) {
        if (record->view == view)
            return record->label;
    }
    // An unknown view gives an empty label.
    return {};
}

GtkChildViews::View* GtkChildViews::find(std::string const& label) const
{
    for (auto const& record : m_views) {
        if (record->label == label)
            return record.get();
    }
    return nullptr;
}

void GtkChildViews::forget(std::string const& label)
{
    for (auto it = m_views.begin(); it != m_views.end(); ++it) {
        if ((*it)->label == label) {
            m_views.erase(it);
            break;
        }
    }
    // The label is erased even when no record matched.
    std::lock_guard guard(m_labels_lock);
    m_labels.erase(label);
}

}

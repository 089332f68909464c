/*
 * Places child widgets over a window's main content by adding them as overlay children of that
 * window's GtkOverlay and answering the overlay's placement requests from each child's stored
 * logical bounds. A window must be registered with add_window before any child can be added to it;
 * windows are kept by label, children by label and by widget. Each child's destroy signal removes
 * its record and reports the label through its on_gone callback, so explicit removal and
 * destruction by the toolkit reach the owner the same way.
 */
#include <zerva/window/gtk/gtk_child_view_layer.hpp>

#include <cmath>

namespace zerva::window {

namespace {

Result<void, std::string> no_such_child(std::string const& label)
{
    return fail("no child view " + label);
}

// Rounds half away from zero, so 10.5 becomes 11 and -0.5 becomes -1.
int pixels(double logical)
{
    return static_cast<int>(std::lround(logical));
}

}

ChildViewLayer::~ChildViewLayer()
{
    // The widgets stay with their windows; only the handlers that point
    // here go.
    m_children.clear();
    m_windows.clear();
}

void ChildViewLayer::add_window(std::string const& window_label, GtkOverlay* overlay)
{
    Window window { .overlay = overlay, .positions = {}, .destroyed = {} };
    // Every overlay child, including ones this layer did not add, is offered to place first.
    auto positions = g_signal_connect(overlay, "get-child-position",
        G_CALLBACK(+[](GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer self) -> gboolean {
            return static_cast<ChildViewLayer*>(self)->place(widget, allocation); }),
        this);
    window.positions = SignalConnection(overlay, positions);
    // Its child views were destroyed (and forgotten) before it.
    struct Forget {
        ChildViewLayer* layer;
        std::string label;
    };
    // The label is copied into heap data owned by the connection; the destroy notify frees it when
    // the handler is disconnected or the overlay finalized, and the handler drops this window's
    // entry.
    auto destroyed = g_signal_connect_data(overlay, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* forget = static_cast<Forget*>(data);
        forget->layer->m_windows.erase(forget->label); }),
        new Forget { this, window_label }, [](gpointer data, GClosure*) { delete static_cast<Forget*>(data); }, G_CONNECT_DEFAULT);
    window.destroyed = SignalConnection(overlay, destroyed);
    // Registering the same label again replaces its earlier entry.
    m_windows.insert_or_assign(window_label, std::move(window));
}

Result<void, std::string> ChildViewLayer::add(Child child)
{
    auto window = m_windows.find(child.window_label);
    if (window == m_windows.end())
        return fail("no window " + child.window_label);
    // Labels are unique across all windows, not per window.
    if (contains(child.label))
        return fail("a child view labelled " + child.label + " already exists");
    // The record sits behind a unique pointer so its address stays fixed while the vector grows.
    auto record = std::make_unique<Record>(Record { .child = std::move(child), .destroyed = {} });
    auto* widget = record->child.widget;
    auto destroyed = g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer self) {
        static_cast<ChildViewLayer*>(self)->child_destroyed(gone); }),
        this);
    record->destroyed = SignalConnection(widget, destroyed);
    m_children.push_back(std::move(record));
    // Appended last, so the new child starts above earlier overlays.
    gtk_overlay_add_overlay(window->second.overlay, widget);
    return {};
}

GtkWidget* ChildViewLayer::widget(std::string const& label) const
{
    auto* record = find(label);
    return record ? record->child.widget : nullptr;
}

Result<void, std::string> ChildViewLayer::set_bounds(std::string const& label, ChildBounds bounds)
{
    auto* record = find(label);
    if (!record)
        return no_such_child(label);
    record->child.bounds = bounds;
    // Only stores the bounds and asks the overlay to re-allocate; place reads them when that
    // happens.
    gtk_widget_queue_allocate(gtk_widget_get_parent(record->child.widget));
    return {};
}

Result<void, std::string> ChildViewLayer::set_visible(std::string const& label, Visibility visibility)
{
    auto* record = find(label);
    if (!record)
        return no_such_child(label);
    gtk_widget_set_visible(record->child.widget, visibility == Visibility::Shown);
    return {};
}

Result<void, std::string> ChildViewLayer::raise(std::string const& label)
{
    auto* record = find(label);
    if (!record)
        return no_such_child(label);
    // The overlay draws and picks its children in sibling order.
    gtk_widget_insert_before(record->child.widget, gtk_widget_get_parent(record->child.widget), nullptr);
    return {};
}

Result<void, std::string> ChildViewLayer::lower(std::string const& label)
{
    auto* record = find(label);
    if (!record)
        return no_such_child(label);
    auto* overlay = gtk_widget_get_parent(record->child.widget);
    // Moves the child to just after the overlay's main child, the lowest overlay position, so
    // every other child view is drawn above it.
    gtk_widget_insert_after(record->child.widget, overlay, gtk_overlay_get_child(GTK_OVERLAY(overlay)));
    return {};
}

void ChildViewLayer::remove(std::string const& label)
{
    auto* record = find(label);
    // An unknown label is ignored, so removing the same label twice does nothing the second time.
    if (!record)
        return;
    auto* widget = record->child.widget;
    if (auto* overlay = gtk_widget_get_parent(widget)) {
        // The overlay held the only reference: the widget is destroyed here
        // and `child_destroyed` forgets it.
        g_object_ref(widget);
        gtk_overlay_remove_overlay(GTK_OVERLAY(overlay), widget);
        g_object_run_dispose(G_OBJECT(widget));
        g_object_unref(widget);
    }
}

ChildViewLayer::Record* ChildViewLayer::find(std::string const& label) const
{
    for (auto const& record : m_children) {
        if (record->child.label == label)
            return record.get();
    }
    return nullptr;
}

ChildViewLayer::Record* ChildViewLayer::find(GtkWidget* widget) const
{
    for (auto const& record : m_children) {
        if (record->child.widget == widget)
            return record.get();
    }
    return nullptr;
}

void ChildViewLayer::child_destroyed(GtkWidget* widget)
{
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if ((*it)->child.widget != widget)
            continue;
        // The record is taken out before on_gone runs, so lookups made from the callback no longer
        // find the label, while the record itself lives until this returns.
        auto gone = std::move(*it);
        m_children.erase(it);
        if (gone->child.on_gone)
            gone->child.on_gone(gone->child.label);
        return;
    }
}

bool ChildViewLayer::place(GtkWidget* widget, GdkRectangle* allocation) const
{
    auto* record = find(widget);
    // Returning false leaves widgets this layer does not track to the overlay's own placement.
    if (!record)
        return false;
    // GTK wants every allocated widget measured first.
    GtkRequisition minimum {};
    gtk_widget_get_preferred_size(widget, &minimum, nullptr);
    auto const& bounds = record->child.bounds;
    allocation->x = pixels(bounds.x);
    allocation->y = pixels(bounds.y);
    // The size never drops below the measured minimum: bounds 0.4 wide round to 0, and a minimum
    // width of 50 gives 50.
    allocation->width = std::max(pixels(bounds.width), minimum.width);
    allocation->height = std::max(pixels(bounds.height), minimum.height);
    return true;
}

}

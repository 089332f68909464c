#include <zerva/window/gtk/gtk_file_drops.hpp>

#include <string>
#include <vector>
#include <zerva/base/utf8.hpp>

#include <zerva/window/file_drop_events.hpp>
#include <zerva/window/glib_handles.hpp>

namespace zerva::window {

namespace {

struct DropState {
    FileDropEmitter emit;
    // Between an accepted enter and its drop or leave.
    bool dragging { false };
};

// Local paths only: a file without one (a remote location) is not a path
// the page could use.
std::vector<std::string> local_paths(GdkFileList* files)
{
    std::vector<std::string> paths;
    GSList* list = gdk_file_list_get_files(files);
    for (GSList* item = list; item; item = item->next) {
        GCharPtr path(g_file_get_path(G_FILE(item->data)));
        if (path && path.get()[0] == '/')
            paths.push_back(lossy_utf8(path.get()));
    }
    g_slist_free(list);
    return paths;
}

// Files from another program only: a drag that started in this one (a link
// or an image of the page) stays the page's own.
gboolean on_accept(GtkDropTarget*, GdkDrop* drop, gpointer)
{
    if (gdk_drop_get_drag(drop) || !(gdk_drop_get_actions(drop) & GDK_ACTION_COPY))
        return FALSE;
    auto* formats = gdk_content_formats_union_deserialize_gtypes(gdk_content_formats_ref(gdk_drop_get_formats(drop)));
    bool files = gdk_content_formats_contain_gtype(formats, GDK_TYPE_FILE_LIST);
    gdk_content_formats_unref(formats);
    return files;
}

GdkDragAction on_enter(GtkDropTarget*, double x, double y, gpointer data)
{
    auto* state = static_cast<DropState*>(data);
    state->dragging = true;
    state->emit(DRAG_ENTER_EVENT, drag_position_payload(x, y));
    return GDK_ACTION_COPY;
}

GdkDragAction on_motion(GtkDropTarget*, double x, double y, gpointer data)
{
    static_cast<DropState*>(data)->emit(DRAG_OVER_EVENT, drag_position_payload(x, y));
    return GDK_ACTION_COPY;
}

void on_leave(GtkDropTarget*, gpointer data)
{
    auto* state = static_cast<DropState*>(data);
    if (!state->dragging)
        return;
    state->dragging = false;
    state->emit(DRAG_LEAVE_EVENT, OrderedJson());
}

gboolean on_drop(GtkDropTarget*, GValue const* value, double x, double y, gpointer data)
{
    auto* state = static_cast<DropState*>(data);
    auto* files = G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST) ? static_cast<GdkFileList*>(g_value_get_boxed(value)) : nullptr;
    auto paths = files ? local_paths(files) : std::vector<std::string>();
    state->dragging = false;
    if (paths.empty()) {
        // Nothing the page could open: refused, and for the page the drag
        // just left.
        state->emit(DRAG_LEAVE_EVENT, OrderedJson());
        return FALSE;
    }
    state->emit(DRAG_DROP_EVENT, drag_drop_payload(paths, x, y));
    return TRUE;
}

// Stops the motion of a drag the drop target took before it reaches the
// view's later controllers (WebKit's drop target among them).
gboolean hold_back_taken_drag(GtkEventControllerLegacy*, GdkEvent* event, gpointer target)
{
    auto type = gdk_event_get_event_type(event);
    if (type != GDK_DRAG_MOTION && type != GDK_DROP_START)
        return FALSE;
    return gtk_drop_target_get_current_drop(GTK_DROP_TARGET(target)) == gdk_dnd_event_get_drop(event);
}

}

void take_file_drops(GtkWidget* view, FileDropEmitter emit)
{
    auto* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    auto* controller = GTK_EVENT_CONTROLLER(target);
    gtk_event_controller_set_name(controller, FILE_DROP_CONTROLLER);
    // Capture phase: ahead of WebKit's target, which sits in the bubble
    // phase of the same view.
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    auto* state = new DropState { std::move(emit) };
    g_object_set_data_full(G_OBJECT(target), "zerva-drop-state", state, [](gpointer data) { delete static_cast<DropState*>(data); });
    g_signal_connect(target, "accept", G_CALLBACK(on_accept), nullptr);
    g_signal_connect(target, "enter", G_CALLBACK(on_enter), state);
    g_signal_connect(target, "motion", G_CALLBACK(on_motion), state);
    g_signal_connect(target, "leave", G_CALLBACK(on_leave), state);
    g_signal_connect(target, "drop", G_CALLBACK(on_drop), state);
    gtk_widget_add_controller(view, controller);

    // Added after the drop target, so it has seen each event first.
    auto* hold_back = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(hold_back, GTK_PHASE_CAPTURE);
    g_signal_connect(hold_back, "event", G_CALLBACK(hold_back_taken_drag), target);
    gtk_widget_add_controller(view, hold_back);
}

}

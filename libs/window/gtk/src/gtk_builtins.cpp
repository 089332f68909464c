// The built-in commands that need the toolkit: the window queries and
// internal_toggle_maximize, and the dialog plugin's message, open and save.
// They run on the main thread, for the caller's own window.
#include <zerva/window/argument_reader.hpp>
#include <zerva/window/gtk/gtk_shell.hpp>

namespace zerva::window {

namespace {

using WindowQuery = OrderedJson (*)(GtkWindow* window);

// Converts a logical size to device pixels by multiplying by the scale and truncating toward zero;
// for example 800 by 600 at scale 2 gives width 1600 and height 1200, and a width of 801 at scale
// 1.5 gives 1201.
OrderedJson size_record(int width, int height, double scale)
{
    OrderedJson size;
    size["width"] = static_cast<int64_t>(width * scale);
    size["height"] = static_cast<int64_t>(height * scale);
    return size;
}

// Falls back to 1.0 while the window has no surface, so a window that was never realized reports
// unscaled sizes.
double scale_of(GtkWindow* window)
{
    auto* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return surface ? gdk_surface_get_scale_factor(surface) : 1.0;
}

// A zero state, with no flag set, stands for a window without a surface or whose surface is not a
// toplevel, so is_minimized then reads false.
GdkToplevelState state_of(GtkWindow* window)
{
    auto* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return surface && GDK_IS_TOPLEVEL(surface) ? gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) : GdkToplevelState(0);
}

// Measures the window's content child, or the window itself when it has none, so the result leaves
// out whatever the window draws around its child.
OrderedJson inner_size(GtkWindow* window)
{
    auto* child = gtk_window_get_child(window);
    auto* widget = child ? child : GTK_WIDGET(window);
    return size_record(gtk_widget_get_width(widget), gtk_widget_get_height(widget), scale_of(window));
}

OrderedJson outer_size(GtkWindow* window)
{
    return size_record(gtk_widget_get_width(GTK_WIDGET(window)), gtk_widget_get_height(GTK_WIDGET(window)), scale_of(window));
}

// One command: its name after the "plugin:window|" prefix and the function that answers it from
// the caller's window.
struct QueryRow {
    char const* name;
    WindowQuery query;
};

// Each row becomes its own command in add_window_builtins; a query receives only the window, reads
// toolkit state and returns the JSON value that the caller's call resolves with.
QueryRow const WINDOW_QUERIES[] = {
    { "inner_size", inner_size },
    { "outer_size", outer_size },
    { "scale_factor", [](GtkWindow* w) { return OrderedJson(scale_of(w)); } },
    { "is_maximized", [](GtkWindow* w) { return OrderedJson(static_cast<bool>(gtk_window_is_maximized(w))); } },
    { "is_fullscreen", [](GtkWindow* w) { return OrderedJson(static_cast<bool>(gtk_window_is_fullscreen(w))); } },
    { "is_minimized", [](GtkWindow* w) { return OrderedJson((state_of(w) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0); } },
    { "is_focused", [](GtkWindow* w) { return OrderedJson(static_cast<bool>(gtk_window_is_active(w))); } },
    { "is_visible", [](GtkWindow* w) { return OrderedJson(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w)))); } },
    { "is_decorated", [](GtkWindow* w) { return OrderedJson(static_cast<bool>(gtk_window_get_decorated(w))); } },
    { "is_resizable", [](GtkWindow* w) { return OrderedJson(static_cast<bool>(gtk_window_get_resizable(w))); } },
    { "is_closable", [](GtkWindow* w) { return OrderedJson(static_cast<bool>(gtk_window_get_deletable(w))); } },
    { "is_maximizable", [](GtkWindow* w) { return OrderedJson(static_cast<bool>(gtk_window_get_resizable(w))); } },
    { "is_minimizable", [](GtkWindow*) { return OrderedJson(true); } },
    { "is_enabled", [](GtkWindow* w) { return OrderedJson(static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(w)))); } },
    { "is_always_on_top", [](GtkWindow*) { return OrderedJson(false); } },
    { "title", [](GtkWindow* w) {
         // A window without a title answers with an empty string rather than null.
         auto const* title = gtk_window_get_title(w);
         return OrderedJson(std::string(title ? title : "")); } },
    { "theme", [](GtkWindow*) {
         gboolean dark = FALSE;
         // Reads the application-wide dark preference from the default settings rather than
         // anything of this window, so every window gives the same answer.
         g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
         return OrderedJson(dark ? "dark" : "light"); } },
    { "internal_toggle_maximize", [](GtkWindow* w) {
         // Acts instead of querying: it flips the maximized state and resolves with null.
         if (gtk_window_is_maximized(w))
             gtk_window_unmaximize(w);
         else
             gtk_window_maximize(w);
         return OrderedJson(nullptr); } },
};

}

void GtkShell::add_window_builtins()
{
    for (auto const& row : WINDOW_QUERIES) {
        // Each handler keeps its own copy of the query pointer, and looks up the target window by
        // the caller's label on every call rather than at registration.
        m_road.builtins().add(std::string("plugin:window|") + row.name, [this, query = row.query](InvokeCall& call, CallerIdentity const& caller) {
            auto* target = window(caller.window_label);
            // A caller whose window is gone is rejected rather than answered with defaults.
            if (!target) {
                call.resolver.reject("window not found");
                return;
            }
            call.resolver.resolve(query(target));
        });
    }
    // Sizes the caller's web view widget but takes the scale from its window's surface, so both
    // the view and the window must still exist.
    m_road.builtins().add("plugin:webview|webview_size", [this](InvokeCall& call, CallerIdentity const& caller) {
        auto* view = web_view(caller.webview_label);
        auto* target = window(caller.window_label);
        if (!view || !target) {
            call.resolver.reject("webview not found");
            return;
        }
        call.resolver.resolve(size_record(gtk_widget_get_width(GTK_WIDGET(view)), gtk_widget_get_height(GTK_WIDGET(view)), scale_of(target)));
    });
}

namespace {

// Holds the invocation moved out of the handler so it can be resolved from the dialog's response
// signal after the handler has returned; multiple decides whether the answer is a list of paths.
struct PendingDialog {
    InvokeCall call;
    bool multiple { false };
};

// A missing key and a value of any other JSON type both read as absent, so a numeric title falls
// back to the default.
std::optional<std::string> text_option(Json const& options, char const* key)
{
    auto it = options.find(key);
    if (it == options.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// Only a JSON true counts: a missing key, false, or the string "true" all give false.
bool bool_option(Json const& options, char const* key)
{
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

// The filters of the page: [{ "name": "Images", "extensions": ["png"] }].
void add_filters(GtkFileChooser* chooser, Json const& options)
{
    auto it = options.find("filters");
    if (it == options.end() || !it->is_array())
        return;
    // Entries that are not objects are skipped; a filter whose extensions are missing or not
    // strings is still added, with only its name.
    for (auto const& entry : *it) {
        if (!entry.is_object())
            continue;
        auto* filter = gtk_file_filter_new();
        if (auto name = text_option(entry, "name"))
            gtk_file_filter_set_name(filter, name->c_str());
        if (auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array()) {
            for (auto const& extension : *extensions) {
                if (extension.is_string())
                    gtk_file_filter_add_suffix(filter, extension.get<std::string>().c_str());
            }
        }
        // The reference from gtk_file_filter_new is released right after the chooser has been
        // given the filter.
        gtk_file_chooser_add_filter(chooser, filter);
        g_object_unref(filter);
    }
}

OrderedJson chosen_files(GtkFileChooser* chooser, bool multiple)
{
    // In single mode the answer is one path, or null when nothing was chosen or the file has no
    // local path.
    if (!multiple) {
        auto* file = gtk_file_chooser_get_file(chooser);
        if (!file)
            return nullptr;
        char* path = g_file_get_path(file);
        OrderedJson chosen = path ? OrderedJson(std::string(path)) : OrderedJson(nullptr);
        g_free(path);
        g_object_unref(file);
        return chosen;
    }
    // In multiple mode the answer is always an array; files without a local path are left out, so
    // accepting only such files gives an empty array.
    OrderedJson paths = OrderedJson::array();
    auto* files = gtk_file_chooser_get_files(chooser);
    for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
        // g_list_model_get_item returns a new reference, dropped once the path is read.
        auto* file = G_FILE(g_list_model_get_item(files, i));
        if (char* path = g_file_get_path(file)) {
            paths.push_back(std::string(path));
            g_free(path);
        }
        g_object_unref(file);
    }
    g_object_unref(files);
    return paths;
}

}

void GtkShell::add_dialog_builtins()
{
    m_road.builtins().add("plugin:dialog|message", [this](InvokeCall& call, CallerIdentity const& caller) {
        ArgReader args(call);
        // The message is mandatory; a missing or mistyped value rejects the call with the reader's
        // error.
        auto message = args.required<std::string>("message");
        if (!message) {
            call.resolver.reject(std::move(message).error());
            return;
        }
        auto title = args.optional<std::string>("title");
        // With a non-empty title the title is the primary text and the message the secondary text;
        // otherwise the message alone is primary. The "%s" format keeps percent signs in the text
        // from being read as format directives.
        auto* dialog = gtk_message_dialog_new(window(caller.window_label), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
            title && *title ? (*title)->c_str() : message->c_str());
        if (title && *title)
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message->c_str());
        // The call leaves this handler here; from now on only the response handler resolves it.
        gpointer pending = callback_data(PendingDialog { std::move(call) });
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
            auto owned = take_callback_data<PendingDialog>(data);
            // Only the OK button resolves with true; closing the dialog any other way emits a
            // different response code and resolves with false.
            owned->call.resolver.resolve(response == GTK_RESPONSE_OK);
            gtk_window_destroy(GTK_WINDOW(d)); }), pending);
        gtk_window_present(GTK_WINDOW(dialog));
    });

    // Builds one handler per chooser action, so open and save share the option parsing and differ
    // only in the action captured here.
    auto file_dialog = [this](GtkFileChooserAction action) {
        return [this, action](InvokeCall& call, CallerIdentity const& caller) {
            ArgReader args(call);
            auto options = args.optional<Json>("options");
            if (!options) {
                call.resolver.reject(std::move(options).error());
                return;
            }
            // Absent options and options that are not an object both act as an empty object.
            Json opts = options->value_or(Json::object());
            if (!opts.is_object())
                opts = Json::object();
            auto effective = action;
            // The directory flag only turns an open dialog into a folder picker; a save dialog
            // ignores it.
            if (action == GTK_FILE_CHOOSER_ACTION_OPEN && bool_option(opts, "directory"))
                effective = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
            // The default title follows the requested action, so a folder picker reached through
            // the open command is still titled "Open".
            auto title = text_option(opts, "title").value_or(action == GTK_FILE_CHOOSER_ACTION_SAVE ? "Save" : "Open");
            auto* chooser = gtk_file_chooser_native_new(title.c_str(), window(caller.window_label), effective, nullptr, nullptr);
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
            // Multiple selection is honoured only for open, folder selection included.
            bool multiple = action == GTK_FILE_CHOOSER_ACTION_OPEN && bool_option(opts, "multiple");
            gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
            add_filters(GTK_FILE_CHOOSER(chooser), opts);
            if (auto path = text_option(opts, "defaultPath")) {
                auto* file = g_file_new_for_path(path->c_str());
                // For save, a default path that is not an existing directory supplies only its
                // last component as the proposed name, so "/tmp/notes/report.txt" proposes
                // "report.txt" without setting a folder; every other case uses the whole path as
                // the starting folder.
                if (action == GTK_FILE_CHOOSER_ACTION_SAVE && !g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
                    char* base = g_path_get_basename(path->c_str());
                    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), base);
                    g_free(base);
                } else {
                    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), file, nullptr);
                }
                g_object_unref(file);
            }
            gpointer pending = callback_data(PendingDialog { std::move(call), multiple });
            // Cancelling or closing resolves with null rather than rejecting.
            g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                auto owned = take_callback_data<PendingDialog>(data);
                if (response == GTK_RESPONSE_ACCEPT)
                    owned->call.resolver.resolve(chosen_files(GTK_FILE_CHOOSER(d), owned->multiple));
                else
                    owned->call.resolver.resolve(nullptr);
                // Drops the reference from gtk_file_chooser_native_new, ending the chooser once
                // its answer is delivered.
                g_object_unref(d); }), pending);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
        };
    };
    m_road.builtins().add("plugin:dialog|open", file_dialog(GTK_FILE_CHOOSER_ACTION_OPEN));
    m_road.builtins().add("plugin:dialog|save", file_dialog(GTK_FILE_CHOOSER_ACTION_SAVE));
}

}

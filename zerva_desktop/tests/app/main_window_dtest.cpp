/*
 * Display tests of the main window on a real GTK shell. The first test drives host file drops
 * through the web view's named drop controller and checks the drag events the page receives. The
 * second checks that the window's icon resolves to the file in the resource folder. GTK calls run
 * on the main thread through on_main, and page state is read with js.
 */
#include <fstream>

#include "support/display_shell.hpp"
#include <zerva/window/gtk/gtk_file_drops.hpp>

namespace zerva::test {
namespace {

// Walks the view's controllers looking for the one named FILE_DROP_CONTROLLER. Each item from
// g_list_model_get_item is a new reference and is released on every turn, so the returned pointer
// is borrowed from the widget. The `!found` condition stops the walk at the first match.
GtkEventController* file_drop_target(GtkWidget* view)
{
    GListModel* controllers = gtk_widget_observe_controllers(view);
    GtkEventController* found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !found; ++i) {
        auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (g_strcmp0(gtk_event_controller_get_name(controller), window::FILE_DROP_CONTROLLER) == 0)
            found = controller;
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return found;
}

// Drops the files at (x, y) through the drop target's own handler, as GTK
// does once the drag's data arrived; what the handler answered.
bool drop_files(GtkEventController* target, std::vector<GFile*> files, double x, double y)
{
    GSList* list = nullptr;
    for (auto* file : files)
        list = g_slist_append(list, file);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GDK_TYPE_FILE_LIST);
    g_value_take_boxed(&value, gdk_file_list_new_from_list(list));
    // This releases the GFile references passed in, so a caller hands them over and must not unref
    // them.
    g_slist_free_full(list, g_object_unref);
    gboolean accepted = FALSE;
    // The emission fills accepted with the handler's return, as when GTK delivers a finished drag.
    g_signal_emit_by_name(target, "drop", &value, x, y, &accepted);
    g_value_unset(&value);
    return accepted;
}

TEST(MainWindow, HostFileDropsReachThePageAsEvents)
{
    TempDir files;
    auto first = files.file("notes.txt");
    auto second = files.file("with space é.md");
    std::ofstream(first) << "a";
    std::ofstream(second) << "b";
    DisplayShell display;
    display.run([&](DisplayShell& d) {
        ASSERT_TRUE(d.wait_for("main", "window.zerva"));
        EXPECT_EQ(d.js("main", R"(
            window.__drags = [];
            for (const name of ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave'])
                await zerva.event.listen('zerva://' + name, (e) => window.__drags.push([e.event, e.payload && e.payload.position && [e.payload.position.x, e.payload.position.y], e.payload && e.payload.paths]));
            return 'listening';)"),
            "\"listening\"");
        auto answers = d.on_main([&] {
            auto* target = file_drop_target(GTK_WIDGET(d.shell().web_view("main")));
            EXPECT_NE(target, nullptr);
            if (!target)
                return std::vector<int> {};
            // The capture phase lets the controller take the drop before the web view's own
            // handlers run. The last check, that the origin is unchanged, depends on this.
            EXPECT_EQ(gtk_event_controller_get_propagation_phase(target), GTK_PHASE_CAPTURE);
            GdkDragAction action {};
            // Each emission overwrites action, so the value returned is the one from the last
            // enter, at (6, 6).
            g_signal_emit_by_name(target, "enter", 10.0, 20.0, &action);
            g_signal_emit_by_name(target, "motion", 30.0, 40.0, &action);
            bool dropped = drop_files(target, { g_file_new_for_path(first.c_str()), g_file_new_for_path(second.c_str()) }, 30, 40);
            // A drag that leaves, then one of nothing but a remote file.
            g_signal_emit_by_name(target, "enter", 5.0, 5.0, &action);
            g_signal_emit_by_name(target, "leave");
            g_signal_emit_by_name(target, "enter", 6.0, 6.0, &action);
            // A drag holding only a remote file is not accepted. The page then sees drag-leave
            // instead of drag-drop, as the expected list shows.
            bool remote = drop_files(target, { g_file_new_for_uri("https://example.com/a.txt") }, 6, 6);
            return std::vector<int> { static_cast<int>(action), dropped, remote };
        });
        EXPECT_EQ(answers, (std::vector<int> { GDK_ACTION_COPY, true, false }));
        ASSERT_TRUE(d.wait_for("main", "window.__drags.length >= 7"));
        // Only enter, over and drop carry a position, and only drop carries paths. The paths are
        // given as local paths, including the one with a space and an accented letter.
        auto expected = std::string("[")
            + R"(["zerva://drag-enter",[10,20],null],)"
            + R"(["zerva://drag-over",[30,40],null],)"
            + R"(["zerva://drag-drop",[30,40],[")" + first + R"(",")" + second + R"("]],)"
            + R"(["zerva://drag-enter",[5,5],null],)"
            + R"(["zerva://drag-leave",null,null],)"
            + R"(["zerva://drag-enter",[6,6],null],)"
            + R"(["zerva://drag-leave",null,null]])";
        EXPECT_EQ(d.js("main", "return window.__drags;"), expected);
        // The page was not replaced by a dropped file.
        EXPECT_EQ(d.js("main", "return location.origin;"), "\"zerva://localhost\"");
    });
}

TEST(MainWindow, CarriesTheApplicationIconFromTheResourceFolder)
{
    DisplayShell display;
    display.run([&](DisplayShell& d) {
        ASSERT_TRUE(d.wait_for("main", "window.zerva"));
        // Reads the window's icon name, falling back to the default icon name. It then looks that
        // name up at 256 px and scale 1, and reads the file behind the icon. The file and
        // paintable references are released after use.
        auto icon = d.on_main([&] {
            auto* window = d.shell().window("main");
            char const* name = gtk_window_get_icon_name(window);
            if (!name)
                name = gtk_window_get_default_icon_name();
            std::string found = name ? name : "";
            auto* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(GTK_WIDGET(window)));
            auto* paintable = gtk_icon_theme_lookup_icon(theme, found.c_str(), nullptr, 256, 1, GTK_TEXT_DIR_NONE, GtkIconLookupFlags {});
            GFile* file = gtk_icon_paintable_get_file(paintable);
            window::GCharPtr path(file ? g_file_get_path(file) : nullptr);
            if (file)
                g_object_unref(file);
            g_object_unref(paintable);
            return std::pair { found, std::string(path ? path.get() : "") };
        });
        EXPECT_EQ(icon.first, "app.zerva.desktop");
        auto resources = os::PathServices::system().resource_dir();
        ASSERT_TRUE(resources.has_value());
        // The icon has to come from the resource directory's icons folder as an SVG named after
        // the application id.
        EXPECT_EQ(icon.second, *resources + "/icons/app.zerva.desktop.svg");
    });
}

}
}

/*
 * Sets the default window icon by theme name, first adding the icon folder to the display's search
 * path when both exist. Without a name it does nothing.
 */
#include <zerva/window/gtk/gtk_window_icon.hpp>

#include <gtk/gtk.h>

namespace zerva::window {

void install_window_icon(WindowIcon const& icon)
{
    if (icon.name.empty())
        return;
    auto* display = gdk_display_get_default();
    if (display && !icon.folder.empty())
        gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), icon.folder.c_str());
    gtk_window_set_default_icon_name(icon.name.c_str());
}

}

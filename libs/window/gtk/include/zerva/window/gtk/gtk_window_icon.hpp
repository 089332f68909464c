#pragma once

#include <zerva/window/host_config.hpp>

namespace zerva::window {

// Makes the application's icon the default of its windows: the theme of the
// default display searches the program's own icon folder too, so the icon
// shows without an installed theme copy. Main thread, after GTK started.
void install_window_icon(WindowIcon const& icon);

}

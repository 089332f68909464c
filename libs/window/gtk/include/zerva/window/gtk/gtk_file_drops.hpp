#pragma once

#include <functional>
#include <gtk/gtk.h>
#include <string_view>
#include <zerva/base/json.hpp>

namespace zerva::window {

// The name of the drop target that takes host file drops on a view.
inline constexpr char const* FILE_DROP_CONTROLLER = "zerva-file-drops";

using FileDropEmitter = std::function<void(std::string_view event, OrderedJson payload)>;

// Makes `view` take drags of files from outside: a drop target for file
// lists that runs before WebKit's own and reports enter, over, drop (with
// the absolute paths) and leave through `emit`. WebKit never sees the motion
// or the drop of such a drag, so the page neither loads a dropped file nor
// gets its own drop event for it; drags that carry no files stay WebKit's.
// Main thread.
void take_file_drops(GtkWidget* view, FileDropEmitter emit);

}

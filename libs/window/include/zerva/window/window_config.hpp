#pragma once

#include <string>

namespace zerva::window {

// A window the framework creates. Only settings GTK 4 can express are here;
// placement belongs to the window manager.
struct WindowConfig {
    std::string label;
    std::string page;
    std::string title;
    int width { 800 };
    int height { 600 };
    int min_width { 0 };
    int min_height { 0 };
    bool resizable { true };
    bool decorated { true };
    bool visible { true };
    bool focused { true };
    bool maximized { false };
    bool fullscreen { false };
    // Drags of files from other programs go to the page as framework events
    // instead of to the web view's own drop handling.
    bool file_drops { false };
};

}

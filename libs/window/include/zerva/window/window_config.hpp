#pragma once

#include <optional>
#include <string>

namespace zerva::window {

// A point in logical pixels (physical pixels divided by the scale factor).
struct LogicalPosition {
    double x { 0 };
    double y { 0 };
};

// A window's scale factor and outer frame (decorations included), in
// physical pixels.
struct OuterGeometry {
    double scale_factor { 1 };
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
};

enum class WindowFocus {
    Keep,
    Take,
};

// A window the framework creates. Without a position (or centring) the window
// manager places it.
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
    // Placement happens only where the window system lets applications
    // place windows (X11); `position` wins over `centered`.
    std::optional<LogicalPosition> position;
    bool centered { false };
    bool always_on_top { false };
    bool skip_taskbar { false };
};

}

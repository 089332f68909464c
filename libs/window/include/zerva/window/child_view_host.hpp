#pragma once

#include <functional>
#include <string>
#include <zerva/base/result.hpp>

namespace zerva::window {

// A rectangle in a window's logical (scale-independent) pixels, relative to
// the top-left corner of its client area.
struct ChildBounds {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
};

enum class ChildLoadStage {
    Started,
    Committed,
    Finished,
};

enum class NavigationDecision {
    Allow,
    Deny,
};

enum class Visibility {
    Shown,
    Hidden,
};

enum class InitialFocus {
    Take,
    Leave,
};

// Run on the main thread. Unset handlers allow every navigation and ignore
// loads; a page's request for a new window is always refused (no window
// opens), after `on_new_window` saw it.
struct ChildViewCallbacks {
    std::function<NavigationDecision(std::string const& url)> on_navigation;
    std::function<void(ChildLoadStage stage, std::string const& url)> on_load;
    std::function<void(std::string const& url)> on_new_window;
};

struct ChildViewOptions {
    std::string label;
    // The top-level window the view sits in ("main").
    std::string window_label;
    // The view's profile folder; its session is ephemeral and writes
    // nothing there.
    std::string data_folder;
    ChildBounds bounds;
    InitialFocus focus { InitialFocus::Take };
    ChildViewCallbacks callbacks;
};

// Untrusted child web views (previews) laid over a top-level window's own
// view, each at logical bounds; where no child view is, input reaches the
// window's view. Their pages live in a web context of their own that knows
// only the preview schemes, has no page interface and keeps no data. A child
// view shows about:blank until a URL is loaded, and goes with its window.
//
// Callable from any thread: a call from a worker is run on the main thread
// and awaited; on the main thread it runs in place. Failures are the
// toolkit's or the host's text. Views are named by their label, unique
// among all views of the application.
class ChildViewHost {
public:
    virtual ~ChildViewHost() = default;
    [[nodiscard]] virtual bool window_exists(std::string const& window_label) = 0;
    // Creates the view, shown at its bounds.
    [[nodiscard]] virtual Result<void, std::string> create(ChildViewOptions options) = 0;
    [[nodiscard]] virtual bool exists(std::string const& label) = 0;
    [[nodiscard]] virtual Result<void, std::string> set_bounds(std::string const& label, ChildBounds bounds) = 0;
    [[nodiscard]] virtual Result<void, std::string> set_visibility(std::string const& label, Visibility visibility) = 0;
    [[nodiscard]] virtual Result<void, std::string> load_url(std::string const& label, std::string const& url) = 0;
    // Destroys the view; a view that is already gone is no error.
    [[nodiscard]] virtual Result<void, std::string> close(std::string const& label) = 0;
};

// The host of a backend that has no child views: every call is refused.
[[nodiscard]] ChildViewHost& no_child_views();

}

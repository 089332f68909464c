#pragma once

#include <functional>
#include <string>
#include <zerva/base/json.hpp>
#include <zerva/base/result.hpp>

#include <zerva/window/child_view_host.hpp>
#include <zerva/window/window_config.hpp>

namespace zerva::window {

class DesktopServices;

// What the toolkit-free core needs of a window backend (GTK or headless).
class Backend {
public:
    virtual ~Backend() = default;
    // Runs `task` on the event-loop thread, in posting order.
    virtual void post_to_main(std::function<void()> task) = 0;
    [[nodiscard]] virtual bool on_main_thread() const = 0;
    // Events: to every web view, or to the web views of one window label.
    virtual void emit_all(std::string const& event, OrderedJson payload) = 0;
    virtual void emit_to(std::string const& label, std::string const& event, OrderedJson payload) = 0;
    virtual DesktopServices& desktop() = 0;
    // Asks the event loop to end with `code`. False when it cannot be asked.
    virtual bool request_exit(int code) = 0;
    // Asks the top-level window of that label to close; false when there is
    // none. Callable from any thread.
    virtual bool close_window(std::string const& label) = 0;
    // The child web views laid over top-level windows.
    virtual ChildViewHost& child_views() { return no_child_views(); }
    // Opens a top-level window showing an application page (the observer
    // window). Main thread only. Backends without windows refuse.
    virtual Result<void, std::string> open_window(WindowConfig const& config)
    {
        return fail("no window can be opened here: " + config.label);
    }
};

}

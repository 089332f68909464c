#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <zerva/window/glib_handles.hpp>

namespace zerva::desktop::devtools {

// A thread running a GLib main context of its own, where the DevTools
// endpoints' servers and sockets live. Nothing posted here ever waits for
// the GTK event loop or for a lock held across a wait.
class DevtoolsLoop {
public:
    DevtoolsLoop();
    ~DevtoolsLoop();
    DevtoolsLoop(DevtoolsLoop const&) = delete;
    DevtoolsLoop& operator=(DevtoolsLoop const&) = delete;

    // Ends the loop after the tasks already posted and, called off the loop's
    // thread, waits for it: nothing posted runs after that. Whoever owns what
    // the tasks reach (the pane's records) stops the loop before letting go
    // of it, since a task may hold the last reference to the pane. Once only
    // has effect.
    void stop();
    // Runs `task` on the loop's thread, in posting order.
    void post(std::function<void()> task);
    [[nodiscard]] bool on_loop_thread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    [[nodiscard]] GMainContext* context() const { return m_context.get(); }

private:
    window::GMainContextPtr m_context;
    window::GMainLoopPtr m_loop;
    std::thread m_thread;
    std::once_flag m_stopping;
    bool m_detached { false };
};

}

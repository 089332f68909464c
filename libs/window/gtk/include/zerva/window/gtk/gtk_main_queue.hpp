#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zerva::window {

// Tasks posted from any thread, run on the GTK main thread in posting order.
// Everything posted before one main-loop pass runs in that pass.
class GtkMainQueue {
public:
    // The calling thread is the main thread.
    GtkMainQueue();

    void post(std::function<void()> task);
    [[nodiscard]] bool on_main_thread() const;

private:
    void drain();

    std::thread::id m_main_thread;
    std::mutex m_lock;
    std::deque<std::function<void()>> m_posted;
    bool m_drain_scheduled { false };
};

}

#pragma once

#include <deque>
#include <functional>
#include <glib.h>
#include <mutex>
#include <thread>

namespace zerva::window {

// Tasks posted from any thread, run on the GTK main thread in posting order.
// A post only queues: the tasks run from an idle source of the default main
// context, so never inside their poster and never on the poster's thread,
// and a task posted during a pass runs after every task posted before it.
//
// Once the loop has ended no pass comes again, and the main thread may be
// joining the very workers that wait for an answer: `close` drops what is
// queued (on the main thread) and every later post (by its poster), unrun.
// Destroying a task answers whoever waits on it (a resolver rejects, a main
// call fails), so nobody waits on a loop that is gone.
class GtkMainQueue {
public:
    // The calling thread is the main thread.
    GtkMainQueue();
    ~GtkMainQueue();
    GtkMainQueue(GtkMainQueue const&) = delete;
    GtkMainQueue& operator=(GtkMainQueue const&) = delete;

    void post(std::function<void()> task);
    [[nodiscard]] bool on_main_thread() const;
    // Main thread, after the loop has ended. Idempotent.
    void close();

private:
    void drain();

    std::thread::id m_main_thread;
    std::mutex m_lock;
    std::deque<std::function<void()>> m_posted;
    // The pending drain, attached to the default context; null when none.
    GSource* m_drain { nullptr };
    bool m_closed { false };
};

}

#include <zerva/window/gtk/gtk_main_queue.hpp>

namespace zerva::window {

GtkMainQueue::GtkMainQueue()
    : m_main_thread(std::this_thread::get_id())
{
}

GtkMainQueue::~GtkMainQueue()
{
    close();
}

void GtkMainQueue::post(std::function<void()> task)
{
    std::unique_lock guard(m_lock);
    if (m_closed) {
        guard.unlock();
        // Dropped outside the lock: its destructor may post again.
        task = nullptr;
        return;
    }
    m_posted.push_back(std::move(task));
    if (m_drain)
        return;
    // An idle source rather than g_main_context_invoke: that one runs the
    // task at once in any thread that owns or can take the default context,
    // a worker included while no loop runs.
    m_drain = g_idle_source_new();
    g_source_set_priority(m_drain, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        m_drain,
        [](gpointer self) -> gboolean {
            static_cast<GtkMainQueue*>(self)->drain();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(m_drain, nullptr);
}

void GtkMainQueue::drain()
{
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard guard(m_lock);
        tasks.swap(m_posted);
        // Tasks posted from here on wait for the next source, so they run
        // after these.
        g_source_unref(m_drain);
        m_drain = nullptr;
    }
    for (auto& task : tasks) {
        task();
        task = nullptr;
    }
}

void GtkMainQueue::close()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return;
        m_closed = true;
        dropped.swap(m_posted);
        if (m_drain) {
            // The context outlives this queue (a later loop may run it).
            g_source_destroy(m_drain);
            g_source_unref(m_drain);
            m_drain = nullptr;
        }
    }
    dropped.clear();
}

bool GtkMainQueue::on_main_thread() const
{
    return std::this_thread::get_id() == m_main_thread;
}

}

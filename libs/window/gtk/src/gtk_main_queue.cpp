#include <zerva/window/gtk/gtk_main_queue.hpp>

#include <glib.h>

namespace zerva::window {

GtkMainQueue::GtkMainQueue()
    : m_main_thread(std::this_thread::get_id())
{
}

void GtkMainQueue::post(std::function<void()> task)
{
    bool schedule = false;
    {
        std::lock_guard guard(m_lock);
        m_posted.push_back(std::move(task));
        if (!m_drain_scheduled) {
            m_drain_scheduled = true;
            schedule = true;
        }
    }
    if (schedule) {
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, [](gpointer self) -> gboolean {
            static_cast<GtkMainQueue*>(self)->drain();
            return G_SOURCE_REMOVE; }, this, nullptr);
    }
}

void GtkMainQueue::drain()
{
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard guard(m_lock);
        tasks.swap(m_posted);
        m_drain_scheduled = false;
    }
    for (auto& task : tasks)
        task();
}

bool GtkMainQueue::on_main_thread() const
{
    return std::this_thread::get_id() == m_main_thread;
}

}

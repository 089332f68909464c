#include "commands/browser/devtools/devtools_loop.hpp"

#include <glib.h>
#include <memory>

namespace zerva::desktop::devtools {

DevtoolsLoop::DevtoolsLoop()
    : m_context(g_main_context_new())
    , m_loop(g_main_loop_new(m_context.get(), FALSE))
{
    m_thread = std::thread([context = m_context.get(), loop = m_loop.get()] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        // Let the teardown tasks posted last run before the context goes.
        while (g_main_context_iteration(context, FALSE)) { }
        g_main_context_pop_thread_default(context);
    });
}

DevtoolsLoop::~DevtoolsLoop()
{
    stop();
    // The last holder may be a task on the loop itself: it cannot wait for
    // its own thread, which then ends by itself and keeps the context.
    if (m_detached) {
        (void)m_loop.release();
        (void)m_context.release();
    }
}

void DevtoolsLoop::stop()
{
    std::call_once(m_stopping, [this] {
        // Quitting through the queue: a quit that came before the thread
        // entered its loop would be lost.
        post([loop = m_loop.get()] { g_main_loop_quit(loop); });
        if (on_loop_thread()) {
            m_thread.detach();
            m_detached = true;
        } else if (m_thread.joinable())
            m_thread.join();
    });
}

void DevtoolsLoop::post(std::function<void()> task)
{
    // Always queued, even from the loop's own thread, so tasks run in
    // posting order and never inside their poster.
    window::GSourcePtr source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source.get(),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source.get(), m_context.get());
}

}

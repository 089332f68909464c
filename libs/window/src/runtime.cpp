/*
 * Runs work on two pools: a fixed set of worker threads draining a shared task queue, and a capped
 * pool of detached threads for blocking work. The blocking pool grows on demand and shrinks when a
 * thread has been idle for ten seconds. The destructor stops the workers once they have drained
 * their queue, then signals the blocking threads and waits until every one has exited.
 */
#include <zerva/window/runtime.hpp>

#include <chrono>

namespace zerva::window {

namespace {
constexpr auto BLOCKING_IDLE_EXIT = std::chrono::seconds(10);
}

Runtime::Runtime(size_t workers)
{
    // Zero means one worker per hardware thread, and at least one when that count is unknown.
    if (workers == 0)
        workers = std::max<size_t>(1, std::thread::hardware_concurrency());
    m_workers.reserve(workers);
    for (size_t i = 0; i < workers; ++i)
        m_workers.emplace_back([this] { worker_loop(); });
}

Runtime::~Runtime()
{
    {
        std::lock_guard guard(m_tasks.lock);
        m_tasks.stopping = true;
    }
    m_tasks.wake.notify_all();
    for (auto& t : m_workers)
        t.join();
    std::unique_lock guard(m_blocking.lock);
    m_blocking.stopping = true;
    m_blocking.wake.notify_all();
    m_blocking_gone.wait(guard, [&] { return m_blocking_threads == 0; });
}

void Runtime::spawn(std::function<void()> task)
{
    {
        std::lock_guard guard(m_tasks.lock);
        m_tasks.items.push_back(std::move(task));
    }
    m_tasks.wake.notify_one();
}

void Runtime::worker_loop()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(m_tasks.lock);
            m_tasks.wake.wait(guard, [&] { return m_tasks.stopping || !m_tasks.items.empty(); });
            // The loop returns only when stopping with an empty queue, so tasks queued before
            // destruction still run.
            if (m_tasks.items.empty())
                return;
            task = std::move(m_tasks.items.front());
            m_tasks.items.pop_front();
        }
        task();
    }
}

void Runtime::spawn_blocking(std::function<void()> work)
{
    std::unique_lock guard(m_blocking.lock);
    m_blocking.items.push_back(std::move(work));
    // A new thread starts only if idle threads cannot cover the queued work and the cap allows it;
    // one idle thread with two queued items starts one more.
    if (m_blocking_idle >= m_blocking.items.size() || m_blocking_threads >= BLOCKING_POOL_MAX) {
        guard.unlock();
        m_blocking.wake.notify_one();
        return;
    }
    // The thread is counted before it starts, so the destructor waits for it too.
    ++m_blocking_threads;
    guard.unlock();
    std::thread([this] { blocking_loop(); }).detach();
}

void Runtime::blocking_loop()
{
    std::unique_lock guard(m_blocking.lock);
    for (;;) {
        if (m_blocking.items.empty()) {
            if (m_blocking.stopping)
                break;
            ++m_blocking_idle;
            bool woke = m_blocking.wake.wait_for(guard, BLOCKING_IDLE_EXIT, [&] { return m_blocking.stopping || !m_blocking.items.empty(); });
            --m_blocking_idle;
            if (!woke)
                break;
            continue;
        }
        auto work = std::move(m_blocking.items.front());
        m_blocking.items.pop_front();
        guard.unlock();
        work();
        // The callable is destroyed before relocking, so its captured state is released outside
        // the lock.
        work = nullptr;
        guard.lock();
    }
    --m_blocking_threads;
    if (m_blocking_threads == 0)
        m_blocking_gone.notify_all();
}

}

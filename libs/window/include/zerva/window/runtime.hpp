#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zerva::window {

// The application's asynchronous runtime: a fixed set of workers (one per
// logical processor) for command tasks, and an elastic blocking pool of up to
// 512 threads for work that may block for long. Tasks are detached: nobody
// awaits them, they answer their calls themselves.
class Runtime {
public:
    static constexpr size_t BLOCKING_POOL_MAX = 512;

    explicit Runtime(size_t workers = 0);
    ~Runtime();
    Runtime(Runtime const&) = delete;
    Runtime& operator=(Runtime const&) = delete;

    void spawn(std::function<void()> task);
    void spawn_blocking(std::function<void()> work);

    [[nodiscard]] size_t worker_count() const { return m_workers.size(); }

private:
    struct Queue {
        std::mutex lock;
        std::condition_variable wake;
        std::deque<std::function<void()>> items;
        bool stopping { false };
    };
    void worker_loop();
    void blocking_loop();

    Queue m_tasks;
    std::vector<std::thread> m_workers;

    Queue m_blocking;
    size_t m_blocking_threads { 0 };
    size_t m_blocking_idle { 0 };
    std::condition_variable m_blocking_gone;
};

}

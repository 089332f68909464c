#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zerva::bench {

// Another scope's history commands, one after the other on a thread of
// their own while switched on, so that one is always waiting for its answer.
class HistoryLoad {
public:
    // Runs one command and waits for its answer; true when it succeeded.
    using Command = std::function<bool(int step)>;

    explicit HistoryLoad(Command command)
        : m_command(std::move(command))
        , m_thread([this] { loop(); })
    {
    }
    ~HistoryLoad()
    {
        {
            std::lock_guard guard(m_lock);
            m_quit = true;
            m_on = false;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    HistoryLoad(HistoryLoad const&) = delete;
    HistoryLoad& operator=(HistoryLoad const&) = delete;

    // Returns once the first command is on its way.
    void start()
    {
        std::unique_lock guard(m_lock);
        m_on = true;
        m_changed.notify_all();
        m_changed.wait(guard, [&] { return m_in_flight; });
    }
    // Starts no more commands and waits for the one in flight.
    void settle()
    {
        std::unique_lock guard(m_lock);
        m_on = false;
        m_changed.wait(guard, [&] { return !m_in_flight; });
    }

    [[nodiscard]] int answered() const
    {
        std::lock_guard guard(m_lock);
        return m_answered;
    }
    [[nodiscard]] int failed() const
    {
        std::lock_guard guard(m_lock);
        return m_failed;
    }

private:
    void loop()
    {
        std::unique_lock guard(m_lock);
        for (int step = 0;; ++step) {
            m_changed.wait(guard, [&] { return m_on || m_quit; });
            if (m_quit)
                return;
            m_in_flight = true;
            m_changed.notify_all();
            guard.unlock();
            bool ok = m_command(step);
            guard.lock();
            ++(ok ? m_answered : m_failed);
            m_in_flight = false;
            m_changed.notify_all();
        }
    }

    Command m_command;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_on { false };
    bool m_quit { false };
    bool m_in_flight { false };
    int m_answered { 0 };
    int m_failed { 0 };
    std::thread m_thread;
};

}

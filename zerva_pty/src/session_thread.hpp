#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <zerva/os/io_error.hpp>

namespace zerva::pty {

// A thread, or the system's reason why none could be started.
[[nodiscard]] os::IoResult<std::thread> start_thread(std::function<void()> body);

// Holds a session's threads back until the spawn has answered, so that no
// output or exit frame can precede the spawn reply; cancelled when the spawn
// fails after the threads were started.
class StartGate {
public:
    // True once opened, false when cancelled.
    bool wait();
    void open() { settle(State::Open); }
    void cancel() { settle(State::Cancelled); }

private:
    enum class State { Waiting, Open, Cancelled };
    void settle(State state);
    std::mutex m_lock;
    std::condition_variable m_changed;
    State m_state { State::Waiting };
};

}

/*
 * Wraps std::thread creation so a failed start comes back as an IoError instead of an exception.
 * It also implements StartGate's one-time settle: the first open or cancel decides the state, and
 * every waiter is woken.
 */
#include "session_thread.hpp"

#include <system_error>

namespace zerva::pty {

os::IoResult<std::thread> start_thread(std::function<void()> body)
{
    // The standard library reports a failed pthread_create by throwing.
    try {
        return std::thread(std::move(body));
    } catch (std::system_error const& error) {
        return fail(os::IoError::from_errno(error.code().value(), "pthread_create"));
    }
}

bool StartGate::wait()
{
    std::unique_lock guard(m_lock);
    // Blocks until a settle happens; since later settles are ignored, the answer never changes.
    m_changed.wait(guard, [&] { return m_state != State::Waiting; });
    return m_state == State::Open;
}

void StartGate::settle(State state)
{
    {
        std::lock_guard guard(m_lock);
        if (m_state == State::Waiting)
            m_state = state;
    }
    m_changed.notify_all();
}

}

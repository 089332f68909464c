/*
 * Runs a process's stop action under a lock, so concurrent requests act one at a time, and marks
 * the latch stop-requested only after the action succeeds.
 */
#include "commands/process/process_controls.hpp"

namespace zerva::desktop {

os::IoResult<bool> request_stop(ProcessStopControl& control)
{
    if (control.state.load() != ProcessStopState::Running)
        return false;
    std::lock_guard guard(control.lock);
    if (control.state.load() != ProcessStopState::Running)
        return false;
    auto stopped = control.action ? control.action() : os::IoResult<void>();
    if (!stopped) {
        if (control.state.load() == ProcessStopState::Exited)
            return false;
        return fail(std::move(stopped).error());
    }
    auto expected = ProcessStopState::Running;
    // If the exit watcher stored Exited meanwhile, the exchange fails and Exited stays.
    control.state.compare_exchange_strong(expected, ProcessStopState::StopRequested);
    return true;
}

}

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <zerva/os/io_error.hpp>
#include <zerva/os/interruptible_writer.hpp>

namespace zerva::desktop {

enum class InputState : uint8_t { Open = 0, Closing = 1, Closed = 2, Exited = 3 };

// The child's standard input, shared by its table entry and its exit watcher.
// The state is read for quick refusals; the writer itself fails every write
// once closed, and closing it ends a write the child holds up.
struct InputControl {
    explicit InputControl(std::shared_ptr<os::InterruptibleWriter> input)
        : writer(std::move(input))
    {
    }
    std::shared_ptr<os::InterruptibleWriter> writer;
    std::atomic<InputState> state { InputState::Open };
};

enum class ProcessStopState : uint8_t { Running = 0, StopRequested = 1, Exited = 2 };

// Ends the process; success only once it was seen gone.
using StopAction = std::function<os::IoResult<void>()>;

// The stop latch: the action runs under the lock, and only while running.
struct ProcessStopControl {
    explicit ProcessStopControl(StopAction stop)
        : action(std::move(stop))
    {
    }
    std::mutex lock;
    StopAction action; // guarded by lock
    std::atomic<ProcessStopState> state { ProcessStopState::Running };
};

// True: this call ran the action and it succeeded (now "stop requested").
// False: nothing to do (already requested, exited, or the action failed
// after the process exited). An error: the action failed while the process
// was not seen to exit; the latch stays running so a later call tries again.
[[nodiscard]] os::IoResult<bool> request_stop(ProcessStopControl& control);

}

#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <zerva/base/result.hpp>

#include <zerva/window/backend.hpp>

namespace zerva::window {

inline constexpr std::string_view MAIN_CALL_DROPPED = "the event loop ended before the window request ran";
inline constexpr std::string_view MAIN_CALL_TIMED_OUT = "the window's event loop did not answer";
// The wait of a window request whose event loop may be held up by the
// caller's own lock (the child views, the browser pane's pages).
inline constexpr std::chrono::milliseconds WINDOW_REQUEST_DEADLINE = std::chrono::seconds(10);

// Runs `work` on the event-loop thread and waits for its result: for workers
// that need window requests answered. In place when already on that thread.
// A task the loop drops unrun (it is ending) answers MAIN_CALL_DROPPED. With
// a deadline, a loop that has not answered by then fails the call with
// MAIN_CALL_TIMED_OUT; the work may still run later, so it must own what it
// touches (capture by value, never the caller's locals).
template<typename T>
[[nodiscard]] Result<T, std::string> call_on_main(Backend& backend, std::function<Result<T, std::string>()> work,
    std::optional<std::chrono::milliseconds> deadline = std::nullopt)
{
    if (backend.on_main_thread())
        return work();
    struct Slot {
        std::mutex lock;
        std::condition_variable done;
        std::optional<Result<T, std::string>> result;
    };
    // Completes the slot exactly once: with the result, or with the drop
    // text when the loop destroys the task without running it.
    struct Job {
        std::shared_ptr<Slot> slot;
        std::function<Result<T, std::string>()> work;
        std::optional<Result<T, std::string>> result;
        ~Job()
        {
            std::lock_guard guard(slot->lock);
            slot->result = result ? std::move(*result) : Result<T, std::string>(fail(std::string(MAIN_CALL_DROPPED)));
            slot->done.notify_all();
        }
    };
    auto slot = std::make_shared<Slot>();
    auto job = std::make_shared<Job>();
    job->slot = slot;
    job->work = std::move(work);
    backend.post_to_main([job]() mutable {
        job->result = job->work();
        job.reset();
    });
    job.reset();
    std::unique_lock guard(slot->lock);
    auto answered = [&] { return slot->result.has_value(); };
    if (!deadline) {
        slot->done.wait(guard, answered);
    } else if (!slot->done.wait_for(guard, *deadline, answered)) {
        return fail(std::string(MAIN_CALL_TIMED_OUT));
    }
    return std::move(*slot->result);
}

}

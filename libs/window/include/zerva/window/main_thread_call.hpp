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

// Runs `work` on the main thread and waits for its result: in place on the
// main thread, posted and awaited from any other. A loop that does not run
// the task within `deadline` (it ended, or is stuck) fails the call instead
// of blocking the worker for good.
template<typename T>
Result<T, std::string> call_on_main(Backend& backend, std::function<Result<T, std::string>()> work,
    std::chrono::milliseconds deadline = std::chrono::seconds(10))
{
    if (backend.on_main_thread())
        return work();
    struct Exchange {
        std::mutex lock;
        std::condition_variable done;
        std::optional<Result<T, std::string>> result;
    };
    auto exchange = std::make_shared<Exchange>();
    backend.post_to_main([exchange, work = std::move(work)] {
        auto result = work();
        std::lock_guard guard(exchange->lock);
        exchange->result = std::move(result);
        exchange->done.notify_all();
    });
    std::unique_lock guard(exchange->lock);
    if (!exchange->done.wait_for(guard, deadline, [&] { return exchange->result.has_value(); }))
        return fail(std::string("the window's event loop did not answer"));
    return std::move(*exchange->result);
}

}

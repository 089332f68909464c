/*
 * Checks the stop latch of ProcessStopControl through request_stop. Concurrent requests run the
 * stop action once, and only one caller is told it started the stop. A failed action leaves the
 * state Running, so a later request runs it again. After a success a request runs nothing, and a
 * failure once the process is marked Exited is answered as success without a started stop.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "commands/process/process_controls.hpp"
#include "support/eventually.hpp"

using namespace zerva;
using namespace zerva::desktop;

TEST(StopLatch, ConcurrentStopsRunTheActionOnce)
{
    std::atomic<int> runs { 0 };
    std::atomic<int> calling { 0 };
    // The action holds until every caller has set out, so the others arrive
    // while it runs.
    ProcessStopControl control([&]() -> os::IoResult<void> {
        ++runs;
        EXPECT_TRUE(test::eventually([&] { return calling.load() == 4; }));
        return {};
    });
    std::atomic<int> started { 0 };
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            ++calling;
            auto result = request_stop(control);
            ASSERT_TRUE(result);
            started += *result ? 1 : 0;
        });
    }
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(runs.load(), 1);
    // The latch lets exactly one caller see true; the others return false without running the
    // action.
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(control.state.load(), ProcessStopState::StopRequested);
}

TEST(StopLatch, FailedActionKeepsRunningUnlessTheProcessExited)
{
    int runs = 0;
    bool fail_next = true;
    ProcessStopControl* self = nullptr;
    bool exit_during_stop = false;
    ProcessStopControl control([&]() -> os::IoResult<void> {
        ++runs;
        if (exit_during_stop)
            self->state.store(ProcessStopState::Exited);
        if (fail_next)
            return fail(os::IoError::with_message(os::IoErrorKind::TimedOut, "still running"));
        return {};
    });
    self = &control;

    // The action's error passes through unchanged, and the state goes back to Running so the stop
    // can be retried.
    auto first = request_stop(control);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().display(), "still running");
    EXPECT_EQ(control.state.load(), ProcessStopState::Running);

    fail_next = false;
    auto second = request_stop(control);
    ASSERT_TRUE(second);
    EXPECT_TRUE(*second);
    EXPECT_EQ(runs, 2);

    // The state is already StopRequested, so the action is not run and the answer is false.
    auto third = request_stop(control);
    ASSERT_TRUE(third);
    EXPECT_FALSE(*third);
    EXPECT_EQ(runs, 2);

    // The action marks the process Exited and then fails; request_stop answers ok with false,
    // since the process ended anyway.
    ProcessStopControl racing([&]() -> os::IoResult<void> {
        racing.state.store(ProcessStopState::Exited);
        return fail(os::IoError::with_message(os::IoErrorKind::Other, "gone meanwhile"));
    });
    auto raced = request_stop(racing);
    ASSERT_TRUE(raced);
    EXPECT_FALSE(*raced);
}

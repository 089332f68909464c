/*
 * Tests call_on_main, which runs a function on a backend's loop thread and returns its Result. A
 * worker's call hops to the started loop while a call already on it runs inline. A loop that
 * destroys tasks yields MAIN_CALL_DROPPED unrun, and a loop that never runs ends with
 * MAIN_CALL_TIMED_OUT at the deadline.
 */
#include <future>
#include <gtest/gtest.h>
#include <thread>

#include <zerva/window/headless/headless_backend.hpp>
#include <zerva/window/main_call.hpp>

namespace zerva::window {
namespace {

// An event loop that has ended: it destroys what it is given, unrun.
class EndedLoop final : public Backend {
public:
    // Assigning nullptr destroys the task without calling it. call_on_main must then answer
    // MAIN_CALL_DROPPED at once instead of waiting.
    void post_to_main(std::function<void()> task) override { task = nullptr; }
    [[nodiscard]] bool on_main_thread() const override { return false; }
    void emit_all(std::string const&, OrderedJson) override { }
    void emit_to(std::string const&, std::string const&, OrderedJson) override { }
    DesktopServices& desktop() override { return m_desktop; }
    bool request_exit(int) override { return false; }
    bool close_window(std::string const&) override { return false; }

private:
    RecordingDesktopServices m_desktop;
};

TEST(MainCall, AWorkersCallRunsOnTheLoopThreadAndACallThereRunsInPlace)
{
    HeadlessBackend backend;
    backend.start_loop_thread();
    auto answer = std::async(std::launch::async, [&] {
        return call_on_main<bool>(backend, [&]() -> Result<bool, std::string> { return backend.on_main_thread(); });
    }).get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(*answer);

    std::promise<Result<int, std::string>> nested;
    // This task already runs on the loop thread, so the inner call must run in place. Posting
    // again and waiting would block the one thread that has to serve it.
    backend.post_to_main([&] { nested.set_value(call_on_main<int>(backend, [] { return Result<int, std::string>(7); })); });
    auto in_place = nested.get_future().get();
    ASSERT_TRUE(in_place);
    EXPECT_EQ(*in_place, 7);
}

TEST(MainCall, ARequestTheLoopDropsIsAnsweredAtOnceWithoutRunning)
{
    EndedLoop ended;
    bool ran = false;
    auto answer = call_on_main<void>(ended, [&]() -> Result<void, std::string> {
        ran = true;
        return {};
    });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), MAIN_CALL_DROPPED);
    EXPECT_FALSE(ran);
}

TEST(MainCall, ADeadlineEndsTheWaitOnALoopThatDoesNotRun)
{
    // Never started: what is posted waits, and goes with the backend.
    HeadlessBackend stuck;
    // The 20 ms deadline bounds the wait. Without it the call would wait on a loop that never
    // starts.
    auto answer = call_on_main<int>(stuck, [] { return Result<int, std::string>(1); }, std::chrono::milliseconds(20));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), MAIN_CALL_TIMED_OUT);
}

}
}

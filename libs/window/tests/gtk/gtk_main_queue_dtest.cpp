// The GTK backend's main-thread queue over the default main context, which
// this test's thread runs by hand as the application's loop would.
#include <atomic>
#include <functional>
#include <glib.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zerva/window/gtk/gtk_main_queue.hpp>

namespace zerva::window {
namespace {

// What ran, where, in order.
class RunLog {
public:
    std::function<void()> task(char name)
    {
        return [this, name] {
            std::lock_guard guard(m_lock);
            m_names += name;
            m_threads.push_back(std::this_thread::get_id());
        };
    }
    std::string names()
    {
        std::lock_guard guard(m_lock);
        return m_names;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard guard(m_lock);
        return m_threads;
    }

private:
    std::mutex m_lock;
    std::string m_names;
    std::vector<std::thread::id> m_threads;
};

// Runs passes of the default context until `done` holds; false after 10 s.
bool iterate_until(std::function<bool()> const& done)
{
    bool timed_out = false;
    auto timer = g_timeout_add_seconds(10, [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE; }, &timed_out);
    while (!done() && !timed_out)
        g_main_context_iteration(nullptr, TRUE);
    if (!timed_out)
        g_source_remove(timer);
    return done();
}

// Notes whether the task that holds it ran, and on which thread it went.
struct Witness {
    std::atomic<bool>& ran;
    std::atomic<bool>& destroyed_on_main;
    std::thread::id main;
    ~Witness() { destroyed_on_main = std::this_thread::get_id() == main; }
};

std::function<void()> witnessed_task(std::atomic<bool>& ran, std::atomic<bool>& destroyed_on_main)
{
    auto witness = std::make_shared<Witness>(ran, destroyed_on_main, std::this_thread::get_id());
    return [witness] { witness->ran = true; };
}

TEST(GtkMainQueue, TasksRunOnTheMainThreadInPostingOrderWhicheverThreadPostsThem)
{
    GtkMainQueue queue;
    auto main = std::this_thread::get_id();
    RunLog log;
    bool probe_done = false;
    std::string seen_by_poster = "unset";
    // In a pass of the loop: A from the main thread, B from a worker, C
    // from the main thread again. None may run inside its poster.
    queue.post([&] {
        queue.post(log.task('A'));
        std::thread([&] { queue.post(log.task('B')); }).join();
        queue.post(log.task('C'));
        seen_by_poster = log.names();
        probe_done = true;
    });
    ASSERT_TRUE(iterate_until([&] { return probe_done && log.names().size() == 3; })) << log.names();
    EXPECT_EQ(seen_by_poster, "");
    EXPECT_EQ(log.names(), "ABC");
    for (auto thread : log.threads())
        EXPECT_EQ(thread, main);
}

TEST(GtkMainQueue, ATaskAWorkerPostsWhileNoLoopRunsWaitsForTheMainThread)
{
    GtkMainQueue queue;
    auto main = std::this_thread::get_id();
    RunLog log;
    // Nobody runs the default context now (before the application runs, or
    // after its loop returned): the worker could take it.
    std::thread([&] { queue.post(log.task('W')); }).join();
    EXPECT_EQ(log.names(), "");
    ASSERT_TRUE(iterate_until([&] { return log.names() == "W"; }));
    EXPECT_EQ(log.threads(), std::vector<std::thread::id> { main });
}

TEST(GtkMainQueue, OnceClosedWhatIsQueuedAndWhatComesLaterIsDroppedUnrun)
{
    std::atomic<bool> queued_ran { false }, queued_on_main { false };
    std::atomic<bool> late_ran { false }, late_on_main { true };
    RunLog log;
    {
        GtkMainQueue queue;
        auto queued = witnessed_task(queued_ran, queued_on_main);
        std::thread([&] { queue.post(std::move(queued)); }).join();
        queue.close();
        // Queued when the loop ended: dropped by the main thread.
        EXPECT_FALSE(queued_ran);
        EXPECT_TRUE(queued_on_main);
        // Posted later: dropped by its poster, never run.
        auto late = witnessed_task(late_ran, late_on_main);
        std::thread([&] { queue.post(std::move(late)); }).join();
        EXPECT_FALSE(late_ran);
        EXPECT_FALSE(late_on_main);
    }
    // The closed queue left no source behind: a later loop runs only its own.
    GtkMainQueue next;
    next.post(log.task('N'));
    ASSERT_TRUE(iterate_until([&] { return log.names() == "N"; }));
    EXPECT_FALSE(queued_ran);
    EXPECT_FALSE(late_ran);
}

}
}

/*
 * Integration tests of the recursive file watcher, run both through the app's watch and unwatch
 * commands and by calling watch() directly with a WatchersState and a recording channel. Each
 * message is a JSON item with a kind and a path. Events arrive asynchronously, so tests wait on a
 * condition variable until the wanted messages appear instead of sleeping. The tests cover event
 * order, folders added or moved after the watch starts, one watcher per normalized key, a vanished
 * root, a single-file root, and kernel queue overflow becoming a rescan.
 */
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <unistd.h>

#include "commands/workspace_git/watch_subscriptions.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TestApp;

struct Message {
    uint64_t channel;
    OrderedJson item;
};

// Records what watchers send, per channel.
class RecordingSink final : public window::ChannelSink {
public:
    // Always reports delivery. notify_all wakes every wait_for so it re-checks its predicate
    // against the grown list.
    bool send(uint64_t channel_id, OrderedJson item) override
    {
        std::lock_guard guard(m_lock);
        m_messages.push_back(Message { channel_id, std::move(item) });
        m_changed.notify_all();
        return true;
    }
    // Returns false if the predicate still fails when the timeout ends. The predicate runs with
    // m_lock held, so calling messages() from inside it would deadlock on the non-recursive mutex.
    bool wait_for(std::function<bool(std::vector<Message> const&)> predicate, std::chrono::seconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, timeout, [&] { return predicate(m_messages); });
    }
    // Returns a copy, so the caller can inspect it after the lock is released.
    std::vector<Message> messages()
    {
        std::lock_guard guard(m_lock);
        return m_messages;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Message> m_messages;
};

// Paths compare as text, so a root spelled with '//' must be matched as spelled.
bool has(std::vector<Message> const& messages, uint64_t channel, std::string const& kind, std::string const& path)
{
    for (auto const& m : messages) {
        if (m.channel == channel && m.item["kind"] == kind && m.item["path"] == path)
            return true;
    }
    return false;
}

void touch(std::string const& path, std::string_view content = "x")
{
    std::ofstream(path) << content;
}

TEST(Watch, ReportsCreateModifyRenameDeleteThroughTheCommand)
{
    TempDir dir;
    TestApp app;
    // Events for the '__CHANNEL__:7' callback arrive on the test app's channel 7.
    auto answer = app.invoke("main", "watch", { { "root", dir.path() }, { "onEvent", "__CHANNEL__:7" } });
    EXPECT_TRUE(test::resolved(answer).is_null());

    auto a = dir.file("a.txt");
    auto b = dir.file("b.txt");
    touch(a, "hello");
    fs::rename(a, b);
    fs::remove(b);
    // The four wanted events must appear as a subsequence in this order, with other events allowed
    // between them. A rename shows up as 'modified' on both the old and the new name.
    auto kinds_in_order = [&](std::vector<TestApp::ChannelItem> const& items) {
        std::vector<std::pair<std::string, std::string>> wanted {
            { "created", a }, { "modified", a }, { "modified", b }, { "deleted", b }
        };
        size_t next = 0;
        for (auto const& item : items) {
            if (next < wanted.size() && item.item["kind"] == wanted[next].first && item.item["path"] == wanted[next].second)
                ++next;
        }
        return next == wanted.size();
    };
    ASSERT_TRUE(app.wait_for_channel(7, kinds_in_order));
    for (auto const& item : app.channel_items(7))
        EXPECT_EQ(item.item.size(), 2u) << item.item.dump(); // never an "old_path"

    // Unwatch folds the trailing slash and finds the watcher. The repeat finds none and is
    // rejected with an io error.
    EXPECT_TRUE(test::resolved(app.invoke("main", "unwatch", { { "root", dir.path() + "/" } })).is_null());
    EXPECT_EQ(test::rejected(app.invoke("main", "unwatch", { { "root", dir.path() } })),
        "io error on " + dir.path() + ": no active watcher for this root");
}

TEST(Watch, NewFoldersAreWatchedAndWhatTheyHoldIsReported)
{
    TempDir dir;
    auto sink = std::make_shared<RecordingSink>();
    WatchersState state;
    ASSERT_TRUE(watch(state, dir.path(), window::Channel(sink, 1)));

    // Filled faster than a watch can be added: the scan of the new folder
    // reports what its own events missed.
    fs::create_directories(dir.file("sub/deep"));
    touch(dir.file("sub/x.txt"));
    touch(dir.file("sub/deep/y.txt"));
    ASSERT_TRUE(sink->wait_for([&](auto const& m) {
        return has(m, 1, "created", dir.file("sub")) && has(m, 1, "created", dir.file("sub/deep"))
            && has(m, 1, "created", dir.file("sub/x.txt")) && has(m, 1, "created", dir.file("sub/deep/y.txt"));
    }));

    // A folder moved inside the tree keeps being watched under its new name.
    fs::rename(dir.file("sub"), dir.file("moved"));
    touch(dir.file("moved/deep/z.txt"));
    EXPECT_TRUE(sink->wait_for([&](auto const& m) { return has(m, 1, "created", dir.file("moved/deep/z.txt")); }));
}

TEST(Watch, SecondWatchOfTheSameKeyOnlySwapsTheChannel)
{
    TempDir dir;
    auto sink = std::make_shared<RecordingSink>();
    WatchersState state;
    ASSERT_TRUE(watch(state, dir.path() + "//", window::Channel(sink, 1)));
    ASSERT_TRUE(watch(state, dir.path(), window::Channel(sink, 2)));
    // The doubled slash folds to the same key, so the second call keeps the one watcher and only
    // replaces its channel.
    EXPECT_EQ(state.watchers.size(), 1u);

    // Paths start with the root text of the first call.
    touch(dir.file("later.txt"));
    ASSERT_TRUE(sink->wait_for([&](auto const& m) { return has(m, 2, "created", dir.path() + "//later.txt"); }));
    for (auto const& m : sink->messages())
        EXPECT_EQ(m.channel, 2u);

    // The root text in messages stays the first call's.
    WatchHandlerState handler { dir.path() + "//", state.watchers.begin()->second.slot };
    forward_watch_event(handler, os::FileWatchError { "injected" });
    EXPECT_TRUE(has(sink->messages(), 2, "rescan", dir.path() + "//"));
}

TEST(Watch, MissingRootFailsWithoutTouchingTheRegisteredWatcher)
{
    TempDir dir;
    auto gone = dir.file("gone");
    fs::create_directory(gone);
    auto sink = std::make_shared<RecordingSink>();
    WatchersState state;
    ASSERT_TRUE(watch(state, gone, window::Channel(sink, 1)));
    fs::remove(gone);
    // The failed re-watch must leave the registered watcher and its channel 1 in place.
    auto again = watch(state, gone, window::Channel(sink, 2));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "io error on " + gone + ": watch root does not exist");
    ASSERT_EQ(state.watchers.size(), 1u);
    std::lock_guard guard(state.watchers.begin()->second.slot->lock);
    EXPECT_EQ(state.watchers.begin()->second.slot->channel.id(), 1u);
}

TEST(Watch, SingleFileRootReportsItsChanges)
{
    TempDir dir;
    auto file = dir.file("one.txt");
    touch(file);
    auto sink = std::make_shared<RecordingSink>();
    WatchersState state;
    ASSERT_TRUE(watch(state, file, window::Channel(sink, 1)));
    touch(file, "changed");
    EXPECT_TRUE(sink->wait_for([&](auto const& m) { return has(m, 1, "modified", file); }));
}

// Reads the kernel's inotify queue limit. Returns 0 when the file is missing or unreadable.
size_t max_queued_events()
{
    std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
    size_t value = 0;
    in >> value;
    return value;
}

TEST(Watch, KernelQueueOverflowBecomesRescan)
{
    auto limit = max_queued_events();
    // A zero limit or a very large one makes overflow impossible or too slow to force, so the test
    // is skipped.
    if (limit == 0 || limit > 200'000)
        GTEST_SKIP() << "inotify queue limit too large to overflow quickly: " << limit;
    TempDir dir;
    auto sink = std::make_shared<RecordingSink>();
    WatchersState state;
    std::promise<void> release;
    auto released = release.get_future().share();
    auto first = std::make_shared<std::atomic<bool>>(true);
    // Only the first read blocks until release, so the kernel queue fills with events nobody
    // drains. The atomic flag lets every later read pass straight through.
    os::FileWatcherOptions options { .before_read = [released, first] {
        if (first->exchange(false))
            released.wait();
    } };
    ASSERT_TRUE(watch(state, dir.path(), window::Channel(sink, 1), std::move(options)));
    // Creating limit + 100 files, for example 16,484 files for a limit of 16,384, is more than the
    // queue holds, so the kernel drops events and marks an overflow.
    for (size_t i = 0; i < limit + 100; ++i) {
        int fd = ::open(dir.file("f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Made after the queue is full: its creation is lost with the rest.
    fs::create_directory(dir.file("late"));
    release.set_value();
    EXPECT_TRUE(sink->wait_for([&](auto const& m) { return has(m, 1, "rescan", dir.path()); }));
    // The watcher re-reads the tree after an overflow, so the folder is watched.
    touch(dir.file("late/inside.txt"));
    EXPECT_TRUE(sink->wait_for([&](auto const& m) { return has(m, 1, "created", dir.file("late/inside.txt")); }));
    ASSERT_TRUE(unwatch(state, dir.path()));
}

}
}

/*
 * Tests acquire_lock_file, each test in a fresh temporary folder. A lock creates its file and
 * keeps it after release. A second lock in the same process conflicts, and a zero timeout tries
 * once and ends TimedOut quickly. A waiter gets the lock once the holder releases it. Links and
 * folders are refused at once with InvalidInput, and a missing parent folder gives ENOENT.
 */
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <zerva/os/lock_file.hpp>
#include <zerva/os/unique_fd.hpp>

using namespace zerva::os;
using namespace std::chrono_literals;

namespace {

// Gives each test its own temporary folder and removes it afterwards.
struct LockDir : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        char pattern[] = "/tmp/zerva-lock-XXXXXX";
        dir = ::mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

}

TEST_F(LockDir, CreatesHoldsAndKeepsTheFile)
{
    auto path = dir + "/a.lock";
    {
        auto lock = acquire_lock_file(path, 0);
        ASSERT_TRUE(lock) << lock.error().display();
        EXPECT_TRUE(lock->held());
        // Held while the lock lives; once the scope ends, the file stays but is reported as not
        // held.
        EXPECT_EQ(lock_file_is_held(path), true);
    }
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(lock_file_is_held(path), false);
    EXPECT_TRUE(acquire_lock_file(path, 0));
}

TEST_F(LockDir, TwoOpensInOneProcessConflictAndZeroTimeoutIsOneTry)
{
    auto path = dir + "/b.lock";
    auto first = acquire_lock_file(path, 0);
    ASSERT_TRUE(first);
    auto start = std::chrono::steady_clock::now();
    auto second = acquire_lock_file(path, 0);
    ASSERT_FALSE(second);
    // A zero timeout returns after a single attempt, well under 100 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(second.error().kind(), IoErrorKind::TimedOut);
    EXPECT_EQ(second.error().display(), LOCK_TIMEOUT_MESSAGE);
}

TEST_F(LockDir, WaiterGetsInAfterTheHolderReleases)
{
    auto path = dir + "/c.lock";
    auto holder = acquire_lock_file(path, 0);
    ASSERT_TRUE(holder);
    // Every attempt opens the file and closes it again once the lock is
    // refused: a close seen after the holder's open is a failed attempt.
    UniqueFd watch(::inotify_init1(IN_CLOEXEC));
    ASSERT_TRUE(watch.valid());
    // The holder opened the file before this watch existed, so the first close event comes from
    // the waiter.
    ASSERT_GE(::inotify_add_watch(watch.get(), path.c_str(), IN_CLOSE), 0);
    auto waiter = std::async(std::launch::async, [&] { return acquire_lock_file(path, 10); });
    pollfd event { .fd = watch.get(), .events = POLLIN, .revents = 0 };
    // Waits up to ten seconds for the waiter's first refused attempt.
    ASSERT_EQ(::poll(&event, 1, 10000), 1);
    // The waiter is still retrying at this point, not finished.
    EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);
    holder->release();
    auto got = waiter.get();
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_TRUE(got->held());
}

TEST_F(LockDir, DirectoriesAndLinksAreRefusedWithoutRetry)
{
    auto target = dir + "/real.lock";
    ASSERT_TRUE(acquire_lock_file(target, 0));
    auto link = dir + "/link.lock";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    auto folder = dir + "/folder.lock";
    std::filesystem::create_directory(folder);
    for (auto const& path : { link, folder }) {
        auto start = std::chrono::steady_clock::now();
        // A timeout of 2 is given, yet the call must end within 100 ms: these failures are not
        // retried.
        auto lock = acquire_lock_file(path, 2);
        ASSERT_FALSE(lock) << path;
        EXPECT_EQ(lock.error().kind(), IoErrorKind::InvalidInput);
        EXPECT_EQ(lock.error().display(), LOCK_NOT_REGULAR_MESSAGE);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    }
}

TEST_F(LockDir, MissingFolderIsTheSystemError)
{
    auto lock = acquire_lock_file(dir + "/missing/x.lock", 2);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().os_code(), ENOENT);
}

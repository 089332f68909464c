/*
 * Checks that a team runs save respects the store's lock file when another process holds it. A
 * save waits while a brief holder finishes, then writes. It gives up with a fixed message after
 * about two seconds when the holder stays. A lock path that is a symlink is refused before the
 * data file is created. A forked child takes the lock, and a pipe tells the parent when it holds
 * it.
 */
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/stores/team_runs_storage.hpp"
#include "stores/store_test_support.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

// Header fields are the ones team history validation accepts, so only the lock decides the
// outcome.
constexpr char const* DOC = R"({"schemaVersion":1,"workspaceId":"","runs":[]})";

// Another process that holds the store's lock file (an open-file-description
// write lock on the whole file) for `hold`, then exits. Returns once the
// lock is held.
pid_t hold_lock_in_child(std::string const& lock_path, std::chrono::milliseconds hold)
{
    // The child writes one byte once it holds the lock. The parent's blocking read makes this
    // function return only after that.
    int ready[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The child opens or creates the same lock file the store uses.
        int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // With l_start and l_len left at zero, the lock covers the whole file.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // If the child cannot lock, it exits without writing, and the parent's read sees end of
        // file and fails the expectation.
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0)
            ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        ::usleep(static_cast<useconds_t>(hold.count() * 1000));
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    return pid;
}

TEST(StoreLockFile, HolderInAnotherProcessDelaysOrTimesOutTheSave)
{
    test::TestApp app;
    test::TempDir dir;
    ::mkdir(dir.file(".zerva").c_str(), 0755);
    auto lock_path = dir.file(".zerva/team-runs.v1.lock");
    OrderedJson args = { { "workspaceRoot", dir.path() }, { "json", DOC } };

    // A 500 ms hold must be waited out, not refused.
    pid_t brief = hold_lock_in_child(lock_path, std::chrono::milliseconds(500));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(test::resolved(app.invoke("main", "team_runs_save", args))["status"], "written");
    // 400 ms rather than 500 ms leaves room for timer and start-up slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    ::waitpid(brief, nullptr, 0);

    pid_t stuck = hold_lock_in_child(lock_path, std::chrono::seconds(30));
    start = std::chrono::steady_clock::now();
    // expected equals the text the first save wrote, so the only obstacle is the held lock.
    auto refused = test::rejected(app.invoke("main", "team_runs_save", { { "workspaceRoot", dir.path() }, { "expected", DOC }, { "json", DOC } }));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(refused, "io error on " + dir.path() + "/.zerva/team-runs.v1.lock: another Desktop process is saving CLI session associations; retry after it finishes");
    // The save gives up after roughly two seconds: at least 1.9 s and under 5 s, far short of the
    // child's 30 s hold.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::seconds(5));
    ::kill(stuck, SIGKILL);
    ::waitpid(stuck, nullptr, 0);
}

TEST(StoreLockFile, LinkedLockFileIsRefused)
{
    test::TempDir dir;
    ::mkdir(dir.file(".zerva").c_str(), 0755);
    // The lock path is a link to a directory, which the store must refuse rather than follow.
    ASSERT_EQ(::symlink("/tmp", dir.file(".zerva/team-runs.v1.lock").c_str()), 0);
    auto result = team_runs_save(dir.path(), std::nullopt, DOC);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "io error on " + dir.path() + "/.zerva/team-runs.v1.lock: session lock is not a regular file");
    // The refusal comes before anything is written, so no data file appears.
    EXPECT_FALSE(test::path_exists(dir.file(".zerva/team-runs.json")));
}

}
}

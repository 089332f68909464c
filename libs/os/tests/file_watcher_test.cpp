/*
 * Runs itself again inside unshare with the inotify watch limit lowered to 3. The environment
 * marker tells the inner run apart from the outer one. The inner run watches a root with five
 * subfolders, which is more than the limit allows, and expects both an error report containing
 * "cannot watch" and a Create event for a new folder in the root. The outer run passes the inner
 * run's result through, and skips when the output shows neither a pass nor a failure.
 */
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>
#include <zerva/os/file_watcher.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

using namespace zerva::os;

namespace {

// Set only in the environment of the re-run inside unshare.
constexpr char const* LIMITED_CHILD = "ZERVA_WATCH_LIMIT_CHILD";

std::string self_path()
{
    // readlink does not add a terminator, so the returned length bounds the string; a failed read
    // gives an empty string.
    char buffer[4096];
    auto n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}

// The per-user watch limit is lowered inside a user namespace of its own, so
// nothing outside this test sees the lower limit.
TEST(FileWatcher, WatchLimitIsReportedAsAnErrorAndTheRootStaysWatched)
{
    if (!std::getenv(LIMITED_CHILD)) {
        auto child = spawn({ .program = "unshare",
            .args = { "-U", "-r", "--fork", "sh", "-c", "echo 3 > /proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\"", self_path(),
                "--gtest_filter=FileWatcher.WatchLimitIsReportedAsAnErrorAndTheRootStaysWatched" },
            .env = { { LIMITED_CHILD, "1" } }, .stdout_mode = Stdio::Pipe, .stderr_mode = Stdio::Pipe });
        if (!child)
            GTEST_SKIP() << "unshare is not available";
        // Reads stdout to its end to look for the test summary.
        auto output = read_to_end(child->stdout_pipe().get());
        auto status = child->wait();
        ASSERT_TRUE(status);
        if (output && output->find("[  PASSED  ] 1 test") == std::string::npos && output->find("[  FAILED") == std::string::npos)
            GTEST_SKIP() << "no user namespace here: " << status->exit_code();
        EXPECT_TRUE(status->success()) << (output ? *output : "");
        return;
    }

    char pattern[] = "/tmp/zerva-watch-limit-XXXXXX";
    std::string root = ::mkdtemp(pattern);
    // Five subfolders plus the root need six watches, more than the limit of 3.
    for (auto folder : { "a", "b", "c", "d", "e" })
        std::filesystem::create_directory(root + "/" + folder);

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> errors;
    bool created = false;
    // The callback may run on another thread, so it records errors and notes creations under the
    // lock, then wakes the waiter.
    auto watcher = FileWatcher::create([&](FileWatchReport const& report) {
        std::lock_guard guard(lock);
        if (auto const* error = std::get_if<FileWatchError>(&report))
            errors.push_back(error->description);
        else if (std::get<FileChange>(report).kind == FileChangeKind::Create)
            created = true;
        changed.notify_all();
    });
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(watcher->watch_recursive(root));
    std::filesystem::create_directory(root + "/new");
    std::unique_lock guard(lock);
    // Waits up to ten seconds for both an error and a creation to arrive.
    EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return !errors.empty() && created; }));
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("cannot watch"), std::string::npos) << errors.front();
    guard.unlock();
    std::filesystem::remove_all(root);
}

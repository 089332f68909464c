/*
 * Runs each spawn test twice, once by plain posix_spawn and once with the child placed in a new
 * cgroup, so both start paths must give the same streams, folder, environment and exit status.
 * SetUp makes the cgroup under the test process's own cgroup2 folder, named by pid and test name,
 * and skips the test when it cannot. start passes that cgroup to spawn. find_on_path is tested on
 * its own, outside the fixture.
 */
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <zerva/os/cgroup.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/path_search.hpp>
#include <zerva/os/fd_io.hpp>

using namespace zerva::os;
using namespace std::chrono_literals;

namespace {

// A child starts by posix_spawn, or by its own clone when it goes into a
// cgroup: both roads must give it the same streams, folder and status.
enum class Road { PosixSpawn, IntoCgroup };

// gtest calls PrintTo to name each parameter in the test output.
void PrintTo(Road road, std::ostream* out)
{
    *out << (road == Road::PosixSpawn ? "PosixSpawn" : "IntoCgroup");
}

class Spawn : public ::testing::TestWithParam<Road> {
protected:
    std::optional<Cgroup> cgroup;

    void SetUp() override
    {
        if (GetParam() != Road::IntoCgroup)
            return;
        auto parent = own_cgroup2_folder();
        if (!parent)
            GTEST_SKIP() << "no cgroup2 hierarchy: " << parent.error().display();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Parameterized test names contain '/', which would make a nested folder, so each '/'
        // becomes '-'.
        std::replace(name.begin(), name.end(), '/', '-');
        auto made = Cgroup::create(*parent, "zerva-spawn-test-" + std::to_string(::getpid()) + "-" + name);
        if (!made)
            GTEST_SKIP() << "no cgroup of our own can be made here: " << made.error().display();
        cgroup = std::move(*made);
    }

    IoResult<ChildProcess> start(SpawnOptions options)
    {
        // A null cgroup selects the posix_spawn road.
        options.cgroup = cgroup ? &*cgroup : nullptr;
        return spawn(options);
    }
};

}

INSTANTIATE_TEST_SUITE_P(Roads, Spawn, ::testing::Values(Road::PosixSpawn, Road::IntoCgroup));

TEST_P(Spawn, PipesEnvironmentAndExitStatus)
{
    // ZA is set but empty, and ZB is given std::nullopt so it is unset: the script prints an empty
    // field, then "unset".
    auto child = start({ .program = "sh", .args = { "-c", "printf '%s|%s|' \"$ZA\" \"${ZB-unset}\"; pwd; exit 7" },
        .cwd = "/tmp", .env = { { "ZA", "" }, { "ZB", std::nullopt } }, .stdout_mode = Stdio::Pipe });
    ASSERT_TRUE(child) << child.error().display();
    auto out = read_to_end(child->stdout_pipe().get());
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "|unset|/tmp\n");
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->exit_code(), 7);
}

TEST_P(Spawn, MissingProgramIsAnErrorNamingIt)
{
    auto child = start({ .program = "zerva-no-such-program" });
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().os_code(), ENOENT);
    EXPECT_NE(child.error().display().find("zerva-no-such-program"), std::string::npos);
}

TEST_P(Spawn, SignalledExitAndDeadline)
{
    auto child = start({ .program = "sleep", .args = { "30" } });
    ASSERT_TRUE(child);
    // When the deadline passes with the child still running, wait_for succeeds with an empty
    // optional, which is distinct from an error.
    auto early = child->wait_for(50ms);
    ASSERT_TRUE(early);
    EXPECT_FALSE(early->has_value());
    ASSERT_TRUE(child->kill(SIGTERM));
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal(), SIGTERM);
    // A death by signal also reports exit_code as 128 plus the signal number, as shells do.
    EXPECT_EQ(status->exit_code(), 128 + SIGTERM);
}

TEST_P(Spawn, OnlyTheStandardStreamsReachTheChild)
{
    auto child = start({ .program = "sh", .args = { "-c", "ls /proc/self/fd" }, .stdout_mode = Stdio::Pipe });
    ASSERT_TRUE(child);
    auto out = read_to_end(child->stdout_pipe().get());
    ASSERT_TRUE(out);
    // 0, 1, 2 and the descriptor ls itself opens on /proc/self/fd.
    EXPECT_EQ(*out, "0\n1\n2\n3\n");
    (void)child->wait();
}

TEST_P(Spawn, EachStandardStreamAsAskedFor)
{
    char input_name[] = "/tmp/zerva-spawn-input-XXXXXX";
    UniqueFd input(::mkostemp(input_name, O_CLOEXEC));
    ASSERT_TRUE(input.valid());
    ::unlink(input_name);
    // The unlinked file lives on only through its descriptor. The offset is rewound after writing
    // because the child's cat reads through that same open file.
    ASSERT_TRUE(write_all(input.get(), "from the file\n"));
    ASSERT_EQ(::lseek(input.get(), 0, SEEK_SET), 0);
    char log_name[] = "/tmp/zerva-spawn-log-XXXXXX";
    UniqueFd log(::mkostemp(log_name, O_CLOEXEC));
    ASSERT_TRUE(log.valid());
    ::unlink(log_name);

    // Input from a file, both outputs into one file.
    auto child = start({ .program = "sh", .args = { "-c", "cat; echo to-stderr >&2" }, .stdin_from = &input,
        .stdout_mode = Stdio::File, .stderr_mode = Stdio::File, .stdout_file = &log, .stderr_file = &log });
    ASSERT_TRUE(child) << child.error().display();
    auto status = child->wait();
    ASSERT_TRUE(status && status->success());
    // Both streams wrote through one descriptor and moved its offset past both writes, so it is
    // rewound to read them back in order.
    ASSERT_EQ(::lseek(log.get(), 0, SEEK_SET), 0);
    EXPECT_EQ(read_to_end(log.get()).value_or(""), "from the file\nto-stderr\n");

    // Input through a pipe, the null device for standard error.
    child = start({ .program = "sh", .args = { "-c", "cat; echo lost >&2" }, .stdin_mode = Stdio::Pipe, .stdout_mode = Stdio::Pipe });
    ASSERT_TRUE(child) << child.error().display();
    ASSERT_TRUE(write_all(child->stdin_pipe().get(), "piped"));
    // Closing the write end gives cat end of file, so it exits and the read below ends.
    child->stdin_pipe().reset();
    EXPECT_EQ(read_to_end(child->stdout_pipe().get()).value_or(""), "piped");
    status = child->wait();
    ASSERT_TRUE(status && status->success());

    // A file stream without its descriptor is refused before anything starts.
    auto refused = start({ .program = "true", .stdout_mode = Stdio::File });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().os_code(), EBADF);
}

TEST(FindOnPath, FindsExecutablesOnly)
{
    // A found name comes back joined to its folder. A folder that does not exist is passed over,
    // and a file without execute permission is not a match.
    EXPECT_EQ(find_on_path("sh", "/nonexistent:/bin"), "/bin/sh");
    EXPECT_FALSE(find_on_path("passwd.not", "/etc"));
    EXPECT_FALSE(find_on_path("passwd", "/etc"));
}

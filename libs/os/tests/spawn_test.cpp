#include <gtest/gtest.h>
#include <signal.h>
#include <zerva/os/child_process.hpp>
#include <zerva/os/path_search.hpp>
#include <zerva/os/fd_io.hpp>

using namespace zerva::os;
using namespace std::chrono_literals;

TEST(Spawn, PipesEnvironmentAndExitStatus)
{
    auto child = spawn({ .program = "sh", .args = { "-c", "printf '%s|%s|' \"$ZA\" \"${ZB-unset}\"; pwd; exit 7" },
        .cwd = "/tmp", .env = { { "ZA", "" }, { "ZB", std::nullopt } }, .stdout_mode = Stdio::Pipe });
    ASSERT_TRUE(child) << child.error().display();
    auto out = read_to_end(child->stdout_pipe().get());
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "|unset|/tmp\n");
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->exit_code(), 7);
}

TEST(Spawn, MissingProgramIsAnErrorNamingIt)
{
    auto child = spawn({ .program = "zerva-no-such-program" });
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().os_code(), ENOENT);
    EXPECT_NE(child.error().display().find("zerva-no-such-program"), std::string::npos);
}

TEST(Spawn, SignalledExitAndDeadline)
{
    auto child = spawn({ .program = "sleep", .args = { "30" } });
    ASSERT_TRUE(child);
    auto early = child->wait_for(50ms);
    ASSERT_TRUE(early);
    EXPECT_FALSE(early->has_value());
    ASSERT_TRUE(child->kill(SIGTERM));
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal(), SIGTERM);
    EXPECT_EQ(status->exit_code(), 128 + SIGTERM);
}

TEST(Spawn, OnlyTheStandardStreamsReachTheChild)
{
    auto child = spawn({ .program = "sh", .args = { "-c", "ls /proc/self/fd" }, .stdout_mode = Stdio::Pipe });
    ASSERT_TRUE(child);
    auto out = read_to_end(child->stdout_pipe().get());
    ASSERT_TRUE(out);
    // 0, 1, 2 and the descriptor ls itself opens on /proc/self/fd.
    EXPECT_EQ(*out, "0\n1\n2\n3\n");
    (void)child->wait();
}

TEST(FindOnPath, FindsExecutablesOnly)
{
    EXPECT_EQ(find_on_path("sh", "/nonexistent:/bin"), "/bin/sh");
    EXPECT_FALSE(find_on_path("passwd.not", "/etc"));
    EXPECT_FALSE(find_on_path("passwd", "/etc"));
}

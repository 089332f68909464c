/*
 * Tests how a process's descendants are found from stat records and how whole trees are ended
 * through a SharedProcessHandle. start_tree spawns a shell script and polls until its descendants
 * appear, so that later checks have their pids. alive treats a zombie as ended, because orphans
 * stay zombies until init reaps them. The cases cover a hand-made parent table, trees that leave
 * their group or session or ignore SIGTERM, a target that has already exited, and the last share
 * of a handle cleaning up its child.
 */
#include <chrono>
#include <gtest/gtest.h>
#include <signal.h>
#include <thread>
#include <zerva/os/proc_stat.hpp>
#include <zerva/os/child_process.hpp>
#include <zerva/os/process_tree.hpp>
#include <zerva/testing/eventually.hpp>

using namespace zerva::os;
using namespace std::chrono_literals;

namespace {

// Starts `script` under sh and waits until it has `expected` descendants.
std::pair<SharedProcessHandle, std::vector<pid_t>> start_tree(std::string const& script, size_t expected, ProcessGroup group)
{
    auto child = spawn({ .program = "sh", .args = { "-c", script }, .group = group });
    EXPECT_TRUE(child) << child.error().display();
    auto handle = SharedProcessHandle::adopt(*child);
    std::vector<pid_t> tree;
    // Polling is needed because the shell forks its children after spawn returns. The >= ends the
    // wait early, and the EXPECT_EQ after it catches any extra descendant.
    EXPECT_TRUE(zerva::test::eventually([&] {
        auto stats = list_proc_stats();
        tree = descendants_of(handle.pid(), *stats);
        return tree.size() >= expected;
    })) << script;
    EXPECT_EQ(tree.size(), expected) << script;
    return { std::move(handle), tree };
}

bool alive(pid_t pid)
{
    auto stat = read_proc_stat(pid);
    // A zombie still has a stat entry, so state 'Z' counts as not alive.
    return stat && stat->state != 'Z';
}

}

TEST(ProcessTree, DescendantsFollowTheParentChain)
{
    std::vector<ProcStat> stats = {
        { .pid = 10, .ppid = 1 }, { .pid = 11, .ppid = 10 }, { .pid = 12, .ppid = 11 },
        { .pid = 13, .ppid = 10 }, { .pid = 20, .ppid = 1 }, { .pid = 21, .ppid = 20 },
    };
    // 20 and 21 hang under pid 1, not 10, so they are left out, and 12's child 11 brings in its
    // own child 12.
    auto found = descendants_of(10, stats);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<pid_t> { 11, 12, 13 }));
    EXPECT_TRUE(descendants_of(12, stats).empty());
}

TEST(ProcessTree, EndsWholeTreesWithinTheDeadline)
{
    struct Case {
        std::string script;
        size_t descendants;
        ProcessGroup group;
    };
    Case const cases[] = {
        { "sleep 100 & sleep 100 & wait", 2, ProcessGroup::Inherit },
        // The grandchild leaves the group and the session.
        { "setsid sleep 100 & wait", 1, ProcessGroup::New },
        { "trap '' TERM; sh -c \"trap '' TERM; sleep 100\" & wait", 2, ProcessGroup::New },
    };
    for (auto const& c : cases) {
        auto [handle, tree] = start_tree(c.script, c.descendants, c.group);
        auto started = std::chrono::steady_clock::now();
        // In the third case both shells trap TERM, so the tree can only end within the 2s checked
        // next if it is killed outright, and the leader's status shows SIGKILL.
        auto result = terminate_process_tree(handle);
        EXPECT_TRUE(result) << c.script << ": " << result.error().display();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        auto status = handle.wait();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->signal(), SIGKILL);
        // Orphaned descendants are reaped by init, a moment later.
        for (pid_t pid : tree)
            EXPECT_TRUE(zerva::test::eventually([&] { return !alive(pid); })) << c.script << ": pid " << pid;
    }
}

TEST(ProcessTree, ExitedTargetNeedsNoWork)
{
    auto child = spawn({ .program = "true" });
    ASSERT_TRUE(child);
    auto handle = SharedProcessHandle::adopt(*child);
    // The exit is awaited without taking the status, which wait still returns afterwards, so the
    // first terminate meets an exited but unreaped target.
    ASSERT_TRUE(handle.wait_exited(5s));
    EXPECT_TRUE(terminate_process_tree(handle));
    auto status = handle.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->exit_code(), 0);
    // Reaped: still fine, and no signal goes anywhere.
    EXPECT_TRUE(terminate_process_tree(handle));
}

TEST(SharedProcessHandle, LastShareKillsAndReapsAnUnreapedChild)
{
    pid_t pid = 0;
    {
        auto child = spawn({ .program = "sleep", .args = { "100" } });
        ASSERT_TRUE(child);
        pid = child->pid();
        auto handle = SharedProcessHandle::adopt(*child);
        auto share = handle;
        // Leaving the scope drops both shares, and the last one must kill and reap the sleep so
        // that no stat entry remains.
        EXPECT_EQ(handle.share_count(), 2);
    }
    EXPECT_FALSE(read_proc_stat(pid)) << "no zombie left";
}

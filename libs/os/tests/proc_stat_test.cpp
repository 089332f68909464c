/*
 * Tests the parser for /proc/<pid>/stat lines and the live readers built on it. Each name field is
 * joined to a fixed tail of later fields, so every case checks that pid, state, parent, group,
 * session and start time still land in their places. The live checks compare what is read for this
 * process against getppid, getpgrp and getsid. They then follow a spawned child from the pid list
 * to its reaping.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zerva/os/proc_stat.hpp>
#include <zerva/os/child_process.hpp>

using namespace zerva::os;

namespace {
// The fields after the name, up to and including starttime (field 22).
std::string const TAIL = " S 1 200 300 0 -1 4194304 0 0 0 0 0 0 0 0 20 0 1 0 98765 0 0\n";
}

TEST(ProcStat, ParsesNamesWithSpacesAndParentheses)
{
    struct Case {
        std::string text;
        std::string comm;
    };
    // The third case shows that the name runs to the last ')': "(x) S 9 9 (y))" gives the name "x)
    // S 9 9 (y)".
    Case const cases[] = {
        { "42 (sh)" + TAIL, "sh" },
        { "42 (a b)" + TAIL, "a b" },
        { "42 (x) S 9 9 (y))" + TAIL, "x) S 9 9 (y)" },
        { "42 ()" + TAIL, "" },
    };
    for (auto const& c : cases) {
        auto stat = parse_proc_stat(c.text);
        ASSERT_TRUE(stat) << c.text;
        EXPECT_EQ(stat->pid, 42);
        EXPECT_EQ(stat->comm, c.comm);
        EXPECT_EQ(stat->state, 'S');
        EXPECT_EQ(stat->ppid, 1);
        EXPECT_EQ(stat->pgrp, 200);
        EXPECT_EQ(stat->session, 300);
        EXPECT_EQ(stat->starttime, 98765u);
    }
    // Refused inputs: empty text, a name without parentheses, lines cut short before starttime, a
    // pid that is not a number, and a two-letter state.
    for (std::string bad : std::vector<std::string> { "", "42 sh S 1", "42 (sh) S 1 2", "x (sh)" + TAIL, "42 (sh) SS 1 200 300" })
        EXPECT_FALSE(parse_proc_stat(bad)) << bad;
}

TEST(ProcStat, ReadsLiveProcessesAndImageNames)
{
    auto self = read_proc_stat(::getpid());
    ASSERT_TRUE(self) << self.error().display();
    EXPECT_EQ(self->pid, ::getpid());
    EXPECT_EQ(self->ppid, ::getppid());
    EXPECT_EQ(self->pgrp, ::getpgrp());
    EXPECT_EQ(self->session, ::getsid(0));

    auto child = spawn({ .program = "sleep", .args = { "30" }, .group = ProcessGroup::New });
    ASSERT_TRUE(child);
    auto stat = read_proc_stat(child->pid());
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->ppid, ::getpid());
    EXPECT_EQ(stat->pgrp, child->pid());
    EXPECT_EQ(process_image_name(child->pid()), "sleep");
    auto pids = list_pids();
    ASSERT_TRUE(pids);
    EXPECT_NE(std::find(pids->begin(), pids->end(), child->pid()), pids->end());
    ASSERT_TRUE(child->kill());
    ASSERT_TRUE(child->wait());

    // Once the child is reaped its stat entry is gone, so the read fails as NotFound and the image
    // name comes back empty.
    auto gone = read_proc_stat(child->pid());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), IoErrorKind::NotFound);
    EXPECT_EQ(process_image_name(child->pid()), "");
}

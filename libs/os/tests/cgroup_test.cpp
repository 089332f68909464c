#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <zerva/os/cgroup.hpp>
#include <zerva/os/child_process.hpp>

using namespace zerva::os;
using namespace std::chrono_literals;

// A counter of a flat-keyed control file, read from a cgroup of our own:
// cgroup.events holds "populated N" among its lines, and no line a key only
// begins.
TEST(Cgroup, CountersOfAFlatKeyedFile)
{
    auto parent = own_cgroup2_folder();
    if (!parent)
        GTEST_SKIP() << "no cgroup2 hierarchy: " << parent.error().display();
    auto cgroup = Cgroup::create(*parent, "zerva-counter-test-" + std::to_string(::getpid()));
    if (!cgroup)
        GTEST_SKIP() << "no cgroup of our own can be made here: " << cgroup.error().display();

    EXPECT_EQ(cgroup->counter("cgroup.events", "populated"), 0u);
    auto child = spawn({ .program = "sleep", .args = { "1000" }, .cgroup = &*cgroup });
    ASSERT_TRUE(child) << child.error().display();
    EXPECT_EQ(cgroup->counter("cgroup.events", "populated"), 1u);
    EXPECT_EQ(cgroup->members(), (std::vector<pid_t> { child->pid() }));
    EXPECT_EQ(cgroup->counter("cgroup.events", "popul"), std::nullopt);
    EXPECT_EQ(cgroup->counter("cgroup.events", "absent"), std::nullopt);
    EXPECT_EQ(cgroup->counter("no-such-file", "populated"), std::nullopt);
    ASSERT_TRUE(child->kill());
    (void)child->wait();
    EXPECT_TRUE(cgroup->wait_empty(10s));
    EXPECT_TRUE(cgroup->remove());
}

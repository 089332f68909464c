#include <gtest/gtest.h>
#include <zerva/os/child_process.hpp>
#include <zerva/os/process_tree.hpp>
#include <zerva/os/process_tree_memory.hpp>
#include <zerva/os/shared_process_handle.hpp>
#include <zerva/testing/eventually.hpp>

using namespace zerva::os;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t HOG_BYTES = 96ull << 20;

// A process that fills HOG_BYTES of its own with data and keeps it.
std::string const HOG = "python3 -c 'import time; kept = b\"x\" * " + std::to_string(HOG_BYTES) + "; time.sleep(100)'";

}

TEST(ProcessTreeMemory, CountsWhatLeftTheSessionOrLostItsParent)
{
    struct Case {
        char const* what;
        std::string script;
    };
    Case const cases[] = {
        // Still a descendant, though in a group and session of its own.
        { "a grandchild in a new session", "setsid " + HOG + " & wait" },
        // Its parent exits at once: reparented away, it stays in the group.
        { "an orphan of the group", "(" + HOG + " &); exec sleep 100" },
    };
    for (auto const& c : cases) {
        auto child = spawn({ .program = "sh", .args = { "-c", c.script }, .group = ProcessGroup::New });
        ASSERT_TRUE(child) << child.error().display();
        auto handle = SharedProcessHandle::adopt(*child);
        uint64_t seen = 0;
        std::string error;
        bool counted = zerva::test::eventually([&] {
            auto memory = process_tree_memory(handle.pid());
            if (!memory)
                error = memory.error().display();
            seen = memory ? memory->resident_bytes : 0;
            return seen >= HOG_BYTES;
        }, 30s);
        EXPECT_TRUE(counted) << c.what << ": " << seen << " bytes counted " << error;
        EXPECT_TRUE(terminate_process_tree(handle));
        (void)handle.wait();
    }
}

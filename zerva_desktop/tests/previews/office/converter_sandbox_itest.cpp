#include <gtest/gtest.h>
#include <string>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

#include "commands/previews/office/converter_sandbox.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

// The shell's own sandbox arguments with a probe in place of the converter.
// Run as root (no user namespace is made then) the converter would
// otherwise keep every capability, and could remount the system folders
// writable.
TEST(ConverterSandbox, TheConverterHoldsNoCapabilityAndCannotRemountTheSystem)
{
    test::TempDir dir;
    auto args = converter_sandbox_arguments(dir.path(), dir.path());
    args.insert(args.end(), { "sh", "-c",
        "command -v mount >/dev/null || echo no-mount; grep '^CapEff:' /proc/self/status; "
        "mount -o remount,bind,rw /usr 2>/dev/null && echo remounted; exit 0" });
    auto child = os::spawn({ .program = "bwrap", .args = std::move(args), .stdout_mode = os::Stdio::Pipe });
    ASSERT_TRUE(child) << child.error().display();
    auto said = os::read_to_end(child->stdout_pipe().get());
    auto status = child->wait();
    ASSERT_TRUE(said && status);
    if (!status->success())
        GTEST_SKIP() << "bubblewrap cannot start its sandbox on this machine (no user namespaces?)";
    EXPECT_EQ(said->find("no-mount"), std::string::npos) << "the probe needs mount in the sandbox";
    EXPECT_NE(said->find("CapEff:\t0000000000000000\n"), std::string::npos) << *said;
    EXPECT_EQ(said->find("remounted"), std::string::npos) << *said;
}

}
}

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/files.hpp>

#include "commands/previews/office/converter_sandbox.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

// The shell's own sandbox arguments with `probe` (a shell command) in place
// of the converter: what it printed, or nothing where bubblewrap cannot start
// its sandbox here.
std::optional<std::string> run_probe(std::string const& folder, std::string const& probe)
{
    auto args = converter_sandbox_arguments(folder, folder);
    args.insert(args.end(), { "sh", "-c", probe });
    auto child = os::spawn({ .program = "bwrap", .args = std::move(args), .stdout_mode = os::Stdio::Pipe });
    if (!child)
        return std::nullopt;
    auto said = os::read_to_end(child->stdout_pipe().get());
    auto status = child->wait();
    if (!said || !status || !status->success())
        return std::nullopt;
    return *said;
}

std::string read_host_file(char const* path)
{
    auto fd = os::open_regular_file(path);
    return fd ? os::read_to_end(fd->get()).value_or("") : std::string();
}

// Run as root (no user namespace is made then) the converter would
// otherwise keep every capability, and could remount the system folders
// writable.
TEST(ConverterSandbox, TheConverterHoldsNoCapabilityAndCannotRemountTheSystem)
{
    test::TempDir dir;
    auto said = run_probe(dir.path(),
        "command -v mount >/dev/null || echo no-mount; grep '^CapEff:' /proc/self/status; "
        "mount -o remount,bind,rw /usr 2>/dev/null && echo remounted; exit 0");
    if (!said)
        GTEST_SKIP() << "bubblewrap cannot start its sandbox on this machine (no user namespaces?)";
    EXPECT_EQ(said->find("no-mount"), std::string::npos) << "the probe needs mount in the sandbox";
    EXPECT_NE(said->find("CapEff:\t0000000000000000\n"), std::string::npos) << *said;
    EXPECT_EQ(said->find("remounted"), std::string::npos) << *said;
}

// Files under /proc/sys check the writer's uid, not its capabilities: run
// as root, the converter could set the kernel's core_pattern to a program
// of its own, which the kernel then runs as root outside every namespace.
// The root folder and /dev are memory that nothing bounds. Each is opened
// for appending (nothing is written); only the sized /tmp and /dev/shm and
// the run folder may be written.
TEST(ConverterSandbox, TheConverterCanWriteOnlyItsTmpfsMountsAndRunFolder)
{
    test::TempDir dir;
    auto core_pattern = read_host_file("/proc/sys/kernel/core_pattern");
    std::string probe;
    for (auto const* target : { "/proc/sys/kernel/core_pattern", "/proc/sys/vm/drop_caches",
             "/probe", "/dev/probe", "/dev/shm/probe", "/tmp/probe", "./probe" })
        probe += fmt::format("( exec 3>>{0} ) 2>/dev/null && echo 'writable {0}'; ", target);
    auto said = run_probe(dir.path(), probe + "exit 0");
    if (!said)
        GTEST_SKIP() << "bubblewrap cannot start its sandbox on this machine (no user namespaces?)";
    EXPECT_EQ(*said, "writable /dev/shm/probe\nwritable /tmp/probe\nwritable ./probe\n");
    EXPECT_EQ(read_host_file("/proc/sys/kernel/core_pattern"), core_pattern);
}

}
}

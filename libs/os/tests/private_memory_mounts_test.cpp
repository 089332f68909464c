#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/private_memory_mounts.hpp>

using namespace zerva::os;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t FILLED = 32ull << 20;

// Runs `script` in a mount namespace of its own (a user namespace too, so
// that it may mount there whoever runs the test), its mounts private to it.
// It prints "ready" once it made them.
IoResult<ChildProcess> start_in_namespace(std::string const& script)
{
    return spawn({ .program = "unshare",
        .args = { "--map-root-user", "--mount", "--propagation", "private", "sh", "-c", script + " && echo ready && exec sleep 100" },
        .stdout_mode = Stdio::Pipe });
}

bool said_ready(ChildProcess& child)
{
    std::string said;
    char byte = 0;
    while (said.find("ready") == std::string::npos && ::read(child.stdout_pipe().get(), &byte, 1) == 1)
        said.push_back(byte);
    return said.find("ready") != std::string::npos;
}

}

// What a process keeps in a tmpfs of its own namespace is counted, and still
// is once the process (and with it its namespace) is gone: the mount is held.
TEST(PrivateMemoryMounts, CountsATmpfsOfAnotherNamespaceAfterItsProcessEnded)
{
    auto child = start_in_namespace("mount -t tmpfs -o size=64m zerva-test /tmp && head -c 32M /dev/zero > /tmp/fill");
    ASSERT_TRUE(child) << child.error().display();
    if (!said_ready(*child))
        GTEST_SKIP() << "no mount namespace of its own can be made here";

    PrivateMemoryMounts mounts;
    ASSERT_TRUE(mounts.find({ ::getpid() }));
    EXPECT_TRUE(mounts.devices().empty()) << "this process's own mounts are not another namespace's";
    ASSERT_TRUE(mounts.find({ child->pid() }));
    ASSERT_EQ(mounts.devices().size(), 1u);
    auto used = mounts.used_bytes();
    ASSERT_TRUE(used) << used.error().display();
    EXPECT_GE(*used, FILLED);
    EXPECT_LT(*used, FILLED + (1ull << 20));

    ASSERT_TRUE(child->kill());
    (void)child->wait();
    auto kept = mounts.used_bytes();
    ASSERT_TRUE(kept) << kept.error().display();
    EXPECT_EQ(*kept, *used);
}

// A memory file system that keeps no count of what it holds cannot be
// bounded: finding one is an error, not a mount passed over.
TEST(PrivateMemoryMounts, RefusesMemoryFileSystemsWithoutACount)
{
    char const* const scripts[] = {
        "mount -t tmpfs -o size=0 zerva-unbounded /tmp",
        "mount -t ramfs zerva-ramfs /tmp",
    };
    for (auto const* script : scripts) {
        auto child = start_in_namespace(script);
        ASSERT_TRUE(child) << child.error().display();
        if (!said_ready(*child))
            GTEST_SKIP() << "no mount namespace of its own can be made here";
        PrivateMemoryMounts mounts;
        auto found = mounts.find({ child->pid() });
        EXPECT_FALSE(found) << script;
        ASSERT_TRUE(child->kill());
        (void)child->wait();
    }
}

// A memfd is memory no mount shows: it counts while a process holds it open.
TEST(OpenMemoryFiles, CountsAMemfdHeldOpen)
{
    auto child = spawn({ .program = "python3",
        .args = { "-c", "import os, time\nfd = os.memfd_create('zerva-test')\nos.write(fd, b'x' * " + std::to_string(FILLED)
                + ")\nprint('ready', flush=True)\ntime.sleep(100)" },
        .stdout_mode = Stdio::Pipe });
    ASSERT_TRUE(child) << child.error().display();
    ASSERT_TRUE(said_ready(*child));
    auto bytes = open_memory_file_bytes({ child->pid(), child->pid() }, {});
    ASSERT_TRUE(bytes) << bytes.error().display();
    EXPECT_GE(*bytes, FILLED) << "counted once, however many hold it";
    EXPECT_LT(*bytes, 2 * FILLED);
    ASSERT_TRUE(child->kill());
    (void)child->wait();
}

// A process whose descriptors the caller may not look at (one that is not
// dumpable, as bubblewrap is while it sets up its sandbox) is passed over,
// not a failed count: failing would fail every conversion of a shell that
// does not run as root. Run as root, the look is taken by a forked child
// that became "nobody", to which a root process's descriptors are as
// closed.
TEST(OpenMemoryFiles, PassesOverAProcessItMayNotLookInto)
{
    auto child = spawn({ .program = "python3",
        .args = { "-c", "import ctypes, os, time\nctypes.CDLL(None).prctl(4, 0, 0, 0, 0)\nfd = os.memfd_create('zerva-test')\nos.write(fd, b'x' * "
                + std::to_string(FILLED) + ")\nprint('ready', flush=True)\ntime.sleep(100)" },
        .stdout_mode = Stdio::Pipe });
    ASSERT_TRUE(child) << child.error().display();
    ASSERT_TRUE(said_ready(*child));
    auto look = [pid = child->pid()] {
        auto bytes = open_memory_file_bytes({ pid }, {});
        return bytes ? (*bytes == 0 ? 0 : 2) : 1;
    };
    int outcome = 0;
    if (::geteuid() != 0) {
        outcome = look();
    } else {
        pid_t looker = ::fork();
        ASSERT_GE(looker, 0);
        if (looker == 0) {
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(3);
            ::_exit(look());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(looker, &status, 0), looker);
        ASSERT_TRUE(WIFEXITED(status));
        outcome = WEXITSTATUS(status);
    }
    EXPECT_EQ(outcome, 0) << (outcome == 1 ? "the count failed" : outcome == 2 ? "counted what it may not look into" : "could not become nobody");
    ASSERT_TRUE(child->kill());
    (void)child->wait();
}

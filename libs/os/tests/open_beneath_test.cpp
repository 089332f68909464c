/*
 * Tests open_beneath with both resolvers. Files below the pinned root open. Any link, "..", a
 * sibling whose name starts like the root, and paths outside are refused as OutsideRoot. Missing
 * files, fifos and folders opened as files are Io errors carrying their codes. A root replaced or
 * reached through a link is refused, and a folder exchanged with a link concurrently never yields
 * the outside file.
 */
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zerva/os/files.hpp>
#include <zerva/os/open_beneath.hpp>

using namespace zerva::os;
namespace fs = std::filesystem;

namespace {

// Every test repeats its checks with each resolver.
constexpr BeneathResolver RESOLVERS[] = { BeneathResolver::Kernel, BeneathResolver::ComponentWalk };

char const* name_of(BeneathResolver resolver)
{
    return resolver == BeneathResolver::Kernel ? "kernel" : "component walk";
}

// root/sub/a.txt ("inside"), root/link -> outside/ (whose a.txt says
// "outside"), root/sub/file-link -> root/sub/a.txt, root/sub/pipe.
struct BeneathTree : ::testing::Test {
    std::string base;
    std::string root;
    std::string outside;

    BeneathTree()
    {
        char pattern[] = "/tmp/zerva-beneath-XXXXXX";
        // Canonical so the root's own path holds no link (for example, if /tmp itself is a link),
        // since a link on the root's path is refused.
        base = fs::canonical(::mkdtemp(pattern)).string();
        root = base + "/root";
        outside = base + "/outside";
        fs::create_directories(root + "/sub");
        fs::create_directories(outside);
        std::ofstream(root + "/sub/a.txt") << "inside";
        std::ofstream(outside + "/a.txt") << "outside";
        fs::create_directory_symlink(outside, root + "/link");
        fs::create_symlink(root + "/sub/a.txt", root + "/sub/file-link");
        ::mkfifo((root + "/sub/pipe").c_str(), 0600);
    }
    ~BeneathTree() override { fs::remove_all(base); }

    // Each call pins the root anew, as it stands at that moment.
    PinnedRoot pinned() const { return *pin_root(root); }
};

std::string read_text(UniqueFd const& fd)
{
    auto text = read_all(fd.get());
    return text ? *text : "<read failed>";
}

}

TEST_F(BeneathTree, OpensWhatLiesBelowAndRefusesEveryLink)
{
    enum class Expect { Reads, Directory, Outside, Missing, NotRegular, IsDirectory };
    struct Case {
        std::string target;
        BeneathOpen open;
        Expect expect;
    };
    // Each case gives a target, an open kind and the expected outcome. root2 shares the root's
    // name as a prefix, and the path through "/sub/../sub" is refused even though it ends inside.
    std::vector<Case> const cases = {
        { root + "/sub/a.txt", BeneathOpen::RegularFile, Expect::Reads },
        { root + "/sub", BeneathOpen::Metadata, Expect::Directory },
        { root, BeneathOpen::Metadata, Expect::Directory },
        { root + "/sub", BeneathOpen::RegularFile, Expect::IsDirectory },
        { root + "/sub/pipe", BeneathOpen::RegularFile, Expect::NotRegular },
        { root + "/sub/none", BeneathOpen::RegularFile, Expect::Missing },
        { root + "/link/a.txt", BeneathOpen::RegularFile, Expect::Outside },
        { root + "/link", BeneathOpen::Metadata, Expect::Outside },
        { root + "/sub/file-link", BeneathOpen::RegularFile, Expect::Outside },
        { root + "/sub/file-link", BeneathOpen::Metadata, Expect::Outside },
        { outside + "/a.txt", BeneathOpen::RegularFile, Expect::Outside },
        { root + "2/a.txt", BeneathOpen::RegularFile, Expect::Outside },
        { root + "/sub/../sub/a.txt", BeneathOpen::RegularFile, Expect::Outside },
    };
    for (auto resolver : RESOLVERS) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(name_of(resolver)) + " " + c.target);
            auto fd = open_beneath(pinned(), c.target, { .open = c.open, .resolver = resolver });
            switch (c.expect) {
            case Expect::Reads:
                ASSERT_TRUE(fd);
                EXPECT_EQ(read_text(*fd), "inside");
                // The descriptor flags are exactly close-on-exec.
                EXPECT_EQ(::fcntl(fd->get(), F_GETFD), FD_CLOEXEC);
                EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0) << "blocking again, as open_regular_file";
                break;
            case Expect::Directory:
                ASSERT_TRUE(fd);
                EXPECT_TRUE(S_ISDIR(stat_fd(fd->get())->st_mode));
                break;
            case Expect::Outside:
                ASSERT_FALSE(fd);
                EXPECT_EQ(fd.error().failure, BeneathFailure::OutsideRoot);
                break;
            case Expect::Missing:
                ASSERT_FALSE(fd);
                EXPECT_EQ(fd.error().failure, BeneathFailure::Io);
                EXPECT_EQ(fd.error().io.os_code(), ENOENT);
                break;
            case Expect::NotRegular:
                ASSERT_FALSE(fd);
                EXPECT_EQ(fd.error().failure, BeneathFailure::Io);
                EXPECT_EQ(fd.error().io.display(), NOT_REGULAR_FILE_MESSAGE);
                break;
            case Expect::IsDirectory:
                ASSERT_FALSE(fd);
                EXPECT_EQ(fd.error().failure, BeneathFailure::Io);
                EXPECT_EQ(fd.error().io.os_code(), EISDIR);
                break;
            }
        }
    }
}

// The root is pinned when it is checked: a root replaced by another folder,
// or reached through a link put on its path, is not the one checked.
TEST_F(BeneathTree, RefusesARootThatIsNoLongerThePinnedFolder)
{
    for (auto resolver : RESOLVERS) {
        SCOPED_TRACE(name_of(resolver));
        auto pin = pinned();
        // The old root moves aside and a new folder takes its path; the pin still refers to the
        // old folder.
        fs::rename(root, base + "/old-root");
        fs::create_directories(root + "/sub");
        std::ofstream(root + "/sub/a.txt") << "another";
        auto replaced = open_beneath(pin, root + "/sub/a.txt", { .resolver = resolver });
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error().failure, BeneathFailure::OutsideRoot);

        fs::remove_all(root);
        // A link at the root's path points to the pinned folder, yet the open through it is
        // refused.
        fs::create_directory_symlink(base + "/old-root", root);
        auto linked = open_beneath(pin, root + "/sub/a.txt", { .resolver = resolver });
        ASSERT_FALSE(linked);
        EXPECT_EQ(linked.error().failure, BeneathFailure::OutsideRoot) << "the root's own path holds no link either";
        fs::remove(root);
        // Restores the tree so the next resolver starts from the same state.
        fs::rename(base + "/old-root", root);
    }
}

// A folder of the root exchanged again and again with a link to a folder
// outside: every open either reads the file inside or is refused; none
// reads the outside file. Runs until both outcomes were seen often enough
// to show the exchange interleaved with the opens.
TEST_F(BeneathTree, ExchangingAFolderWithALinkNeverLeadsOutside)
{
    for (auto resolver : RESOLVERS) {
        SCOPED_TRACE(name_of(resolver));
        std::atomic<bool> stop { false };
        std::thread swapper([&] {
            while (!stop.load())
                ::renameat2(AT_FDCWD, (root + "/sub").c_str(), AT_FDCWD, (root + "/link").c_str(), RENAME_EXCHANGE);
        });
        auto pin = pinned();
        size_t inside = 0, refused = 0, leaked = 0;
        // Stops after a million tries or once both outcomes have been seen 500 times.
        for (size_t i = 0; i < 1000000 && (inside < 500 || refused < 500); ++i) {
            auto fd = open_beneath(pin, root + "/sub/a.txt", { .resolver = resolver });
            if (!fd) {
                // A refusal must be OutsideRoot; any other error shows its text.
                EXPECT_EQ(fd.error().failure, BeneathFailure::OutsideRoot) << fd.error().io.display();
                ++refused;
                continue;
            }
            auto text = read_text(*fd);
            if (text == "inside")
                ++inside;
            else
                ++leaked;
        }
        stop = true;
        swapper.join();
        EXPECT_EQ(leaked, 0u);
        EXPECT_GE(inside, 500u);
        EXPECT_GE(refused, 500u);
        // After the swapper stops, sub may be the link; one more exchange restores the tree for
        // the next resolver.
        if (fs::is_symlink(root + "/sub"))
            ::renameat2(AT_FDCWD, (root + "/sub").c_str(), AT_FDCWD, (root + "/link").c_str(), RENAME_EXCHANGE);
    }
}

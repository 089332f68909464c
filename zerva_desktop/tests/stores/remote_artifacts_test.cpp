/*
 * Tests for parse_remote_relative_path and for the list_remote_artifacts and read_remote_artifact
 * commands, which work on files under a workspace's .zerva/out. The RemoteArtifacts fixture
 * creates .zerva/out in a fresh temporary folder before each test and wraps both commands. A read
 * answers the file's bytes as a JSON array of numbers. Cases cover the exact size limit, the
 * 500-entry cap, a depth limit that applies only to listing, links, FIFOs, reserved names and
 * linked base folders. Every refused read answers the same READ_REFUSED text, whatever the cause.
 */
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/stores/remote_artifact_policy.hpp"
#include "stores/store_test_support.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

using test::write_text;

// A single text covers every read refusal, and another covers every listing refusal.
constexpr char const* READ_REFUSED = "attachment rejected: Remote file is unavailable, outside .zerva/out, linked, or larger than 12 MiB";
constexpr char const* LIST_REFUSED = "attachment rejected: Remote output directory is unavailable or linked";

// Creates each folder along an absolute path in turn, ignoring errors such as a folder that
// already exists. The search starts at index 1 to skip the leading slash, so "/t/a/b" makes /t,
// then /t/a, then /t/a/b.
void make_dirs(std::string const& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    ::mkdir(path.c_str(), 0755);
}

// Sets the file's length with ftruncate instead of writing data, so files of 12 MiB cost almost no
// work to make.
void make_sized_file(std::string const& path, off_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

class RemoteArtifacts : public ::testing::Test {
protected:
    void SetUp() override { make_dirs(out()); }
    // Called with no argument, out() gives the .zerva/out folder itself.
    std::string out(std::string const& relative = "") const { return relative.empty() ? dir.file(".zerva/out") : dir.file(".zerva/out/" + relative); }
    OrderedJson list() { return test::resolved(app.invoke("main", "list_remote_artifacts", { { "workspaceRoot", dir.path() } })); }
    // An empty root means the fixture's workspace; timeout bounds how long invoke waits for the
    // answer.
    window::InvokeAnswer read(std::string const& relative, std::string root = "",
        std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return app.invoke("main", "read_remote_artifact", { { "workspaceRoot", root.empty() ? dir.path() : root }, { "relativePath", relative } }, timeout);
    }
    // The paths are sorted so the comparisons do not depend on the order of the listing.
    std::vector<std::string> listed_paths()
    {
        std::vector<std::string> paths;
        for (auto const& entry : list())
            paths.push_back(entry["relativePath"].get<std::string>());
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    test::TestApp app;
    test::TempDir dir;
};

TEST(RemoteRelativePath, AcceptsAndRefuses)
{
    // The result is 33 segments, "p/p/.../p". Dropping the first two characters leaves 32
    // segments, which is accepted below, so 33 is the first refused count.
    std::string parts_33;
    for (int i = 0; i < 33; ++i)
        parts_33 += (i ? "/p" : "p");
    // Refused here: backslashes, absolute paths, empty, "." or ".." segments, a trailing slash, a
    // trailing dot or space, and device names in any case, with or without extensions, in any
    // segment. Also refused are more than 32 segments, 1025 characters, a colon, control
    // characters including U+0085 and DEL, the empty path and an embedded NUL.
    std::vector<std::string> const bad = { "a\\b.txt", "/a.txt", "a/", "a//b", "a/./b", "a/../b", "..", "name.", "name ", "CON", "con.txt",
        "Lpt9.log", "aux.tar.gz", "a/nul", parts_33, std::string(1025, 'a'), "a:b", "a\tb", "a\xc2\x85" "b", "a\x7f", "", std::string("a\0b", 3) };
    for (auto const& text : bad)
        EXPECT_FALSE(parse_remote_relative_path(text)) << text;
    // The accepted cases mark the edges: COM0 and LPT10 are not device names. A device name must
    // be the whole stem, so "con_notes", "CONSOLE" and "con .txt" pass. A leading space is
    // allowed, and exactly 1024 characters pass.
    std::vector<std::string> const good = { "COM0", "LPT10.txt", "con_notes.txt", " leading", "a/b/c.txt", "CONSOLE", "con .txt", parts_33.substr(2),
        std::string(1024, 'a') };
    for (auto const& text : good)
        EXPECT_TRUE(parse_remote_relative_path(text)) << text;
    // A parsed path is its list of segments.
    EXPECT_EQ(parse_remote_relative_path("a/b/c.txt").value(), std::vector<std::string>({ "a", "b", "c.txt" }));
}

TEST_F(RemoteArtifacts, ListsFilesWithTheirRecordAndReadsThem)
{
    EXPECT_EQ(list(), OrderedJson::array());
    write_text(out("top.txt"), "hello");
    make_dirs(out("sub/deeper"));
    write_text(out("sub/deeper/x.bin"), std::string("\x00\xff", 2));
    auto entries = list();
    ASSERT_EQ(entries.size(), 2u);
    for (auto const& entry : entries) {
        // Each entry has exactly three fields with relativePath first; modifiedMs is checked only
        // against a lower bound.
        EXPECT_EQ(entry.size(), 3u);
        EXPECT_EQ(entry.begin().key(), "relativePath");
        EXPECT_GT(entry["modifiedMs"].get<uint64_t>(), 1600000000000u);
    }
    EXPECT_EQ(listed_paths(), std::vector<std::string>({ "sub/deeper/x.bin", "top.txt" }));
    // The two bytes 0x00 and 0xff come back as the numbers 0 and 255.
    EXPECT_EQ(test::resolved(read("sub/deeper/x.bin")), OrderedJson::array({ 0, 255 }));
    // "hello" answers five numbers, one per byte.
    EXPECT_EQ(test::resolved(read("top.txt")).size(), 5u);
    // A missing file, a folder, and a path containing ".." are all refused with the same text.
    EXPECT_EQ(test::rejected(read("missing.txt")), READ_REFUSED);
    EXPECT_EQ(test::rejected(read("sub")), READ_REFUSED);
    EXPECT_EQ(test::rejected(read("../out/top.txt")), READ_REFUSED);
}

TEST_F(RemoteArtifacts, SizeLimitIsExact)
{
    // A file of exactly REMOTE_ARTIFACT_MAX_BYTES is listed and readable, while one byte more is
    // neither listed nor readable.
    make_sized_file(out("at_limit.bin"), REMOTE_ARTIFACT_MAX_BYTES);
    make_sized_file(out("over.bin"), REMOTE_ARTIFACT_MAX_BYTES + 1);
    EXPECT_EQ(listed_paths(), std::vector<std::string>({ "at_limit.bin" }));
    // The answer is 12 Mi numbers, a few seconds of work on a quiet machine and
    // far more on a loaded one: the bound only catches a read that never ends.
    EXPECT_EQ(test::resolved(read("at_limit.bin", "", std::chrono::minutes(3))).size(), REMOTE_ARTIFACT_MAX_BYTES);
    EXPECT_EQ(test::rejected(read("over.bin")), READ_REFUSED);
}

TEST_F(RemoteArtifacts, StopsAtFiveHundredEntries)
{
    for (int i = 0; i < 600; ++i)
        write_text(out("f" + std::to_string(i)), "x");
    // 600 files exist, but the listing stops at 500 entries.
    EXPECT_EQ(list().size(), 500u);
}

TEST_F(RemoteArtifacts, DepthLimitAppliesToTheListingOnly)
{
    // at8.txt lies eight folders below out and is listed. at9.txt lies one level deeper and is
    // left out of the list, yet reading it by its path still works.
    std::string eight = "1/2/3/4/5/6/7/8";
    make_dirs(out(eight + "/9"));
    write_text(out(eight + "/at8.txt"), "a");
    write_text(out(eight + "/9/at9.txt"), "b");
    EXPECT_EQ(listed_paths(), std::vector<std::string>({ eight + "/at8.txt" }));
    EXPECT_EQ(test::resolved(read(eight + "/9/at9.txt")), OrderedJson::array({ 'b' }));
}

TEST_F(RemoteArtifacts, LinksAreNeitherListedNorFollowed)
{
    test::TempDir elsewhere;
    write_text(elsewhere.file("secret.txt"), "secret");
    write_text(out("real.txt"), "real");
    ASSERT_EQ(::symlink(out("real.txt").c_str(), out("link.txt").c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), out("linked_dir").c_str()), 0);
    make_dirs(out("inner"));
    write_text(out("inner/x.txt"), "x");
    ASSERT_EQ(::symlink(out("inner").c_str(), out("inner_link").c_str()), 0);
    ASSERT_EQ(::mkfifo(out("pipe").c_str(), 0644), 0);
    write_text(out("aux.txt"), "reserved name");
    // Only regular files reached without links are listed. Linked files and folders, the FIFO and
    // the reserved name aux.txt are left out, and reads through any of them are refused.
    EXPECT_EQ(listed_paths(), std::vector<std::string>({ "inner/x.txt", "real.txt" }));
    for (std::string refused : { "link.txt", "linked_dir/secret.txt", "inner_link/x.txt", "pipe", "aux.txt" })
        EXPECT_EQ(test::rejected(read(refused)), READ_REFUSED) << refused;
}

TEST_F(RemoteArtifacts, BaseFoldersMustBeRealAndTheRootAbsolute)
{
    write_text(out("a.txt"), "a");
    // The root itself may be reached through a link.
    test::TempDir links;
    ASSERT_EQ(::symlink(dir.path().c_str(), links.file("ws").c_str()), 0);
    // A workspace root reached through a link is accepted, while a relative root is refused.
    EXPECT_EQ(test::resolved(read("a.txt", links.file("ws"))), OrderedJson::array({ 'a' }));
    EXPECT_EQ(test::rejected(read("a.txt", "relative/root")), READ_REFUSED);

    test::TempDir linked_out;
    make_dirs(linked_out.file(".zerva"));
    // Here .zerva/out itself is a link, so both listing and reading are refused.
    ASSERT_EQ(::symlink(out().c_str(), linked_out.file(".zerva/out").c_str()), 0);
    EXPECT_EQ(test::rejected(app.invoke("main", "list_remote_artifacts", { { "workspaceRoot", linked_out.path() } })), LIST_REFUSED);
    EXPECT_EQ(test::rejected(read("a.txt", linked_out.path())), READ_REFUSED);

    test::TempDir linked_zerva;
    // A linked .zerva also refuses the listing, and so does a root with no .zerva/out at all.
    ASSERT_EQ(::symlink(dir.file(".zerva").c_str(), linked_zerva.file(".zerva").c_str()), 0);
    EXPECT_EQ(test::rejected(app.invoke("main", "list_remote_artifacts", { { "workspaceRoot", linked_zerva.path() } })), LIST_REFUSED);

    test::TempDir bare;
    EXPECT_EQ(test::rejected(app.invoke("main", "list_remote_artifacts", { { "workspaceRoot", bare.path() } })), LIST_REFUSED);
}

}
}

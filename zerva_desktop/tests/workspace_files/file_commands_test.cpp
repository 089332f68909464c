/*
 * Exercises the file commands through the app's invoke path on the "main" label: read_file,
 * read_file_bytes, write_file, write_file_bytes, stat_file and list_dir. Each test checks resolved
 * values and exact rejection texts. Each test gets a fresh temp folder and test app from the
 * fixture. Paths are built absolute with temp.file, so expected messages can embed them.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;

class FileCommandsTest : public ::testing::Test {
protected:
    // Sends one command to the "main" label and returns the answer variant, which test::resolved
    // or test::rejected then unpacks.
    window::InvokeAnswer run(std::string const& command, Json args) { return app.invoke("main", command, std::move(args)); }
    std::string path(std::string_view relative) const { return temp.file(relative); }
    // Binary mode keeps bytes such as "\xFF" unchanged. The temporary stream is closed at the end
    // of the statement, so the file is complete before the next command reads it.
    void write(std::string_view relative, std::string const& bytes) const { std::ofstream(path(relative), std::ios::binary) << bytes; }

    // temp is declared before app, so it is built first and destroyed last.
    test::TempDir temp;
    test::TestApp app;
};

TEST_F(FileCommandsTest, ReadFile)
{
    // The byte order mark is returned as part of the text, not stripped.
    write("bom.txt", "\xEF\xBB\xBFhi\n");
    // "a\xFF" is not valid UTF-8, which read_file must reject.
    write("bad.txt", "a\xFF");
    fs::create_directory(path("dir"));
    // Reading through the link gives the target's bytes, so read_file follows links.
    fs::create_symlink(path("bom.txt"), path("link.txt"));
    EXPECT_EQ(test::resolved(run("read_file", { { "path", path("bom.txt") } })), "\xEF\xBB\xBFhi\n");
    EXPECT_EQ(test::resolved(run("read_file", { { "path", path("link.txt") } })), "\xEF\xBB\xBFhi\n");
    EXPECT_EQ(test::rejected(run("read_file", { { "path", path("dir") } })), "not a file: " + path("dir"));
    // A missing path reports "file not found" rather than the OS error text.
    EXPECT_EQ(test::rejected(run("read_file", { { "path", path("none") } })), "io error on " + path("none") + ": file not found");
    EXPECT_EQ(test::rejected(run("read_file", { { "path", path("bad.txt") } })),
        "io error on " + path("bad.txt") + ": stream did not contain valid UTF-8");
}

TEST_F(FileCommandsTest, ReadFileBytesIsACompactNumberArray)
{
    // The length argument is needed because the literal starts with a NUL byte, which would
    // otherwise give an empty string.
    write("four", std::string("\x00\x09\x0a\xff", 4));
    write("empty", "");
    // Bytes come back as a compact JSON array of numbers from 0 to 255, with no spaces.
    EXPECT_EQ(to_json_text(test::resolved(run("read_file_bytes", { { "path", path("four") } }))), "[0,9,10,255]");
    EXPECT_EQ(to_json_text(test::resolved(run("read_file_bytes", { { "path", path("empty") } }))), "[]");
}

// A FIFO with no writer would block an open for reading, and one with no
// reader an open for writing: both are refused at once.
TEST_F(FileCommandsTest, FifosAreRefusedWithoutBlocking)
{
    // mkfifo creates a named pipe with nothing attached to either end; 0 means success.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    // Each invoke below is bounded by this timeout, so a blocking open fails the test instead of
    // hanging it.
    auto timeout = std::chrono::seconds(5);
    EXPECT_EQ(test::rejected(app.invoke("main", "read_file", { { "path", path("pipe") } }, timeout)), "not a file: " + path("pipe"));
    EXPECT_EQ(test::rejected(app.invoke("main", "read_file_bytes", { { "path", path("pipe") } }, timeout)), "not a file: " + path("pipe"));
    // write_file reports the FIFO as an io error saying "not a regular file", unlike the "not a
    // file:" text of the two read commands.
    EXPECT_EQ(test::rejected(app.invoke("main", "write_file", { { "path", path("pipe") }, { "content", "x" } }, timeout)),
        "io error on " + path("pipe") + ": not a regular file");
}

TEST_F(FileCommandsTest, WriteFileCreatesParentsAndTruncates)
{
    // The missing folders a and a/b are created, and a successful write answers JSON null.
    EXPECT_EQ(test::resolved(run("write_file", { { "path", path("a/b/c.txt") }, { "content", "long content" } })), nullptr);
    // The second write must truncate. Without truncation, "short" over "long content" would read
    // back as "shortcontent".
    EXPECT_EQ(test::resolved(run("write_file", { { "path", path("a/b/c.txt") }, { "content", "short" } })), nullptr);
    EXPECT_EQ(test::resolved(run("read_file", { { "path", path("a/b/c.txt") } })), "short");
    EXPECT_EQ(test::resolved(run("write_file", { { "path", path("empty.txt") }, { "content", "" } })), nullptr);
    EXPECT_EQ(fs::file_size(path("empty.txt")), 0u);

    // plain is a regular file, so making plain/x.txt fails at its parent, and the error names
    // plain rather than the full target.
    write("plain", "x");
    EXPECT_EQ(test::rejected(run("write_file", { { "path", path("plain/x.txt") }, { "content", "y" } })),
        "io error on " + path("plain") + ": Not a directory (os error 20)");

    EXPECT_EQ(test::resolved(run("write_file_bytes", { { "path", path("bytes") }, { "bytes", { 0, 255, 10 } } })), nullptr);
    EXPECT_EQ(test::resolved(run("read_file_bytes", { { "path", path("bytes") } })), OrderedJson({ 0, 255, 10 }));
    // 256 does not fit in a byte, so the argument check refuses the whole array.
    auto refused = test::rejected(run("write_file_bytes", { { "path", path("new/bytes") }, { "bytes", { 1, 256 } } }));
    EXPECT_EQ(refused.rfind("invalid args `bytes` for command `write_file_bytes`", 0), 0u) << refused;
    // new was never created, which shows that the arguments are checked before any folder is made.
    EXPECT_FALSE(fs::exists(path("new")));
}

TEST_F(FileCommandsTest, StatFileDescribesThePathItself)
{
    write("f.txt", "12345");
    fs::create_directory(path("d"));
    fs::create_symlink(path("d"), path("dlink"));
    fs::create_symlink(path("missing"), path("broken"));
    struct timeval old_times[2] = { { -86400, 0 }, { -86400, 0 } }; // 1969-12-31
    ASSERT_EQ(::utimes(path("f.txt").c_str(), old_times), 0);

    auto file = test::resolved(run("stat_file", { { "path", path("f.txt") } }));
    // Keys come in a fixed order, and size is 5 from "12345". The pre-epoch time set above is
    // reported as modifiedMs 0, so negative times clamp to zero.
    EXPECT_EQ(to_json_text(file), R"({"path":")" + path("f.txt") + R"(","size":5,"modifiedMs":0,"isDirectory":false,"isFile":true,"isSymlink":false})");
    auto dir = test::resolved(run("stat_file", { { "path", path("d") } }));
    EXPECT_TRUE(dir["isDirectory"].get<bool>());
    // More than 1.6e12 means a current time counted in milliseconds, not seconds.
    EXPECT_GT(dir["modifiedMs"].get<uint64_t>(), 1'600'000'000'000u);
    // A link to a folder and a dangling link both report only isSymlink, so stat_file describes
    // the link itself, and a broken link is not an error.
    for (auto const* link : { "dlink", "broken" }) {
        auto record = test::resolved(run("stat_file", { { "path", path(link) } }));
        EXPECT_EQ(std::make_tuple(record["isDirectory"], record["isFile"], record["isSymlink"]), std::make_tuple(false, false, true)) << link;
    }
    EXPECT_EQ(test::rejected(run("stat_file", { { "path", path("none") } })), "io error on " + path("none") + ": file not found");
    // A path through a regular file gives the OS "Not a directory" text, naming the full path
    // given.
    EXPECT_EQ(test::rejected(run("stat_file", { { "path", path("f.txt/x") } })),
        "io error on " + path("f.txt/x") + ": Not a directory (os error 20)");
}

TEST_F(FileCommandsTest, ListDirIsASortedJsonString)
{
    fs::create_directory(path("w"));
    // The files are created out of order, so any sorting must come from list_dir.
    for (auto const* name : { "b.txt", "a.txt", "A.txt" })
        write(std::string("w/") + name, "x");
    fs::create_directory(path("w/sub"));
    fs::create_symlink(path("w/sub"), path("w/sublink"));

    // The answer is a JSON string holding serialized JSON, so it has to be parsed a second time.
    auto reply = test::resolved(run("list_dir", { { "path", path("w") } }));
    ASSERT_TRUE(reply.is_string());
    auto entries = parse_ordered_json(reply.get<std::string>());
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (auto const& entry : *entries)
        names.push_back(entry["name"].get<std::string>());
    // The order is bytewise: "A" (0x41) sorts before "a" (0x61), and "sub" sorts before "sublink"
    // as a shorter prefix.
    EXPECT_EQ(names, (std::vector<std::string> { "A.txt", "a.txt", "b.txt", "sub", "sublink" }));
    EXPECT_EQ(to_json_text((*entries)[3]), R"({"name":"sub","path":")" + path("w/sub") + R"(","is_directory":true})");
    // sublink points at a folder but reports is_directory false, because the entry's own type is
    // used.
    EXPECT_FALSE((*entries)[4]["is_directory"].get<bool>());

    // A trailing slash is not doubled.
    auto slashed = parse_ordered_json(test::resolved(run("list_dir", { { "path", path("w/") } })).get<std::string>());
    EXPECT_EQ((*slashed)[0]["path"], path("w/A.txt"));

    fs::create_directory(path("empty"));
    // An empty folder answers the string "[]", not an empty array.
    EXPECT_EQ(test::resolved(run("list_dir", { { "path", path("empty") } })), "[]");
    EXPECT_EQ(test::rejected(run("list_dir", { { "path", path("w/a.txt") } })), "not a directory: " + path("w/a.txt"));
    // A missing folder reports "directory not found", where read_file says "file not found".
    EXPECT_EQ(test::rejected(run("list_dir", { { "path", path("none") } })), "io error on " + path("none") + ": directory not found");
}

}
}

/*
 * Integration tests for staging attachments into a workspace and removing them again. Each
 * attachment is either copied from a source path or written from raw bytes into a
 * per-conversation, per-attachment folder under the workspace. Some cases go through the app's
 * command dispatch with JSON arguments and check the reply with resolved or rejected. Others call
 * the C++ functions directly and compare the error's display() text. Every test builds its own
 * temporary folders, so staged trees, ignore files and symlinks never carry over between tests.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/workspace_git/attachment_staging.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Reads the whole file as raw bytes. The stream's state is not checked, so callers compare the
// returned text directly.
std::string read_text(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_text(std::string const& path, std::string_view content)
{
    // Binary mode writes content such as the "\r\n" exclude-file cases byte for byte.
    std::ofstream(path, std::ios::binary) << content;
}

// Makes a file of the given size without writing its bytes. It creates an empty file, then
// truncate extends it, so multi-megabyte size cases stay cheap. A failed truncate is recorded, but
// the path is still returned.
std::string sparse_file(TempDir const& dir, std::string const& name, off_t size)
{
    auto path = dir.file(name);
    write_text(path, "");
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
}

std::vector<uint8_t> bytes_of(std::string_view text)
{
    return { text.begin(), text.end() };
}

// The staging code reports paths in resolved form, while the calls pass the raw temp path.
// Expectations are therefore built from root, as the "io error on" message in the first test
// shows.
struct Workspace {
    TempDir dir;
    // Declared after dir, so it is initialised once the folder exists.
    std::string root = fs::canonical(dir.path()).string();
};

TEST(StageAttachment, CopiesIntoTheWorkspaceAndIgnoresIt)
{
    Workspace ws;
    TempDir outside;
    auto source = outside.file("report.pdf");
    write_text(source, "%PDF-1.7 tiny");
    test::TestApp app;
    auto reply = test::resolved(app.invoke("main", "stage_attachment",
        { { "workspaceRoot", ws.dir.path() }, { "conversationId", "c1" }, { "attachmentId", "a1" }, { "sourcePath", source } }));
    EXPECT_EQ(reply.dump(), R"({"relative_path":".zerva/attachments/c1/a1/report.pdf","name":"report.pdf","size":13})");
    EXPECT_EQ(read_text(ws.root + "/.zerva/attachments/c1/a1/report.pdf"), "%PDF-1.7 tiny");
    auto gitignore = read_text(ws.root + "/.zerva/attachments/.gitignore");
    EXPECT_EQ(gitignore, "# Zerva staged attachments \xE2\x80\x94 never commit\n*\n");
    // Checking the byte length as well catches any change to the header line that the string
    // comparison might hide behind encoding.
    EXPECT_EQ(gitignore.size(), 46u);

    // Staging the same conversation and attachment ids again is refused with a message naming the
    // existing file, not overwritten.
    EXPECT_EQ(test::rejected(app.invoke("main", "stage_attachment",
                  { { "workspaceRoot", ws.dir.path() }, { "conversationId", "c1" }, { "attachmentId", "a1" }, { "sourcePath", source } })),
        "attachment rejected: attachment already staged (.zerva/attachments/c1/a1/report.pdf) \xE2\x80\x94 remove it first");
    // The supplied name "a/con.txt" is stored as "_con.txt", so the kept name carries no path
    // separator.
    auto from_bytes = test::resolved(app.invoke("main", "stage_attachment_bytes",
        { { "workspaceRoot", ws.dir.path() }, { "conversationId", "c1" }, { "attachmentId", "a2" }, { "name", "a/con.txt" }, { "bytes", { 104, 105 } } }));
    EXPECT_EQ(from_bytes.dump(), R"({"relative_path":".zerva/attachments/c1/a2/_con.txt","name":"_con.txt","size":2})");
    EXPECT_EQ(read_text(ws.root + "/.zerva/attachments/c1/a2/_con.txt"), "hi");

    // Called directly, the bytes variant reaches the OS and fails with errno 17 on the existing
    // file. It does not return the "already staged" rejection, but it still leaves the file in
    // place.
    auto second = stage_attachment_bytes(ws.dir.path(), "c1", "a1", "report.pdf", bytes_of("x"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "io error on " + ws.root + "/.zerva/attachments/c1/a1/report.pdf: File exists (os error 17)");
}

// A symlink source gets its own rejection. A directory or FIFO is "not a file", and a missing
// source surfaces the OS error for that path.
TEST(StageAttachment, RefusesSourcesThatAreNotPlainFiles)
{
    Workspace ws;
    TempDir src;
    write_text(src.file("real.txt"), "r");
    fs::create_symlink(src.file("real.txt"), src.file("link.txt"));
    fs::create_directory(src.file("folder"));
    ASSERT_EQ(::mkfifo(src.file("pipe").c_str(), 0644), 0);
    struct Case {
        std::string source;
        std::string message;
    };
    Case const cases[] = {
        { src.file("link.txt"), "attachment rejected: symlinks cannot be attached: " + src.file("link.txt") },
        { src.file("folder"), "not a file: " + src.file("folder") },
        { src.file("pipe"), "not a file: " + src.file("pipe") }, // refused, never opened: no blocking read
        { src.file("missing"), "io error on " + src.file("missing") + ": No such file or directory (os error 2)" },
    };
    // A single shared conversation and attachment id works for every case, because each one fails
    // before anything is created.
    for (auto const& c : cases) {
        auto staged = stage_attachment(ws.dir.path(), "c", "a", c.source);
        ASSERT_FALSE(staged) << c.source;
        EXPECT_EQ(staged.error().display(), c.message);
    }
    // The dot in "c.1" falls outside the allowed id characters.
    EXPECT_EQ(stage_attachment(ws.dir.path(), "c.1", "a", src.file("real.txt")).error().display(),
        "attachment rejected: invalid conversation_id: must match [A-Za-z0-9_-]{1,128}");
    // A missing workspace root is reported with the path as given, since it cannot be resolved.
    EXPECT_EQ(stage_attachment(ws.dir.file("nope"), "c", "a", src.file("real.txt")).error().display(),
        "io error on " + ws.dir.file("nope") + ": No such file or directory (os error 2)");
}

// The size limit depends on the file name. report.pdf is held to 52428800 bytes, so the
// 62914560-byte source fails, while notes.txt is held to 10485760 bytes.
TEST(StageAttachment, SizeLimitsFollowTheName)
{
    Workspace ws;
    TempDir src;
    auto too_big = sparse_file(src, "report.pdf", 62'914'560);
    EXPECT_EQ(stage_attachment(ws.dir.path(), "c", "a", too_big).error().display(),
        "attachment rejected: file too large (62914560 > 52428800 bytes)");
    EXPECT_FALSE(fs::exists(ws.root + "/.zerva")); // refused before any folder is made
    // The upper-case ".PPTX" still gets the larger limit, and a file of exactly that size is
    // accepted, so the bound is inclusive.
    auto at_limit = sparse_file(src, "deck.PPTX", 52'428'800);
    auto staged = stage_attachment(ws.dir.path(), "c", "b", at_limit);
    ASSERT_TRUE(staged) << staged.error().display();
    EXPECT_EQ(staged->size, 52'428'800u);
    EXPECT_EQ(stage_attachment(ws.dir.path(), "c", "d", sparse_file(src, "notes.txt", 10'485'761)).error().display(),
        "attachment rejected: file too large (10485761 > 10485760 bytes)");

    // Exactly 10485760 bytes passes for the bytes variant. One more byte fails with a different
    // message and leaves no folder behind.
    std::vector<uint8_t> limit_bytes(10'485'760, 'z');
    EXPECT_TRUE(stage_attachment_bytes(ws.dir.path(), "c", "e", "notes.txt", limit_bytes));
    limit_bytes.push_back('z');
    EXPECT_EQ(stage_attachment_bytes(ws.dir.path(), "c", "f", "notes.txt", limit_bytes).error().display(),
        "attachment rejected: clipboard file too large");
    EXPECT_FALSE(fs::exists(ws.root + "/.zerva/attachments/c/f"));
}

// Each pass replaces one level of the attachment path with a directory symlink into an outside
// folder. Both the copy and the bytes variant must refuse to write through it.
TEST(StageAttachment, LinkedAttachmentFolderPointingOutsideIsRefused)
{
    TempDir outside;
    write_text(outside.file("sentinel.txt"), "keep");
    TempDir src;
    write_text(src.file("note.txt"), "n");
    for (auto linked : { ".zerva", ".zerva/attachments", ".zerva/attachments/c" }) {
        // A fresh workspace per pass, so the link from the previous level is gone.
        Workspace ws;
        // The parent levels must exist as real folders before the link can be placed at the chosen
        // level.
        fs::create_directories(fs::path(ws.root + "/" + linked).parent_path());
        fs::create_directory_symlink(outside.path(), ws.root + "/" + linked);
        auto copied = stage_attachment(ws.dir.path(), "c", "a", src.file("note.txt"));
        ASSERT_FALSE(copied) << linked;
        EXPECT_EQ(copied.error().display(), "attachment rejected: attachment parent must be a plain directory");
        auto written = stage_attachment_bytes(ws.dir.path(), "c", "a", "note.txt", bytes_of("n"));
        ASSERT_FALSE(written) << linked;
        EXPECT_EQ(written.error().display(), "attachment rejected: attachment parent must be a plain directory");

        // Nor may a removal follow the link.
        // A link as the folder to delete goes as a link; a link above it is refused.
        auto removed_conversation = remove_conversation_attachments(ws.dir.path(), "c");
        // Conversation removal succeeds only when the conversation folder itself is the link,
        // removing just the link. A link higher up makes it fail.
        EXPECT_EQ(removed_conversation.has_value(), std::string_view(linked) == ".zerva/attachments/c") << linked;
        auto removed_project = remove_project_attachments(ws.dir.path());
        // Project removal succeeds unless the top folder is the link.
        EXPECT_EQ(removed_project.has_value(), std::string_view(linked) != ".zerva") << linked;
        std::vector<std::string> names;
        // The outside folder must still hold only the sentinel, proving nothing was written,
        // deleted or created through any link.
        for (auto const& entry : fs::directory_iterator(outside.path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string> { "sentinel.txt" }) << linked;
        EXPECT_EQ(read_text(outside.file("sentinel.txt")), "keep");
    }
}

// Removal deletes staged trees but must not follow a symlink planted inside them.
TEST(RemoveAttachments, DeletesTheTreeButNeverFollowsLinks)
{
    Workspace ws;
    TempDir outside;
    write_text(outside.file("sentinel.txt"), "keep");
    ASSERT_TRUE(stage_attachment_bytes(ws.dir.path(), "c1", "a1", "x.txt", bytes_of("x")));
    ASSERT_TRUE(stage_attachment_bytes(ws.dir.path(), "c2", "a1", "y.txt", bytes_of("y")));
    // A link inside a staged attachment folder that points at the outside folder holding the
    // sentinel.
    fs::create_directory_symlink(outside.path(), ws.root + "/.zerva/attachments/c1/a1/inner-link");

    test::TestApp app;
    // "../c2" is refused by id validation before any path is built, so the sibling conversation
    // survives.
    EXPECT_NE(test::rejected(app.invoke("main", "remove_conversation_attachments", { { "workspaceRoot", ws.dir.path() }, { "conversationId", "../c2" } }))
                  .find("invalid conversation_id"),
        std::string::npos);
    EXPECT_TRUE(fs::exists(ws.root + "/.zerva/attachments/c2"));

    // A successful removal resolves to JSON null.
    EXPECT_TRUE(test::resolved(app.invoke("main", "remove_conversation_attachments", { { "workspaceRoot", ws.dir.path() }, { "conversationId", "c1" } })).is_null());
    EXPECT_FALSE(fs::exists(ws.root + "/.zerva/attachments/c1"));
    EXPECT_TRUE(fs::exists(outside.file("sentinel.txt")));
    EXPECT_TRUE(fs::exists(ws.root + "/.zerva/attachments/c2/a1/y.txt"));

    // Removing the whole project tree twice, and removing an unknown conversation, both still
    // resolve to null: a missing folder is not an error.
    EXPECT_TRUE(test::resolved(app.invoke("main", "remove_project_attachments", { { "workspaceRoot", ws.dir.path() } })).is_null());
    EXPECT_FALSE(fs::exists(ws.root + "/.zerva/attachments"));
    EXPECT_TRUE(test::resolved(app.invoke("main", "remove_project_attachments", { { "workspaceRoot", ws.dir.path() } })).is_null());
    EXPECT_TRUE(test::resolved(app.invoke("main", "remove_conversation_attachments", { { "workspaceRoot", ws.dir.path() }, { "conversationId", "c9" } })).is_null());

    // Staging after a project removal rebuilds the folders and writes the ignore file again.
    ASSERT_TRUE(stage_attachment_bytes(ws.dir.path(), "c1", "a2", "again.txt", bytes_of("a")));
    EXPECT_TRUE(fs::exists(ws.root + "/.zerva/attachments/.gitignore"));
}

// Each case seeds .git/info/exclude, then stages twice so a second append would show. A line that
// differs only by surrounding spaces or a CRLF ending counts as present. A line without the
// trailing slash does not. A file that is not valid UTF-8 is left alone, and a missing exclude
// file is not created.
TEST(StageAttachment, ExcludeFileGetsTheEntryAppendedOnce)
{
    struct Case {
        std::optional<std::string> before;
        std::optional<std::string> after;
    };
    Case const cases[] = {
        { "node_modules/\r\n  .zerva/attachments/  \r\n", "node_modules/\r\n  .zerva/attachments/  \r\n" },
        { "*.log", "*.log\n.zerva/attachments/\n" },
        { "", ".zerva/attachments/\n" },
        { ".zerva/attachments\n", ".zerva/attachments\n.zerva/attachments/\n" },
        { "bad \xFF utf8\n", "bad \xFF utf8\n" },
        { std::nullopt, std::nullopt },
    };
    for (auto const& c : cases) {
        Workspace ws;
        auto exclude = ws.root + "/.git/info/exclude";
        fs::create_directories(ws.root + "/.git/info");
        if (c.before)
            write_text(exclude, *c.before);
        ASSERT_TRUE(stage_attachment_bytes(ws.dir.path(), "c", "a", "n.txt", bytes_of("n")));
        ASSERT_TRUE(stage_attachment_bytes(ws.dir.path(), "c", "b", "n.txt", bytes_of("n")));
        if (c.after)
            EXPECT_EQ(read_text(exclude), *c.after);
        else
            EXPECT_FALSE(fs::exists(exclude));
    }

    // An existing ignore file in the attachments folder keeps its own content and is never
    // rewritten.
    Workspace ws;
    fs::create_directories(ws.root + "/.zerva/attachments");
    write_text(ws.root + "/.zerva/attachments/.gitignore", "mine\n");
    ASSERT_TRUE(stage_attachment_bytes(ws.dir.path(), "c", "a", "n.txt", bytes_of("n")));
    EXPECT_EQ(read_text(ws.root + "/.zerva/attachments/.gitignore"), "mine\n");
}

}
}

/*
 * Table-driven checks of the workspace-git path and name rules: joining a relative path onto a
 * root or refusing it, cutting an attachment name to one file-name component, the attachment id
 * alphabet and size limits, watch-key folding, and line trimming that skips blank lines. Each case
 * pairs an input with the exact expected output and prints the input on failure.
 */
#include <gtest/gtest.h>

#include "commands/workspace_git/attachment_names.hpp"
#include "commands/workspace_git/git_paths.hpp"
#include "commands/workspace_git/git_snapshot.hpp"
#include "commands/workspace_git/watch_subscriptions.hpp"

namespace zerva::desktop {
namespace {

TEST(RepoRelativePath, AcceptsOrdinaryPathsAndRefusesEscapes)
{
    struct Case {
        char const* relative;
        std::optional<std::string> expected;
    };
    // Results are normalized lexically, and nullopt means refused. 'a/../../x' fails because its
    // second '..' climbs above the root.
    Case const cases[] = {
        { "src/main.c", "/ws/src/main.c" },
        { "./a//b/", "/ws/a/b" },
        { ".", "/ws" },
        { "C:x", "/ws/C:x" }, // no drive prefixes here: an ordinary name
        { "", std::nullopt },
        { "../x", std::nullopt },
        { "a/../../x", std::nullopt },
        { "/x", std::nullopt },
        { "a\\b", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(repo_relative_path("/ws", c.relative), c.expected) << c.relative;
    // A trailing slash on the root does not double the separator.
    EXPECT_EQ(repo_relative_path("/ws/", "a"), "/ws/a");
}

TEST(AttachmentNames, SanitizesToOneSafeComponent)
{
    std::string const long_stem(150, 'x');
    struct Case {
        std::string in;
        std::string out;
    };
    // Only the text after the last slash or backslash counts. Dots and spaces are trimmed at both
    // ends, and an exact reserved device stem in any case gains '_'. The stem is cut to 100
    // characters with the extension kept, so a 150-x stem plus '.png' keeps 100 x's. When nothing
    // is left, the name is attachment.bin.
    Case const cases[] = {
        { "C:\\Users\\me\\report.final.PDF", "report.final.PDF" },
        { "a/b\\c.txt", "c.txt" },
        { "dir/", "attachment.bin" },
        { "...", "attachment.bin" },
        { " ..hello world.. ", "hello world" },
        { ".env", "env" },
        { "con.txt", "_con.txt" },
        { "Lpt9", "_Lpt9" },
        { "COM10.log", "COM10.log" },
        { "CON .txt", "CON .txt" },
        { "a\tb\xC2\x85" "c.txt", "abc.txt" },
        { "plan: final?.txt", "plan: final?.txt" },
        { long_stem + ".png", std::string(100, 'x') + ".png" },
        { std::string(120, 'e') + "\xC3\xA9", std::string(100, 'e') }, // counted in characters
        { "archive.tar.gz", "archive.tar.gz" },
        { "\xE2\x80\x83name.md\xE3\x80\x80", "name.md" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(sanitize_attachment_name(c.in), c.out) << c.in;
    // A local path keeps its last component and gets the same fallback.
    EXPECT_EQ(attachment_source_name("/home/me/notes/..."), "attachment.bin");
    EXPECT_EQ(attachment_source_name("/home/me/Q3.xlsx"), "Q3.xlsx");
}

TEST(AttachmentIds, AcceptOnlyTheIdAlphabet)
{
    EXPECT_TRUE(validate_attachment_id(std::string(128, 'a'), "conversation_id"));
    EXPECT_TRUE(validate_attachment_id("A-z_09", "conversation_id"));
    for (std::string bad : { std::string(129, 'a'), std::string(), std::string("a.b"), std::string("a b"), std::string("caf\xC3\xA9") }) {
        auto result = validate_attachment_id(bad, "attachment_id");
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error().display(), "attachment rejected: invalid attachment_id: must match [A-Za-z0-9_-]{1,128}");
    }
}

TEST(AttachmentSizeLimit, DocumentsGetFiftyMegabytes)
{
    EXPECT_EQ(attachment_size_limit("deck.PPTX"), 52'428'800u);
    EXPECT_EQ(attachment_size_limit("/tmp/a/report.pdf"), 52'428'800u);
    // Only a real extension counts, matched without case. The document types get 50 MiB; bare
    // 'pdf', '.pdf', an empty extension and '.zip' get the 10 MiB default.
    for (auto name : { "notes.txt", "pdf", ".pdf", "x.", "..", "archive.pdf.zip" })
        EXPECT_EQ(attachment_size_limit(name), 10'485'760u) << name;
}

TEST(WatchKey, FoldsSeparatorsOnly)
{
    // Case and dot segments stay, so 'C:/W' and 'C:/w' are distinct keys, and a lone separator
    // becomes the empty key.
    EXPECT_EQ(normalize_watch_key("C:\\w\\"), "C:/w");
    EXPECT_EQ(normalize_watch_key("C:/w//"), "C:/w");
    EXPECT_EQ(normalize_watch_key("C:/W"), "C:/W");
    EXPECT_EQ(normalize_watch_key("/"), "");
    EXPECT_EQ(normalize_watch_key("\\"), "");
    EXPECT_EQ(normalize_watch_key("./a/../b"), "./a/../b");
}

TEST(TrimmedLines, SkipsBlankLinesAndTrimsUnicodeSpace)
{
    TrimmedLines lines("  abc \r\n\n\t\r\n\xC2\xA0" "def\xE2\x80\xA8\nlast");
    EXPECT_EQ(lines.next_trimmed_line(), "abc");
    EXPECT_EQ(lines.next_trimmed_line(), "def");
    EXPECT_EQ(lines.next_trimmed_line(), "last");
    EXPECT_EQ(lines.next_trimmed_line(), std::nullopt);
}

}
}

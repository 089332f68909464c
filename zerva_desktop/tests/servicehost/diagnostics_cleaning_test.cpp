#include <gtest/gtest.h>

#include "commands/servicehost/diagnostics_clean.hpp"
#include "commands/servicehost/diagnostics_paths.hpp"
#include "commands/servicehost/diagnostics_redaction.hpp"
#include "commands/servicehost/diagnostics_ring.hpp"

using namespace zerva::desktop;

namespace {

struct Case {
    char const* input;
    char const* expected;
};

TEST(RedactDiagnosticLine, HidesSecretsAndKeepsTheRest)
{
    Case const cases[] = {
        // Whitespace runs collapse; leading white space goes.
        { "  plain   text\there ", "plain text here" },
        // Secret API keys: 7 bytes of core or more, any case, punctuation included.
        { "key (sk-abcd) used", "key <redacted> used" },
        { "SK-ABCD", "<redacted>" },
        { "sk-abc stays", "sk-abc stays" },
        // Bearer credentials; a last bearer stays.
        { "Bearer abc.def done", "Bearer <redacted> done" },
        { "using bearer", "using bearer" },
        // Inline values keep trailing punctuation.
        { "api_key=abc123\",", "api_key=<redacted>\"," },
        { "{\"apiKey\":\"v1\"}", "{\"apiKey\":<redacted>\"}" },
        { "X-Api-Key=zzz9", "X-Api-Key=<redacted>" },
        // Values in the next tokens: a header line.
        { "authorization: Bearer abc123 ok", "authorization: <redacted> ok" },
        { "token:", "token: <redacted>" },
        { "secret: a-1 b_2 c3 d4", "secret: <redacted> d4" },
        { "session: 42 ended now", "session: <redacted> ended now" },
        // Not listed, or no key before the separator.
        { "https://example.com/x", "https://example.com/x" },
        { "host=example.com", "host=example.com" },
        { ":password=x", ":password=x" },
        // Leaks of the naive rules: a plain word as the value, Basic
        // credentials, separators standing apart.
        { "password: hunter", "password: <redacted>" },
        { "\"password\": \"hunter\", \"user\": \"bob\"", "\"password\": <redacted> \"user\": \"bob\"" },
        { "Authorization: Basic dXNlcjpwYXNz next", "Authorization: <redacted> next" },
        { "Authorization=Basic dXNlcjpwYXNz next", "Authorization=<redacted> next" },
        { "password = hunter2 tail", "password = <redacted> tail" },
        { "password =hunter2 tail", "password =<redacted> tail" },
        { "token : abc", "token : <redacted>" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(redact_diagnostic_line(c.input), c.expected) << c.input;
}

TEST(ScrubLinePaths, ShortensUserAndDeepPaths)
{
    Case const cases[] = {
        { "/home/alice/project/docs/notes.txt", "~/project/docs/notes.txt" },
        { "C:\\Users\\bob\\project\\notes.txt", "~/project/notes.txt" },
        { "/Users/bob", "~" },
        { "D:\\work\\repo\\docs\\a.txt", "\xE2\x80\xA6/docs/a.txt" },
        { "C:\\x", "C:/x" },
        { "(/home/alice/a/b),", "(~/a/b)," },
        { "see https://example.com/a/b now", "see http\xE2\x80\xA6/a/b now" },
        { "/usr/lib/node/x.js", "/usr/lib/node/x.js" },
        // The home folder outside /home (root's).
        { "open /root/work/a.txt failed", "open ~/work/a.txt failed" },
        { "cwd=/root", "cwd=~" },
        // Longer than a short string's inline buffer: the rest is built from
        // a text of its own.
        { "open /root/projects/zerva-desktop/src/main.cpp failed", "open ~/projects/zerva-desktop/src/main.cpp failed" },
        { "/rootfs/a and /srv/root/b", "/rootfs/a and /srv/root/b" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(scrub_line_paths(c.input, "/root"), c.expected) << c.input;
    // A home under /home is handled by the general rule only.
    EXPECT_EQ(scrub_line_paths("/home/eve/x/y", "/home/eve"), "~/x/y");
}

TEST(CleanDiagnosticLine, DecodesStripsRedactsAndCaps)
{
    EXPECT_EQ(clean_diagnostic_line("bad \xFF byte\r\n"), "bad \xEF\xBF\xBD byte");
    // A carriage return inside the line is white space to the redaction.
    EXPECT_EQ(clean_diagnostic_line("keeps\rinner\r\n"), "keeps inner");
    std::string exact(240, 'a');
    EXPECT_EQ(clean_diagnostic_line(exact + "\n"), exact);
    std::string longer(241, 'a');
    EXPECT_EQ(clean_diagnostic_line(longer), exact + "\xE2\x80\xA6");
    // The cap counts characters, not bytes.
    std::string wide;
    for (int i = 0; i < 241; ++i)
        wide += "\xC3\xA9";
    auto capped = clean_diagnostic_line(wide);
    EXPECT_EQ(capped, wide.substr(0, 480) + "\xE2\x80\xA6");
}

TEST(DiagnosticsRing, KeepsTheLastTwentyAndJoinsThem)
{
    DiagnosticsRing ring;
    EXPECT_EQ(join_stderr_tail(ring.snapshot()), "(no stderr)");
    for (int i = 1; i <= 21; ++i)
        ring.push("l" + std::to_string(i));
    auto lines = ring.snapshot();
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines.front(), "l2");
    EXPECT_EQ(lines.back(), "l21");
    ring.clear();
    ring.push("a");
    ring.push("b");
    EXPECT_EQ(join_stderr_tail(ring.snapshot()), "a | b");
}

TEST(DiagnosticsRing, CleansRawLinesOnceAndDropsBlankOnes)
{
    DiagnosticsRing ring;
    ring.push("token: abc\r\n");
    ring.push(" \t\xE3\x80\x80\r\n"); // blank, an ideographic space included
    ring.push("\n");
    ring.push("open /home/alice/a/b/c.txt\n");
    std::vector<std::string> const first = ring.snapshot();
    EXPECT_EQ(first, (std::vector<std::string> { "token: <redacted>", "open ~/a/b/c.txt" }));
    // A second snapshot must not clean the cleaned text again.
    EXPECT_EQ(ring.snapshot(), first);
    ring.push("\xFF\n");
    EXPECT_EQ(ring.snapshot().back(), "\xEF\xBF\xBD");
}

}

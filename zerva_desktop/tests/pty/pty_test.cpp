/*
 * Tests three helpers for pseudo-terminal sessions: building the child environment, choosing the
 * starting folder, and formatting an optional folder for the log. The tests change the
 * process-wide TERM, HOME and probe variables with setenv and unsetenv and do not put them back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "commands/pty/pty_sessions.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

bool has_entry(std::vector<std::string> const& env, std::string const& entry)
{
    // Whole "NAME=value" entries are compared, so an entry that only starts with the text does not
    // count as a match.
    return std::find(env.begin(), env.end(), entry) != env.end();
}

// The parent's variables are passed on as they are, and TERM=xterm-256color is added only when
// TERM is unset; an existing value such as "dumb" stays and gets no default entry beside it.
TEST(PtyEnvironment, AddsTermOnlyWhenAbsent)
{
    ::setenv("ZERVA_PTY_PROBE", "kept", 1);
    ::unsetenv("TERM");
    auto without = pty_session_environment();
    EXPECT_TRUE(has_entry(without, "TERM=xterm-256color"));
    EXPECT_TRUE(has_entry(without, "ZERVA_PTY_PROBE=kept"));
    ::setenv("TERM", "dumb", 1);
    auto with = pty_session_environment();
    EXPECT_TRUE(has_entry(with, "TERM=dumb"));
    EXPECT_FALSE(has_entry(with, "TERM=xterm-256color"));
}

// An existing cwd is used unchanged; none, an empty string or a path that does not exist all fall
// back to HOME, and a HOME that does not exist gives no folder at all.
TEST(PtyWorkingFolder, FallsBackToHome)
{
    test::TempDir home;
    test::TempDir folder;
    ::setenv("HOME", home.path().c_str(), 1);
    struct Case {
        std::optional<std::string> cwd;
        std::optional<std::string> expected;
    };
    Case const cases[] = {
        { folder.path(), folder.path() },
        { std::nullopt, home.path() },
        { std::string(), home.path() },
        { folder.file("missing"), home.path() },
    };
    for (auto const& c : cases)
        EXPECT_EQ(pty_working_folder(c.cwd), c.expected) << c.cwd.value_or("(none)");
    ::setenv("HOME", folder.file("missing").c_str(), 1);
    EXPECT_EQ(pty_working_folder(std::nullopt), std::nullopt);
}

TEST(PtyLog, ShowsTheFolderQuoted)
{
    EXPECT_EQ(describe_optional_folder(std::nullopt), "None");
    // A present folder is written as Some( ) around a quoted string; backslashes and quotes inside
    // it are escaped, so C:\x"y becomes "C:\\x\"y".
    EXPECT_EQ(describe_optional_folder(std::string("/tmp/a b")), R"(Some("/tmp/a b"))");
    EXPECT_EQ(describe_optional_folder(std::string(R"(C:\x"y)")), R"(Some("C:\\x\"y"))");
}

}
}

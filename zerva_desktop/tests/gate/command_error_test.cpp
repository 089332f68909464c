/*
 * Checks, for several error kinds, that display() gives the expected text and that
 * into_invoke_error turns the error into exactly that text as a JSON string, so the front end sees
 * the same words as display().
 */
#include <gtest/gtest.h>

#include "gate/command_error.hpp"

using namespace zerva;
using desktop::CommandError;

TEST(CommandError, DisplayTexts)
{
    struct Case {
        CommandError error;
        std::string expected;
    };
    // The errno case expects the system message plus "(os error 13)", and the not_a_file path
    // holds an invalid 0xFF byte that comes out as U+FFFD in the display text.
    std::vector<Case> cases = {
        { CommandError::io("(servicehost)", os::IoError::with_message(os::IoErrorKind::Other, "service host is not running")),
            "io error on (servicehost): service host is not running" },
        { CommandError::io("/w/a.txt", os::IoError::from_errno(EACCES)), "io error on /w/a.txt: Permission denied (os error 13)" },
        { CommandError::not_a_file(std::string("/w/bad\xff.txt")), "not a file: /w/bad\xEF\xBF\xBD.txt" },
        { CommandError::not_a_directory("/w/f"), "not a directory: /w/f" },
        { CommandError::attachment_rejected("team history: invalid json"), "attachment rejected: team history: invalid json" },
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.expected);
        EXPECT_EQ(desktop::into_invoke_error(c.error), OrderedJson(c.expected));
    }
}

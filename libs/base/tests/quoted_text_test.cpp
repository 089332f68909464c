#include <gtest/gtest.h>
#include <string>
#include <zerva/base/quoted_text.hpp>

using zerva::quoted_text;

// Checks that quoted_text escapes quotes, backslashes, controls and a combining mark while copying
// plain ASCII and a valid two-byte sequence outside the escaped ranges unchanged.
TEST(QuotedText, EscapesWhatCannotBeSeen)
{
    EXPECT_EQ(quoted_text("cmd.exe"), "\"cmd.exe\"");
    EXPECT_EQ(quoted_text("bin\\sh \"x\""), "\"bin\\\\sh \\\"x\\\"\"");
    EXPECT_EQ(quoted_text(std::string("\t\r\n\0", 4)), "\"\\t\\r\\n\\0\"");
    EXPECT_EQ(quoted_text("\x1b" "e\xCC\x81"), "\"\\u{1b}e\\u{301}\"");
    EXPECT_EQ(quoted_text("\xC3\xA9"), "\"\xC3\xA9\"");
}

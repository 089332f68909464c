/*
 * Checks glob_match over whole labels: "*" matches any run of characters including none, "?"
 * matches exactly one character, and the pattern must cover the entire label.
 */
#include <gtest/gtest.h>

#include <zerva/window/access_control.hpp>

namespace zerva::window {
namespace {

TEST(AccessControl, GlobPatterns)
{
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_FALSE(glob_match("main", "main2"));
    EXPECT_TRUE(glob_match("browser-*", "browser-"));
    EXPECT_TRUE(glob_match("browser-*", "browser-a-b"));
    EXPECT_TRUE(glob_match("*-preview", "computer-preview"));
    EXPECT_TRUE(glob_match("a?c*", "abcdef"));
    EXPECT_FALSE(glob_match("a?c", "ac"));
    EXPECT_TRUE(glob_match("*a*b", "xxaxxb"));
    EXPECT_FALSE(glob_match("*a*b", "xxaxxbx"));
}

}
}

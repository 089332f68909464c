/*
 * Checks parent_path against a table of path shapes: the root is its own parent, a bare name or an
 * empty path gives an empty parent, and each failure prints the input path.
 */
#include <gtest/gtest.h>
#include <zerva/os/paths.hpp>

namespace zerva::os {
namespace {

TEST(ParentPath, EachShapeOfPath)
{
    struct Case {
        char const* path;
        char const* parent;
    };
    Case const cases[] = {
        { "/a/b/c", "/a/b" },
        { "/a", "/" },
        { "/", "/" },
        { "a/b", "a" },
        { "name", "" },
        { "", "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parent_path(c.path), c.parent) << c.path;
}

}
}

/*
 * Checks that file_equals compares every byte of the descriptor's file against a string. A longer,
 * shorter or changed string is unequal, the descriptor's current offset is ignored and left where
 * it was, and an empty file equals only the empty string.
 */
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <zerva/os/file_compare.hpp>
#include <zerva/os/unique_fd.hpp>

using namespace zerva::os;

TEST(FileEquals, MatchesOnlyTheExactBytes)
{
    char pattern[] = "/tmp/zerva-compare-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    std::string path = dir + "/f";
    // Longer than one read, with the difference cases at both ends.
    std::string text(600 * 1024 + 7, 'a');
    text[300000] = 'b';
    std::ofstream(path, std::ios::binary) << text;
    auto equals = [&](std::string const& other) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        return file_equals(fd.get(), other).value();
    };
    EXPECT_TRUE(equals(text));
    EXPECT_FALSE(equals(text.substr(0, text.size() - 1))) << "the file is longer";
    EXPECT_FALSE(equals(text + "a")) << "the file is shorter";
    std::string changed = text;
    changed.back() = 'z';
    EXPECT_FALSE(equals(changed));
    changed = text;
    // 262144 is 256 KiB into the file, before the 'b' at 300000.
    changed[262144] = 'z';
    EXPECT_FALSE(equals(changed));
    EXPECT_FALSE(equals(""));
    {
        // The whole file counts, wherever the descriptor's offset is, and
        // the offset stays there.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::lseek(fd.get(), 5, SEEK_SET), 5);
        EXPECT_TRUE(file_equals(fd.get(), text).value());
        EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 5);
    }

    // Truncates the file to empty in place.
    std::ofstream(path, std::ios::trunc);
    EXPECT_TRUE(equals(""));
    EXPECT_FALSE(equals("a"));
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
}

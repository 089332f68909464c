/*
 * Tests open_regular_file. A plain file opens; a fifo is refused with the not-regular message and
 * without blocking; a folder gives EISDIR; a symlink gives ELOOP unless links are followed.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zerva/os/files.hpp>

using namespace zerva::os;

TEST(Files, OpenRegularRefusesOtherTypesWithoutBlocking)
{
    char pattern[] = "/tmp/zerva-files-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    std::string file = dir + "/f.txt", fifo = dir + "/pipe", link = dir + "/link";
    std::ofstream(file) << "hello";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);

    auto fd = open_regular_file(file);
    ASSERT_TRUE(fd);
    // With a limit of 3, four bytes come back, one past the limit, enough to show that the file is
    // longer.
    auto capped = read_capped(fd->get(), 3);
    ASSERT_TRUE(capped);
    EXPECT_EQ(*capped, "hell");  // limit + 1

    auto from_fifo = open_regular_file(fifo);
    ASSERT_FALSE(from_fifo);
    EXPECT_EQ(from_fifo.error().display(), NOT_REGULAR_FILE_MESSAGE);
    EXPECT_EQ(open_regular_file(dir).error().os_code(), EISDIR);
    // Not following links refuses the link itself.
    EXPECT_EQ(open_regular_file(link, FollowLinks::No).error().os_code(), ELOOP);
    EXPECT_TRUE(open_regular_file(link, FollowLinks::Yes));
    std::filesystem::remove_all(dir);
}

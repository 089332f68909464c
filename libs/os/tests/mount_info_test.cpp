/*
 * Tests parse_mount_info. Each line gives a major:minor device, a root, a mount point, optional
 * fields up to "-", then the type. Lines that cannot be parsed, including a bad device, are
 * dropped, so these five lines yield three entries.
 */
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <zerva/os/mount_info.hpp>

using namespace zerva::os;

TEST(MountInfo, ParsesLinesWithOptionalFieldsAndEscapedPaths)
{
    auto entries = parse_mount_info("36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
                                    "81 73 0:45 / /dev/shm rw,nosuid - tmpfs tmpfs rw,size=1024k\n"
                                    "90 68 0:50 /a\\040b /run/my\\040files\\134x rw shared:2 master:3 - tmpfs none rw\n"
                                    "garbage line\n"
                                    "91 68 x:y / /bad rw - tmpfs none rw");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].device, makedev(98, 0));
    EXPECT_EQ(entries[0].root, "/mnt1");
    EXPECT_EQ(entries[0].mount_point, "/mnt2");
    EXPECT_EQ(entries[0].type, "ext3");
    EXPECT_EQ(entries[1].device, makedev(0, 45));
    EXPECT_EQ(entries[1].mount_point, "/dev/shm");
    // \040 becomes a space and \134 becomes a backslash, as the expected paths show.
    EXPECT_EQ(entries[2].root, "/a b");
    EXPECT_EQ(entries[2].mount_point, "/run/my files\\x");
    EXPECT_EQ(entries[2].type, "tmpfs");
}

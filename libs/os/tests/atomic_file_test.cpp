/*
 * Tests write_file_atomic. A successful write replaces the whole contents, takes one
 * temporary-name counter value and leaves no temporary file. A link at the next temporary name
 * makes the write fail, names the link and keeps the target. A replacement that fails on a folder
 * names the target, keeps the written temporary file and still uses up its counter value.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <zerva/os/atomic_file.hpp>

using namespace zerva::os;

namespace {

std::string slurp(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TempFolder {
    TempFolder()
    {
        // mkdtemp fills in the XXXXXX of this array in place.
        char pattern[] = "/tmp/zerva-atomic-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

}

TEST(AtomicFile, ReplacesWholeAndNamesTheFailingStep)
{
    TempFolder dir;
    auto target = dir.path + "/doc.json";
    std::ofstream(target) << "old";

    auto counter = peek_atomic_temp_counter();
    ASSERT_TRUE(write_file_atomic(target, "new text"));
    EXPECT_EQ(slurp(target), "new text");
    // Each write takes exactly one counter value, whether it succeeds or not.
    EXPECT_EQ(peek_atomic_temp_counter(), counter + 1);
    EXPECT_FALSE(std::filesystem::exists(atomic_temp_path(target, counter)));
    // Temporary names are target.pid.counter.tmp; example: target /a/t.json, pid 1234 and counter
    // 7 give /a/t.json.1234.7.tmp.
    EXPECT_EQ(atomic_temp_path("/a/t.json", 7), "/a/t.json." + std::to_string(::getpid()) + ".7.tmp");

    // A link planted at the next temporary name is not followed.
    auto planted = atomic_temp_path(target, peek_atomic_temp_counter());
    ASSERT_EQ(::symlink((dir.path + "/victim").c_str(), planted.c_str()), 0);
    auto refused = write_file_atomic(target, "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().path, planted);
    // The link's target was never created, so nothing was written through the link.
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/victim"));
    EXPECT_EQ(slurp(target), "new text");

    // The replacement fails on a folder: the error names the target, the
    // written temporary file stays and later calls use new names.
    auto folder = dir.path + "/folder.json";
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "/inside").c_str(), 0755);
    auto taken = peek_atomic_temp_counter();
    auto rename_failed = write_file_atomic(folder, "payload");
    ASSERT_FALSE(rename_failed);
    EXPECT_EQ(rename_failed.error().path, folder);
    // The temporary file was written fully before the replacement failed, so the failure is in the
    // replacement step.
    EXPECT_EQ(slurp(atomic_temp_path(folder, taken)), "payload");
    EXPECT_EQ(peek_atomic_temp_counter(), taken + 1);
}

/*
 * Tests the office profile helpers. write_profile_settings writes a fixed one-line registry
 * document into a profile's user folder and replaces it when written again.
 * capture_extension_cache reads the files under user/extensions into a list, checked against the
 * engine record's build identity, and seed_extension_cache writes such a list into a profile that
 * has no extensions folder yet. The Extensions fixture builds a profile whose extensions folder
 * holds only a matching buildid file, and capture_error turns a capture into "captured" or its
 * error text, so each refusal case changes one thing and compares that text.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "commands/previews/office/office_profile.hpp"
#include "previews/office/office_test_support.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The buildId here is what the buildid file in the extensions folder is compared against;
// criticalFiles stays empty.
constexpr std::string_view RECORD = R"x({"provider":"libreoffice","buildId":"40(Build:2)","criticalFiles":{}})x";

TEST(OfficeProfile, SettingsDocumentIsOneLine)
{
    test::TempDir dir;
    auto profile = dir.file("run/p");
    // Neither run/p nor its user folder exists beforehand, so the read below shows the call
    // creates them.
    ASSERT_TRUE(write_profile_settings(profile));
    auto text = read_file(profile + "/user/registrymodifications.xcu");
    EXPECT_EQ(text,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><oor:items xmlns:oor=\"http://openoffice.org/2001/registry\">"
        "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\">"
        "<value>3</value></prop></item><item oor:path=\"/org.openoffice.Office.Common/Load\"><prop oor:name=\"UpdateDocMode\" "
        "oor:op=\"fuse\"><value>0</value></prop></item></oor:items>");
    // Written again, it is replaced.
    write_file(profile + "/user/registrymodifications.xcu", "old and longer than nothing at all, surely");
    // The stale content is longer than the document, so an equal read proves the old bytes were
    // dropped, not overwritten in place.
    ASSERT_TRUE(write_profile_settings(profile));
    EXPECT_EQ(read_file(profile + "/user/registrymodifications.xcu"), text);

    // A regular file at blocked makes blocked/p impossible to create, and the OS error comes back
    // as display text.
    write_file(dir.file("blocked"), "a file where the folder should be");
    EXPECT_EQ(write_profile_settings(dir.file("blocked/p")).error().display(), "Not a directory (os error 20)");
}

struct Extensions {
    test::TempDir dir;
    std::string profile = dir.file("p");
    std::string folder = profile + "/user/extensions";
    // The record's buildId followed by a newline is accepted as a match.
    Extensions() { write_file(folder + "/buildid", "40(Build:2)\n"); }
    std::string capture_error() const
    {
        auto captured = capture_extension_cache(profile, RECORD);
        // This error converts to a string directly, unlike write_profile_settings, whose error
        // needs display().
        return captured ? "captured" : captured.error();
    }
};

TEST(OfficeExtensionCache, CaptureThenSeedRecreatesTheFiles)
{
    Extensions e;
    write_file(e.folder + "/shared/registry/log.txt", "one");
    write_file(e.folder + "/tmp/a/b/c.bin", std::string("\0\1\2", 3));
    fs::create_directories(e.folder + "/empty");
    auto captured = capture_extension_cache(e.profile, RECORD);
    ASSERT_TRUE(captured) << captured.error();
    // log.txt, c.bin and buildid make three; the empty folder yields no entry.
    ASSERT_EQ(captured->size(), 3u) << "files only";

    test::TempDir other;
    auto profile = other.file("p");
    ASSERT_TRUE(write_profile_settings(profile));
    ASSERT_TRUE(seed_extension_cache(profile, *captured));
    EXPECT_EQ(read_file(profile + "/user/extensions/shared/registry/log.txt"), "one");
    EXPECT_EQ(read_file(profile + "/user/extensions/tmp/a/b/c.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(read_file(profile + "/user/extensions/buildid"), "40(Build:2)\n");
    EXPECT_FALSE(fs::exists(profile + "/user/extensions/empty"));
    // The first seed created user/extensions, so a second seed into the same profile fails.
    EXPECT_EQ(seed_extension_cache(profile, *captured).error().display(), "File exists (os error 17)") << "the folder must be new";
}

TEST(OfficeExtensionCache, RefusedCaptures)
{
    {
        Extensions e;
        fs::remove(e.folder + "/buildid");
        EXPECT_EQ(e.capture_error(), "missing extension build identity");
    }
    // A case change, another version or an empty file all count as a changed identity, so the
    // comparison is exact.
    for (auto identity : { "40(build:2)", "41(Build:2)", "" }) {
        Extensions e;
        write_file(e.folder + "/buildid", identity);
        EXPECT_EQ(e.capture_error(), "extension engine identity changed") << identity;
    }
    {
        Extensions e;
        write_file(e.folder + "/nested/buildid", "40(Build:2)");
        fs::remove(e.folder + "/buildid");
        EXPECT_EQ(e.capture_error(), "missing extension build identity") << "only the top-level file counts";
    }
    {
        Extensions e;
        write_file(e.dir.file("outside.txt"), "x");
        // A link to a file is refused as an entry.
        fs::create_symlink(e.dir.file("outside.txt"), e.folder + "/link");
        EXPECT_EQ(e.capture_error(), "linked extension cache entry");
    }
    {
        Extensions e;
        fs::rename(e.folder, e.dir.file("real"));
        // The extensions folder being a link itself is refused with its own text.
        fs::create_directory_symlink(e.dir.file("real"), e.folder);
        EXPECT_EQ(e.capture_error(), "linked extension cache");
    }
    {
        Extensions e;
        // 511 files plus buildid make 512 entries, which pass; the 513th is refused.
        for (int i = 0; i < 511; ++i)
            write_file(e.folder + "/f" + std::to_string(i), "");
        EXPECT_EQ(e.capture_error(), "captured") << "512 entries";
        write_file(e.folder + "/one-more", "");
        EXPECT_EQ(e.capture_error(), "extension cache has too many entries");
    }
    {
        Extensions e;
        std::string path = e.folder;
        // Eleven "d" folders plus "f" make 12 components below the extensions folder, which pass;
        // f/g makes 13 and is refused.
        for (int i = 0; i < 11; ++i)
            path += "/d";
        write_file(path + "/f", "");
        EXPECT_EQ(e.capture_error(), "captured") << "12 components";
        fs::rename(path + "/f", path + "/f2");
        fs::create_directories(path + "/f");
        write_file(path + "/f/g", "");
        EXPECT_EQ(e.capture_error(), "invalid extension cache path");
    }
    {
        Extensions e;
        // The 12 bytes of buildid count toward EXTENSION_CACHE_BUDGET, so a file of the budget
        // minus 12 fills it exactly and one byte more exceeds it.
        auto used = std::string("40(Build:2)\n").size();
        write_file(e.folder + "/big", std::string(EXTENSION_CACHE_BUDGET - used, 'x'));
        EXPECT_EQ(e.capture_error(), "captured") << "exactly the budget";
        write_file(e.folder + "/big", std::string(EXTENSION_CACHE_BUDGET - used + 1, 'x'));
        EXPECT_EQ(e.capture_error(), "extension cache exceeds budget");
    }
    Extensions e;
    // A record without a buildId is refused before the folder is read.
    EXPECT_EQ(capture_extension_cache(e.profile, "{}").error(), "missing engine identity");
    fs::remove_all(e.folder);
    // With no extensions folder, the OS error text is returned.
    EXPECT_EQ(e.capture_error(), "No such file or directory (os error 2)");
}

}
}

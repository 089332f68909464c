/*
 * Tests how the office engine is located on a dpkg system, by checking the installed files against
 * the md5sums lists of the packages that installed them. A DpkgFixture writes a small engine tree,
 * a dpkg status file and one md5sums list per package, then calls locate_office_engine with that
 * dpkg folder. A test edits the fixture's files or package lists, calls install() again, and
 * checks the converter path, the release record, or the full displayed error message.
 */
#include <filesystem>
#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <zerva/base/json.hpp>

#include "commands/previews/office/office_engine.hpp"
#include "commands/previews/office/office_settings.hpp"
#include "previews/office/office_test_support.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;
using test::write_file;

std::string md5_of(std::string const& text)
{
    // Gives the digest as lowercase hex, the form dpkg's md5sums lists hold; GLib allocates the
    // string, so it is copied and then freed.
    char* digest = g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<guchar const*>(text.data()), text.size());
    std::string out = digest;
    g_free(digest);
    return out;
}

// An engine installation and the dpkg database that installed it, with the
// files in the packages Debian puts them in.
struct DpkgFixture {
    // Every path below lives in this folder and goes with the fixture.
    test::TempDir dir;
    std::string root = dir.file("usr/lib/libreoffice");
    std::string dpkg = dir.file("var/lib/dpkg");
    // Written as the Version of the core package; the release record reports it.
    std::string version = "4:7.4.7-1+deb12u14";
    // Paths relative to `root` and their contents; every digest written into the lists is computed
    // from these.
    std::map<std::string, std::string> files = {
        { "program/soffice", "#!/bin/sh\n" },
        { "program/soffice.bin", "engine 1" },
        { "program/libmergedlo.so", "library 1" },
        { "program/versionrc", "[Version]\nbuildid=0123456789abcdef0123456789abcdef01234567\n" },
        { "program/services.rdb", "<services/>" },
        { "LICENSE.html", "<p>licence</p>" },
        { "NOTICE", "notice" },
    };
    // Which package lists which file; tests edit this to leave a file unlisted or list it twice.
    std::map<std::string, std::vector<std::string>> packages = {
        { "libreoffice-core-nogui", { "program/soffice.bin", "program/libmergedlo.so" } },
        { "libreoffice-common", { "program/soffice", "program/versionrc", "LICENSE.html", "NOTICE" } },
        { "ure", { "program/services.rdb" } },
    };

    // Every fixture starts as an installation that passes.
    DpkgFixture() { install(); }

    // Writes the files and the database as a package installation would.
    void install()
    {
        // install() may run again after an edit: it rewrites each file and each list.
        for (auto const& [path, content] : files)
            write_file(root + "/" + path, content);
        // Another package and extra fields, including a continued Description line, surround the
        // core package's stanza, so its Version has to be picked from among them.
        write_file(dpkg + "/status",
            fmt::format("Package: libreoffice-calc-nogui\nStatus: install ok installed\nVersion: 1:1\n\n"
                        "Package: libreoffice-core-nogui\nStatus: install ok installed\nPriority: optional\nVersion: {}\n"
                        "Description: the office\n more text\n\n",
                version));
        // md5sums lists name paths without the leading slash.
        std::string prefix = root.substr(1);
        for (auto const& [package, listed] : packages) {
            // Each list opens with a file outside the engine root.
            std::string lines = fmt::format("{}  usr/share/doc/{}/copyright\n", md5_of("doc"), package);
            for (auto const& path : listed)
                lines += fmt::format("{}  {}/{}\n", md5_of(files.at(path)), prefix, path);
            // Each digest is followed by two spaces and the path, as in dpkg's lists.
            write_file(dpkg + "/info/" + package + ".md5sums", lines);
        }
    }

    CommandResult<OfficeEngine> locate(std::string release_record = {})
    {
        auto layout = office_engine_layout();
        layout.release_record = std::move(release_record);
        // The manifest path names a file the fixture never writes.
        return locate_office_engine(root, dir.file("res/manifest.json"), layout, {}, dpkg);
    }

    std::string message()
    {
        auto found = locate();
        // Folds success and failure into one string, so one comparison checks either.
        return found ? "ok: " + found->converter : found.error().display();
    }
};

TEST(OfficeDpkgRecord, TheInstalledPackagesFilesPass)
{
    DpkgFixture f;
    auto found = f.locate();
    ASSERT_TRUE(found) << found.error().display();
    // The converter is the soffice launcher, not soffice.bin.
    EXPECT_EQ(found->converter, f.root + "/program/soffice");
    auto record = parse_json(found->release_record);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["version"], f.version);
    // The extension cache is keyed to the build the version file names.
    EXPECT_EQ((*record)["buildId"], "0123456789abcdef0123456789abcdef01234567");
    // criticalFiles maps each relative path to its digest.
    EXPECT_EQ((*record)["criticalFiles"]["program/soffice.bin"], md5_of("engine 1"));
}

TEST(OfficeDpkgRecord, AChangedMissingUnlistedOrDoublyListedFileFails)
{
    {
        DpkgFixture f;
        write_file(f.root + "/program/soffice.bin", "engine 2");
        EXPECT_EQ(f.message(), "Office 引擎校验失败：program/soffice.bin");
    }
    {
        DpkgFixture f;
        // versionrc is verified like the binaries, not just read for its build id.
        write_file(f.root + "/program/versionrc", "[Version]\nbuildid=ffff\n");
        EXPECT_EQ(f.message(), "Office 引擎校验失败：program/versionrc");
    }
    {
        DpkgFixture f;
        fs::remove(f.root + "/program/libmergedlo.so");
        EXPECT_EQ(f.message(), "Office 引擎文件缺失：program/libmergedlo.so");
    }
    {
        // A required file no package installed.
        DpkgFixture f;
        // Removes "NOTICE", the last of libreoffice-common's four files.
        f.packages["libreoffice-common"].pop_back();
        f.install();
        EXPECT_EQ(f.message(), "Office 引擎不完整");
    }
    {
        // A critical file two packages claim.
        DpkgFixture f;
        // soffice.bin is now listed by both ure and libreoffice-core-nogui.
        f.packages["ure"].push_back("program/soffice.bin");
        f.install();
        EXPECT_EQ(f.message(), "Office 引擎清单包含无效路径");
    }
    {
        // Inside the root, by a link that leaves it.
        DpkgFixture f;
        write_file(f.dir.file("elsewhere/NOTICE"), "notice");
        fs::remove(f.root + "/NOTICE");
        // The path lies under the root, but the link leads out of it.
        fs::create_symlink(f.dir.file("elsewhere/NOTICE"), f.root + "/NOTICE");
        EXPECT_EQ(f.message(), "Office 引擎文件超出资源目录");
    }
}

TEST(OfficeDpkgRecord, AnUpdatedPackagePassesWithoutARebuild)
{
    DpkgFixture f;
    // install() writes new digests for the new contents, and they pass because the expected
    // digests come from dpkg's lists.
    f.version = "4:7.4.7-1+deb12u15";
    f.files["program/soffice.bin"] = "engine 2";
    f.files["program/libmergedlo.so"] = "library 2";
    f.install();
    auto found = f.locate();
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(parse_json(found->release_record)->at("version"), "4:7.4.7-1+deb12u15");
}

TEST(OfficeDpkgRecord, WithoutAnInstalledPackageTheBuiltInRecordIsUsed)
{
    DpkgFixture f;
    // The package is no longer installed, only its configuration is kept, so dpkg gives no record.
    write_file(f.dpkg + "/status", "Package: libreoffice-core-nogui\nStatus: deinstall ok config-files\nVersion: 1:1\n");
    // A build for a dpkg system carries no record of its own.
    EXPECT_EQ(f.message(), "Office 预览引擎资源缺失，请修复 Zerva 安装");
    // With no dpkg database at all, a record passed in is what gets compared.
    fs::remove_all(f.dpkg);
    // Another distribution's build compares its manifest.
    auto found = f.locate(R"({"criticalFiles":{"program/soffice":"","program/soffice.bin":"","program/libmergedlo.so":"",)"
                          R"("program/versionrc":""}})");
    EXPECT_EQ(found.error().display(), "Office 预览引擎资源缺失，请修复 Zerva 安装");
}

}
}

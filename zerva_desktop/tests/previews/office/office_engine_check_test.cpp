/*
 * Tests the check that an office engine installation on disk agrees with its JSON manifest and
 * with a release record before its entry program is used, and the lookup and background check
 * built on that check. EngineFixture keeps three views in step: files written under a temporary
 * root, the `files` list that write() turns into the manifest, and a record whose critical digests
 * and distribution digest come from that list. Each test breaks one view and compares the message
 * that verify_office_engine returns, so the expected text also shows which check fails first. The
 * locate and signal tests use their own temporary trees, and a runner that queues work instead of
 * running it.
 */
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <zerva/base/digest.hpp>
#include <zerva/base/json.hpp>

#include "commands/previews/office/office_distribution_digest.hpp"
#include "commands/previews/office/office_engine.hpp"
#include "commands/previews/office/office_engine_check.hpp"
#include "previews/office/office_test_support.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// The first four paths are the critical ones: the constructor copies their digests into the
// record, and verify() passes REQUIRED.begin() to begin()+4 as the critical list. files[i] lines
// up with REQUIRED[i] only because add_file is called in this order.
std::vector<std::string> const REQUIRED = { "program/soffice", "program/soffice.bin", "program/libmergedlo.so",
    "program/versionrc", "program/services.rdb", "LICENSE.html", "NOTICE" };

// An installation tree, its manifest and the release record, consistent
// until a test changes one of them.
struct EngineFixture {
    test::TempDir dir;
    // The manifest lives beside the engine root rather than inside it, so removing the root leaves
    // the manifest in place.
    std::string root = dir.file("lo");
    std::string manifest_path = dir.file("res/manifest.json");
    // Mirror of the manifest's file list. Tests edit it freely, even with paths that have no file
    // on disk, and only write() publishes it.
    std::vector<OfficeManifestEntry> files;
    OrderedJson manifest;
    OrderedJson record;

    EngineFixture()
    {
        for (auto const& path : REQUIRED)
            add_file(path, "content of " + path);
        add_file("share/extra.txt", "not required");
        // The files array stays empty here; write() fills it from `files` before each check.
        manifest = { { "schemaVersion", 1 }, { "provider", "libreoffice" }, { "version", "7.4.7.2" },
            { "buildId", "40(Build:2)" }, { "entry", "program/soffice" }, { "files", OrderedJson::array() } };
        OrderedJson critical = OrderedJson::object();
        for (size_t i = 0; i < 4; ++i)
            critical[REQUIRED[i]] = files[i].sha256;
        // The distribution digest starts empty and is set by write(), so the record matches the
        // manifest only after write() has run.
        record = { { "provider", "libreoffice" }, { "version", "7.4.7.2" }, { "buildId", "40(Build:2)" },
            { "criticalFiles", critical }, { "distributionFilesSha256", "" } };
    }

    void add_file(std::string const& path, std::string const& content)
    {
        write_file(root + "/" + path, content);
        // Size and digest are taken from the content just written, so every entry agrees with disk
        // until a test edits it.
        files.push_back({ path, content.size(), sha256_hex(content) });
    }

    OfficeManifestEntry& entry(std::string const& path)
    {
        for (auto& f : files) {
            if (f.path == path)
                return f;
        }
        // A missing path fails the test without aborting it. Returning the front entry only hands
        // back a valid reference, and files is never empty because the constructor adds eight
        // entries.
        ADD_FAILURE() << "no entry " << path;
        return files.front();
    }

    // Writes the manifest from `files` and makes the record's digest match.
    void write(bool keep_record_digest = false)
    {
        manifest["files"] = OrderedJson::array();
        for (auto const& f : files)
            manifest["files"].push_back({ { "path", f.path }, { "size", f.size }, { "sha256", f.sha256 } });
        if (!keep_record_digest)
            record["distributionFilesSha256"] = office_distribution_digest(files);
        write_file(manifest_path, to_pretty_json_text(manifest));
    }

    CommandResult<std::string> verify(bool write_first = true)
    {
        if (write_first)
            write();
        // The record is serialized again on every call, so edits to `record` between calls take
        // effect.
        OfficeEngineLayout layout { to_pretty_json_text(record), REQUIRED, { REQUIRED.begin(), REQUIRED.begin() + 4 }, "program/soffice" };
        return verify_office_engine(root, manifest_path, layout);
    }

    std::string message(bool write_first = true)
    {
        auto result = verify(write_first);
        // Success becomes "ok: " plus the returned entry path and failure becomes the error's
        // display text, so each expectation compares a single string.
        return result ? "ok: " + *result : result.error().display();
    }
};

TEST(OfficeEngineCheck, AcceptsTheInstallationAndReturnsTheEntry)
{
    EngineFixture f;
    EXPECT_EQ(f.message(), "ok: " + f.root + "/program/soffice");
    // Listed files that are not required are never opened.
    f.files.push_back({ "share/gone.txt", 10, "00" });
    EXPECT_EQ(f.message(), "ok: " + f.root + "/program/soffice");
}

TEST(OfficeEngineCheck, ReleaseRecordAndManifestFile)
{
    {
        EngineFixture f;
        f.record.erase("criticalFiles");
        // Without criticalFiles the record itself is refused, before any file is read.
        EXPECT_EQ(f.message(), "Office 引擎版本配置无效");
    }
    {
        // Without a digest the file would pass unhashed.
        EngineFixture f;
        f.record["criticalFiles"].erase("program/soffice.bin");
        EXPECT_EQ(f.message(), "Office 引擎版本配置无效");
    }
    {
        EngineFixture f;
        // message(false) skips write(), so no manifest exists yet and the missing-resource message
        // comes back.
        EXPECT_EQ(f.message(false), "Office 预览引擎资源缺失，请修复 Zerva 安装");
        fs::create_directories(f.manifest_path);
        // A directory at the manifest path gives the operating system's error text unchanged.
        EXPECT_EQ(f.message(false), "Is a directory (os error 21)");
    }
    {
        EngineFixture f;
        f.write();
        auto text = test::read_file(f.manifest_path);
        // Trailing spaces keep the JSON valid and change only the byte count: the file is padded
        // to exactly OFFICE_MANIFEST_LIMIT bytes, then to one byte more.
        write_file(f.manifest_path, text + std::string(OFFICE_MANIFEST_LIMIT - text.size(), ' '));
        EXPECT_EQ(f.message(false).substr(0, 3), "ok:") << "exactly the limit is read";
        write_file(f.manifest_path, text + std::string(OFFICE_MANIFEST_LIMIT + 1 - text.size(), ' '));
        EXPECT_EQ(f.message(false), "Office 引擎清单过大");
    }
}

TEST(OfficeEngineCheck, ManifestReaderNamesFaultAndPlace)
{
    struct Case {
        std::string text;
        std::string message;
    };
    std::vector<Case> cases = {
        { "{\n  \"schemaVersion\": 1,\n  \"schemaVersion\": 1\n}", "duplicate field `schemaVersion` at line 3 column 21" },
        { "{\n  \"schemaVersion\": 1, \"provider\": \"libreoffice\", \"version\": \"v\", \"buildId\": \"b\", \"entry\": \"e\"\n}",
            "missing field `files` at line 3 column 1" },
        { "{\"schemaVersion\": -1}", "invalid value: integer `-1`, expected u32 at line 1 column 21" },
        { "[1]", "invalid type: a sequence, expected struct Manifest at line 1 column 3" },
        { "{\"files\": [{\"path\": \"a\", \"size\": 1, \"sha256\": \"x\", \"path\": \"b\"}]}", "duplicate field `path` at line 1 column 62" },
        { "{} x", "syntax error while parsing value - invalid literal; last read: '{} x'; expected end of input at line 1 column 4" },
    };
    for (auto const& c : cases) {
        EngineFixture f;
        // The raw text is written directly, and message(false) keeps write() from replacing it.
        write_file(f.manifest_path, c.text);
        EXPECT_EQ(f.message(false), c.message) << c.text;
    }
    // Keys of other names are ignored.
    EngineFixture f;
    f.manifest["comment"] = "made by hand";
    EXPECT_EQ(f.message().substr(0, 3), "ok:");
}

TEST(OfficeEngineCheck, UnsupportedManifests)
{
    // The provider value is compared case-sensitively, the entry must be the layout's entry path
    // and not another required program, and only schema version 1 is read.
    std::vector<std::pair<std::string, OrderedJson>> changes = {
        { "provider", "LibreOffice" }, { "entry", "program/soffice.bin" }, { "schemaVersion", 2 } };
    for (auto const& [key, value] : changes) {
        EngineFixture f;
        f.manifest[key] = value;
        EXPECT_EQ(f.message(), "Office 引擎清单不受支持") << key;
    }
    EngineFixture f;
    // The fixture already lists eight files, so the loop adds entries up to
    // OFFICE_MANIFEST_MAX_FILES + 1. The added files have no content on disk, which does not
    // matter because they are not required.
    for (size_t i = f.files.size(); i < OFFICE_MANIFEST_MAX_FILES + 1; ++i)
        f.files.push_back({ fmt::format("share/f{}", i), 1, "00" });
    EXPECT_EQ(f.message(), "Office 引擎清单不受支持");
    // Removing one entry leaves exactly the maximum, which passes.
    f.files.pop_back();
    EXPECT_EQ(f.message().substr(0, 3), "ok:") << "20000 files are accepted";
}

TEST(OfficeEngineCheck, RecordAgreement)
{
    // A record that names a different version or build than the manifest is refused even when
    // every file matches.
    for (auto key : { "version", "buildId" }) {
        EngineFixture f;
        f.record[key] = "other";
        EXPECT_EQ(f.message(), std::string("Office 引擎版本与发行配置不一致")) << key;
    }
    EngineFixture f;
    f.write();
    // This equals the value write() already stored, so the record now holds the digest of the
    // unchanged list.
    f.record["distributionFilesSha256"] = office_distribution_digest(f.files);
    f.entry("share/extra.txt").size += 1;
    // Only the manifest changes here. share/extra.txt is not required, so its size is never
    // compared with disk and only the digest mismatch can catch it. message(false) then keeps
    // verify() from recomputing the record's digest.
    f.write(true);
    EXPECT_EQ(f.message(false), "Office 引擎文件清单校验失败");
}

TEST(OfficeEngineCheck, DistributionDigestIgnoresOrderOnly)
{
    std::vector<OfficeManifestEntry> one = { { "NOTICE", 12, "ab" } };
    // Entries serialize compactly, with keys in path, size, sha256 order.
    EXPECT_EQ(office_distribution_json(one), R"([{"path":"NOTICE","size":12,"sha256":"ab"}])");
    EXPECT_EQ(office_distribution_json({}), "[]");
    EXPECT_EQ(office_distribution_json({ { "a\"\\\n\x01\xC3\xA9", 0, "" } }), "[{\"path\":\"a\\\"\\\\\\n\\u0001\xC3\xA9\",\"size\":0,\"sha256\":\"\"}]");

    std::vector<OfficeManifestEntry> files = { { "b", 1, "11" }, { "a", 2, "22" }, { "c", 3, "33" } };
    auto digest = office_distribution_digest(files);
    // A permutation of the same entries yields the same digest.
    EXPECT_EQ(office_distribution_digest({ files[2], files[0], files[1] }), digest);
    // All three fields feed the digest: changing any one of them in a single entry changes the
    // digest, even when only a path's letter case changes.
    for (int field = 0; field < 3; ++field) {
        auto changed = files;
        if (field == 0) changed[1].path = "A";
        if (field == 1) changed[1].size = 3;
        if (field == 2) changed[1].sha256 = "23";
        EXPECT_NE(office_distribution_digest(changed), digest) << field;
    }
}

TEST(OfficeEngineCheck, ListedPaths)
{
    struct Case {
        std::string path;
        bool normal;
    };
    // Refused: absolute paths, drive prefixes, paths led or separated by backslashes, a leading
    // "./" and a ".." component. Accepted: inner "." or empty components, an empty path, and names
    // that only begin with two dots.
    std::vector<Case> cases = {
        { "../x", false }, { "/etc/passwd", false }, { "C:/x", false }, { "c:x", false }, { "./x", false },
        { "a/../b", false }, { "a\\..\\b", false }, { "\\x", false }, { "a/./b", true }, { "a//b", true },
        { "", true }, { "a/.", true }, { "..a/b", true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_normal_manifest_path(c.path), c.normal) << c.path;

    EngineFixture f;
    f.files.push_back({ "../outside", 1, "00" });
    EXPECT_EQ(f.message(), "Office 引擎清单包含无效路径") << "even for a file that is not required";
    f.files.back() = { "NOTICE", 1, "00" };
    EXPECT_EQ(f.message(), "Office 引擎清单包含无效路径") << "a path listed twice";
}

TEST(OfficeEngineCheck, SizeTotal)
{
    uint64_t listed = 0;
    {
        EngineFixture f;
        for (auto const& file : f.files)
            listed += file.size;
        // The limit applies to the sum of listed sizes, not to the files on disk. share/big takes
        // exactly the remainder, so the total equals OFFICE_ENGINE_SIZE_LIMIT.
        f.files.push_back({ "share/big", OFFICE_ENGINE_SIZE_LIMIT - listed, "00" });
        EXPECT_EQ(f.message().substr(0, 3), "ok:") << "exactly the limit";
        f.files.back().size += 1;
        EXPECT_EQ(f.message(), "Office 引擎超过大小限制");
    }
    EngineFixture f;
    // 1 + UINT64_MAX wraps to 0 in 64 bits, so a plain sum would pass the limit check. The total
    // must report an overflow instead.
    f.files.insert(f.files.begin(), { { "share/b", 1, "00" }, { "share/a", UINT64_MAX, "00" } });
    EXPECT_EQ(f.message(), "Office 引擎大小溢出");
}

TEST(OfficeEngineCheck, RequiredFilesOnDisk)
{
    {
        EngineFixture f;
        fs::remove(f.root + "/program/soffice.bin");
        // The message names the missing required file.
        EXPECT_EQ(f.message(), std::string("Office 引擎文件缺失：program/soffice.bin"));
    }
    {
        EngineFixture f;
        write_file(f.dir.file("elsewhere/NOTICE"), "content of NOTICE");
        fs::remove(f.root + "/NOTICE");
        // NOTICE becomes a link to a file with the same content outside the root. It is refused
        // even though its content and digest match.
        fs::create_symlink(f.dir.file("elsewhere/NOTICE"), f.root + "/NOTICE");
        EXPECT_EQ(f.message(), "Office 引擎文件超出资源目录");
    }
    {
        EngineFixture f;
        f.entry("NOTICE").size += 1;
        // Only the listed size changes while the file on disk stays the same, and the message
        // names the file.
        EXPECT_EQ(f.message(), std::string("Office 引擎文件大小异常：NOTICE"));
    }
    {
        // Right content, upper-case digest in both places.
        EngineFixture f;
        auto& bin = f.entry("program/soffice.bin");
        // Upper-casing the digest is enough to fail, so digests are not compared
        // case-insensitively.
        for (auto& c : bin.sha256)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        f.record["criticalFiles"]["program/soffice.bin"] = bin.sha256;
        EXPECT_EQ(f.message(), std::string("Office 引擎校验失败：program/soffice.bin"));
    }
    {
        // The record and the manifest must both hold the file's digest.
        EngineFixture f;
        // Only the record changes here; the manifest still holds the true digest.
        f.record["criticalFiles"]["program/versionrc"] = sha256_hex("another build");
        EXPECT_EQ(f.message(), std::string("Office 引擎校验失败：program/versionrc"));
    }
    {
        EngineFixture f;
        fs::remove(f.root + "/program/services.rdb");
        // A directory in place of a required file gives the raw read error.
        fs::create_directories(f.root + "/program/services.rdb");
        EXPECT_EQ(f.message(), "Is a directory (os error 21)");
    }
    {
        EngineFixture f;
        std::erase_if(f.files, [](auto const& file) { return file.path == "NOTICE"; });
        // NOTICE is no longer listed, and the added entry keeps the number of listed files
        // unchanged. Because that entry is not required it is never opened, so only the missing
        // required listing can fail.
        f.files.push_back({ "share/bad size but unopened", 3, "00" });
        EXPECT_EQ(f.message(), "Office 引擎不完整");
    }
    EngineFixture f;
    // With the root gone, the operating system's error for the missing path is returned.
    fs::remove_all(f.root);
    EXPECT_EQ(f.message(), "No such file or directory (os error 2)");
}

TEST(OfficeEngineLocate, InstalledLookupOnlyWithoutARoot)
{
    test::TempDir dir;
    // The wildcard candidate has two matches: 7.6 holds a file, while 7.5 holds only a directory
    // named soffice. The usr/lib candidate does not exist.
    write_file(dir.file("opt/libreoffice7.6/program/soffice"), "#!/bin/sh\n");
    fs::create_directories(dir.file("opt/libreoffice7.5/program/soffice"));
    std::vector<std::string> candidates = { dir.file("usr/lib/libreoffice/program/soffice"), dir.file("opt/libreoffice*/program/soffice") };
    // The critical list is empty, so the found program is accepted without any digest.
    OfficeEngineLayout layout { "{\"criticalFiles\":{}}", REQUIRED, {}, "program/soffice" };

    // A path that is never created.
    auto no_dpkg = dir.file("no-dpkg");
    auto found = locate_office_engine(std::nullopt, "", layout, candidates, no_dpkg);
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(found->converter, dir.file("opt/libreoffice7.6/program/soffice")) << "a folder of that name is skipped";

    // The configured root is checked against its own manifest, which does not exist here.
    auto configured = locate_office_engine(dir.file("usr/lib/libreoffice"), dir.file("none/manifest.json"), layout, candidates, no_dpkg);
    EXPECT_EQ(configured.error().display(), "Office 预览引擎资源缺失，请修复 Zerva 安装") << "a configured root is never replaced";

    auto none = locate_office_engine(std::nullopt, "", layout, { candidates[0] }, no_dpkg);
    // When no candidate exists, the message asks the user to prepare the engine rather than repair
    // the installation.
    EXPECT_EQ(none.error().display(), "页面预览引擎未准备，请运行 preview 引擎准备脚本");
}

TEST(OfficeEngineSignal, OneCheckSharedAndAnUnfinishedCheck)
{
    test::TempDir dir;
    OfficePreviewState state(OfficePreviewSettings { .cache_root = dir.file("cache"), .engine_root = dir.file("lo"),
        .manifest_path = dir.file("manifest.json"), .layout = { "{\"criticalFiles\":{}}", REQUIRED, {}, "program/soffice" },
        .dpkg_folder = dir.file("no-dpkg") });
    int started = 0;
    std::vector<std::function<void()>> queued;
    // The runner only counts and queues the work, so the test decides when the check runs.
    auto runner = [&](std::function<void()> work) {
        ++started;
        queued.push_back(std::move(work));
    };
    auto first = office_engine_signal(state, runner);
    auto second = office_engine_signal(state, runner);
    // The second call joins the check that the first call started.
    EXPECT_EQ(started, 1);
    EXPECT_FALSE(office_engine_outcome(first.read()).has_value()) << "pending while the check runs";
    int woken = 0;
    // The subscription is taken at the current version, so the callback fires once the queued
    // check publishes its outcome.
    auto wait = second.wake_on_change(second.read().version, [&] { ++woken; });
    queued.front()();
    EXPECT_EQ(woken, 1);
    auto outcome = office_engine_outcome(second.read());
    ASSERT_TRUE(outcome);
    // No manifest file exists, so the check fails with the missing-resource message.
    EXPECT_EQ(outcome->error().display(), "Office 预览引擎资源缺失，请修复 Zerva 安装");
    // Fixing the installation afterwards changes nothing in this process.
    write_file(dir.file("manifest.json"), "{}");
    EXPECT_EQ(office_engine_outcome(office_engine_signal(state, runner).read())->error().display(), outcome->error().display());

    OfficePreviewState dropped(OfficePreviewSettings { .cache_root = dir.file("cache") });
    // This runner drops the work without running it. The outcome then reads as the
    // unfinished-check error instead of staying pending.
    auto pending = office_engine_signal(dropped, [](std::function<void()>) {});
    EXPECT_EQ(office_engine_outcome(pending.read())->error().display(), "页面引擎校验任务未完成");
}

}
}

/*
 * Tests run_scan_tree and make_scan_limits. These walk a root, list files and links without
 * entering links, and apply limits on file count, visits, depth, excluded folder names and
 * extensions. The scanned helpers strip the temp prefix from each path and sort the list, so no
 * walk order is assumed. The last test also checks that limits are capped and that the scan_tree
 * command refuses bad maxDepth values.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/time.h>

#include "commands/workspace_files/scan_tree.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;

class ScanTreeTest : public ::testing::Test {
protected:
    void touch(std::string_view relative) const
    {
        // Parent folders are created first, so nested relative paths work in one call. Each file
        // holds 3 bytes.
        auto full = fs::path(temp.file(relative));
        fs::create_directories(full.parent_path());
        std::ofstream(full) << "abc";
    }
    std::vector<std::string> scanned(ScanLimits const& limits, std::string const& root) const
    {
        std::vector<std::string> out;
        for (auto const& file : run_scan_tree(root, limits).files)
            out.push_back(file.path.substr(temp.path().size()));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> scanned(ScanLimits const& limits) const { return scanned(limits, temp.path()); }

    test::TempDir temp;
};

TEST_F(ScanTreeTest, ListsFilesAndLinksWithoutFollowingLinks)
{
    touch("a.txt");
    touch("d/e/f.txt");
    fs::create_symlink(temp.file("d"), temp.file("dlink"));
    fs::create_symlink(temp.file("a.txt"), temp.file("flink"));
    auto result = run_scan_tree(temp.path(), ScanLimits {});
    EXPECT_FALSE(result.truncated);
    EXPECT_TRUE(result.warnings.empty());
    // dlink and flink are listed as entries themselves, and f.txt appears only once, so the link
    // to d is not entered.
    EXPECT_EQ(scanned({}), (std::vector<std::string> { "/a.txt", "/d/e/f.txt", "/dlink", "/flink" }));
    for (auto const& file : result.files) {
        bool link = file.path.ends_with("link");
        EXPECT_EQ(std::make_tuple(file.is_directory, file.is_file, file.is_symlink), std::make_tuple(false, !link, link)) << file.path;
    }

    // The root may itself be a link; paths begin with the text given.
    auto through_link = run_scan_tree(temp.file("dlink"), ScanLimits {});
    // Only f.txt is found through the link, and its path keeps the "dlink" text rather than the
    // resolved "d".
    ASSERT_EQ(through_link.files.size(), 1u);
    EXPECT_EQ(through_link.files[0].path, temp.file("dlink/e/f.txt"));
    // A trailing slash on the root is not doubled in the result paths.
    EXPECT_EQ(run_scan_tree(temp.file("dlink/"), ScanLimits {}).files[0].path, temp.file("dlink/e/f.txt"));
}

TEST_F(ScanTreeTest, RecordJsonCarriesModifiedMs)
{
    touch("old.txt");
    // A time 5 seconds before the epoch is reported as modifiedMs 0.
    struct timeval old_times[2] = { { -5, 0 }, { -5, 0 } };
    ASSERT_EQ(::utimes(temp.file("old.txt").c_str(), old_times), 0);
    // The result's keys are files, truncated and warnings, and each file record has the same shape
    // as a stat_file answer.
    auto json = scan_tree_result_json(run_scan_tree(temp.path(), ScanLimits {}));
    EXPECT_EQ(to_json_text(json),
        R"({"files":[{"path":")" + temp.file("old.txt") + R"(","size":3,"modifiedMs":0,"isDirectory":false,"isFile":true,"isSymlink":false}],"truncated":false,"warnings":[]})");
}

TEST_F(ScanTreeTest, MissingOrFileRootGivesTheEmptyResult)
{
    touch("a.txt");
    // An empty string, a missing path and a regular file all give no files, no truncation and no
    // warnings, rather than an error.
    for (auto const& root : { std::string(""), temp.file("none"), temp.file("a.txt") }) {
        auto result = run_scan_tree(root, ScanLimits {});
        EXPECT_TRUE(result.files.empty() && !result.truncated && result.warnings.empty()) << root;
    }
}

TEST_F(ScanTreeTest, FileAndVisitLimits)
{
    // An empty root is not truncated even with no room for files.
    EXPECT_FALSE(run_scan_tree(temp.path(), make_scan_limits(0, {}, {}, {})).truncated);
    touch("only.txt");
    // With max_files 0 and one file present, nothing is listed but the result is truncated.
    auto none = run_scan_tree(temp.path(), make_scan_limits(0, {}, {}, {}));
    EXPECT_TRUE(none.files.empty());
    EXPECT_TRUE(none.truncated);

    // Exactly max_files files and nothing after them: complete.
    auto exact = run_scan_tree(temp.path(), make_scan_limits(1, {}, {}, {}));
    EXPECT_EQ(exact.files.size(), 1u);
    EXPECT_FALSE(exact.truncated);
    // One more entry of any kind, even one the filter drops, truncates.
    touch("zz.skip");
    // zz.skip is dropped by the .txt filter, yet as an entry past the one allowed file it still
    // sets truncated.
    auto one_more = run_scan_tree(temp.path(), make_scan_limits(1, {}, {}, std::vector<std::string> { ".txt" }));
    EXPECT_TRUE(one_more.truncated);

    fs::remove(temp.file("zz.skip"));
    for (int i = 0; i < 9; ++i)
        touch("many/f" + std::to_string(i));
    // make_scan_limits gets no values, then max_visits is set directly to 5.
    auto limits = make_scan_limits({}, {}, {}, {});
    limits.max_visits = 5;
    auto capped = run_scan_tree(temp.path(), limits);
    EXPECT_TRUE(capped.truncated);
    // Five visits return fewer than five files, so visits count more than the files returned.
    EXPECT_LT(capped.files.size(), 5u);
}

TEST_F(ScanTreeTest, DepthLimit)
{
    touch("top.txt");
    touch("a/b/deep.txt");
    touch("z.txt");
    // Depth 0 lists only the root's own files and truncates, because folder a is not entered.
    auto flat = run_scan_tree(temp.path(), make_scan_limits({}, 0, {}, {}));
    EXPECT_TRUE(flat.truncated);
    EXPECT_EQ(scanned(make_scan_limits({}, 0, {}, {})), (std::vector<std::string> { "/top.txt", "/z.txt" }));
    // Depth 1 enters a but not a/b, so deep.txt is still missing. Depth 2 reaches it with nothing
    // cut.
    EXPECT_EQ(scanned(make_scan_limits({}, 1, {}, {})), (std::vector<std::string> { "/top.txt", "/z.txt" }));
    EXPECT_FALSE(run_scan_tree(temp.path(), make_scan_limits({}, 2, {}, {})).truncated);

    // An excluded folder is skipped silently, so it does not truncate.
    fs::remove_all(temp.file("a"));
    touch("node_modules/x.js");
    // The excluded name "NODE_MODULES" matches node_modules regardless of case.
    auto excluded = run_scan_tree(temp.path(), make_scan_limits({}, 0, std::vector<std::string> { "NODE_MODULES" }, {}));
    EXPECT_FALSE(excluded.truncated);
}

TEST_F(ScanTreeTest, ExcludeDirsMatchNamesAtEveryLevelButNotTheRoot)
{
    touch("node_modules/a.js");
    touch("src/NODE_MODULES/b.js");
    touch("src/keep.js");
    touch("src/node_modules2/c.js");
    // A link named like an excluded folder is still listed, since it is an entry and not a folder
    // that gets entered.
    fs::create_symlink(temp.file("src"), temp.file("Node_Modules"));
    auto limits = make_scan_limits({}, {}, std::vector<std::string> { "Node_Modules" }, {});
    // The excluded name is matched at any depth, so src/NODE_MODULES is skipped. node_modules2 is
    // kept because the whole name must match.
    EXPECT_EQ(scanned(limits), (std::vector<std::string> { "/Node_Modules", "/src/keep.js", "/src/node_modules2/c.js" }));
    // A root that itself has an excluded name is still walked.
    EXPECT_EQ(scanned(limits, temp.file("node_modules")), (std::vector<std::string> { "/node_modules/a.js" }));
}

TEST_F(ScanTreeTest, ExtensionTable)
{
    for (auto const* name : { "a.ts", "b.Ts", "Makefile", ".gitignore", "Report.PDF", "archive.tar.gz", "trail.", "..x" })
        touch(std::string("e/") + name);
    auto root = temp.file("e");
    auto listed = [&](std::optional<std::vector<std::string>> extensions) {
        std::vector<std::string> out;
        for (auto const& file : run_scan_tree(root, make_scan_limits({}, {}, {}, std::move(extensions))).files)
            out.push_back(file.path.substr(root.size() + 1));
        std::sort(out.begin(), out.end());
        return out;
    };
    using Names = std::vector<std::string>;
    // ".TS" matches a.ts and b.Ts, so matching ignores case, and "ts" matches nothing because the
    // leading dot is required.
    EXPECT_EQ(listed(Names { ".TS" }), (Names { "a.ts", "b.Ts" }));
    EXPECT_EQ(listed(Names { "ts" }), Names {});
    // An empty list matches nothing, while nullopt, below, keeps all 8 files.
    EXPECT_EQ(listed(Names {}), Names {});
    // "" selects names with no extension, Makefile and .gitignore, so a leading dot alone does not
    // start an extension.
    EXPECT_EQ(listed(Names { "" }), (Names { ".gitignore", "Makefile" }));
    // Only the last dot counts: archive.tar.gz matches ".gz", and "trail." has the extension ".".
    EXPECT_EQ(listed(Names { ".pdf", ".gz", "." }), (Names { "Report.PDF", "archive.tar.gz", "trail." }));
    // "..x" counts as having the extension ".x".
    EXPECT_EQ(listed(Names { ".x" }), (Names { "..x" }));
    EXPECT_EQ(listed(std::nullopt).size(), 8u);
}

TEST_F(ScanTreeTest, LimitsAreCappedAndArgumentsChecked)
{
    std::vector<std::string> many(200, ".A");
    // Every limit is given above its cap.
    auto limits = make_scan_limits(50000, 99, std::vector<std::string>(100, "x"), many);
    // max_files is capped at 10000, depth at 32, excluded names at 64 and extensions at 128, and
    // extensions are lowercased, as ".A" becomes ".a".
    EXPECT_EQ(limits.max_files, 10000u);
    EXPECT_EQ(limits.max_depth, 32u);
    EXPECT_EQ(limits.exclude_dirs.size(), 64u);
    EXPECT_EQ(limits.extensions->size(), 128u);
    EXPECT_EQ(limits.extensions->front(), ".a");

    test::TestApp app;
    touch("a.txt");
    // A null maxFiles is accepted and treated as absent.
    auto answer = test::resolved(app.invoke("main", "scan_tree", { { "root", temp.path() }, { "maxFiles", nullptr }, { "extensions", { ".txt" } } }));
    EXPECT_EQ(answer["files"].size(), 1u);
    // Negative, fractional, exponent-form and string values of maxDepth are all refused.
    for (auto bad : { Json(-1), Json(1.5), Json::parse("1e3"), Json("5") }) {
        auto refused = test::rejected(app.invoke("main", "scan_tree", { { "root", temp.path() }, { "maxDepth", bad } }));
        EXPECT_EQ(refused.rfind("invalid args `maxDepth` for command `scan_tree`", 0), 0u) << refused;
    }
}

}
}

/*
 * Integration tests for git-based diffs: per-file line counts, the old and new text of a single
 * file, and the runner's time and output caps. They use either a real repository from GitRepo or a
 * plain folder, where counting falls back to reading working files. Fixture scripts passed as the
 * git program through GitLimits stand in for slow or endless git runs.
 */
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <thread>

#include "commands/workspace_git/git_diff.hpp"
#include "workspace_git/git_repo.hpp"

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;

// Reduces one reply entry to [additions, deletions, binary], so a whole stat compares in a single
// expression.
OrderedJson stat_of(OrderedJson const& reply, size_t i)
{
    return OrderedJson { reply[i]["additions"], reply[i]["deletions"], reply[i]["binary"] };
}

// nullopt becomes JSON null, which is how the reply marks a count as unknown.
OrderedJson counts(std::optional<uint64_t> added, std::optional<uint64_t> deleted, bool binary)
{
    return OrderedJson { added ? OrderedJson(*added) : OrderedJson(nullptr), deleted ? OrderedJson(*deleted) : OrderedJson(nullptr), binary };
}

// text.txt has one changed line plus two new ones, giving 3 additions and 1 deletion. The changed
// binary file has null counts and binary true. The untracked new.txt, read as "a\nb", counts 2
// lines.
TEST(GitDiffStats, TakesGitsCountsAndCountsWhatGitDoesNotKnow)
{
    GitRepo repo;
    repo.write("text.txt", "one\ntwo\nthree\n");
    repo.write("bin.dat", std::string("\0\1\2", 3));
    repo.commit_all();
    repo.write("text.txt", "one\nTWO\nthree\nfour\nfive\n");
    repo.write("bin.dat", std::string("\0\1\3\4", 4));
    repo.write("new.txt", "a\nb");

    test::TestApp app;
    auto reply = test::resolved(app.invoke("main", "git_diff_stats",
        { { "root", repo.root() }, { "paths", { "text.txt", "bin.dat", "new.txt", "./text.txt", "text.txt", "", "../x", "/x", "a\\b" } } }));
    // There are nine inputs but five entries. The duplicate "text.txt" is kept, while the empty,
    // escaping, absolute and backslash paths are dropped without an error.
    ASSERT_EQ(reply.size(), 5u) << reply.dump();
    EXPECT_EQ(reply[0].dump(), R"({"path":"text.txt","additions":3,"deletions":1,"binary":false})");
    EXPECT_EQ(stat_of(reply, 1), counts(std::nullopt, std::nullopt, true));
    EXPECT_EQ(stat_of(reply, 2), counts(2, 0, false));
    EXPECT_EQ(reply[3]["path"], "./text.txt");
    EXPECT_EQ(stat_of(reply, 3), counts(5, 0, false)); // git's form differs: the working file is counted
    EXPECT_EQ(stat_of(reply, 4), stat_of(reply, 0));
}

// With no repository, every count comes from reading the working file. A final line without a
// newline still counts, a CRLF pair counts once, and a file of exactly GIT_DIFF_SIZE_LIMIT bytes
// is counted. One byte more gives unknown counts without the binary flag.
TEST(GitDiffStats, WorkingFileFallbackRules)
{
    test::TempDir dir; // not a repository: everything falls back
    std::string exact(GIT_DIFF_SIZE_LIMIT, 'a');
    // The NUL sits at byte 8000, the last of the first 8000, and marks the file binary. nul_after
    // puts it one byte later, where it is not seen, so that file counts as one text line.
    std::string nul_in(8000, 'a');
    nul_in[7999] = '\0';
    std::string nul_after(8001, 'a');
    nul_after[8000] = '\0';
    struct Case {
        std::string content;
        OrderedJson expected;
    };
    std::vector<Case> cases {
        { "a\nb", counts(2, 0, false) },
        { "a\nb\n", counts(2, 0, false) },
        { "", counts(0, 0, false) },
        { "\n\n", counts(2, 0, false) },
        { "a\r\nb\r\n", counts(2, 0, false) },
        { exact, counts(1, 0, false) },
        { exact + "a", counts(std::nullopt, std::nullopt, false) },
        { nul_in, counts(std::nullopt, std::nullopt, true) },
        { nul_after, counts(1, 0, false) },
    };
    std::vector<std::string> paths;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::ofstream(dir.file("f" + std::to_string(i)), std::ios::binary) << cases[i].content;
        paths.push_back("f" + std::to_string(i));
    }
    fs::create_directory(dir.file("folder"));
    fs::create_symlink(dir.file("f0"), dir.file("link"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
    // A folder, a symlink to a counted file, a FIFO and a missing path each get null counts and
    // binary false. The link is not followed and the FIFO is not read.
    for (auto extra : { "folder", "link", "fifo", "missing" })
        paths.push_back(extra);

    auto reply = git_diff_stats(dir.path(), paths);
    ASSERT_TRUE(reply);
    // Every input path gets an entry, even when nothing could be counted.
    ASSERT_EQ(reply->size(), paths.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(stat_of(*reply, i), cases[i].expected) << "case " << i;
    for (size_t i = cases.size(); i < paths.size(); ++i)
        EXPECT_EQ(stat_of(*reply, i), counts(std::nullopt, std::nullopt, false)) << paths[i];
}

TEST(GitDiffStats, RootMustBeAFolder)
{
    test::TempDir dir;
    std::ofstream(dir.file("file")) << "x";
    // A missing root and a root that is a regular file fail the same way for both commands.
    for (auto root : { dir.file("missing"), dir.file("file") }) {
        EXPECT_EQ(git_diff_stats(root, { "a" }).error().display(), "not a directory: " + root);
        EXPECT_EQ(git_file_diff(root, "a", std::nullopt).error().display(), "not a directory: " + root);
    }
    // An empty path list is not an error and yields an empty array.
    auto empty = git_diff_stats(dir.path(), {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->dump(), "[]");
}

// Probes with signal 0 up to 200 times at 10 ms intervals, about two seconds. ESRCH means the
// process no longer exists.
bool process_gone(pid_t pid)
{
    for (int i = 0; i < 200; ++i) {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The slow-git fixture outruns the 300 ms limit. The counts for the untracked two-line file still
// arrive, and the grandchild whose pid the fixture writes to .slow-git-child must be dead too,
// which shows the whole process group is killed.
TEST(GitDiffStats, SlowGitIsKilledWithItsGroupAtTheLimit)
{
    GitRepo repo;
    repo.write("a.txt", "1\n2\n");
    GitLimits limits { .program = test::fixture("slow-git"), .longest_run = std::chrono::milliseconds(300) };
    auto started = std::chrono::steady_clock::now();
    auto reply = git_diff_stats(repo.root(), { "a.txt" }, limits);
    // The five-second bound shows the kill does not wait on a grandchild still holding the pipes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_TRUE(reply);
    EXPECT_EQ(stat_of(*reply, 0), counts(2, 0, false));
    std::ifstream pid_file(repo.path(".slow-git-child"));
    pid_t grandchild = 0;
    pid_file >> grandchild;
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(process_gone(grandchild));
}

// endless-git writes without stopping. The run returns with output_capped set and exactly 1001
// bytes kept, one past the 1000-byte limit.
TEST(GitRunner, OutputCapEndsGit)
{
    test::TempDir dir;
    auto run = run_git({ .root = dir.path(), .args = { "show" }, .output_limit = 1000 }, test::fixture("endless-git"));
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->output_capped);
    EXPECT_EQ(run->output.size(), 1001u);
}

// Covers a modified, a deleted, an untracked and a renamed file. A missing side comes back as
// empty text, and the rename needs old_path to find the committed content.
TEST(GitFileDiff, GivesCommittedAndWorkingText)
{
    GitRepo repo;
    repo.write("mod.txt", "old\n");
    repo.write("gone.txt", "was here\n");
    repo.write("from.txt", "renamed from\n");
    repo.write("bad.txt", "ok\xFF\n");
    repo.commit_all();
    repo.write("mod.txt", "new\n");
    fs::remove(repo.path("gone.txt"));
    repo.write("fresh.txt", "brand new\n");
    repo.write("to.txt", "renamed to\n");

    struct Case {
        std::string path;
        std::optional<std::string> old_path;
        std::string original;
        std::string modified;
    };
    Case const cases[] = {
        { "mod.txt", std::nullopt, "old\n", "new\n" },
        { "gone.txt", std::nullopt, "was here\n", "" },
        { "fresh.txt", std::nullopt, "", "brand new\n" },
        { "to.txt", "from.txt", "renamed from\n", "renamed to\n" },
        { "bad.txt", std::nullopt, "ok\xEF\xBF\xBD\n", "ok\xEF\xBF\xBD\n" },
    };
    for (auto const& c : cases) {
        auto reply = git_file_diff(repo.root(), c.path, c.old_path);
        ASSERT_TRUE(reply) << c.path;
        EXPECT_EQ((*reply)["original"], c.original) << c.path;
        EXPECT_EQ((*reply)["modified"], c.modified) << c.path;
        EXPECT_EQ((*reply)["binary"], false);
        EXPECT_EQ((*reply)["truncated"], false);
        EXPECT_EQ((*reply)["oldPath"], c.old_path ? OrderedJson(*c.old_path) : OrderedJson(nullptr));
        EXPECT_TRUE((*reply)["languageHint"].is_null());
    }
    test::TestApp app;
    // Through the command, the reply keys come in the order path, oldPath, original, modified,
    // binary, truncated, languageHint.
    auto through_command = test::resolved(app.invoke("main", "git_file_diff", { { "root", repo.root() }, { "path", "mod.txt" }, { "oldPath", nullptr } }));
    EXPECT_EQ(through_command.dump(),
        R"({"path":"mod.txt","oldPath":null,"original":"old\n","modified":"new\n","binary":false,"truncated":false,"languageHint":null})");
}

// The committed and working sides are judged separately against the size limit and the binary
// check. In every case here modified is empty, even where the working file is small text. A text
// original survives next to a binary working file.
TEST(GitFileDiff, LimitsAndBinarySides)
{
    GitRepo repo;
    std::string big(GIT_DIFF_SIZE_LIMIT + 1, 'x');
    std::string binary("head\0tail", 9);
    repo.write("big-committed.txt", big);
    repo.write("binary-committed.bin", binary);
    repo.write("text-then-binary.txt", "text\n");
    repo.commit_all();
    repo.write("big-committed.txt", "small now\n");
    repo.write("binary-committed.bin", "text now\n");
    repo.write("text-then-binary.txt", binary);
    repo.write("big-working.txt", big);
    // The link points at a device that never ends. It and the FIFO must be reported as truncated
    // without being opened for reading.
    fs::create_symlink("/dev/zero", repo.path("zero-link"));
    ASSERT_EQ(::mkfifo(repo.path("fifo").c_str(), 0644), 0);

    struct Case {
        std::string path;
        std::string original;
        bool binary;
        bool truncated;
    };
    Case const cases[] = {
        { "big-committed.txt", "", false, true },
        { "binary-committed.bin", "", true, false },
        { "text-then-binary.txt", "text\n", true, false },
        { "big-working.txt", "", false, true },
        // Neither a link to a device nor a FIFO is read: no endless read, no hang.
        { "zero-link", "", false, true },
        { "fifo", "", false, true },
    };
    for (auto const& c : cases) {
        auto reply = git_file_diff(repo.root(), c.path, std::nullopt);
        ASSERT_TRUE(reply) << c.path;
        EXPECT_EQ((*reply)["original"], c.original) << c.path;
        EXPECT_EQ((*reply)["modified"], "") << c.path;
        EXPECT_EQ((*reply)["binary"], c.binary) << c.path;
        EXPECT_EQ((*reply)["truncated"], c.truncated) << c.path;
    }
}

// Escaping, absolute, empty and upward-normalising paths are refused for path and old_path alike,
// with the error tied to the root.
TEST(GitFileDiff, RefusesPathsOutsideTheRepository)
{
    GitRepo repo;
    struct Case {
        std::string path;
        std::optional<std::string> old_path;
        std::string message;
    };
    Case const cases[] = {
        { "../etc/passwd", std::nullopt, "diff path must be repo-relative" },
        { "/etc/passwd", std::nullopt, "diff path must be repo-relative" },
        { "a.txt", "", "old_path must be repo-relative" },
        { "a.txt", "x/../../y", "old_path must be repo-relative" },
    };
    for (auto const& c : cases) {
        auto reply = git_file_diff(repo.root(), c.path, c.old_path);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().display(), "io error on " + repo.root() + ": " + c.message);
    }
    test::TestApp app;
    // A non-string oldPath is rejected while the command arguments are parsed, and the message
    // names the field.
    EXPECT_NE(test::rejected(app.invoke("main", "git_file_diff", { { "root", repo.root() }, { "path", "a" }, { "oldPath", 3 } })).find("oldPath"),
        std::string::npos);
}

}
}

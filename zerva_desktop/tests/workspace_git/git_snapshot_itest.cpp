/*
 * Integration tests for the git status snapshot, a JSON object with several parts. It carries
 * repository and timeout flags, an optional warning, the short head hash, a capturedAt time in
 * milliseconds, and one entry per changed path with status letters and index and worktree object
 * ids. Tests use GitRepo for real repositories, fixture scripts as the git program to imitate
 * short, slow or stuck runs, and capture_git_snapshot with an explicit deadline to test the
 * overall time budget.
 */
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

#include "commands/workspace_git/git_snapshot.hpp"
#include "workspace_git/git_repo.hpp"

namespace zerva::desktop {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;

// Milliseconds since the epoch on the wall clock, the same unit as capturedAt.
double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Linear search by path. It returns null when absent, so callers assert before dereferencing.
OrderedJson const* entry_for(OrderedJson const& snapshot, std::string const& path)
{
    for (auto const& entry : snapshot["entries"]) {
        if (entry["path"] == path)
            return &entry;
    }
    return nullptr;
}

void expect_flags(OrderedJson const& snapshot, bool repository, bool timed_out, std::optional<std::string_view> warning)
{
    EXPECT_EQ(snapshot["repository"], repository);
    EXPECT_EQ(snapshot["timedOut"], timed_out);
    EXPECT_EQ(snapshot["warning"], warning ? OrderedJson(std::string(*warning)) : OrderedJson(nullptr));
    ASSERT_TRUE(snapshot["capturedAt"].is_number_float());
    // Allows a minute of drift, so only the unit and the clock are checked.
    EXPECT_NEAR(snapshot["capturedAt"].get<double>(), now_ms(), 60'000.0);
}

TEST(GitSnapshot, OutsideARepositoryOrWithoutGit)
{
    test::TempDir dir;
    test::TestApp app;
    // A plain folder is a successful reply with the no-repository warning, a null head and no
    // entries.
    auto plain = test::resolved(app.invoke("main", "git_snapshot", { { "root", dir.path() } }));
    expect_flags(plain, false, false, GIT_NO_REPOSITORY_WARNING);
    EXPECT_TRUE(plain["head"].is_null());
    EXPECT_TRUE(plain["entries"].empty());

    // A git program that cannot be started still gives a reply, flagged with the failed-run
    // warning rather than an error.
    auto no_git = git_snapshot(dir.path(), GitLimits { .program = "/nonexistent/git" });
    ASSERT_TRUE(no_git);
    expect_flags(*no_git, false, false, GIT_FAILED_RUN_WARNING);

    EXPECT_EQ(test::rejected(app.invoke("main", "git_snapshot", { { "root", dir.file("missing") } })), "not a directory: " + dir.file("missing"));
}

TEST(GitSnapshot, CleanRepositoryAndRepositoryWithoutCommits)
{
    GitRepo repo;
    repo.write("new.txt", "n\n");
    // Before the first commit, head is null and an untracked file has "?" on both sides. Its
    // worktreeOid matches git's own hash of the file.
    auto fresh = git_snapshot(repo.root());
    ASSERT_TRUE(fresh);
    expect_flags(*fresh, true, false, std::nullopt);
    EXPECT_TRUE((*fresh)["head"].is_null());
    auto const* untracked = entry_for(*fresh, "new.txt");
    ASSERT_TRUE(untracked);
    EXPECT_EQ((*untracked)["indexStatus"], "?");
    EXPECT_EQ((*untracked)["worktreeStatus"], "?");
    EXPECT_EQ((*untracked)["worktreeOid"], repo.hash("new.txt"));

    repo.commit_all();
    // After committing everything, the tree is clean: no entries, not truncated, and head equals
    // git's short hash.
    auto clean = git_snapshot(repo.root());
    ASSERT_TRUE(clean);
    expect_flags(*clean, true, false, std::nullopt);
    auto head = repo.git({ "rev-parse", "--short", "HEAD" });
    EXPECT_EQ((*clean)["head"], head.substr(0, head.find('\n')));
    EXPECT_TRUE((*clean)["entries"].empty());
    EXPECT_EQ((*clean)["truncated"], false);
}

TEST(GitSnapshot, EntriesCarryStatusAndBothIds)
{
    GitRepo repo;
    repo.write("mod.txt", "old\n");
    repo.write("del.txt", "bye\n");
    repo.write("old-name.txt", "moving\n");
    repo.commit_all();
    // rev-parse prints the 40-character blob id and a newline, and substr(0, 40) keeps just the
    // id.
    auto committed_del = repo.git({ "rev-parse", "HEAD:del.txt" });
    auto committed_mod = repo.git({ "rev-parse", "HEAD:mod.txt" });
    repo.write("mod.txt", "new\n");
    fs::remove(repo.path("del.txt"));
    repo.git({ "mv", "old-name.txt", "new-name.txt" });
    repo.write("line\nbreak.txt", "x\n");
    repo.write("plain.txt", "y\n");

    auto snapshot = git_snapshot(repo.root());
    ASSERT_TRUE(snapshot);
    expect_flags(*snapshot, true, false, std::nullopt);

    auto const* mod = entry_for(*snapshot, "mod.txt");
    ASSERT_TRUE(mod);
    // A space as indexStatus means the index is unchanged, so indexOid is still the committed blob
    // while worktreeOid is the new content.
    EXPECT_EQ(mod->dump(), OrderedJson({ { "path", "mod.txt" }, { "oldPath", nullptr }, { "indexStatus", " " }, { "worktreeStatus", "M" },
                                           { "worktreeOid", repo.hash("mod.txt") }, { "indexOid", committed_mod.substr(0, 40) }, { "missing", false } })
                               .dump());
    // A deleted file has missing true and no worktree id, but keeps its index id.
    auto const* del = entry_for(*snapshot, "del.txt");
    ASSERT_TRUE(del);
    EXPECT_EQ((*del)["worktreeStatus"], "D");
    EXPECT_EQ((*del)["missing"], true);
    EXPECT_TRUE((*del)["worktreeOid"].is_null());
    EXPECT_EQ((*del)["indexOid"], committed_del.substr(0, 40));

    // git mv stages the rename, so the entry has index status R and names the old path.
    auto const* renamed = entry_for(*snapshot, "new-name.txt");
    ASSERT_TRUE(renamed);
    EXPECT_EQ((*renamed)["indexStatus"], "R");
    EXPECT_EQ((*renamed)["oldPath"], "old-name.txt");
    EXPECT_FALSE((*renamed)["indexOid"].is_null());

    // A name containing a newline gets no worktree id, while the ordinary file beside it is still
    // hashed.
    auto const* odd = entry_for(*snapshot, "line\nbreak.txt");
    ASSERT_TRUE(odd);
    EXPECT_TRUE((*odd)["worktreeOid"].is_null());
    auto const* plain = entry_for(*snapshot, "plain.txt");
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)["worktreeOid"], repo.hash("plain.txt"));
}

TEST(GitSnapshot, ConflictGetsTheFirstStageId)
{
    GitRepo repo;
    repo.write("c.txt", "base\n");
    repo.commit_all("base");
    repo.git({ "checkout", "-q", "-b", "other" });
    repo.write("c.txt", "other\n");
    repo.commit_all("other");
    repo.git({ "checkout", "-q", "main" });
    repo.write("c.txt", "main\n");
    repo.commit_all("main");
    // Spawned directly, not through repo.git, because the merge is expected to fail and repo.git
    // would report the non-zero exit.
    auto merge = os::spawn({ .program = "git", .args = { "-C", repo.root(), "-c", "user.name=t", "-c", "user.email=t@t", "merge", "-q", "other" },
        .stdout_mode = os::Stdio::Null, .stderr_mode = os::Stdio::Null });
    ASSERT_TRUE(merge);
    ASSERT_FALSE(merge->wait()->success());
    auto stages = repo.git({ "ls-files", "-s", "c.txt" });
    // ls-files -s lines read "mode id stage path" in stage order. The 40 characters after the
    // first space are the first listed stage's id.
    auto first_stage_oid = stages.substr(stages.find(' ') + 1, 40);

    auto snapshot = git_snapshot(repo.root());
    ASSERT_TRUE(snapshot);
    auto const* conflicted = entry_for(*snapshot, "c.txt");
    ASSERT_TRUE(conflicted);
    EXPECT_EQ((*conflicted)["indexStatus"], "U");
    EXPECT_EQ((*conflicted)["indexOid"], first_stage_oid);
}

// 2500 untracked files exceed GIT_SNAPSHOT_MAX_ENTRIES. The list is cut with truncated true, and
// every kept entry is still hashed.
TEST(GitSnapshot, EntriesAreCappedAtTwoThousand)
{
    GitRepo repo;
    for (int i = 0; i < 2500; ++i)
        repo.write("u/" + std::to_string(i) + ".txt", std::to_string(i));
    auto snapshot = git_snapshot(repo.root());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ((*snapshot)["entries"].size(), GIT_SNAPSHOT_MAX_ENTRIES);
    EXPECT_EQ((*snapshot)["truncated"], true);
    expect_flags(*snapshot, true, false, std::nullopt);
    for (auto const& entry : (*snapshot)["entries"])
        ASSERT_FALSE(entry["worktreeOid"].is_null()) << entry["path"];
}

TEST(GitSnapshot, ShortBatchOutputFallsBackToOneRunPerFile)
{
    GitRepo repo;
    repo.write("a.txt", "a\n");
    repo.write("b.txt", "b\n");
    // short-batch-git returns fewer ids than asked, and the snapshot then hashes each file in its
    // own run to fill them in.
    auto snapshot = git_snapshot(repo.root(), GitLimits { .program = test::fixture("short-batch-git") });
    ASSERT_TRUE(snapshot);
    EXPECT_EQ((*entry_for(*snapshot, "a.txt"))["worktreeOid"], repo.hash("a.txt"));
    EXPECT_EQ((*entry_for(*snapshot, "b.txt"))["worktreeOid"], repo.hash("b.txt"));
}

TEST(GitSnapshot, BudgetRunningOutDuringHashing)
{
    GitRepo repo;
    repo.write("a.txt", "a\n");
    repo.commit_all();
    repo.write("a.txt", "changed\n");
    GitLimits limits { .program = test::fixture("slow-hash-git"), .longest_run = std::chrono::seconds(5) };
    auto started = std::chrono::steady_clock::now();
    // The 1.5 s deadline, not the five-second per-run limit, ends the slow hashing. The snapshot
    // is marked timed out with the budget warning, keeping the entry and its index id but no
    // worktree id.
    auto snapshot = capture_git_snapshot(repo.root(), started + std::chrono::milliseconds(1500), limits);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    expect_flags(snapshot, true, true, GIT_BUDGET_WARNING);
    ASSERT_EQ(snapshot["entries"].size(), 1u);
    EXPECT_TRUE(snapshot["entries"][0]["worktreeOid"].is_null());
    EXPECT_FALSE(snapshot["entries"][0]["indexOid"].is_null());
}

TEST(GitSnapshot, StatusRunHittingItsLimitGivesTheFailedRunWarning)
{
    GitRepo repo;
    GitLimits limits { .program = test::fixture("slow-git"), .longest_run = std::chrono::milliseconds(300) };
    // When the status run itself is killed at its 300 ms limit, the snapshot does not claim a
    // repository and is not marked timed out. It carries only the failed-run warning.
    auto snapshot = git_snapshot(repo.root(), limits);
    ASSERT_TRUE(snapshot);
    expect_flags(*snapshot, false, false, GIT_FAILED_RUN_WARNING);
}

}
}

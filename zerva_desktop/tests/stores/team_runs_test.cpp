/*
 * Tests the team runs store end to end: the optimistic compare rule, and save, load and conflict
 * answers through the commands. It also covers header, depth, size and UTF-8 checks on both new
 * and stored text, and refusal of linked or non-regular paths. Finally it covers a save blocked by
 * a leftover temporary file, and the rule that only the "main" webview may reach the store.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zerva/os/atomic_file.hpp>

#include "commands/stores/store_file.hpp"
#include "commands/stores/team_runs_storage.hpp"
#include "stores/store_test_support.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

using test::path_exists;
using test::read_text;
using test::write_text;

// schemaVersion 2 is accepted as well as 1, while 3 is refused below.
constexpr char const* DOC = R"({"schemaVersion":2,"workspaceId":"","runs":[]})";

// Leaving out "expected" means the caller expects no stored file. A save then conflicts whenever
// one exists.
OrderedJson save_args(std::string const& root, std::optional<std::string> expected, std::string const& json)
{
    OrderedJson args = { { "workspaceRoot", root }, { "json", json } };
    if (expected)
        args["expected"] = *expected;
    return args;
}

// A text of exactly `size` bytes with a valid header, padded inside a string.
std::string history_of_size(size_t size)
{
    // size must be at least head.size() + tail.size(), since the padding length is their
    // difference from it.
    std::string head = R"({"schemaVersion":1,"workspaceId":"w","runs":[],"pad":")";
    std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(OptimisticSave, CompareRuleTable)
{
    struct Case {
        std::optional<std::string> current;
        std::optional<std::string> expected;
        bool write;
    };
    // Absent matches only absent, and texts match only byte for byte. An empty expected against no
    // file, a trailing newline or an extra space each refuse the write.
    Case const cases[] = {
        { std::nullopt, std::nullopt, true },
        { std::nullopt, std::string(""), false },
        { std::string("a"), std::nullopt, false },
        { std::string("{\"a\":1}"), std::string("{\"a\":1}"), true },
        { std::string("{\"a\":1}"), std::string("{\"a\":1}\n"), false },
        { std::string("{\"a\":1}"), std::string("{ \"a\":1}"), false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(store_text_matches(c.current, c.expected), c.write) << c.current.value_or("(absent)") << " / " << c.expected.value_or("(absent)");
}

TEST(TeamRuns, SaveConflictAndLoadThroughTheCommands)
{
    test::TestApp app;
    test::TempDir dir;
    auto root = dir.path();
    // Loading a workspace with no history answers null and creates no .zerva folder.
    EXPECT_TRUE(test::resolved(app.invoke("main", "team_runs_load", { { "workspaceRoot", root } })).is_null());
    EXPECT_FALSE(path_exists(dir.file(".zerva")));

    EXPECT_EQ(test::resolved(app.invoke("main", "team_runs_save", save_args(root, std::nullopt, DOC))), OrderedJson({ { "status", "written" } }));
    EXPECT_EQ(read_text(dir.file(".zerva/team-runs.json")), DOC);
    EXPECT_EQ(test::resolved(app.invoke("main", "team_runs_load", { { "workspaceRoot", root } })), DOC);

    // Conflict forms: a stale null, an expected that differs by a newline,
    // and an expected text while no file exists.
    auto again = test::resolved(app.invoke("main", "team_runs_save", save_args(root, std::nullopt, DOC)));
    // A conflict carries the stored text as a JSON string under "current".
    EXPECT_EQ(to_json_text(again), std::string(R"({"status":"conflict","current":)") + to_json_text(OrderedJson(DOC)) + "}");
    auto newline = test::resolved(app.invoke("main", "team_runs_save", save_args(root, std::string(DOC) + "\n", DOC)));
    EXPECT_EQ(newline["status"], "conflict");
    // Same size, one byte apart: the compare fails and the answer carries
    // the text on disk.
    std::string same_size = DOC;
    // Replacing the '[' of "[]" with a space keeps the length, so only the content compare can
    // catch the difference.
    same_size[same_size.find("[]")] = ' ';
    EXPECT_EQ(test::resolved(app.invoke("main", "team_runs_save", save_args(root, same_size, DOC)))["current"], DOC);
    test::TempDir empty;
    auto absent = test::resolved(app.invoke("main", "team_runs_save", save_args(empty.path(), std::string(DOC), DOC)));
    // With no stored file, the conflict's current is null.
    EXPECT_EQ(to_json_text(absent), R"({"status":"conflict","current":null})");

    std::string next = "{\"schemaVersion\":1,\"workspaceId\":\"\xe4\xb8\xad\",\"runs\":[{}]}";
    EXPECT_EQ(test::resolved(app.invoke("main", "team_runs_save", save_args(root, std::string(DOC), next)))["status"], "written");
    // A no-expected save now conflicts with next as current, which proves the previous save stored
    // next byte for byte.
    EXPECT_EQ(test::resolved(app.invoke("main", "team_runs_save", save_args(root, std::nullopt, next)))["current"], next);
}

TEST(TeamRuns, DocumentRulesGuardNewAndStoredText)
{
    struct Case {
        std::string text;
        std::string message;
    };
    // The header needs an object whose schemaVersion is an integer-kind number 1 or 2 (1.0 counts
    // as a float), whose workspaceId is a string and whose runs is an array. Extra content after
    // the value, or nesting past the limit, is reported as invalid JSON instead.
    Case const cases[] = {
        { "{}", "invalid history header; original preserved" },
        { "[]", "invalid history header; original preserved" },
        { R"({"schemaVersion":3,"workspaceId":"","runs":[]})", "invalid history header; original preserved" },
        { R"({"schemaVersion":1.5,"workspaceId":"","runs":[]})", "invalid history header; original preserved" },
        { R"({"schemaVersion":1.0,"workspaceId":"","runs":[]})", "invalid history header; original preserved" },
        { R"({"schemaVersion":"1","workspaceId":"","runs":[]})", "invalid history header; original preserved" },
        { R"({"schemaVersion":1,"workspaceId":null,"runs":[]})", "invalid history header; original preserved" },
        { R"({"schemaVersion":1,"workspaceId":"","runs":{}})", "invalid history header; original preserved" },
        { std::string(DOC) + " {}", "invalid JSON; original preserved" },
        { R"({"schemaVersion":1,"workspaceId":"","runs":[)" + std::string(126, '[') + std::string(126, ']') + "]}", "invalid JSON; original preserved" },
    };
    for (auto const& c : cases) {
        auto result = validate_team_history(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().display(), "attachment rejected: team history: " + c.message) << c.text;
    }
    // Member order, extra members and surrounding white space are all allowed.
    EXPECT_TRUE(validate_team_history(R"( {"runs":[[[1]]],"workspaceId":"x","schemaVersion":1,"other":true} )"));
    // Root object, runs array and 125 brackets make 127 levels, which is accepted. The 126-bracket
    // case above reaches 128 and is refused.
    EXPECT_TRUE(validate_team_history(R"({"schemaVersion":1,"workspaceId":"","runs":[)" + std::string(125, '[') + std::string(125, ']') + "]}"));

    // A stored document that breaks the rules blocks saves, even with
    // `expected` equal to it, and still loads.
    test::TempDir dir;
    ::mkdir(dir.file(".zerva").c_str(), 0755);
    write_text(dir.file(".zerva/team-runs.json"), "not json");
    // expected matches the stored bytes, yet the stored text's failed validation blocks the save.
    auto blocked = team_runs_save(dir.path(), std::string("not json"), DOC);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().display(), "attachment rejected: team history: invalid JSON; original preserved");
    EXPECT_EQ(read_text(dir.file(".zerva/team-runs.json")), "not json");
    // The same invalid stored text still loads, so the caller can see it.
    EXPECT_EQ(team_runs_load(dir.path()).value(), std::optional<std::string>("not json"));
}

TEST(TeamRuns, SizeLimitIsExactForNewAndStoredText)
{
    auto at_limit = history_of_size(TEAM_HISTORY_MAX_BYTES);
    auto over = history_of_size(TEAM_HISTORY_MAX_BYTES + 1);
    EXPECT_TRUE(validate_team_history(at_limit));
    EXPECT_EQ(validate_team_history(over).error().display(), "attachment rejected: team history: history exceeds size limit; original preserved");

    test::TempDir dir;
    ASSERT_TRUE(team_runs_save(dir.path(), std::nullopt, at_limit));
    // Text at exactly the limit is written and read back whole.
    EXPECT_EQ(team_runs_load(dir.path()).value()->size(), TEAM_HISTORY_MAX_BYTES);
    write_text(dir.file(".zerva/team-runs.json"), over);
    EXPECT_EQ(team_runs_load(dir.path()).error().display(), "attachment rejected: team history: history exceeds size limit; original preserved");
    // The cut at limit + 1 falls inside a multi-byte character.
    write_text(dir.file(".zerva/team-runs.json"), std::string(TEAM_HISTORY_MAX_BYTES, 'x') + "\xe4\xb8\xad");
    EXPECT_EQ(team_runs_load(dir.path()).error().display(), "attachment rejected: team history: history exceeds size limit; original preserved");
    // An oversized stored file blocks any save, even one with a small new document.
    EXPECT_EQ(team_runs_save(dir.path(), std::nullopt, DOC).error().display(),
        "attachment rejected: team history: history exceeds size limit; original preserved");
    write_text(dir.file(".zerva/team-runs.json"), "\xff");
    // Invalid UTF-8 on disk is an io error on the file, not a team history rejection.
    auto utf8_error = "io error on " + dir.path() + "/.zerva/team-runs.json: stream did not contain valid UTF-8";
    EXPECT_EQ(team_runs_load(dir.path()).error().display(), utf8_error);
    // A save checks the stored text too, also when `expected` is its bytes.
    EXPECT_EQ(team_runs_save(dir.path(), std::string("\xff"), DOC).error().display(), utf8_error);
    EXPECT_EQ(team_runs_save(dir.path(), std::nullopt, DOC).error().display(), utf8_error);
    // None of the refused saves touched the stored byte.
    EXPECT_EQ(read_text(dir.file(".zerva/team-runs.json")), "\xff");
}

TEST(TeamRuns, LinkedFolderAndFileAreRefused)
{
    test::TempDir outside;
    test::TempDir dir;
    // A .zerva that resolves outside the workspace is refused for both save and load, and no file
    // is created through it.
    ASSERT_EQ(::symlink(outside.path().c_str(), dir.file(".zerva").c_str()), 0);
    auto escape = "attachment rejected: team history: history parent escapes workspace";
    EXPECT_EQ(team_runs_save(dir.path(), std::nullopt, DOC).error().display(), escape);
    EXPECT_EQ(team_runs_load(dir.path()).error().display(), escape);
    EXPECT_FALSE(path_exists(outside.file("team-runs.json")));

    // A .zerva link that stays inside the workspace is accepted.
    test::TempDir inside;
    ::mkdir(inside.file("real").c_str(), 0755);
    // A relative link to a folder inside the workspace passes the escape check.
    ASSERT_EQ(::symlink("real", inside.file(".zerva").c_str()), 0);
    EXPECT_TRUE(team_runs_save(inside.path(), std::nullopt, DOC));

    auto not_regular = "attachment rejected: team history: history is not a regular file";
    test::TempDir linked;
    ::mkdir(linked.file(".zerva").c_str(), 0755);
    write_text(linked.file("elsewhere.json"), DOC);
    ASSERT_EQ(::symlink(linked.file("elsewhere.json").c_str(), linked.file(".zerva/team-runs.json").c_str()), 0);
    // A linked data file is refused even when expected matches its contents.
    EXPECT_EQ(team_runs_save(linked.path(), std::string(DOC), DOC).error().display(), not_regular);
    EXPECT_EQ(team_runs_load(linked.path()).error().display(), not_regular);
    test::TempDir folder;
    ::mkdir(folder.file(".zerva").c_str(), 0755);
    ::mkdir(folder.file(".zerva/team-runs.json").c_str(), 0755);
    EXPECT_EQ(team_runs_load(folder.path()).error().display(), not_regular);
}

TEST(TeamRuns, LeftoverTemporaryFileFailsTheSaveAndKeepsTheTarget)
{
    test::TempDir dir;
    ASSERT_TRUE(team_runs_save(dir.path(), std::nullopt, DOC));
    auto target = dir.file(".zerva/team-runs.json");
    // The peeked counter gives the temporary name the next save will use. Creating it first makes
    // that save collide.
    auto temp = os::atomic_temp_path(target, os::peek_atomic_temp_counter());
    write_text(temp, "leftover");
    auto result = team_runs_save(dir.path(), std::string(DOC), R"({"schemaVersion":1,"workspaceId":"n","runs":[]})");
    ASSERT_FALSE(result);
    // The collision surfaces as EEXIST on the temporary path, and the target keeps its old text.
    EXPECT_EQ(result.error().display(), "io error on " + temp + ": File exists (os error 17)");
    EXPECT_EQ(read_text(target), DOC);
}

TEST(TeamRuns, OnlyTheMainWebviewReachesTheStore)
{
    test::TestApp app;
    test::TempDir dir;
    EXPECT_EQ(test::rejected(app.invoke("computer-preview", "team_runs_save", save_args(dir.path(), std::nullopt, DOC))),
        "attachment rejected: team history: only the main webview may save history");
    EXPECT_EQ(test::rejected(app.invoke("computer-preview", "team_runs_load", { { "workspaceRoot", dir.path() } })),
        "attachment rejected: team history: only the main webview may read history");
    // A refused caller causes no side effect on the workspace.
    EXPECT_FALSE(path_exists(dir.file(".zerva")));
    EXPECT_EQ(test::rejected(app.invoke("computer-preview", "runtime_sessions_save", save_args(dir.path(), std::nullopt, "{}"))),
        "attachment rejected: runtime sessions: only the main webview may write associations");
    // The caller label is compared case-sensitively, so "Main" is refused like any other webview.
    EXPECT_EQ(test::rejected(app.invoke("Main", "runtime_sessions_load", { { "workspaceRoot", dir.path() } })),
        "attachment rejected: runtime sessions: only the main webview may read associations");
    // Arguments are read before the caller rule.
    auto missing = test::rejected(app.invoke("computer-preview", "team_runs_save", { { "workspaceRoot", dir.path() } }));
    EXPECT_NE(missing.find("json"), std::string::npos) << missing;
    // A workspace root that does not exist is an io error with the OS text, for the main webview
    // as well.
    EXPECT_EQ(test::rejected(app.invoke("main", "team_runs_load", { { "workspaceRoot", dir.file("missing") } })),
        "io error on " + dir.file("missing") + ": No such file or directory (os error 2)");
}

}
}

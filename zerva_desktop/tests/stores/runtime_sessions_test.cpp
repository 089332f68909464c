/*
 * Tests for the runtime sessions document, stored as .zerva/runtime-sessions.v1.json. They check
 * validate_runtime_sessions's rules and which message wins when several apply, and the byte limit
 * that is checked before any parsing. They also check the load and save commands, with save's
 * expected-text comparison, and the errors raised while resolving the store file. The helpers
 * build documents as raw text, so duplicate keys, key order and number forms reach the validator
 * unchanged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/stores/runtime_sessions.hpp"
#include "stores/store_test_support.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

using test::path_exists;
using test::write_text;

// The smallest valid document: schema 1 and no sessions.
constexpr char const* EMPTY = R"({"schemaVersion":1,"sessions":{}})";

// version is pasted in as raw text, so "1.0" and "256" test number forms rather than strings.
std::string with_sessions(std::string const& sessions, std::string const& version = "1")
{
    return "{\"schemaVersion\":" + version + ",\"sessions\":{" + sessions + "}}";
}

// An established binding has only a state and a sessionId.
std::string established(std::string const& id, std::string const& session)
{
    return "\"" + id + "\":{\"state\":\"established\",\"sessionId\":\"" + session + "\"}";
}

// A creating binding, always under conversation id "c", also carries a runId.
std::string creating(std::string const& run)
{
    return "\"c\":{\"state\":\"creating\",\"sessionId\":\"desktop-1\",\"runId\":\"" + run + "\"}";
}

// An unknown binding, under "c", carries a reason. Its keys come in a different order from the
// other helpers, and those documents still validate.
std::string unknown(std::string const& reason)
{
    return "\"c\":{\"sessionId\":\"desktop-1\",\"reason\":\"" + reason + "\",\"state\":\"unknown\"}";
}

TEST(RuntimeSessionsValidation, RulesInTheirOrder)
{
    std::string const ok;
    struct Case {
        std::string text;
        std::string message; // empty: valid
    };
    // Document rules from the table: an extra or duplicated top-level key, a missing
    // schemaVersion, a runId on an established binding, a duplicated or missing state, a numeric
    // sessionId, a non-object root and trailing text all give "invalid document". Version 2 gives
    // "unsupported schema" only when the rest of the shape is valid. With the unknown state "gone"
    // it is an invalid document, as are 256 and 1.0.
    Case const cases[] = {
        { EMPTY, ok },
        { with_sessions(established("conv", "desktop-a") + "," + creating("run 1") + "," + unknown("lost")), "" },
        { "\n" + with_sessions(established("c", "desktop-a")) + " ", ok },
        { R"({"schemaVersion":1,"sessions":{},"more":1})", "invalid document" },
        { R"({"schemaVersion":1,"schemaVersion":1,"sessions":{}})", "invalid document" },
        { R"({"sessions":{}})", "invalid document" },
        { with_sessions("\"c\":{\"state\":\"established\",\"sessionId\":\"desktop-1\",\"runId\":\"r\"}"), "invalid document" },
        { with_sessions("\"c\":{\"state\":\"established\",\"state\":\"established\",\"sessionId\":\"desktop-1\"}"), "invalid document" },
        { with_sessions("\"c\":{\"sessionId\":\"desktop-1\"}"), "invalid document" },
        { with_sessions("\"c\":{\"state\":\"established\",\"sessionId\":5}"), "invalid document" },
        { with_sessions("", "2"), "unsupported schema" },
        { with_sessions("", "256"), "invalid document" },
        { with_sessions("", "1.0"), "invalid document" },
        { with_sessions("\"c\":{\"state\":\"gone\",\"sessionId\":\"desktop-1\"}", "2"), "invalid document" },
        { "[]", "invalid document" },
        { std::string(EMPTY) + "x", "invalid document" },
        // sessionId
        { with_sessions(established("c", "desktop-")), "invalid binding" },
        { with_sessions(established("c", "desktop-a")), ok },
        { with_sessions(established("c", "desktop-" + std::string(152, 'a'))), ok },
        { with_sessions(established("c", "desktop-" + std::string(153, 'a'))), "invalid binding" },
        { with_sessions(established("c", "Desktop-a")), "invalid binding" },
        { with_sessions(established("c", "desktop- a")), "invalid binding" },
        { with_sessions(established("c", "desktop-\xc3\xa9")), "invalid binding" },
        // runId / reason
        { with_sessions(creating("")), "invalid binding" },
        { with_sessions(creating("   ")), "invalid binding" },
        { with_sessions(creating(std::string(4096, 'r'))), ok },
        { with_sessions(creating(std::string(4097, 'r'))), "invalid binding" },
        { with_sessions(unknown("a\\u0000b")), "invalid binding" },
        { with_sessions(unknown("\\u3000\\u00a0")), "invalid binding" },
        // conversation ids
        { with_sessions(established("", "desktop-a")), "invalid conversation id" },
        { with_sessions(established(" \\t", "desktop-a")), "invalid conversation id" },
        { with_sessions(established(std::string(512, 'i'), "desktop-a")), ok },
        { with_sessions(established(std::string(513, 'i'), "desktop-a")), "invalid conversation id" },
        { with_sessions(established("a\\u0000", "desktop-a")), "invalid conversation id" },
        // The id that sorts first decides; a repeated id keeps its later value.
        { with_sessions(established("b", "bad") + "," + established("", "desktop-a")), "invalid conversation id" },
        { with_sessions(established("a", "bad") + "," + established(" ", "desktop-a")), "invalid conversation id" },
        { with_sessions(established("a", "bad") + "," + established("b ", "desktop-a")), "invalid binding" },
        { with_sessions(established("a", "bad") + "," + established("a", "desktop-a")), ok },
    };
    // Every rejection reads "attachment rejected: runtime sessions: " plus the case's suffix.
    // Field rules from the table: sessionId is lowercase "desktop-" plus 1 to 152 characters, with
    // no space or non-ASCII. runId is 1 to 4096 characters and not blank, and a reason may not
    // contain NUL or only non-ASCII spaces. Conversation ids are 1 to 512 characters, not blank
    // and NUL-free. For example, "" and " " sort before "a" and "b", so their id errors are
    // reported first.
    for (auto const& c : cases) {
        auto result = validate_runtime_sessions(c.text);
        if (c.message.empty()) {
            EXPECT_TRUE(result) << c.text << ": " << result.error().display();
        } else {
            ASSERT_FALSE(result) << c.text;
            EXPECT_EQ(result.error().display(), "attachment rejected: runtime sessions: " + c.message) << c.text;
        }
    }
}

// at_limit is padded with trailing spaces to exactly RUNTIME_SESSIONS_MAX_BYTES and passes. One
// byte more is reported as "document too large" rather than as a parse error.
TEST(RuntimeSessionsValidation, SizeLimitComesBeforeTheShape)
{
    std::string head = R"({"schemaVersion":1,"sessions":{}})";
    std::string at_limit = head + std::string(RUNTIME_SESSIONS_MAX_BYTES - head.size(), ' ');
    EXPECT_TRUE(validate_runtime_sessions(at_limit));
    EXPECT_EQ(validate_runtime_sessions(at_limit + "x").error().display(), "attachment rejected: runtime sessions: document too large");
}

TEST(RuntimeSessions, SaveAndLoadThroughTheCommands)
{
    test::TestApp app;
    test::TempDir dir;
    OrderedJson load = { { "workspaceRoot", dir.path() } };
    // Loading from an empty workspace answers null and creates no .zerva folder.
    EXPECT_TRUE(test::resolved(app.invoke("main", "runtime_sessions_load", load)).is_null());
    EXPECT_FALSE(path_exists(dir.file(".zerva")));
    // An expected value of null writes only when nothing is stored yet. The save that follows,
    // with no expected key while a document exists, writes nothing and answers the stored text as
    // "current".
    auto saved = app.invoke("main", "runtime_sessions_save", { { "workspaceRoot", dir.path() }, { "expected", nullptr }, { "json", EMPTY } });
    EXPECT_EQ(test::resolved(saved), OrderedJson({ { "status", "written" } }));
    EXPECT_EQ(test::resolved(app.invoke("main", "runtime_sessions_load", load)), EMPTY);
    auto conflict = app.invoke("main", "runtime_sessions_save", { { "workspaceRoot", dir.path() }, { "json", EMPTY } });
    EXPECT_EQ(test::resolved(conflict)["current"], EMPTY);

    // A stored document that breaks the rules fails both commands alike.
    write_text(dir.file(".zerva/runtime-sessions.v1.json"), with_sessions("", "2"));
    auto message = "attachment rejected: runtime sessions: unsupported schema";
    // The stored schema-2 document fails the load, and it fails the save too, even though the
    // save's expected text matches it exactly.
    EXPECT_EQ(test::rejected(app.invoke("main", "runtime_sessions_load", load)), message);
    EXPECT_EQ(test::rejected(app.invoke("main", "runtime_sessions_save",
                  { { "workspaceRoot", dir.path() }, { "expected", with_sessions("", "2") }, { "json", EMPTY } })),
        message);
}

TEST(RuntimeSessions, StoreFileResolutionUsesThisStoresMessages)
{
    // The store functions are called directly here, with their own lock set rather than through
    // the app.
    RuntimeSessionLocks locks;
    test::TempDir outside;
    test::TempDir escaping;
    // .zerva is a link to a folder outside the workspace, so both calls refuse with "parent
    // escapes workspace".
    ASSERT_EQ(::symlink(outside.path().c_str(), escaping.file(".zerva").c_str()), 0);
    EXPECT_EQ(runtime_sessions_save(locks, escaping.path(), std::nullopt, EMPTY).error().display(),
        "attachment rejected: runtime sessions: parent escapes workspace");
    EXPECT_EQ(runtime_sessions_load(locks, escaping.path()).error().display(), "attachment rejected: runtime sessions: parent escapes workspace");

    test::TempDir folder;
    ::mkdir(folder.file(".zerva").c_str(), 0755);
    ::mkdir(folder.file(".zerva/runtime-sessions.v1.json").c_str(), 0755);
    // A folder sitting where the store file belongs is refused the same way by load and save.
    EXPECT_EQ(runtime_sessions_load(locks, folder.path()).error().display(),
        "attachment rejected: runtime sessions: metadata is not a regular file");
    EXPECT_EQ(runtime_sessions_save(locks, folder.path(), std::nullopt, EMPTY).error().display(),
        "attachment rejected: runtime sessions: metadata is not a regular file");
}

}
}

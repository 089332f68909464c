/*
 * Unit tests for conversation history, stored as .zerva/conversations.v1.json under a workspace
 * root. They cover byte-for-byte round trips through the commands and refusal of any text that is
 * not exactly one JSON value. They also cover how load treats a missing file, a left-over backup,
 * text that is not JSON, invalid UTF-8 and a folder in the file's place, plus fifty concurrent
 * saves. names_in lists a folder so the tests can check that no temporary or backup file is left
 * behind.
 */
#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "commands/stores/conversation_history.hpp"
#include "stores/store_test_support.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

using test::path_exists;
using test::read_text;
using test::write_text;

// Lists the entries of a folder, skipping . and ..; a folder that cannot be opened gives an empty
// set.
std::set<std::string> names_in(std::string const& folder)
{
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        ::closedir(dir);
    }
    return names;
}

TEST(ConversationHistory, StoresTheTextByteForByte)
{
    test::TestApp app;
    test::TempDir dir;
    auto root = dir.file("not/yet");
    // Spacing is kept exactly, and any single JSON value is accepted, including a bare string,
    // number, boolean or null. The root does not exist beforehand, so the first save must create
    // it.
    for (std::string text : { "[1 ,2,{\"a\" :null}]", "\"just a string\"", "42", "true", "null" }) {
        EXPECT_TRUE(test::resolved(app.invoke("main", "conversation_history_save", { { "workspaceRoot", root }, { "json", text } })).is_null());
        EXPECT_EQ(test::resolved(app.invoke("main", "conversation_history_load", { { "workspaceRoot", root } })), text);
    }
    // After five saves, .zerva holds only the document itself.
    EXPECT_EQ(names_in(root + "/.zerva"), std::set<std::string>({ "conversations.v1.json" }));
}

TEST(ConversationHistory, RefusesTextThatIsNotOneJsonValue)
{
    test::TempDir dir;
    ASSERT_TRUE(conversation_history_save(dir.path(), "{\"kept\":1}"));
    // Trailing text after a value, an empty text and arrays nested 128 deep are all refused.
    std::vector<std::string> const bad_texts = { "{\"a\":1} stray", "", std::string(128, '[') + std::string(128, ']') };
    for (auto const& bad : bad_texts) {
        auto result = conversation_history_save(dir.path(), bad);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error().display().rfind("io error on (conversation history): ", 0), 0u) << result.error().display();
    }
    EXPECT_NE(conversation_history_save(dir.path(), "{\"a\":1} stray").error().display().find(" at line 1 column "), std::string::npos);
    // None of the refused saves touched the earlier document.
    EXPECT_EQ(read_text(dir.file(".zerva/conversations.v1.json")), "{\"kept\":1}");
}

TEST(ConversationHistory, LoadCases)
{
    test::TempDir dir;
    // With no .zerva folder, load answers an empty optional rather than an error.
    EXPECT_EQ(conversation_history_load(dir.path()).value(), std::nullopt);
    ::mkdir(dir.file(".zerva").c_str(), 0755);
    // What an interrupted save of an older build leaves: the backup alone.
    write_text(dir.file(".zerva/conversations.v1.json.bak"), "[\"previous\"]");
    EXPECT_EQ(conversation_history_load(dir.path()).value(), std::optional<std::string>("[\"previous\"]"));
    // The next save keeps that backup until the new document stands.
    ASSERT_TRUE(conversation_history_save(dir.path(), "[\"new\"]"));
    // Once the new document is saved, the backup is gone and only the document remains.
    EXPECT_EQ(names_in(dir.file(".zerva")), std::set<std::string>({ "conversations.v1.json" }));

    write_text(dir.file(".zerva/conversations.v1.json"), "not json at all");
    // Load does not parse what it reads: text that is not JSON comes back exactly as stored.
    EXPECT_EQ(conversation_history_load(dir.path()).value(), std::optional<std::string>("not json at all"));
    write_text(dir.file(".zerva/conversations.v1.json"), "\xff\xfe");
    // Bytes that are not valid UTF-8 make load fail, and the message names the file's full path.
    EXPECT_EQ(conversation_history_load(dir.path()).error().display(),
        "io error on " + dir.file(".zerva/conversations.v1.json") + ": stream did not contain valid UTF-8");
    ::unlink(dir.file(".zerva/conversations.v1.json").c_str());
    ::mkdir(dir.file(".zerva/conversations.v1.json").c_str(), 0755);
    EXPECT_EQ(conversation_history_load(dir.path()).error().display(),
        "io error on " + dir.file(".zerva/conversations.v1.json") + ": Is a directory (os error 21)");
}

TEST(ConversationHistory, ConcurrentSavesLeaveOneWholeDocument)
{
    test::TempDir dir;
    ASSERT_TRUE(conversation_history_save(dir.path(), "[\"first\"]"));
    std::vector<std::string> docs;
    // Lengths of 20000 + i and letters chosen by index make each document distinct, so interleaved
    // writes could not match any of them.
    for (int i = 0; i < 50; ++i)
        docs.push_back("{\"writer\":" + std::to_string(i) + ",\"body\":\"" + std::string(20000 + i, 'a' + i % 26) + "\"}");
    std::vector<std::thread> writers;
    std::atomic<int> failures { 0 };
    for (auto const& doc : docs) {
        writers.emplace_back([&, doc] {
            if (!conversation_history_save(dir.path(), doc))
                ++failures;
        });
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failures.load(), 0);
    auto stored = conversation_history_load(dir.path()).value();
    ASSERT_TRUE(stored);
    EXPECT_NE(std::find(docs.begin(), docs.end(), *stored), docs.end());
    // No temporary file survives fifty saves racing each other.
    EXPECT_EQ(names_in(dir.file(".zerva")), std::set<std::string>({ "conversations.v1.json" }));
}

}
}

/*
 * Races four stores' save paths (team runs, runtime sessions, conversation history and settings)
 * against a thread that keeps replacing <workspace>/.zerva with a symlink to a folder outside the
 * workspace. Each store saves in its own thread until it has written at least once and the folder
 * has flipped at least once. Each thread stops no earlier than 5 s and no later than 120 s. The
 * test then requires that nothing at all was created in the outside folder and that each store got
 * at least one save through.
 */
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "commands/stores/conversation_history.hpp"
#include "commands/stores/runtime_sessions.hpp"
#include "commands/stores/settings_store.hpp"
#include "commands/stores/team_runs_storage.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

// Lists a folder's entries without "." and "..". A folder that cannot be opened yields an empty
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

// Swaps <workspace>/.zerva between the real folder and a link to `outside`
// as fast as it can, until stopped. A save that made a fresh .zerva while the
// link was gone keeps it; the old folder then stays under its stash name.
class FolderFlipper {
public:
    // m_thread is declared last, so the strings and atomics run() reads are constructed before the
    // thread starts.
    FolderFlipper(std::string workspace, std::string outside)
        : m_workspace(std::move(workspace))
        , m_outside(std::move(outside))
        , m_thread([this] { run(); })
    {
    }
    // Stopping in the destructor joins the thread even when a failed assertion leaves the test
    // early.
    ~FolderFlipper() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Counts rounds in which the link was actually in place, so the test can tell that the race
    // happened.
    [[nodiscard]] uint64_t flips() const { return m_flips.load(); }

private:
    void run()
    {
        // Each round has three steps: move the real folder aside, put a link in its place, yield
        // so savers can hit the link, then remove the link and move the folder back.
        auto zerva = m_workspace + "/.zerva";
        for (uint64_t round = 0; !m_stop; ++round) {
            // The round number makes each stash name unique, so a folder stranded by an earlier
            // round is never overwritten.
            auto stash = m_workspace + "/stash-" + std::to_string(round);
            // The rename fails when no .zerva is there to move, and the round is then skipped.
            if (::rename(zerva.c_str(), stash.c_str()) != 0)
                continue;
            if (::symlink(m_outside.c_str(), zerva.c_str()) == 0) {
                ++m_flips;
                std::this_thread::yield();
                struct stat st {};
                // Only a link is removed. If a save replaced the link with a real .zerva in the
                // meantime, that folder is left alone.
                if (::lstat(zerva.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                    ::unlink(zerva.c_str());
            }
            ::rename(stash.c_str(), zerva.c_str());
        }
    }

    std::string m_workspace;
    std::string m_outside;
    std::atomic<bool> m_stop { false };
    std::atomic<uint64_t> m_flips { 0 };
    std::thread m_thread;
};

TEST(StoreFolderSwap, SavesNeverReachAFolderOutsideWhileDotZervaFlips)
{
    test::TempDir workspace;
    test::TempDir outside;
    // A real .zerva exists from the start, so the flipper has something to move aside on its first
    // round.
    ASSERT_EQ(::mkdir(workspace.file(".zerva").c_str(), 0755), 0);
    RuntimeSessionLocks locks;
    SettingsCache cache;
    auto const root = workspace.path();

    struct Store {
        char const* name;
        // The save returns true only when the store actually wrote. Conflicts and refusals are
        // counted as not written.
        std::function<bool(int round)> save;
        std::atomic<int> written { 0 };
    };
    Store stores[] = {
        { "team runs", [&](int round) {
             // When the folder is a link the load can fail, and the save then runs with no
             // expected text.
             auto current = team_runs_load(root);
             auto doc = R"({"schemaVersion":1,"workspaceId":"w","runs":[)" + std::to_string(round) + "]}";
             // Passing the loaded text as expected makes the save take the compare-then-write path
             // instead of conflicting outright.
             auto saved = team_runs_save(root, current ? *current : std::nullopt, doc);
             return saved && saved->written;
         } },
        { "runtime sessions", [&](int round) {
             auto current = runtime_sessions_load(locks, root);
             auto doc = R"({"schemaVersion":1,"sessions":{"c":{"state":"established","sessionId":"desktop-)" + std::to_string(round) + "\"}}}";
             auto saved = runtime_sessions_save(locks, root, current ? *current : std::nullopt, doc);
             return saved && saved->written;
         } },
        { "conversation history", [&](int round) { return conversation_history_save(root, "[" + std::to_string(round) + "]").has_value(); } },
        { "settings", [&](int round) {
             // round % 40 keeps the font size within 0..39 whatever the round number.
             auto json = R"({"theme":"dark","fontSize":)" + std::to_string(round % 40) + R"(,"tabSize":4,"wordWrap":true,"showLineNumbers":false})";
             return set_settings(cache, root, json).has_value();
         } },
    };

    // The flipper starts before any saver, so the first saves already meet a moving folder.
    FolderFlipper flipper(root, outside.path());
    // Each store races for 5 s, and on a loaded machine longer, until the race
    // has let at least one of its saves through and the folder has flipped
    // (the hard limit only keeps a broken store from hanging the test).
    auto const start = std::chrono::steady_clock::now();
    auto const race = start + std::chrono::seconds(5);
    auto const limit = start + std::chrono::seconds(120);
    std::vector<std::thread> savers;
    for (auto& store : stores) {
        // Each saver captures its own store by reference. The stores and the flipper outlive the
        // threads because all of them are joined below.
        savers.emplace_back([&store, &flipper, race, limit] {
            for (int round = 0;; ++round) {
                auto now = std::chrono::steady_clock::now();
                // A store may only stop after the 5 s race window, and only once it has written
                // and the folder has flipped. The 120 s limit ends the loop otherwise.
                bool proven = store.written.load() > 0 && flipper.flips() > 0;
                if (now >= limit || (now >= race && proven))
                    break;
                if (store.save(round))
                    ++store.written;
            }
        });
    }
    for (auto& saver : savers)
        saver.join();
    // Flipping continues until every saver has finished, so no save runs against a quiet folder.
    flipper.stop();

    EXPECT_GT(flipper.flips(), 0u);
    // Nothing was created outside: no data file, lock file or temporary file.
    EXPECT_EQ(names_in(outside.path()), std::set<std::string>());
    for (auto const& store : stores)
        EXPECT_GT(store.written.load(), 0) << store.name << ": the race never let a save through, so it proves nothing";
}

}
}

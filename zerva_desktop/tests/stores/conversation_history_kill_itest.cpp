/*
 * Checks that conversation_history_save survives being killed mid-write. The test starts the
 * zerva-invoke tool as a child process, and a feeder thread streams 40 large save commands into
 * its stdin. The child is killed with SIGKILL after a random delay, and this repeats for 12
 * rounds. After each kill the stored document is loaded from the same workspace and must equal the
 * initial text or one of the 40 texts sent.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>
#include <zerva/os/signals.hpp>

#include "commands/stores/conversation_history.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

// A real shell process saves in a loop and is killed at random points; the
// document must always be whole and one of the texts it was given.
TEST(ConversationHistoryCrash, KilledSaveLoopNeverLosesTheDocument)
{
    // A killed child closes the pipe's read end, so the feeder's next write would raise SIGPIPE;
    // ignoring it turns that into a write error, which the feeder discards.
    os::ignore_sigpipe();
    test::TempDir dir;
    std::vector<std::string> docs { "[\"initial\"]" };
    ASSERT_TRUE(conversation_history_save(dir.path(), docs[0]));
    for (int i = 0; i < 40; ++i)
        docs.push_back("[" + std::to_string(i) + ",\"" + std::string(150000, 'a' + i % 26) + "\"]");
    std::string script;
    for (size_t i = 1; i < docs.size(); ++i) {
        OrderedJson line = { { "label", "main" }, { "cmd", "conversation_history_save" },
            { "args", { { "workspaceRoot", dir.path() }, { "json", docs[i] } } } };
        script += to_json_text(line) + "\n";
    }
    // A fixed seed repeats the same kill times on every run, each one between 20 and 219 ms after
    // the spawn.
    std::mt19937 random(12345);
    for (int round = 0; round < 12; ++round) {
        auto child = os::spawn({ .program = ZERVA_INVOKE_PATH, .stdin_mode = os::Stdio::Pipe });
        ASSERT_TRUE(child) << child.error().display();
        auto input = child->take_stdin();
        std::thread feeder([&] { (void)os::write_all(input.get(), script); input.reset(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 200));
        (void)child->kill(SIGKILL);
        (void)child->wait();
        // The join comes after wait: the feeder returns once its write completes or fails against
        // the dead child.
        feeder.join();
        auto stored = conversation_history_load(dir.path());
        ASSERT_TRUE(stored) << stored.error().display();
        ASSERT_TRUE(stored->has_value()) << "round " << round;
        EXPECT_NE(std::find(docs.begin(), docs.end(), **stored), docs.end()) << "round " << round;
    }
}

}
}

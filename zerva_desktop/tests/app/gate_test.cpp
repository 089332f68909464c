/*
 * Tests the invoke gate, the application's command table, the resolver's answer-once rule and the
 * runtime's blocking pool. Calls go through a TestApp, and refusals and not-found answers are
 * compared by their rejection text.
 */
#include <atomic>
#include <fmt/format.h>
#include <future>
#include <set>
#include <gtest/gtest.h>

#include "app/command_families.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"
#include <zerva/window/resolver.hpp>
#include <zerva/window/runtime.hpp>

using namespace zerva;

TEST(InvokeGate, RefusesBrowserViewsBeforeLookingAtTheName)
{
    test::TestApp app;
    std::string const refusal = "浏览器网页无权调用应用接口";
    // 39 is the refusal's UTF-8 byte length, three bytes for each of its thirteen characters.
    EXPECT_EQ(refusal.size(), 39u);
    // Every label that starts with "browser-", even the bare prefix, is refused before the name is
    // looked up, so an unknown name gets the refusal too.
    for (auto label : { "browser-", "browser-tab-1", "browser-artifact-preview-1-2" }) {
        EXPECT_EQ(test::rejected(app.invoke(label, "read_file", Json::object())), refusal) << label;
        EXPECT_EQ(test::rejected(app.invoke(label, "no_such_command", Json::object())), refusal) << label;
    }
    // The prefix match is case-sensitive and needs the hyphen, so these labels reach the name
    // lookup and get the not-found answer.
    for (auto label : { "Browser-x", "browser", "main", "computer-preview" })
        EXPECT_EQ(test::rejected(app.invoke(label, "no_such_command", Json::object())), "Command no_such_command not found") << label;
}

TEST(InvokeGate, NamesMatchWholeAndCaseSensitive)
{
    test::TestApp app;
    // A change of case, a trailing space, an extra character, an empty name and a too-short name
    // each miss.
    for (auto name : { "read_File", "read_file ", "read_filex", "", "x" })
        EXPECT_EQ(test::rejected(app.invoke("main", name, Json::object())), fmt::format("Command {} not found", name));
}

TEST(CommandTable, NamesAreUniqueAndFindable)
{
    auto rows = desktop::application_commands().rows();
    std::set<std::string_view> names;
    for (auto const& row : rows) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        // find must return the very row stored in the table, not an equal one.
        EXPECT_EQ(desktop::application_commands().find(row.name), &row);
        EXPECT_GE(row.name.size(), 5u);
        EXPECT_LE(row.name.size(), 31u);
    }
}

TEST(Resolver, AnswersExactlyOnceAndRejectsWhenDropped)
{
    std::vector<window::InvokeAnswer> answers;
    {
        window::Resolver resolver([&](window::InvokeAnswer a) { answers.push_back(std::move(a)); });
        resolver.resolve(OrderedJson(1));
        // Once the resolver has answered, the later reject and resolve are ignored.
        resolver.reject("late");
        resolver.resolve(OrderedJson(2));
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(std::get<window::ResolvedJson>(answers[0]).value, OrderedJson(1));

    answers.clear();
    {
        window::Resolver dropped([&](window::InvokeAnswer a) { answers.push_back(std::move(a)); });
        // After the move, only one resolver still owes an answer, so dropping both yields exactly
        // one rejection.
        window::Resolver moved = std::move(dropped);
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(std::get<window::Rejected>(answers[0]).value, OrderedJson(std::string(window::DROPPED_CALL_MESSAGE)));
}

TEST(Runtime, BlockingPoolGrowsBeyondTheWorkers)
{
    constexpr int BLOCKERS = 16;
    // Declared before the runtime, which may still run late work as it goes.
    std::atomic<int> started { 0 };
    std::promise<void> release;
    auto released = release.get_future().share();
    auto task_ran = std::make_shared<std::promise<void>>();
    std::vector<std::future<void>> done;
    window::Runtime runtime(1);
    for (int i = 0; i < BLOCKERS; ++i) {
        auto finished = std::make_shared<std::promise<void>>();
        done.push_back(finished->get_future());
        runtime.spawn_blocking([&started, released, finished] {
            ++started;
            released.wait();
            finished->set_value();
        });
    }
    // Every blocker runs at once: none waits for another to finish. The
    // blockers are released whatever happens, so a pool that does not grow
    // fails here instead of hanging.
    bool all_started = test::eventually([&] { return started.load() == BLOCKERS; });
    // This task must run while every blocker is still waiting, which shows blocking work does not
    // hold back spawned tasks. The release comes only after this bounded wait, so a failure cannot
    // hang the test.
    runtime.spawn([task_ran] { task_ran->set_value(); });
    auto task_status = task_ran->get_future().wait_for(std::chrono::seconds(10));
    release.set_value();
    EXPECT_TRUE(all_started) << started.load() << " of " << BLOCKERS << " blockers ran at once";
    EXPECT_EQ(task_status, std::future_status::ready) << "a worker task waited behind the blockers";
    for (auto& f : done)
        EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

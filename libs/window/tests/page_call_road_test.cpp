/*
 * Drives the headless shell end to end through the invoke path a window uses. RoadShell builds the
 * shell with its own context, grants and one application command, records every channel item under
 * a lock, and starts it. invoke waits on a promise for the resolver's answer, and wait_for_items
 * blocks on the condition variable until enough items of one channel have come.
 */
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

#include <zerva/window/headless/headless_shell.hpp>

namespace zerva::window {
namespace {

// The headless shell with a small context of its own: two windows' worth of
// grants, an application handler that knows one command.
class RoadShell {
public:
    RoadShell()
    {
        HeadlessShellBuilder builder("road-test-key");
        builder.set_setup_hook([](App&) -> Result<void, std::string> { return {}; });
        // Returning false for any other command lets the shell give its own not-found rejection.
        // Returning true means the call was answered here.
        builder.set_invoke_handler([](InvokeCall& call) {
            if (call.command != "app_echo")
                return false;
            call.resolver.resolve(OrderedJson("echoed"));
            return true;
        });
        HostContext context;
        context.info = AppInfo { .name = "Road", .version = "1.2.3", .identifier = "app.road.test" };
        context.frontend.app_origin = "road://localhost";
        context.frontend.start_origin = "road://localhost";
        context.frontend.trusted_origins = { "road://localhost" };
        // Each grant names only the web view labelled main, so the same command sent from the
        // label observer is refused by the ACL.
        for (auto const* command : { "plugin:app|name", "plugin:app|identifier", "plugin:window|title", "plugin:event|listen", "plugin:event|emit" })
            context.access.grant(command, GrantEntry { .webview_patterns = { "main" } });
        m_shell = builder.build_headless(std::move(context));
        // The observer is set before start, so no item emitted after start is missed. It may run
        // on a backend thread, so it locks before appending and wakes every waiter.
        m_shell->backend().set_observers({ .on_channel = [this](std::string const&, uint64_t channel, OrderedJson const& item) {
            std::lock_guard guard(m_lock);
            m_items.emplace_back(channel, item);
            m_changed.notify_all();
        } });
        auto started = m_shell->start({});
        EXPECT_TRUE(started.has_value());
    }

    InvokeAnswer invoke(std::string const& label, std::string const& command, Json args)
    {
        // The promise is shared because the resolver can outlive this frame when the wait gives
        // up. Its copy of the shared_ptr keeps the promise alive until set_value.
        auto promise = std::make_shared<std::promise<InvokeAnswer>>();
        auto answer = promise->get_future();
        m_shell->invoke(m_shell->app_sender(label), IpcCall { .command = command, .body = std::move(args), .headers = {} },
            Resolver([promise](InvokeAnswer given) { promise->set_value(std::move(given)); }));
        // A missing answer becomes the rejection "no answer", so a hung command fails a comparison
        // instead of blocking the test.
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return Rejected { OrderedJson("no answer") };
        return answer.get();
    }

    // The items of one channel, once `count` have come (or what came in 10 s).
    std::vector<OrderedJson> wait_for_items(uint64_t channel, size_t count)
    {
        std::unique_lock guard(m_lock);
        std::vector<OrderedJson> items;
        // The predicate rebuilds the list on each wake-up. On a timeout the caller still gets
        // every item of the channel seen so far.
        m_changed.wait_for(guard, std::chrono::seconds(10), [&] {
            items.clear();
            for (auto const& [id, item] : m_items) {
                if (id == channel)
                    items.push_back(item);
            }
            return items.size() >= count;
        });
        return items;
    }

private:
    std::unique_ptr<HeadlessShell> m_shell;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::pair<uint64_t, OrderedJson>> m_items;
};

// A non-string or non-rejected answer maps to a marker that matches no expected refusal, so the
// wrong kind of answer shows up in the failure message.
std::string rejection(InvokeAnswer const& answer)
{
    auto const* rejected = std::get_if<Rejected>(&answer);
    return rejected && rejected->value.is_string() ? rejected->value.get<std::string>() : std::string("(not rejected)");
}

OrderedJson resolution(InvokeAnswer const& answer)
{
    auto const* resolved = std::get_if<ResolvedJson>(&answer);
    return resolved ? resolved->value : OrderedJson("(not resolved)");
}

// The headless shell takes calls through the same road as the window: the
// built-ins and their access rules answer before the application's table.
TEST(PageCallRoad, BuiltinsAndTheirAccessRulesAnswerAsInTheWindow)
{
    RoadShell shell;
    struct Case {
        char const* label;
        char const* command;
        OrderedJson answer;
        char const* refusal;
    };
    // dialog confirm has no grant, observer is not main, window title is granted but this backend
    // cannot answer it, app_echo reaches the application handler, and an unknown name falls
    // through to the not-found rejection.
    Case const cases[] = {
        { "main", "plugin:app|name", "Road", nullptr },
        { "main", "plugin:app|identifier", "app.road.test", nullptr },
        { "main", "plugin:dialog|confirm", nullptr, "Command plugin:dialog|confirm not allowed by ACL" },
        { "observer", "plugin:app|name", nullptr, "Command plugin:app|name not allowed by ACL" },
        // Granted, but this backend has no window to ask.
        { "main", "plugin:window|title", nullptr, "unsupported" },
        // The application's own table, after the built-ins.
        { "main", "app_echo", "echoed", nullptr },
        { "main", "no_such_command", nullptr, "Command no_such_command not found" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.command);
        auto answer = shell.invoke(c.label, c.command, Json::object());
        if (c.refusal)
            EXPECT_EQ(rejection(answer), c.refusal);
        else
            EXPECT_EQ(resolution(answer), c.answer);
    }
}

TEST(PageCallRoad, AListenerOfTheEventHubGetsWhatIsEmitted)
{
    RoadShell shell;
    // The handler __CHANNEL__:7 names channel 7, where the observer later records the emitted
    // event. The listen call itself resolves to an unsigned listener id.
    auto id = resolution(shell.invoke("main", "plugin:event|listen", { { "event", "ping" }, { "handler", "__CHANNEL__:7" } }));
    EXPECT_TRUE(id.is_number_unsigned());
    // Emit resolves to null once dispatched. The item can arrive later, so it is awaited rather
    // than read at once.
    EXPECT_TRUE(resolution(shell.invoke("main", "plugin:event|emit", { { "event", "ping" }, { "payload", { { "n", 1 } } } })).is_null());
    auto items = shell.wait_for_items(7, 1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["event"], "ping");
    EXPECT_EQ(items[0]["payload"]["n"], 1);
    // Event names are validated, and a space is enough for refusal.
    EXPECT_EQ(rejection(shell.invoke("main", "plugin:event|listen", { { "event", "bad name" }, { "handler", "__CHANNEL__:8" } })),
        "invalid event name");
}

}
}

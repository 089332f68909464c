/*
 * Checks that headless calls take the same path as in the window. Built-in plugin commands and
 * their per-label access rules answer before the application's table. The event hub delivers an
 * emitted event to a listener's channel.
 */
#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

// The headless shell takes calls through the same road as the window: the
// built-ins and their access rules answer before the application's table.
TEST(PageCallRoad, BuiltinsAndTheirAccessRulesAnswerAsInTheWindow)
{
    test::TestApp app;
    struct Case {
        char const* label;
        char const* command;
        OrderedJson answer;
        char const* refusal;
    };
    // main may read the app's name and identifier but not confirm a dialog. computer-preview is
    // denied the name. A granted window command still fails without a window, and an unknown name
    // reaches the not-found answer.
    Case const cases[] = {
        { "main", "plugin:app|name", "Zerva", nullptr },
        { "main", "plugin:app|identifier", "app.zerva.desktop", nullptr },
        { "main", "plugin:dialog|confirm", nullptr, "Command plugin:dialog|confirm not allowed by ACL" },
        { "computer-preview", "plugin:app|name", nullptr, "Command plugin:app|name not allowed by ACL" },
        // Granted, but this backend has no window to ask.
        { "main", "plugin:window|title", nullptr, "unsupported" },
        { "main", "no_such_command", nullptr, "Command no_such_command not found" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.command);
        auto answer = app.invoke(c.label, c.command, Json::object());
        if (c.refusal)
            EXPECT_EQ(test::rejected(answer), c.refusal);
        else
            EXPECT_EQ(test::resolved(answer), c.answer);
    }
}

TEST(PageCallRoad, AListenerOfTheEventHubGetsWhatIsEmitted)
{
    test::TestApp app;
    // The handler names channel 7, which wait_for_channel then watches for one item carrying the
    // event and its payload.
    auto id = test::resolved(app.invoke("main", "plugin:event|listen", { { "event", "ping" }, { "handler", "__CHANNEL__:7" } }));
    EXPECT_TRUE(id.is_number_unsigned());
    EXPECT_TRUE(test::resolved(app.invoke("main", "plugin:event|emit", { { "event", "ping" }, { "payload", { { "n", 1 } } } })).is_null());
    EXPECT_TRUE(app.wait_for_channel(7, [](auto const& items) {
        return items.size() == 1 && items[0].item["event"] == "ping" && items[0].item["payload"]["n"] == 1;
    }));
    // An event name containing a space is refused with "invalid event name".
    EXPECT_EQ(test::rejected(app.invoke("main", "plugin:event|listen", { { "event", "bad name" }, { "handler", "__CHANNEL__:8" } })),
        "invalid event name");
}

}
}

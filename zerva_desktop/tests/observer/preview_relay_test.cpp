/*
 * Exercises the relay between the main window and the observer window. Main publishes snapshots,
 * and the observer subscribes with a channel. The observer first receives the stored latest
 * snapshot, then each later publish, until a newer subscription replaces it. Most cases go through
 * TestApp, so arguments are decoded from JSON and the caller's window label is checked. One case
 * calls computer_preview_subscribe and computer_preview_publish directly on a PreviewState, with a
 * stub sink that controls send failures. Window events on the observer send its last scope to main
 * as computer-preview-closed events.
 */
#include <gtest/gtest.h>

#include "commands/observer/observer_window.hpp"
#include "commands/observer/preview_relay.hpp"
#include "support/test_app.hpp"

namespace zerva::test {
namespace {

// Label of the observer window. Commands are invoked either with this label or with "main", and
// each command accepts only one of them.
constexpr std::string_view OBSERVER = "computer-preview";

// A minimal valid snapshot argument: the three required strings, with extra keys merged over them.
// Json::update replaces a key that is already present.
Json snapshot(std::string title, Json extra = Json::object())
{
    Json out = { { "title", std::move(title) }, { "status", "running" }, { "detail", "" } };
    out.update(extra);
    return out;
}

std::string channel_arg(uint64_t id)
{
    // Builds a channel argument in the `__CHANNEL__:ID` form; a bare "7" is refused, as one case
    // below shows.
    return "__CHANNEL__:" + std::to_string(id);
}

// The titles delivered on one channel so far, in order.
std::vector<std::string> titles(TestApp const& app, uint64_t channel)
{
    std::vector<std::string> out;
    // at throws if a delivered item has no title, so each delivered snapshot must carry one.
    for (auto const& item : app.channel_items(channel))
        out.push_back(item.item.at("title").get<std::string>());
    return out;
}

TEST(PreviewRelay, ServesOnlyItsOwnWindowAndReadsTheArgumentFirst)
{
    TestApp app;
    struct Case {
        std::string label;
        std::string command;
        Json args;
        std::string error;
    };
    // Arguments are decoded before the window is checked. The observer publishing a snapshot
    // without status gets the decode error, not the role error. An empty or SVG dataUrl decodes
    // fine but is then refused as an invalid image.
    Case const cases[] = {
        { std::string(OBSERVER), "computer_preview_publish", { { "snapshot", snapshot("x") } }, "Only the main window can publish" },
        { std::string(OBSERVER), "computer_preview_publish", { { "snapshot", { { "title", "x" } } } },
            "invalid args `snapshot` for command `computer_preview_publish`: missing field `status`" },
        { "main", "computer_preview_subscribe", { { "onSnapshot", channel_arg(1) } }, "Observer window required" },
        { std::string(OBSERVER), "computer_preview_subscribe", { { "onSnapshot", "7" } },
            "invalid args `onSnapshot` for command `computer_preview_subscribe`: invalid channel value `7`, expected a string in the `__CHANNEL__:ID` format" },
        { "main", "computer_preview_publish", { { "snapshot", snapshot("x", { { "dataUrl", "" } }) } }, "Invalid preview image" },
        { "main", "computer_preview_publish", { { "snapshot", snapshot("x", { { "dataUrl", "data:image/svg+xml;base64,AAAA" } }) } }, "Invalid preview image" },
        { std::string(OBSERVER), "computer_preview_open", { { "automatic", false } }, "Only the main window can open the observer" },
        { "main", "computer_preview_open", { { "automatic", "no" } },
            "invalid args `automatic` for command `computer_preview_open`: invalid type: string \"no\", expected a boolean" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(rejected(app.invoke(c.label, c.command, c.args)), c.error) << c.label << " " << c.command;

    // Nothing refused was stored: a subscriber gets the empty snapshot.
    EXPECT_EQ(resolved(app.invoke(std::string(OBSERVER), "computer_preview_subscribe", { { "onSnapshot", channel_arg(1) } })), nullptr);
    // Delivery on the channel is awaited rather than assumed to have happened by the time
    // subscribe resolves.
    ASSERT_TRUE(app.wait_for_channel(1, [](auto const& items) { return !items.empty(); }));
    EXPECT_EQ(to_json_text(app.channel_items(1).front().item),
        R"({"title":"","status":"","detail":"","dataUrl":null,"screenshotAt":null,"actions":null,"action":null,"streamState":null,"streamDetail":null,"frameGeometry":null,"updatedAt":null,"scope":null})");
}

TEST(PreviewRelay, SubscriberGetsTheLatestFirstThenEveryPublishUntilReplaced)
{
    TestApp app;
    // Only the latest of the publishes made before any subscription is kept; "before" is never
    // delivered.
    EXPECT_EQ(resolved(app.invoke("main", "computer_preview_publish", { { "snapshot", snapshot("before") } })), nullptr);
    EXPECT_EQ(resolved(app.invoke("main", "computer_preview_publish", { { "snapshot", snapshot("latest") } })), nullptr);

    EXPECT_EQ(resolved(app.invoke(std::string(OBSERVER), "computer_preview_subscribe", { { "onSnapshot", channel_arg(1) } })), nullptr);
    EXPECT_EQ(resolved(app.invoke("main", "computer_preview_publish", { { "snapshot", snapshot("one") } })), nullptr);
    // Two items: "latest", sent at subscription time, then "one".
    ASSERT_TRUE(app.wait_for_channel(1, [](auto const& items) { return items.size() == 2; }));
    EXPECT_EQ(titles(app, 1), (std::vector<std::string> { "latest", "one" }));

    // The second subscription wins; the first channel hears nothing more.
    EXPECT_EQ(resolved(app.invoke(std::string(OBSERVER), "computer_preview_subscribe", { { "onSnapshot", channel_arg(2) } })), nullptr);
    // Channel 2 starts from "one", which was the latest snapshot when it subscribed.
    EXPECT_EQ(resolved(app.invoke("main", "computer_preview_publish", { { "snapshot", snapshot("two") } })), nullptr);
    ASSERT_TRUE(app.wait_for_channel(2, [](auto const& items) { return items.size() == 2; }));
    EXPECT_EQ(titles(app, 2), (std::vector<std::string> { "one", "two" }));
    // Channel 1 got nothing after being replaced.
    EXPECT_EQ(titles(app, 1), (std::vector<std::string> { "latest", "one" }));
}

TEST(PreviewRelay, PublishToAGoneObserverDropsItOnceAndKeepsTheSnapshot)
{
    TestApp app;
    EXPECT_EQ(resolved(app.invoke(std::string(OBSERVER), "computer_preview_subscribe", { { "onSnapshot", channel_arg(1) } })), nullptr);
    // Closing the observer view leaves its channel registered, so the next send on it fails.
    app.backend().close_view(std::string(OBSERVER));

    // The first publish after the view is gone is rejected with the disconnect text. The next one
    // resolves, which shows the failed send removed the subscriber.
    EXPECT_EQ(rejected(app.invoke("main", "computer_preview_publish", { { "snapshot", snapshot("lost") } })), "Preview channel disconnected");
    EXPECT_EQ(resolved(app.invoke("main", "computer_preview_publish", { { "snapshot", snapshot("kept", { { "scope", "run-7" } }) } })), nullptr);

    // A new observer page starts with what was published meanwhile.
    EXPECT_EQ(resolved(app.invoke(std::string(OBSERVER), "computer_preview_subscribe", { { "onSnapshot", channel_arg(2) } })), nullptr);
    ASSERT_TRUE(app.wait_for_channel(2, [](auto const& items) { return !items.empty(); }));
    EXPECT_EQ(titles(app, 2), (std::vector<std::string> { "kept" }));
    // Channel 1 only ever received the empty snapshot sent when it subscribed.
    EXPECT_EQ(titles(app, 1), (std::vector<std::string> { "" }));
}

// A sink that refuses or takes every item.
class FixedSink final : public window::ChannelSink {
public:
    // Stub sink: it counts each send and returns the fixed answer chosen at construction.
    explicit FixedSink(bool accepts)
        : m_accepts(accepts)
    {
    }
    bool send(uint64_t, OrderedJson) override
    {
        ++sent;
        return m_accepts;
    }
    int sent { 0 };

private:
    bool m_accepts;
};

TEST(PreviewRelay, AFailedFirstSendKeepsThePreviousSubscriber)
{
    desktop::PreviewState state;
    auto working = std::make_shared<FixedSink>(true);
    auto broken = std::make_shared<FixedSink>(false);
    // Subscribing sends the current snapshot at once; that send is the first one counted by
    // working.
    ASSERT_TRUE(desktop::computer_preview_subscribe(state, OBSERVER, window::Channel(working, 1)).has_value());

    // The new channel's first send fails, so the subscription is refused and the earlier channel
    // stays in place.
    auto refused = desktop::computer_preview_subscribe(state, OBSERVER, window::Channel(broken, 2));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), desktop::CHANNEL_SEND_FAILED);
    ASSERT_TRUE(desktop::computer_preview_publish(state, "main", desktop::PreviewSnapshot { .title = "t" }).has_value());
    // working received the initial snapshot and this publish (2). broken received only its refused
    // initial send (1).
    EXPECT_EQ(working->sent, 2);
    EXPECT_EQ(broken->sent, 1);
}

TEST(PreviewRelay, ClosingTheObserverTellsMainTheScopeAndForgetsTheChannel)
{
    TestApp app;
    EXPECT_EQ(resolved(app.invoke(std::string(OBSERVER), "computer_preview_subscribe", { { "onSnapshot", channel_arg(1) } })), nullptr);
    // The observer being destroyed sends main a closed event with the scope stored at that moment.
    // The scope is empty here because nothing was published yet.
    desktop::on_computer_preview_window_event(app.app(), { std::string(OBSERVER), window::WindowEventKind::Destroyed });
    // With the channel forgotten, this publish has no subscriber, yet it resolves and stores the
    // scope conv-3.
    EXPECT_EQ(resolved(app.invoke("main", "computer_preview_publish", { { "snapshot", snapshot("s", { { "scope", "conv-3" } }) } })), nullptr);
    // Of the four window events below, only two produce events. Their payloads come in order: the
    // empty scope first, then conv-3 after the publish.
    desktop::on_computer_preview_window_event(app.app(), { "main", window::WindowEventKind::Destroyed });
    desktop::on_computer_preview_window_event(app.app(), { std::string(OBSERVER), window::WindowEventKind::CloseRequested });
    desktop::on_computer_preview_window_event(app.app(), { std::string(OBSERVER), window::WindowEventKind::Destroyed });

    ASSERT_TRUE(app.wait_for_events([](auto const& events) { return events.size() == 2; }));
    auto events = app.events();
    for (auto const& event : events) {
        EXPECT_EQ(event.target, "main");
        EXPECT_EQ(event.name, "computer-preview-closed");
    }
    EXPECT_EQ(events[0].payload, "");
    EXPECT_EQ(events[1].payload, "conv-3");
    // Only the empty snapshot of the subscribe reached the forgotten channel.
    app.backend().drain();
    EXPECT_EQ(app.channel_items(1).size(), 1u);
}

}
}

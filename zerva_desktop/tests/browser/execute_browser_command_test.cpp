/*
 * Exercises the native browser command handler over FakePaneHost. Each test builds a PaneFixture,
 * sends NativeCommand values through the blocking runner, and checks the returned BrowserSession,
 * the pages the fake holds, its operation log and the events sent to the main window. Sessions are
 * keyed by scope. Tab labels join the scope's SHA-256 hex to a per-scope counter starting at 1,
 * and label() rebuilds them the same way. Covered rules include scope and bounds limits, the zoom
 * range, the tab cap, and keeping at least one page per session. Others are hiding other scopes,
 * history timeouts, lock contention, popups and which callers may issue the command.
 */
#include <gtest/gtest.h>

#include <zerva/base/digest.hpp>

#include "browser/fake_pane_host.hpp"
#include "commands/browser/browser_records.hpp"
#include "commands/browser/browser_texts.hpp"
#include "commands/browser/execute_browser_command.hpp"
#include "commands/browser/native_browser_command.hpp"

namespace zerva::desktop {
namespace {

using test::FakePaneHost;
using test::PaneFixture;
namespace text = browser_text;

CommandResult<BrowserSession> run(PaneFixture& fixture, NativeCommand const& command)
{
    return run_browser_command_blocking(*fixture.pane, command);
}

// Uses EXPECT rather than ASSERT, so a failure is recorded but the test goes on with an empty
// session.
BrowserSession ensure(PaneFixture& fixture, std::string const& scope)
{
    auto session = run(fixture, { .operation = "ensure", .scope = scope });
    EXPECT_TRUE(session) << session.error().display();
    return session ? *session : BrowserSession {};
}

// Turns success into the "<success>" marker, so valid and invalid cases can share one string
// column in the case tables.
std::string error_of(CommandResult<BrowserSession> const& result)
{
    return result ? std::string("<success>") : result.error().display();
}

// For example, label("a", 1) is "browser-" followed by the SHA-256 hex of "a", then "-1".
std::string label(std::string const& scope, int n)
{
    return fmt::format("browser-{}-{}", sha256_hex(scope), n);
}

TEST(BrowserCommand, ScopeLengthAndMissingSessions)
{
    PaneFixture fixture;
    struct Case {
        std::string scope;
        std::string operation;
        std::string error;
    };
    // An empty scope and 4097 characters are refused, while 4096 passes, so the length limit is
    // inclusive at 4096. On a scope without a session, every non-ensure operation, even the
    // unknown "bogus", gives NOT_CREATED before the operation name is checked.
    std::vector<Case> const cases {
        { "", "ensure", std::string(text::INVALID_SCOPE) },
        { std::string(4097, 'a'), "ensure", std::string(text::INVALID_SCOPE) },
        { "fresh", "create", std::string(text::NOT_CREATED) },
        { "fresh", "layout", std::string(text::NOT_CREATED) },
        { "fresh", "bogus", std::string(text::NOT_CREATED) },
        { std::string(4096, 'a'), "ensure", "<success>" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(error_of(run(fixture, { .operation = c.operation, .scope = c.scope })), c.error) << c.operation << " " << c.scope.size();
}

TEST(BrowserCommand, EnsureMakesOneHiddenOffscreenPageAndRepliesInOrder)
{
    PaneFixture fixture;
    auto session = run(fixture, { .operation = "ensure", .scope = "a", .url = "https://example.com/" });
    ASSERT_TRUE(session) << session.error().display();
    auto first = label("a", 1);
    ASSERT_EQ(session->tabs.size(), 1u);
    EXPECT_EQ(session->tabs[0].label, first);
    EXPECT_EQ(session->activeLabel, first);
    EXPECT_NE(session->cdpPort, 0);
    auto reply = to_json_text(browser_session_reply(*session));
    // The reply's key order is fixed. A new session reports bounds 0,0,480,640 and zoom 1.0 even
    // though its page is offscreen.
    EXPECT_EQ(reply, fmt::format(R"({{"scope":"a","cdpPort":{},"tabs":[{{"label":"{}","marker":"about:blank#zerva-native-{}","popup":false}}],"activeLabel":"{}","bounds":{{"x":0.0,"y":0.0,"width":480.0,"height":640.0}},"zoom":1.0}})",
                         session->cdpPort, first, first, first));

    auto page = fixture.host.page(first);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->visible);
    // Hidden pages sit at -16384,-16384 with the stored size, not at the reported origin.
    EXPECT_EQ(page->rect.x, -16384);
    EXPECT_EQ(page->rect.y, -16384);
    EXPECT_EQ(page->rect.width, 480);
    EXPECT_EQ(page->rect.height, 640);
    // The script defines a non-configurable global holding the label, so page code cannot delete
    // or redefine it.
    EXPECT_EQ(page->spec.identity_script, fmt::format("Object.defineProperty(globalThis,'__zervaNativeView',{{value:\"{}\",configurable:false}});", first));
    // Each scope's profile lives under the profile root in a directory named by the scope's
    // SHA-256 hex.
    EXPECT_EQ(page->spec.profile_dir, fixture.profiles.path() + "/" + sha256_hex("a"));
    // "ensure" never navigates, and does not sync: the page stays hidden.
    for (auto const& line : fixture.host.log()) {
        EXPECT_EQ(line.find("navigate"), std::string::npos) << line;
        EXPECT_EQ(line.find("show"), std::string::npos) << line;
    }

    auto again = ensure(fixture, "a");
    EXPECT_EQ(again.cdpPort, session->cdpPort);
    EXPECT_EQ(again.tabs.size(), 1u);
    auto other = ensure(fixture, "b");
    // A second scope gets its own devtools port and its own profile directory.
    EXPECT_NE(other.cdpPort, session->cdpPort);
    EXPECT_NE(fixture.host.page(label("b", 1))->spec.profile_dir, page->spec.profile_dir);
}

TEST(BrowserCommand, CreateActivatesNavigatesAndStopsAt32)
{
    PaneFixture fixture;
    ensure(fixture, "s");
    // The visible layout is stored before create, so the new tab takes rect x=10 and is shown
    // while tab 1 is hidden.
    ASSERT_TRUE(run(fixture, { .operation = "layout", .scope = "s", .bounds = Bounds { 10, 20, 300, 200 }, .visible = true }));
    fixture.host.clear_log();
    auto created = run(fixture, { .operation = "create", .scope = "s", .url = "https://example.com/a" });
    ASSERT_TRUE(created) << created.error().display();
    auto second = label("s", 2);
    EXPECT_EQ(created->activeLabel, second);
    auto page = fixture.host.page(second);
    EXPECT_EQ(page->uri, "https://example.com/a");
    EXPECT_TRUE(page->visible);
    EXPECT_EQ(page->rect.x, 10);
    EXPECT_FALSE(fixture.host.page(label("s", 1))->visible);

    // A bad address leaves the new blank page as the active tab.
    auto bad = run(fixture, { .operation = "create", .scope = "s", .url = "example" });
    EXPECT_EQ(error_of(bad), "relative URL without a base");
    auto now = ensure(fixture, "s");
    EXPECT_EQ(now.activeLabel, label("s", 3));
    EXPECT_EQ(now.tabs.size(), 3u);

    // Tabs 1 to 3 exist, so this loop fills 4 to 32 and the next create hits TAB_LIMIT.
    for (int i = 4; i <= 32; ++i)
        ASSERT_TRUE(run(fixture, { .operation = "create", .scope = "s" })) << i;
    EXPECT_EQ(error_of(run(fixture, { .operation = "create", .scope = "s" })), text::TAB_LIMIT);
    // The refused creation used no number.
    ASSERT_TRUE(run(fixture, { .operation = "close", .scope = "s", .label = label("s", 32) }));
    // After closing 32, the next create gets 33: tab numbers are never reused, and the refused
    // create did not consume 33.
    EXPECT_EQ(run(fixture, { .operation = "create", .scope = "s" })->activeLabel, label("s", 33));
}

TEST(BrowserCommand, ActivateAndCloseCheckTheLabel)
{
    PaneFixture fixture;
    ensure(fixture, "s");
    ensure(fixture, "t");
    for (auto operation : { "activate", "close" }) {
        // Both operations refuse a missing label, and also a label of another scope's tab, even
        // though that label exists.
        EXPECT_EQ(error_of(run(fixture, { .operation = operation, .scope = "s" })), text::MISSING_LABEL);
        EXPECT_EQ(error_of(run(fixture, { .operation = operation, .scope = "s", .label = label("t", 1) })), text::FOREIGN_LABEL);
    }
}

TEST(BrowserCommand, CloseNeverLeavesASessionWithoutAPage)
{
    PaneFixture fixture;
    ensure(fixture, "s");
    // Closing the only tab makes page 2 first, so the session is never empty; page 1 is gone from
    // the host.
    auto closed = run(fixture, { .operation = "close", .scope = "s", .label = label("s", 1) });
    ASSERT_TRUE(closed) << closed.error().display();
    ASSERT_EQ(closed->tabs.size(), 1u);
    EXPECT_EQ(closed->tabs[0].label, label("s", 2));
    EXPECT_EQ(closed->activeLabel, label("s", 2));
    EXPECT_FALSE(fixture.host.page(label("s", 1)));

    // Closing the active tab among several activates the first remaining.
    ASSERT_TRUE(run(fixture, { .operation = "create", .scope = "s" }));
    ASSERT_TRUE(run(fixture, { .operation = "create", .scope = "s" }));
    // The tabs are 2, 3 and 4 with 4 active; closing 4 activates 2, the first remaining tab, not
    // its neighbour 3.
    auto after = run(fixture, { .operation = "close", .scope = "s", .label = label("s", 4) });
    ASSERT_TRUE(after);
    EXPECT_EQ(after->activeLabel, label("s", 2));
    EXPECT_EQ(after->tabs.size(), 2u);
}

TEST(BrowserCommand, ZoomLimitsAndStoredFactor)
{
    PaneFixture fixture;
    ensure(fixture, "s");
    struct Case {
        std::optional<double> zoom;
        std::string error;
    };
    // The range is 0.25 to 5.0 inclusive; NaN and infinity fail it, and an absent zoom has its own
    // text. The last accepted value, 2, is the one stored.
    std::vector<Case> const cases {
        { 0.25, "<success>" }, { 5.0, "<success>" }, { 2, "<success>" },
        { 0.2499, std::string(text::INVALID_ZOOM) }, { 5.01, std::string(text::INVALID_ZOOM) },
        { std::numeric_limits<double>::quiet_NaN(), std::string(text::INVALID_ZOOM) },
        { std::numeric_limits<double>::infinity(), std::string(text::INVALID_ZOOM) },
        { std::nullopt, std::string(text::MISSING_ZOOM) },
    };
    for (auto const& c : cases)
        EXPECT_EQ(error_of(run(fixture, { .operation = "zoom", .scope = "s", .zoom = c.zoom })), c.error) << (c.zoom ? *c.zoom : -1);
    auto session = ensure(fixture, "s");
    EXPECT_EQ(session.zoom, 2.0);
    EXPECT_EQ(fixture.host.page(label("s", 1))->zoom, 2.0);
    // New pages start at the stored factor; no event comes from the command.
    ASSERT_TRUE(run(fixture, { .operation = "create", .scope = "s" }));
    EXPECT_EQ(fixture.host.page(label("s", 2))->zoom, 2.0);
    EXPECT_TRUE(fixture.events().empty());
}

TEST(BrowserCommand, BoundsValidation)
{
    struct Case {
        Bounds bounds;
        bool valid;
    };
    auto inf = std::numeric_limits<double>::infinity();
    // Width and height run from 1 up to 16384 (0.5 fails). x and y must be non-negative but have
    // no upper bound here (100000 passes), and non-finite values fail.
    std::vector<Case> const cases {
        { { 0, 0, 16384, 16384 }, true }, { { 100000, 100000, 1, 1 }, true },
        { { 0, 0, 16385, 10 }, false }, { { 0, 0, 10, 16385 }, false }, { { 0, 0, 0.5, 10 }, false },
        { { -1, 0, 10, 10 }, false }, { { 0, -1, 10, 10 }, false }, { { inf, 0, 10, 10 }, false },
        { { 0, 0, std::numeric_limits<double>::quiet_NaN(), 10 }, false },
    };
    PaneFixture fixture;
    ensure(fixture, "s");
    for (auto const& c : cases) {
        auto result = run(fixture, { .operation = "layout", .scope = "s", .bounds = c.bounds });
        EXPECT_EQ(result.has_value(), c.valid) << c.bounds.x << " " << c.bounds.width;
        if (!c.valid) {
            EXPECT_EQ(result.error().display(), text::INVALID_BOUNDS);
        }
    }
}

TEST(BrowserCommand, ShowingOneScopeHidesTheOthers)
{
    PaneFixture fixture;
    ensure(fixture, "a");
    ensure(fixture, "b");
    // A layout without bounds keeps the session's current bounds.
    ASSERT_TRUE(run(fixture, { .operation = "layout", .scope = "b", .visible = true }));
    EXPECT_TRUE(fixture.host.page(label("b", 1))->visible);
    auto shown = run(fixture, { .operation = "layout", .scope = "a", .bounds = Bounds { 5, 6, 70, 80 }, .visible = true });
    ASSERT_TRUE(shown) << shown.error().display();
    EXPECT_FALSE(fixture.host.page(label("b", 1))->visible);
    // Hiding b is kept in b's session state as well as on its page.
    EXPECT_FALSE(ensure(fixture, "b").visible);
    auto a = fixture.host.page(label("a", 1));
    EXPECT_TRUE(a->visible);
    EXPECT_EQ(a->rect.x, 5);
    EXPECT_EQ(a->rect.height, 80);
    // Becoming visible reports the zoom to "main".
    auto events = fixture.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, text::CONTROLS_EVENT);
    EXPECT_EQ(to_json_text(events.back().payload), fmt::format(R"({{"label":"{}","scope":"a","zoom":1.0}})", label("a", 1)));

    // An unchanged layout sends nothing to its own pages and does not wait.
    fixture.host.clear_log();
    // Same bounds and no visible field: nothing reaches the host, so the log stays empty.
    ASSERT_TRUE(run(fixture, { .operation = "layout", .scope = "a", .bounds = Bounds { 5, 6, 70, 80 } }));
    EXPECT_TRUE(fixture.host.log().empty());
}

TEST(BrowserCommand, ActivatingSyncsOnlyTheTwoPagesThatChange)
{
    PaneFixture fixture;
    ensure(fixture, "s");
    ASSERT_TRUE(run(fixture, { .operation = "create", .scope = "s" }));
    ASSERT_TRUE(run(fixture, { .operation = "create", .scope = "s" }));
    ASSERT_TRUE(run(fixture, { .operation = "layout", .scope = "s", .visible = true }));
    fixture.host.clear_log();
    ASSERT_TRUE(run(fixture, { .operation = "activate", .scope = "s", .label = label("s", 1) }));
    // Only the new active tab 1 (rect, then show) and the old active tab 3 (hide) are touched,
    // followed by one zoom read for the new tab. Tab 2 was already hidden and gets nothing.
    std::vector<std::string> const expected {
        "rect " + label("s", 1) + " 0 0 480 640",
        "show " + label("s", 1),
        "hide " + label("s", 3),
        "read_zoom " + label("s", 1),
    };
    EXPECT_EQ(fixture.host.log(), expected);
}

TEST(BrowserCommand, UnknownOperationAndRepairOfLostPages)
{
    PaneFixture fixture;
    ensure(fixture, "s");
    ASSERT_TRUE(run(fixture, { .operation = "create", .scope = "s" }));
    // Operation names are case-sensitive.
    EXPECT_EQ(error_of(run(fixture, { .operation = "Create", .scope = "s" })), text::UNKNOWN_OPERATION);
    fixture.host.lose_page(label("s", 1));
    fixture.host.lose_page(label("s", 2));
    // Both lost tabs are dropped and, with none left, a fresh tab takes the next number, 3.
    auto repaired = run(fixture, { .operation = "ensure", .scope = "s" });
    ASSERT_TRUE(repaired);
    ASSERT_EQ(repaired->tabs.size(), 1u);
    EXPECT_EQ(repaired->activeLabel, label("s", 3));
    fixture.host.lose_page(label("s", 3));
    // Focus still succeeds after the session's only page is lost.
    EXPECT_EQ(error_of(run(fixture, { .operation = "focus", .scope = "s" })), "<success>");
}

TEST(BrowserCommand, APageWhoseSetUpFailsIsClosedAgain)
{
    PaneFixture fixture;
    ensure(fixture, "s");
    // The new page is added, then fails at attach; it must be closed again and leave only tab 1.
    // The host's message is passed through unchanged.
    fixture.host.fail_next("attach", "cannot attach");
    auto created = run(fixture, { .operation = "create", .scope = "s" });
    EXPECT_EQ(error_of(created), "cannot attach");
    EXPECT_FALSE(fixture.host.page(label("s", 2)));
    auto log = fixture.host.log();
    EXPECT_NE(std::find(log.begin(), log.end(), "close " + label("s", 2)), log.end());
    EXPECT_EQ(ensure(fixture, "s").tabs.size(), 1u);
}

TEST(BrowserCommand, NoMainWindow)
{
    PaneFixture fixture;
    fixture.host.main_open = false;
    // Failing for want of the main window must not keep the session, so focus afterwards finds
    // none.
    EXPECT_EQ(error_of(run(fixture, { .operation = "ensure", .scope = "s" })), text::MAIN_WINDOW_CLOSED);
    // The session was not kept.
    EXPECT_EQ(error_of(run(fixture, { .operation = "focus", .scope = "s" })), text::NOT_CREATED);
}

TEST(BrowserCommand, HistoryWaitsEndWithTheirTexts)
{
    // The short history wait keeps the Hold case quick; the viewport wait is set separately.
    PaneFixture fixture({ .viewport_wait = std::chrono::seconds(5), .history_wait = std::chrono::milliseconds(50) });
    ensure(fixture, "s");
    EXPECT_EQ(error_of(run(fixture, { .operation = "back", .scope = "s" })), "<success>");
    fixture.host.history_mode = FakePaneHost::HistoryMode::Hold;
    EXPECT_EQ(error_of(run(fixture, { .operation = "forward", .scope = "s" })), text::HISTORY_TIMEOUT);
    // In Drop mode the fake destroys the callback without calling it, and the command reports that
    // as HISTORY_DROPPED rather than waiting.
    fixture.host.history_mode = FakePaneHost::HistoryMode::Drop;
    EXPECT_EQ(error_of(run(fixture, { .operation = "reload", .scope = "s" })), text::HISTORY_DROPPED);
}

TEST(BrowserCommand, AStuckHistoryActionDoesNotStallOtherScopes)
{
    PaneFixture fixture;
    ensure(fixture, "slow");
    ensure(fixture, "fast");
    fixture.host.history_mode = FakePaneHost::HistoryMode::Hold;
    std::optional<CommandResult<BrowserSession>> slow;
    std::jthread waiter([&] { slow = run(fixture, { .operation = "back", .scope = "slow" }); });
    // Waits until the fake holds exactly one callback, so the back command is known to be waiting.
    ASSERT_TRUE(test::eventually([&] { return fixture.host.held_history() == 1; }));
    // The map lock is free while the history action waits.
    auto layout = run_layout_on_main_thread(*fixture.pane, { .operation = "layout", .scope = "fast", .visible = true });
    ASSERT_TRUE(layout.has_value());
    EXPECT_TRUE(layout->has_value());
    EXPECT_TRUE(run(fixture, { .operation = "create", .scope = "fast" }));
    fixture.host.release_history();
    waiter.join();
    // Once the held callback is answered, the waiting back command completes successfully.
    ASSERT_TRUE(slow && slow->has_value());
}

TEST(BrowserCommand, LayoutOnTheEventLoopOnlyWithAFreeLockAndALivePage)
{
    PaneFixture fixture;
    ensure(fixture, "s");
    NativeCommand layout { .operation = "layout", .scope = "s", .visible = true };
    {
        // While the test holds the state lock, the main-thread layout declines and returns empty
        // instead of blocking.
        std::lock_guard busy(fixture.state.lock);
        EXPECT_FALSE(run_layout_on_main_thread(*fixture.pane, layout));
    }
    EXPECT_FALSE(run_layout_on_main_thread(*fixture.pane, { .operation = "layout", .scope = "other" }));
    auto answered = run_layout_on_main_thread(*fixture.pane, layout);
    ASSERT_TRUE(answered && answered->has_value());
    EXPECT_TRUE(answered->value().visible);
    fixture.host.lose_page(label("s", 1));
    // With the active page lost it also declines, as it did for the unknown scope above.
    EXPECT_FALSE(run_layout_on_main_thread(*fixture.pane, layout));
}

TEST(BrowserCommand, PopupsBecomeActiveTabsBeyondTheLimit)
{
    PaneFixture fixture;
    ensure(fixture, "a");
    ensure(fixture, "b");
    auto listener = fixture.host.listener();
    // Popup numbers come from one counter across scopes: b's popup gets a's number plus one.
    auto first = listener->popup_spec(label("a", 1), "a");
    auto second = listener->popup_spec(label("b", 1), "b");
    ASSERT_TRUE(first && second);
    auto first_number = std::stoull(first->label.substr(first->label.rfind('-') + 1));
    EXPECT_EQ(first->label, fmt::format("browser-{}-popup-{}", sha256_hex("a"), first_number));
    EXPECT_EQ(second->label, fmt::format("browser-{}-popup-{}", sha256_hex("b"), first_number + 1));
    EXPECT_EQ(first->first_uri, "about:blank#zerva-native-" + first->label);

    // Adds the popup's own window and page, then reports it opened. The session adopts it
    // asynchronously, which is why the test waits with eventually.
    fixture.host.add_popup(*first);
    fixture.host.clear_log();
    listener->popup_opened(*first);
    ASSERT_TRUE(test::eventually([&] { return ensure(fixture, "a").activeLabel == first->label; }));
    auto session = ensure(fixture, "a");
    EXPECT_TRUE(session.tabs.back().popup);
    // A hidden session hides the popup's window at once.
    auto log = fixture.host.log();
    // Scope a was never shown, so the new popup's window is hidden at once.
    EXPECT_NE(std::find(log.begin(), log.end(), "hide_window " + first->label), log.end());
    ASSERT_TRUE(test::eventually([&] { return !fixture.events().empty(); }));
    // The popup event carries null url and title.
    EXPECT_EQ(to_json_text(fixture.events().back().payload), fmt::format(R"({{"scope":"a","label":"{}","url":null,"title":null}})", first->label));

    // Closing a popup asks its window to close.
    auto closed = run(fixture, { .operation = "close", .scope = "a", .label = first->label });
    ASSERT_TRUE(closed);
    log = fixture.host.log();
    // A popup lives in a window named after its label, so closing the tab closes that window.
    EXPECT_NE(std::find(log.begin(), log.end(), "close_window " + first->label), log.end());
}

TEST(BrowserCommand, CommandRoadRefusesOtherCallers)
{
    test::TestApp app;
    auto command = Json { { "operation", "ensure" }, { "scope", "s" } };
    // Only "main" may call. Other callers are refused with NOT_MAIN, and callers whose name starts
    // "browser-" get a separate refusal text. A missing command key fails argument checking first.
    EXPECT_EQ(test::rejected(app.invoke("computer-preview", "native_browser_command", { { "command", command } })), text::NOT_MAIN);
    EXPECT_EQ(test::rejected(app.invoke("browser-anything", "native_browser_command", { { "command", command } })), "浏览器网页无权调用应用接口");
    EXPECT_EQ(test::rejected(app.invoke("main", "native_browser_command", Json::object())), "invalid args `command` for command `native_browser_command`: command native_browser_command missing required key command");
    // The headless backend has no window to put pages in.
    EXPECT_EQ(test::rejected(app.invoke("main", "native_browser_command", { { "command", command } })), text::MAIN_WINDOW_CLOSED);
    // The headless ensure above kept no session, so layout finds none.
    EXPECT_EQ(test::rejected(app.invoke("main", "native_browser_command", { { "command", { { "operation", "layout" }, { "scope", "s" } } } })), text::NOT_CREATED);
}

}
}

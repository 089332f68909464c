// The browser pane's Escape reports and popup sizes on real WebKitGTK pages
// in the real shell, with real key presses (xdotool) on the X display.
#include <gtest/gtest.h>

#include "browser/pane_display.hpp"
#include "support/eventually.hpp"
#include "support/fixture_page_server.hpp"

namespace zerva::desktop {
namespace {

using test::DisplayShell;
using test::evaluate;
using test::heard_matching;
using test::pane;
using test::page_socket;
using test::xdotool;

// A visible session of `scope` showing `path`, its page socket open.
std::unique_ptr<test::RawClient> show_page(DisplayShell& d, test::FixturePageServer const& server, std::string const& scope,
    std::string const& path, std::string const& title, uint16_t& port)
{
    auto ensured = pane(d, { { "operation", "ensure" }, { "scope", scope } });
    if (!ensured.contains("cdpPort"))
        return nullptr;
    port = ensured["cdpPort"];
    pane(d, { { "operation", "layout" }, { "scope", scope }, { "visible", true },
        { "bounds", { { "x", 10 }, { "y", 20 }, { "width", 640 }, { "height", 400 } } } });
    pane(d, { { "operation", "navigate" }, { "scope", scope }, { "url", server.url(path) } });
    if (!heard_matching(d, "e.kind === 'page' && e.title === " + test::js_text(title)))
        return nullptr;
    return page_socket(port, test::page_label(scope, 1));
}

TEST(BrowserPaneDisplay, OneEscapePressAndReleaseReportsTwiceThoughWebKitHandsThePressBack)
{
    test::ManagedDisplay own_display;
    auto own = test::use_own_display(own_display);
    ASSERT_TRUE(own) << own.error();
    test::FixturePageServer server;
    ASSERT_NE(server.port(), 0);
    DisplayShell display;
    display.run([&](DisplayShell& d) {
        ASSERT_TRUE(d.wait_for("main", "window.zerva"));
        ASSERT_TRUE(test::listen_to_pane_events(d));
        uint16_t port = 0;
        auto socket = show_page(d, server, "keys", "/one.html", "One", port);
        ASSERT_TRUE(socket);
        // The page leaves the key unhandled, so WebKit hands the press back
        // to GTK once the page is done with it.
        EXPECT_EQ(evaluate(*socket, 1, R"((() => {
            window.__keys = [];
            addEventListener('keydown', (e) => __keys.push('down ' + e.key));
            addEventListener('keyup', (e) => __keys.push('up ' + e.key));
            return 'recording'; })())"),
            "recording");
        pane(d, { { "operation", "focus" }, { "scope", "keys" } });
        auto window = d.on_main([&] { return d.shell().native_window_handle("main"); });
        ASSERT_TRUE(window) << window.error();
        ASSERT_TRUE(xdotool({ "windowfocus", "--sync", std::to_string(*window) }));
        ASSERT_TRUE(xdotool({ "key", "Escape" }));
        ASSERT_TRUE(test::eventually([&] { return evaluate(*socket, 2, "__keys.join()") == "down Escape,up Escape"; }, std::chrono::seconds(20)))
            << evaluate(*socket, 3, "__keys.join()");
        // The page's answer came after its answer on the press, so a press
        // handed back is queued to GTK by now, ahead of the next key: once
        // that key's report is in, every Escape report is.
        ASSERT_TRUE(xdotool({ "key", "ctrl+plus" }));
        ASSERT_TRUE(heard_matching(d, "e.kind === 'controls' && Math.abs(e.zoom - 1.1) < 1e-9")) << d.js("main", "return window.__pane;");
        EXPECT_EQ(test::count_matching(d, "e.key === 'Escape'"), 2) << d.js("main", "return window.__pane;");
    });
}

TEST(BrowserPaneDisplay, APopupOpensAtTheInnerSizeItsWindowFeaturesAsk)
{
    test::FixturePageServer server;
    ASSERT_NE(server.port(), 0);
    DisplayShell display;
    display.run([&](DisplayShell& d) {
        ASSERT_TRUE(d.wait_for("main", "window.zerva"));
        ASSERT_TRUE(test::listen_to_pane_events(d));
        uint16_t port = 0;
        auto socket = show_page(d, server, "popups", "/opener.html", "Opener", port);
        ASSERT_TRUE(socket);
        EXPECT_EQ(evaluate(*socket, 1, "(window.open('/pane/popup.html', '_blank', 'width=320,height=240'), 'opened')"), "opened");
        ASSERT_TRUE(heard_matching(d, "e.kind === 'page' && e.scope === 'popups' && e.label.includes('-popup-')"));
        auto popup = Json::parse(d.js("main", "return window.__pane.find((e) => e.scope === 'popups' && e.label.includes('-popup-')).label;"), nullptr, false);
        ASSERT_TRUE(popup.is_string()) << popup.dump();
        std::unique_ptr<test::RawClient> popup_socket;
        ASSERT_TRUE(test::eventually([&] { return (popup_socket = page_socket(port, popup.get<std::string>())) != nullptr; }));
        ASSERT_TRUE(test::eventually([&] {
            return evaluate(*popup_socket, 1, "location.pathname + ' ' + document.visibilityState") == "/pane/popup.html visible";
        }, std::chrono::seconds(20)));
        Json size;
        EXPECT_TRUE(test::eventually([&] { return (size = evaluate(*popup_socket, 2, "[innerWidth, innerHeight]")) == Json { 320, 240 }; }))
            << size.dump();
    });
}

}
}

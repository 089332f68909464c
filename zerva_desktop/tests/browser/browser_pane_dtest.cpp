// The browser pane on real WebKitGTK pages in the real shell, driven from the
// front end's own page as "main" would, against pages a local server serves;
// the DevTools endpoint reached as an automation client reaches it.
#include <arpa/inet.h>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <unistd.h>
#include <glib.h>
#include <zerva/os/child_process.hpp>
#include <zerva/os/fd_io.hpp>

#include "browser/pane_display.hpp"
#include "support/fixture_page_server.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"

namespace zerva::desktop {
namespace {

using test::DisplayShell;
using test::RawClient;
using test::count_matching;
using test::evaluate;
using test::heard_matching;
using test::js_text;
using test::loopback_host;
using test::page_label;
using test::page_socket;
using test::pane;
using test::xdotool;

// Our listening TCP sockets' local ports: /proc/net/tcp{,6} rows in LISTEN
// whose inode is one of this process's descriptors.
std::set<uint16_t> our_listening_ports()
{
    std::set<std::string> inodes;
    if (auto* folder = ::opendir("/proc/self/fd")) {
        while (auto* entry = ::readdir(folder)) {
            char target[256] = {};
            auto path = std::string("/proc/self/fd/") + entry->d_name;
            auto size = ::readlink(path.c_str(), target, sizeof(target) - 1);
            std::string text(target, size > 0 ? static_cast<size_t>(size) : 0);
            if (text.rfind("socket:[", 0) == 0)
                inodes.insert(text.substr(8, text.size() - 9));
        }
        ::closedir(folder);
    }
    std::set<uint16_t> ports;
    for (char const* table : { "/proc/net/tcp", "/proc/net/tcp6" }) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream row(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && inodes.contains(inode))
                ports.insert(static_cast<uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
        }
    }
    return ports;
}

Json list_targets(uint16_t port)
{
    RawClient client(port);
    auto response = client.request("GET", "/json/list", loopback_host(port));
    if (!response || response->status != 200)
        return Json::array();
    return Json::parse(response->body, nullptr, false);
}

TEST(BrowserPaneDisplay, PagesEventsPopupsAndTheEndpointOnRealViews)
{
    test::FixturePageServer server;
    ASSERT_NE(server.port(), 0);
    // WebKit's own inspector would listen if this reached it.
    test::ScopedEnv inspector("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9339");
    test::ManagedDisplay own_display;
    auto own = test::use_own_display(own_display);
    ASSERT_TRUE(own) << own.error();
    DisplayShell display;
    display.run([&](DisplayShell& d) {
        ASSERT_TRUE(d.wait_for("main", "window.zerva"));
        ASSERT_TRUE(test::listen_to_pane_events(d));

        auto first = page_label("a", 1);
        auto ensured = pane(d, { { "operation", "ensure" }, { "scope", "a" } });
        ASSERT_TRUE(ensured.contains("cdpPort")) << ensured.dump();
        uint16_t port_a = ensured["cdpPort"];
        EXPECT_NE(port_a, 0);
        EXPECT_EQ(ensured["activeLabel"], first);
        auto shown = pane(d, { { "operation", "layout" }, { "scope", "a" }, { "visible", true },
            { "bounds", { { "x", 10 }, { "y", 20 }, { "width", 640 }, { "height", 400 } } } });
        EXPECT_EQ(shown["bounds"]["width"], 640) << shown.dump();

        // Two page events per load, both with the address; then the title.
        auto one = server.url("/one.html");
        EXPECT_EQ(pane(d, { { "operation", "navigate" }, { "scope", "a" }, { "url", one } })["activeLabel"], first);
        ASSERT_TRUE(heard_matching(d, "e.kind === 'page' && e.url === " + js_text(one) + " && e.title === null"));
        ASSERT_TRUE(d.wait_for("main", "window.__pane.filter((e) => e.url === " + js_text(one) + ").length >= 2")) << d.js("main", "return window.__pane;");
        ASSERT_TRUE(heard_matching(d, "e.kind === 'page' && e.title === 'One' && e.url === null && e.label === " + js_text(first)));
        EXPECT_EQ(count_matching(d, "e.url === " + js_text(one)), 2);

        // The endpoint lists this scope's one tab; the page knows its label
        // and cannot change it.
        auto targets = list_targets(port_a);
        ASSERT_EQ(targets.size(), 1u) << targets.dump();
        EXPECT_EQ(targets[0]["id"], first);
        EXPECT_EQ(targets[0]["url"], one);
        EXPECT_EQ(targets[0]["title"], "One");
        auto socket = page_socket(port_a, first);
        ASSERT_TRUE(socket);
        EXPECT_EQ(evaluate(*socket, 1, "__zervaNativeView"), first);
        EXPECT_EQ(evaluate(*socket, 2, "(() => { try { __zervaNativeView = 'x'; } catch (e) {} return __zervaNativeView; })()"), first);
        auto unknown = socket->call(3, "Debugger.enable");
        ASSERT_TRUE(unknown);
        EXPECT_EQ((*unknown)["error"]["code"], -32601);

        // A pane page reaches nothing of the application.
        EXPECT_EQ(evaluate(*socket, 4, "fetch('ipc://localhost/native_browser_command', {method: 'POST', body: '{}'}).then(() => 'reached', () => 'failed')"), "failed");

        // Page.navigate through the endpoint gives the load event.
        ASSERT_TRUE(socket->call(5, "Page.enable"));
        auto two = server.url("/two.html");
        auto navigated = socket->call(6, "Page.navigate", { { "url", two } });
        ASSERT_TRUE(navigated && navigated->contains("result")) << (navigated ? navigated->dump() : "no answer");
        ASSERT_TRUE(test::eventually([&] {
            for (auto const& event : socket->events) {
                if (event.value("method", "") == "Page.loadEventFired")
                    return true;
            }
            if (auto text = socket->read_text())
                socket->events.push_back(Json::parse(*text, nullptr, false));
            return false;
        }, std::chrono::seconds(20)));
        ASSERT_TRUE(heard_matching(d, "e.title === 'Two'"));

        // Typed text goes into the focused input.
        EXPECT_EQ(evaluate(*socket, 7, "(document.getElementById('field').focus(), document.activeElement.id)"), "field");
        auto inserted = socket->call(8, "Input.insertText", { { "text", "typed 文字" } });
        ASSERT_TRUE(inserted && inserted->contains("result")) << (inserted ? inserted->dump() : "no answer");
        EXPECT_EQ(evaluate(*socket, 9, "document.getElementById('field').value"), "typed 文字");

        // A screenshot of the view, at the view's size.
        auto shot = socket->call(10, "Page.captureScreenshot", { { "format", "png" } });
        ASSERT_TRUE(shot && shot->contains("result")) << (shot ? shot->dump() : "no answer");
        gsize size = 0;
        auto* decoded = g_base64_decode((*shot)["result"]["data"].get<std::string>().c_str(), &size);
        std::string png(reinterpret_cast<char*>(decoded), size);
        g_free(decoded);
        ASSERT_GE(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        auto be32 = [&](size_t at) {
            auto byte = [&](size_t i) { return uint32_t(static_cast<unsigned char>(png[at + i])); };
            return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
        };
        EXPECT_EQ(be32(16), 640u);
        EXPECT_EQ(be32(20), 400u);

        // Back and forward through the pane's command.
        d.js("main", "window.__pane = []; return 0;");
        pane(d, { { "operation", "back" }, { "scope", "a" } });
        ASSERT_TRUE(heard_matching(d, "e.kind === 'page' && e.url === " + js_text(one)));
        pane(d, { { "operation", "forward" }, { "scope", "a" } });
        ASSERT_TRUE(heard_matching(d, "e.kind === 'page' && e.url === " + js_text(two)));

        // Zoom: the command's factor is reported by the page itself; the
        // keys change the page's zoom, not the session's.
        auto zoomed = pane(d, { { "operation", "zoom" }, { "scope", "a" }, { "zoom", 1.5 } });
        EXPECT_EQ(zoomed["zoom"], 1.5);
        ASSERT_TRUE(heard_matching(d, "e.kind === 'controls' && e.zoom === 1.5 && e.label === " + js_text(first) + " && e.scope === 'a'"));
        pane(d, { { "operation", "focus" }, { "scope", "a" } });
        ASSERT_TRUE(xdotool({ "search", "--name", "Zerva", "windowfocus", "--sync" }));
        ASSERT_TRUE(xdotool({ "key", "ctrl+plus" }));
        ASSERT_TRUE(heard_matching(d, "e.kind === 'controls' && e.zoom === 1.75"));
        EXPECT_EQ(pane(d, { { "operation", "ensure" }, { "scope", "a" } })["zoom"], 1.5);

        // Escape: one report per key notification, press and release.
        ASSERT_TRUE(xdotool({ "key", "Escape" }));
        ASSERT_TRUE(d.wait_for("main", "window.__pane.filter((e) => e.key === 'Escape').length >= 2"));
        auto escape = Json::parse(d.js("main", "return window.__pane.find((e) => e.key === 'Escape');"), nullptr, false);
        EXPECT_EQ(escape, (Json { { "kind", "controls" }, { "key", "Escape" }, { "label", first }, { "scope", "a" } }));

        // A window.open from the page becomes a popup tab, the active one.
        auto popup = browser_popup_label(browser_scope_hash("a"), 1);
        evaluate(*socket, 11, "(window.open('/one.html', '_blank', 'width=420,height=300'), 'opened')");
        ASSERT_TRUE(heard_matching(d, "e.kind === 'page' && e.label === " + js_text(popup) + " && e.url === null && e.title === null"));
        auto with_popup = pane(d, { { "operation", "ensure" }, { "scope", "a" } });
        ASSERT_EQ(with_popup["tabs"].size(), 2u) << with_popup.dump();
        EXPECT_EQ(with_popup["tabs"][1]["label"], popup);
        EXPECT_EQ(with_popup["tabs"][1]["popup"], true);
        EXPECT_EQ(with_popup["activeLabel"], popup);
        auto popup_socket = [&] {
            std::unique_ptr<RawClient> opened;
            (void)test::eventually([&] { return (opened = page_socket(port_a, popup)) != nullptr; });
            return opened;
        }();
        ASSERT_TRUE(popup_socket);
        // The popup's own page, reached through its own socket. (WebKitGTK
        // runs the opener's user scripts in a popup: its __zervaNativeView is
        // the opener's label.)
        ASSERT_TRUE(test::eventually([&] { return evaluate(*popup_socket, 1, "location.href") == one; }, std::chrono::seconds(20)));

        // A second scope: its own endpoint, its own tabs only.
        auto ensured_b = pane(d, { { "operation", "ensure" }, { "scope", "b" } });
        uint16_t port_b = ensured_b["cdpPort"];
        EXPECT_NE(port_b, port_a);
        auto listed_a = list_targets(port_a);
        auto listed_b = list_targets(port_b);
        std::set<std::string> ids_a, ids_b;
        for (auto const& target : listed_a)
            ids_a.insert(target["id"].get<std::string>());
        for (auto const& target : listed_b)
            ids_b.insert(target["id"].get<std::string>());
        EXPECT_EQ(ids_a, (std::set<std::string> { first, popup }));
        EXPECT_EQ(ids_b, (std::set<std::string> { page_label("b", 1) }));
        EXPECT_FALSE(page_socket(port_b, first));

        // Only the two endpoints listen, whatever the environment said.
        EXPECT_EQ(our_listening_ports(), (std::set<uint16_t> { port_a, port_b }));

        // The automation client of tools/ drives the session end to end.
        auto smoke = os::spawn({ .program = "python3",
            .args = { std::string(ZERVA_TEST_FIXTURES) + "/../../tools/cdp_smoke.py", std::to_string(port_a), server.url("/two.html") },
            .stdout_mode = os::Stdio::Pipe });
        ASSERT_TRUE(smoke);
        auto smoke_output = os::read_to_end(smoke->stdout_pipe().get());
        auto smoke_status = smoke->wait();
        EXPECT_TRUE(smoke_status && smoke_status->success()) << (smoke_output ? *smoke_output : "");

        // Closing the popup's tab closes its window; the page remains.
        auto closed = pane(d, { { "operation", "close" }, { "scope", "a" }, { "label", popup } });
        ASSERT_EQ(closed["tabs"].size(), 1u) << closed.dump();
        EXPECT_EQ(closed["activeLabel"], first);
    });
}

}
}

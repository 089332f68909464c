/*
 * Tests for the DevTools endpoint served over fake pages, driven by RawClient through
 * EndpointFixture's port, host, endpoint and directory. They check that the port stays bound,
 * which requests are refused because of their Host, Origin, Sec-Fetch-Site, path or method, the
 * exact JSON of the list and version answers, evaluation, navigation and events on a page socket,
 * and flat sessions attached from the browser socket.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "browser/devtools_client.hpp"
#include "browser/devtools_fakes.hpp"
#include "commands/browser/devtools/devtools_endpoint.hpp"

namespace zerva::desktop {
namespace {

using test::EndpointFixture;
using test::RawClient;

// Binding a second socket to the endpoint's port must fail with EADDRINUSE, which shows the
// endpoint keeps the port for the fixture's lifetime.
TEST_F(EndpointFixture, TheBoundPortIsNeverGivenUp)
{
    ASSERT_NE(port, 0);
    int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // errno is read straight after bind, before close can change it.
    EXPECT_EQ(errno, EADDRINUSE);
    ::close(other);
}

TEST_F(EndpointFixture, RequestGuard)
{
    struct Case {
        std::string name;
        bool websocket;
        std::string path;
        std::string headers;
        int status;
    };
    auto p = std::to_string(port);
    // The Host must name a loopback address with exactly this port, so "no port" and "other port"
    // are refused. Sec-Fetch-Site or an Origin header also gives 403. Only browser-aa pages exist
    // here, so browser-bb-1 gives 404, and /json/new needs PUT rather than GET.
    std::vector<Case> const cases {
        { "loopback address", false, "/json/list", "Host: 127.0.0.1:" + p + "\r\n", 200 },
        { "localhost", false, "/json/list", "Host: localhost:" + p + "\r\n", 200 },
        { "loopback v6", false, "/json/version", "Host: [::1]:" + p + "\r\n", 200 },
        { "foreign name", false, "/json/list", "Host: attacker.example:" + p + "\r\n", 403 },
        { "other port", false, "/json/list", "Host: 127.0.0.1:1\r\n", 403 },
        { "no port", false, "/json/list", "Host: 127.0.0.1\r\n", 403 },
        { "page fetch", false, "/json/list", "Host: 127.0.0.1:" + p + "\r\nSec-Fetch-Site: cross-site\r\n", 403 },
        { "socket with origin", true, "/devtools/page/browser-aa-1", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://evil.example\r\n", 403 },
        { "socket from another host", true, "/devtools/page/browser-aa-1", "Host: evil.example:" + p + "\r\n", 403 },
        { "socket to a foreign page", true, "/devtools/page/browser-bb-1", "Host: 127.0.0.1:" + p + "\r\n", 404 },
        { "socket", true, "/devtools/page/browser-aa-1", "Host: 127.0.0.1:" + p + "\r\n", 101 },
        { "browser socket", true, "/devtools/browser/" + endpoint->browser_id(), "Host: localhost:" + p + "\r\n", 101 },
        { "unknown path", false, "/json/protocol", "Host: 127.0.0.1:" + p + "\r\n", 404 },
        { "new by GET", false, "/json/new?about:blank", "Host: 127.0.0.1:" + p + "\r\n", 405 },
    };
    for (auto const& c : cases) {
        // Each case uses a fresh connection, so one refusal cannot affect the next case.
        RawClient client(port);
        ASSERT_TRUE(client.connected());
        auto response = c.websocket ? client.upgrade(c.path, c.headers) : client.request("GET", c.path, c.headers);
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->status, c.status) << c.name << "\n" << response->head;
    }
}

TEST_F(EndpointFixture, ListAndVersionShapes)
{
    RawClient client(port);
    // /json and /json/list must return the same bytes. The doubled braces are literal braces for
    // fmt, and {0} puts the port into both socket URLs.
    for (auto path : { "/json/list", "/json" }) {
        auto response = client.request("GET", path, host);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, fmt::format(
            R"([{{"id":"browser-aa-1","type":"page","title":"First","url":"http://127.0.0.1/one","webSocketDebuggerUrl":"ws://127.0.0.1:{0}/devtools/page/browser-aa-1"}},)"
            R"({{"id":"browser-aa-2","type":"page","title":"","url":"about:blank#zerva-native-browser-aa-2","webSocketDebuggerUrl":"ws://127.0.0.1:{0}/devtools/page/browser-aa-2"}}])",
            port));
    }
    auto version = client.request("GET", "/json/version", host);
    ASSERT_TRUE(version);
    auto parsed = Json::parse(version->body);
    EXPECT_EQ(parsed["Browser"], "FakeEngine/1.0");
    EXPECT_EQ(parsed["Protocol-Coverage"], "DevTools-protocol subset");
    EXPECT_EQ(parsed["webSocketDebuggerUrl"], fmt::format("ws://127.0.0.1:{}/devtools/browser/{}", port, endpoint->browser_id()));
    // The target address is percent-encoded in the query string, and the answer's id is checked.
    auto created = client.request("PUT", "/json/new?http%3A%2F%2F127.0.0.1%2Fnew", host);
    ASSERT_TRUE(created);
    EXPECT_EQ(Json::parse(created->body)["id"], "browser-aa-2");
    // Closing a target answers with plain text. An unknown id to activate gives 404.
    EXPECT_EQ(client.request("GET", "/json/close/browser-aa-2", host)->body, "Target is closing");
    EXPECT_EQ(client.request("GET", "/json/activate/browser-zz-9", host)->status, 404);
}

TEST_F(EndpointFixture, PageSocketEvaluatesAndRefusesUnknownMethods)
{
    RawClient client(port);
    ASSERT_EQ(client.upgrade("/devtools/page/browser-aa-1", host)->status, 101);
    auto evaluated = client.call(1, "Runtime.evaluate", { { "expression", "1 + 2" }, { "returnByValue", true } });
    ASSERT_TRUE(evaluated);
    // Comparing the whole dump also checks key order and the description, type and value fields.
    EXPECT_EQ(evaluated->dump(), R"({"id":1,"result":{"result":{"description":"3","type":"number","value":3}}})");
    // The fake page's last_body shows that the expression was forwarded to the page.
    EXPECT_NE(directory->the_page->last_body.find(R"("expression":"1 + 2")"), std::string::npos);
    auto unknown = client.call(2, "Network.enable");
    ASSERT_TRUE(unknown);
    EXPECT_EQ((*unknown)["error"]["code"], -32601);
    EXPECT_EQ((*unknown)["error"]["message"], "'Network.enable' wasn't found");
    auto navigated = client.call(3, "Page.navigate", { { "url", "http://127.0.0.1:9/x" } });
    ASSERT_TRUE(navigated);
    EXPECT_EQ(directory->the_page->navigated, "http://127.0.0.1:9/x");
    auto invalid = client.call(4, "Page.navigate", { { "url", "not a url" } });
    // -32602 is the JSON-RPC code for invalid params, given here for a URL that does not parse.
    EXPECT_EQ((*invalid)["error"]["code"], -32602);
    auto shot = client.call(5, "Page.captureScreenshot");
    EXPECT_EQ((*shot)["result"]["data"], "UE5H");

    // Page.enable comes first. One Loaded page event then reaches the socket as two messages,
    // domContentEventFired followed by loadEventFired.
    ASSERT_TRUE(client.call(6, "Page.enable"));
    endpoint->page_event("browser-aa-1", devtools::PageEventKind::Loaded, "http://x/");
    auto event = client.read_text();
    ASSERT_TRUE(event);
    EXPECT_EQ(Json::parse(*event)["method"], "Page.domContentEventFired");
    EXPECT_EQ(Json::parse(*client.read_text())["method"], "Page.loadEventFired");
}

TEST_F(EndpointFixture, BrowserSocketAttachesFlatSessions)
{
    RawClient client(port);
    ASSERT_EQ(client.upgrade("/devtools/browser/" + endpoint->browser_id(), host)->status, 101);
    auto targets = client.call(1, "Target.getTargets");
    ASSERT_TRUE(targets);
    EXPECT_EQ((*targets)["result"]["targetInfos"].size(), 2u);
    // Attaching without flatten is refused with -32000.
    EXPECT_EQ((*client.call(2, "Target.attachToTarget", { { "targetId", "browser-aa-1" } }))["error"]["code"], -32000);
    auto attached = client.call(3, "Target.attachToTarget", { { "targetId", "browser-aa-1" }, { "flatten", true } });
    ASSERT_TRUE(attached);
    auto session = (*attached)["result"]["sessionId"].get<std::string>();
    // The session id goes on the request, and the answer must echo it back.
    auto evaluated = client.call(4, "Runtime.evaluate", { { "expression", "1+2" } }, session);
    ASSERT_TRUE(evaluated);
    EXPECT_EQ((*evaluated)["sessionId"], session);
    EXPECT_EQ((*evaluated)["result"]["result"]["value"], 3);
    // An unknown session id gives -32001. A target that is not one of this endpoint's pages gives
    // -32602.
    EXPECT_EQ((*client.call(5, "Runtime.evaluate", { { "expression", "1" } }, std::string("nope")))["error"]["code"], -32001);
    EXPECT_EQ((*client.call(6, "Target.attachToTarget", { { "targetId", "browser-bb-1" }, { "flatten", true } }))["error"]["code"], -32602);
}

}
}

/*
 * Integration tests for test_connection, parse_connection_url and connect_first_reachable, run
 * against real sockets on 127.0.0.1. A LoopbackServer listens on a port the kernel picks. When it
 * has a serve callback, it accepts one connection on its own thread, records the first chunk of
 * the request and passes the socket to the callback, usually one built by replies(). The quick()
 * limits keep the timeout cases short. The served thread is joined by finish() or by the
 * destructor, so a test reads request() only after one of those.
 */
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "commands/stores/test_connection.hpp"
#include "support/test_app.hpp"

namespace zerva::desktop {
namespace {

// A loopback listener on a free port; `serve` runs for the first accepted
// connection in a thread of its own.
class LoopbackServer {
public:
    explicit LoopbackServer(std::function<void(int)> serve = nullptr, int backlog = 16)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // sin_port stays 0 from the value-initialisation, so bind picks a free port; getsockname
        // below reads back which one.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_fd, backlog), 0);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        if (serve) {
            // The lambda captures this, so the server must not be moved. Only one connection is
            // ever accepted. If finish() shuts the listener down first, accept4 fails and the
            // thread just returns.
            m_thread = std::thread([this, serve] {
                int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    return;
                char request[512];
                // A single recv of at most 512 bytes, so a longer or split request is only partly
                // recorded. A -1 from recv is clamped to 0, which leaves the request empty instead
                // of casting a negative length.
                m_request.assign(request, static_cast<size_t>(std::max<ssize_t>(0, ::recv(client, request, sizeof request, 0))));
                serve(client);
                ::close(client);
            });
        }
    }
    // finish() wakes a pending accept and joins the thread before the descriptor it uses is
    // closed.
    ~LoopbackServer()
    {
        finish();
        ::close(m_fd);
    }
    // Stops accepting and waits for the served connection to end.
    void finish()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
    }
    [[nodiscard]] uint16_t port() const { return m_port; }
    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/v1/models?x#y"; }
    [[nodiscard]] std::string const& request() const { return m_request; }
    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd { -1 };
    uint16_t m_port { 0 };
    std::thread m_thread;
    std::string m_request;
};

// MSG_NOSIGNAL turns a send to a peer that already closed into an EPIPE error instead of a SIGPIPE
// that would end the test. The (void)! discards the result without an unused-result warning.
std::function<void(int)> replies(std::string text)
{
    return [text](int client) { (void)!::send(client, text.data(), text.size(), MSG_NOSIGNAL); };
}

// The timing checks below use lower bounds 50 ms under these limits: 350 ms for the 400 ms connect
// and 250 ms for the 300 ms socket I/O.
ConnectionTestLimits quick()
{
    return ConnectionTestLimits { .connect = std::chrono::milliseconds(400), .socket_io = std::chrono::milliseconds(300) };
}

TEST(TestConnection, ReportsTheFirstReplyLine)
{
    struct Case {
        std::string reply;
        std::string line;
    };
    // Traced: "HTTP/1.1 404 " is 13 characters, so 67 of the 100 n's are kept and the line is cut
    // to 80. A reply that starts with a newline gives an empty line. A server that sends nothing
    // gives "(no response line)".
    Case const cases[] = {
        { "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 200 OK" },
        { "HTTP/1.1 404 " + std::string(100, 'n') + "\r\n", "HTTP/1.1 404 " + std::string(80 - 13, 'n') },
        { "\nlater", "" },
        { "", "(no response line)" },
    };
    for (auto const& c : cases) {
        LoopbackServer server(replies(c.reply));
        // The expected JSON shows that spaces around api_host are tolerated and that a key of one
        // space still counts as "key present".
        auto result = test_connection({ .api_host = "  " + server.url() + " ", .api_key = " ", .api_format = "openai" }, quick());
        ASSERT_TRUE(result) << result.error().display();
        auto endpoint = "127.0.0.1:" + std::to_string(server.port());
        // The comparison is of JSON text, so key order matters as well as values.
        EXPECT_EQ(to_json_text(*result),
            to_json_text(OrderedJson { { "ok", true }, { "provider", "openai" }, { "key_status", "key present" },
                { "message", "Reached " + endpoint + ". Server replied: " + c.line }, { "endpoint", endpoint } }));
    }
}

TEST(TestConnection, SendsOneHeadRequestWithoutTheKey)
{
    LoopbackServer server(replies("HTTP/1.0 204 No Content\r\n"));
    test::TestApp app;
    auto answer = app.invoke("main", "test_connection",
        { { "args", { { "api_host", "http://localhost:" + std::to_string(server.port()) }, { "api_key", "sk-secret" } } } });
    auto result = test::resolved(answer);
    EXPECT_EQ(result["provider"], "unknown");
    // m_request is written on the server thread; joining it here is what makes the read below see
    // the finished value.
    server.finish();
    // With no path in the URL, "/" is requested. Host carries the name without the port, and
    // nothing of sk-secret appears.
    EXPECT_EQ(server.request(), "HEAD / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

TEST(TestConnection, SilentServerGivesNoResponseLineAfterTheReceiveTimeout)
{
    std::atomic<bool> done { false };
    // The server accepts and then holds the connection silent, so test_connection can only return
    // through its receive timeout.
    LoopbackServer server([&](int) {
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    auto start = std::chrono::steady_clock::now();
    auto result = test_connection({ .api_host = server.url() }, quick());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    // Set only after test_connection returns, so the serve callback ends and the server's join
    // does not hang.
    done = true;
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_NE((*result)["message"].get<std::string>().find("Server replied: (no response line)"), std::string::npos);
    EXPECT_EQ((*result)["key_status"], "no key set");
}

TEST(TestConnection, ConnectFailures)
{
    // The port of a listener that has already closed, which gives "refused" as long as no other
    // socket takes it in the meantime.
    int closed_port;
    {
        LoopbackServer gone;
        closed_port = gone.port();
    }
    auto refused = test_connection({ .api_host = "http://127.0.0.1:" + std::to_string(closed_port) }, quick());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "TCP connect to 127.0.0.1:" + std::to_string(closed_port) + " failed: Connection refused (os error 111)");

    // A listener that never accepts, its backlog filled: new connects hang
    // until the budget runs out.
    LoopbackServer full(nullptr, 0);
    // With backlog 0, eight nonblocking connects fill the accept queue. Because they are
    // nonblocking, the test does not wait on them here.
    std::vector<int> fillers;
    auto connect_filler = [&] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(full.port());
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    };
    for (int i = 0; i < 8; ++i)
        connect_filler();
    // Gives the filler handshakes time to settle before the measured connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto start = std::chrono::steady_clock::now();
    auto timed_out = test_connection({ .api_host = "http://127.0.0.1:" + std::to_string(full.port()) }, quick());
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().display(), "TCP connect to 127.0.0.1:" + std::to_string(full.port()) + " failed: connection timed out");
    EXPECT_GE(waited, std::chrono::milliseconds(350));
    for (int fd : fillers)
        ::close(fd);
}

TEST(TestConnection, TriesEachResolvedAddressInTurn)
{
    int closed_port;
    {
        LoopbackServer gone;
        closed_port = gone.port();
    }
    LoopbackServer server(replies("HTTP/1.1 200 OK\r\n"));
    auto closed = os::resolve_tcp("127.0.0.1", static_cast<uint16_t>(closed_port));
    auto open = os::resolve_tcp("127.0.0.1", server.port());
    ASSERT_TRUE(closed && open);
    // The first address refuses, so success here means the second one was tried.
    std::vector<os::SocketAddress> addresses { closed->front(), open->front() };
    auto socket = connect_first_reachable(addresses, "h:1", std::chrono::milliseconds(400));
    EXPECT_TRUE(socket) << socket.error().display();
    std::vector<os::SocketAddress> only_closed { closed->front() };
    // The error text names the label passed in ("h:1"), not the address that was tried.
    EXPECT_EQ(connect_first_reachable(only_closed, "h:1", std::chrono::milliseconds(400)).error().display(),
        "TCP connect to h:1 failed: Connection refused (os error 111)");
}

TEST(TestConnection, UrlAndPortRules)
{
    struct Case {
        std::string url;
        std::string expected; // "host:port" or the error message
    };
    // Traced cases: the scheme gives 443 or 80, port 0 and a leading '+' are accepted, and 65535
    // is the largest port that parses. Everything after the first colon of the authority is
    // treated as the port, so "user:pw@h" fails on "pw@h". Brackets stay in an IPv6 host, and the
    // scheme check is case-sensitive.
    Case const cases[] = {
        { "https://api.example.com/v1", "api.example.com:443" },
        { "http://api.example.com", "api.example.com:80" },
        { "  http://h:0?q ", "h:0" },
        { "http://h:+8080#frag", "h:8080" },
        { "http://h:65535", "h:65535" },
        { "http://user:pw@h", "Bad port: pw@h" },
        { "http://[::1]:8080", "[::1]:8080" },
        { "http://h:65536", "Bad port: 65536" },
        { "http://h:-1", "Bad port: -1" },
        { "http://h:", "Bad port: " },
        { "http://h:8a", "Bad port: 8a" },
        { "HTTP://h", "URL must start with http:// or https://: HTTP://h" },
        { " ftp://h ", "URL must start with http:// or https://: ftp://h" },
        { "https:///path", "Empty host in URL: https:///path" },
        { "http://?x", "Empty host in URL: http://?x" },
    };
    for (auto const& c : cases) {
        auto parsed = parse_connection_url(c.url);
        std::string got = parsed ? parsed->host + ":" + std::to_string(parsed->port) : parsed.error().display();
        EXPECT_EQ(got, c.expected) << c.url;
    }
    // The .invalid top-level name is reserved and never resolves. Only the message prefix is
    // checked, since the resolver's own text follows it.
    auto dns = test_connection({ .api_host = "http://no-such-host.invalid" }, quick());
    ASSERT_FALSE(dns);
    EXPECT_EQ(dns.error().display().rfind("DNS lookup failed for no-such-host.invalid: ", 0), 0u) << dns.error().display();
}

TEST(TestConnection, ArgumentsAsRecordOrArray)
{
    test::TestApp app;
    auto missing = test::rejected(app.invoke("main", "test_connection", { { "args", { { "api_key", "k" } } } }));
    EXPECT_NE(missing.find("api_host"), std::string::npos) << missing;
    auto bad_url = test::rejected(app.invoke("main", "test_connection", { { "args", Json::array({ "ftp://x", nullptr, "fmt" }) } }));
    EXPECT_EQ(bad_url, "URL must start with http:// or https://: ftp://x");
}

}
}

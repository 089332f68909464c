// A front end under development is served over plain HTTP from a port of the
// loopback host. Its pages must get the page interface; a page of any other
// port of the same host must get neither the interface nor an answer.
#include <libsoup/soup.h>
#include <vector>

#include "support/display_shell.hpp"

namespace zerva::test {
namespace {

// A page server on 127.0.0.1 at a port of its own, answering every path
// with one page that names `name`. Runs on the main context (the loop the
// display test runs).
class LoopbackPageServer {
public:
    explicit LoopbackPageServer(std::string name)
        : m_page("<!doctype html><html><body data-page=\"" + name + "\">" + name + "</body></html>")
        , m_server(window::GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr)))
    {
        soup_server_add_handler(m_server.get(), nullptr, [](SoupServer*, SoupServerMessage* message, char const*, GHashTable*, gpointer self) {
            auto const& page = static_cast<LoopbackPageServer*>(self)->m_page;
            soup_server_message_set_status(message, 200, nullptr);
            soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, page.data(), page.size()); }, this, nullptr);
        window::GErrorSlot slot;
        if (!soup_server_listen_local(m_server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &slot.error)) {
            ADD_FAILURE() << "listen: " << slot.message("failed");
            return;
        }
        GSList* uris = soup_server_get_uris(m_server.get());
        if (uris)
            m_origin = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~LoopbackPageServer() { soup_server_disconnect(m_server.get()); }

    std::string const& origin() const { return m_origin; }

private:
    std::string m_page;
    window::GObjectPtr<SoupServer> m_server;
    std::string m_origin;
};

std::string fetch_with_key(std::string const& key)
{
    return "try { const r = await fetch('ipc://localhost/plugin%3Aapp%7Cname', {method: 'POST', body: '{}', "
           "headers: {'Content-Type': 'application/json', 'Zerva-Invoke-Key': '"
        + key + "'}}); return 'status ' + r.status; } catch (e) { return 'refused'; }";
}

TEST(DevelopmentOrigin, OnlyTheTrustedPortGetsThePageInterface)
{
    LoopbackPageServer trusted("trusted");
    LoopbackPageServer other("other");
    ASSERT_FALSE(trusted.origin().empty());
    ASSERT_FALSE(other.origin().empty());
    // What a development build does with its server, at a port of this test.
    DisplayShell display({}, [&](window::HostContext& context) {
        context.frontend.start_origin = trusted.origin();
        context.frontend.trusted_origins.push_back(trusted.origin());
    });
    display.run([&](DisplayShell& d) {
        ASSERT_TRUE(d.wait_for("main", "document.body && document.body.dataset.page === 'trusted'"));
        ASSERT_TRUE(d.wait_for("main", "window.zerva"));
        EXPECT_EQ(d.js("main", "return await zerva.invoke('plugin:app|name');"), "\"Zerva\"");
        EXPECT_EQ(d.js("main", "try { await zerva.invoke('no_such_command'); return 'resolved'; } catch (e) { return e; }"),
            "\"Command no_such_command not found\"");
        EXPECT_EQ(d.js("main", fetch_with_key(d.invoke_key())), "\"status 200\"");

        // Same host, another port: a page the application does not own, even
        // when it knows the key.
        d.on_main([&] { return d.shell().load_url("main", other.origin() + "/index.html"); });
        ASSERT_TRUE(d.wait_for("main", "document.body && document.body.dataset.page === 'other'"));
        EXPECT_EQ(d.js("main", "return typeof window.zerva;"), "\"undefined\"");
        // The ipc scheme refuses its origin (403, unreadable to a page it
        // refuses): the same call that answered the trusted page fails.
        EXPECT_EQ(d.js("main", fetch_with_key(d.invoke_key())), "\"refused\"");
    });
}

}
}

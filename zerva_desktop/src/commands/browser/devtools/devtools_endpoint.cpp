/*
 * Serves a DevTools-protocol endpoint over HTTP and WebSocket on one loopback port. `start` binds
 * and listens on the caller's thread, then posts `attach` to the DevtoolsLoop, where a libsoup
 * server takes over the listener; after that the handlers, the `sockets` list and `last_targets`
 * are used from that loop's tasks and callbacks. Each connection's peer must be the process's
 * effective user, checked at its first request. Every request is then screened by
 * `check_devtools_request` in an early handler before reaching the JSON routes or the WebSocket
 * upgrade. Each WebSocket gets a ProtocolConnection that does the protocol work, and page and
 * target changes reach those connections through posted tasks that do nothing once `stop` has run.
 */
#include "commands/browser/devtools/devtools_endpoint.hpp"

#include <array>
#include <fmt/format.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <list>
#include <set>
#include <unistd.h>
#include <utility>
#include <zerva/base/digest.hpp>
#include <zerva/base/log.hpp>
#include <zerva/os/random.hpp>
#include <zerva/window/glib_handles.hpp>

#include "commands/browser/devtools/connection_peer.hpp"
#include "commands/browser/devtools/devtools_targets.hpp"
#include "commands/browser/devtools/protocol_connection.hpp"
#include "commands/browser/devtools/request_guard.hpp"

namespace zerva::desktop {

using namespace devtools;
using window::GCharPtr;
using window::GErrorSlot;
using window::GObjectPtr;
using window::SignalConnection;

namespace {

// Room for connections the kernel queues before they are accepted; they also wait here between
// `start` and the loop's `attach`.
constexpr int LISTEN_BACKLOG = 128;
// Screenshots and large evaluations arrive as single messages.
constexpr gint64 MAX_MESSAGE_BYTES = 256 * 1024 * 1024;
// The rest of the path after each prefix must be an id: the browser id here, or a page id below,
// e.g. "/devtools/page/p1" names page "p1".
constexpr std::string_view BROWSER_PATH = "/devtools/browser/";
constexpr std::string_view PAGE_PATH = "/devtools/page/";

// The first value of the named request header, or nullopt when it is absent. The view points into
// the message's own header storage, so it must not outlive the message.
std::optional<std::string_view> header(SoupServerMessage* message, char const* name)
{
    auto const* value = soup_message_headers_get_one(soup_server_message_get_request_headers(message), name);
    return value ? std::optional<std::string_view>(value) : std::nullopt;
}

// True when the Upgrade header has "websocket" among its tokens. `on_early` uses it both for the
// request guard and to decide whether to check a target path.
bool wants_websocket(SoupServerMessage* message)
{
    auto* headers = soup_server_message_get_request_headers(message);
    return soup_message_headers_header_contains(headers, "Upgrade", "websocket");
}

// SOUP_MEMORY_COPY makes libsoup copy the body, so `body` may go away as soon as this returns.
void respond(SoupServerMessage* message, int status, std::string const& content_type, std::string const& body)
{
    soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
    soup_server_message_set_response(message, content_type.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

void respond_json(SoupServerMessage* message, OrderedJson const& value)
{
    respond(message, 200, "application/json; charset=UTF-8", to_json_text(value));
}

void respond_text(SoupServerMessage* message, int status, std::string const& text)
{
    respond(message, status, "text/plain; charset=UTF-8", text);
}

// Sixteen random bytes, hex-encoded into a 32-character id that is hard to guess. A failing random
// source fails `start` with the error text.
CommandResult<std::string> random_id()
{
    std::array<uint8_t, 16> bytes {};
    if (auto filled = os::fill_random(bytes); !filled)
        return fail(CommandError::message(filled.error().display()));
    return hex_lower(bytes);
}

// A bound, listening loopback socket. GLib opens it close-on-exec.
CommandResult<GObjectPtr<GSocket>> listen_on_loopback()
{
    // The lambda reads `error` when it is called, so it reports whichever GLib call failed last.
    GErrorSlot error;
    auto failure = [&] { return fail(CommandError::message(error.message("socket error"))); };
    auto socket = GObjectPtr<GSocket>::adopt(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error.error));
    if (!socket)
        return failure();
    // Port 0 lets the kernel choose a free port, which `local_port` reads back afterwards.
    auto address = GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new_from_string("127.0.0.1", 0));
    // FALSE asks for no address reuse on bind.
    if (!g_socket_bind(socket.get(), address.get(), FALSE, &error.error))
        return failure();
    g_socket_set_listen_backlog(socket.get(), LISTEN_BACKLOG);
    if (!g_socket_listen(socket.get(), &error.error))
        return failure();
    return socket;
}

// The port the kernel assigned at bind, read back from the socket's local address.
CommandResult<uint16_t> local_port(GSocket* socket)
{
    GErrorSlot error;
    auto address = GObjectPtr<GSocketAddress>::adopt(g_socket_get_local_address(socket, &error.error));
    if (!address)
        return fail(CommandError::message(error.message("no local address")));
    return static_cast<uint16_t>(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address.get())));
}

}

// Lives on the loop's thread from `attach` to `stop`.
struct DevtoolsEndpoint::Server : std::enable_shared_from_this<DevtoolsEndpoint::Server> {
    // One record per open WebSocket. Its address is the user data of both signal handlers, so it
    // must stay at the same place in `sockets` until `on_closed` or `stop` removes it.
    struct Socket {
        // Lets the static `on_closed` reach the list that owns this record.
        Server* server { nullptr };
        // Declared first, so the handlers are disconnected before it goes.
        GObjectPtr<SoupWebsocketConnection> connection;
        SignalConnection message_handler;
        SignalConnection closed_handler;
        // Shared so that `on_message` can hold its own reference while the protocol handles a
        // message.
        std::shared_ptr<ProtocolConnection> protocol;
    };

    // The only source of pages and targets; every lookup and action goes through it.
    std::shared_ptr<PageDirectory> pages;
    // Weak, so the server does not keep the loop alive; tasks posted after the loop is gone are
    // dropped.
    std::weak_ptr<DevtoolsLoop> loop;
    // Used in log lines and in the debugger URLs of JSON answers.
    uint16_t port { 0 };
    std::string browser_id;
    GObjectPtr<SoupServer> soup;
    SignalConnection request_started;
    // Each refused user is logged once; "no owner to tell" once too.
    std::set<uid_t> refused_users;
    bool refused_unknown { false };
    // Holds each Socket behind a pointer, so records never move while handlers point at them.
    std::list<std::unique_ptr<Socket>> sockets;
    // The target list `refresh_targets` last saw, which is the "before" of the next diff.
    std::vector<Target> last_targets;
    // Set by `stop`. Posted tasks and paused HTTP answers check it, so none of them work on a
    // torn-down server.
    bool stopped { false };

    // A posting function that outlives the server safely: it forwards to the loop if the loop
    // still exists and silently drops the task otherwise.
    Poster poster()
    {
        return [loop = loop](std::function<void()> task) {
            if (auto alive = loop.lock())
                alive->post(std::move(task));
        };
    }

    // Linear scan over a fresh copy of the directory's targets, so a page closed a moment ago is
    // already unknown.
    bool known_page(std::string const& id)
    {
        for (auto const& target : pages->targets()) {
            if (target.id == id)
                return true;
        }
        return false;
    }

    // Runs on the loop. It registers the early handlers, the per-path handlers and the peer check,
    // then hands the listener to libsoup. `this` is passed raw as user data; `stop` disconnects
    // the server before the record goes.
    void attach(GSocket* listener)
    {
        soup = GObjectPtr<SoupServer>::adopt(SOUP_SERVER(soup_server_new("server-header", "Zerva-DevTools", nullptr)));
        // Early handlers run after the headers are read and before routing, so the guard covers
        // all three path trees.
        for (char const* path : { "/", "/json", "/devtools" })
            soup_server_add_early_handler(soup.get(), path, &Server::on_early, this, nullptr);
        // The catch-all for paths outside /json and /devtools.
        soup_server_add_handler(soup.get(), "/", &Server::on_not_found, this, nullptr);
        soup_server_add_handler(soup.get(), "/json", &Server::on_json, this, nullptr);
        soup_server_add_websocket_handler(soup.get(), "/devtools", nullptr, nullptr, &Server::on_websocket, this, nullptr);
        // Before libsoup reads a byte of a request, the connection's peer
        // must be a process of our own user: the page list, the pages'
        // scripts and the profile's logged-in sites are that user's alone.
        request_started = SignalConnection(soup.get(), g_signal_connect(soup.get(), "request-started", G_CALLBACK(&Server::on_request_started), this));
        GErrorSlot error;
        // The listener stays bound (its port is not given away) whether or
        // not the server takes it; the endpoint then answers nobody.
        if (!soup_server_listen_socket(soup.get(), listener, static_cast<SoupServerListenOptions>(0), &error.error))
            logf("[browser] devtools endpoint on port {} cannot serve: {}", port, error.message("unknown error"));
        // The first snapshot, so that the first `targets_changed` reports only changes made after
        // attaching.
        last_targets = pages->targets();
    }

    // Runs on the loop from the endpoint's destructor.
    void stop()
    {
        // Set first, so that answers posted earlier see it and skip their work.
        stopped = true;
        for (auto& socket : sockets) {
            // Handlers are disconnected before the close, so `on_closed` cannot remove records
            // from `sockets` while this loop walks it.
            socket->message_handler.disconnect();
            socket->closed_handler.disconnect();
            socket->protocol->close();
            if (soup_websocket_connection_get_state(socket->connection.get()) == SOUP_WEBSOCKET_STATE_OPEN)
                soup_websocket_connection_close(socket->connection.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
        }
        // Destroys the records, releasing each connection reference.
        sockets.clear();
        if (soup) {
            request_started.disconnect();
            // Closes the listener and the client connections libsoup still holds.
            soup_server_disconnect(soup.get());
            soup.reset();
        }
    }

    // A connection that fails the check is shut down before libsoup reads the request, so nothing
    // of it is parsed or answered.
    static void on_request_started(SoupServer*, SoupServerMessage* message, gpointer data)
    {
        auto& self = *static_cast<Server*>(data);
        auto* socket = soup_server_message_get_socket(message);
        // A kept-alive connection is checked at its first request only.
        static char const* const CHECKED = "zerva-devtools-peer-checked";
        // The mark sits on the GSocket, so later requests on a kept-alive connection skip the
        // lookup.
        if (!socket || g_object_get_data(G_OBJECT(socket), CHECKED))
            return;
        auto owner = connection_peer_owner(socket);
        // Only an exact match with this process's effective user passes; a lookup error counts as
        // a refusal.
        if (owner && *owner == ::geteuid()) {
            g_object_set_data(G_OBJECT(socket), CHECKED, GINT_TO_POINTER(1));
            return;
        }
        self.log_refusal(owner);
        // libsoup's first read then meets the end of the stream and drops
        // the connection unanswered.
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    }

    // Keeps the log to one line per refused user and one for all unknown owners, e.g. three
    // connections from user 1001 log once.
    void log_refusal(os::IoResult<uid_t> const& owner)
    {
        if (owner) {
            // `insert` reports false for a user already logged.
            if (!refused_users.insert(*owner).second)
                return;
            logf("[browser] devtools endpoint on port {} refused a connection of user {}: only user {} is served", port, *owner, ::geteuid());
            return;
        }
        // `exchange` returns the previous flag, so only the first unknown owner is logged.
        if (std::exchange(refused_unknown, true))
            return;
        logf("[browser] devtools endpoint on port {} refused a connection whose owner cannot be told: {}", port, owner.error().display());
    }

    // A refusal answers here and ends the request before routing. Plain HTTP requests that pass
    // are left to the normal handlers. A WebSocket upgrade must also name the browser id or a
    // current page, or it gets a 404 before the upgrade handler runs.
    static void on_early(SoupServer*, SoupServerMessage* message, char const* path, GHashTable*, gpointer data)
    {
        auto& self = *static_cast<Server*>(data);
        auto websocket = wants_websocket(message);
        auto refusal = check_devtools_request({ .host = header(message, "Host"), .origin = header(message, "Origin"), .sec_fetch_site = header(message, "Sec-Fetch-Site"), .websocket_upgrade = websocket }, self.port);
        if (refusal) {
            respond_text(message, refusal->status, refusal->message);
            return;
        }
        if (!websocket)
            return;
        std::string_view route = path;
        // The whole remainder must equal the id, e.g. "/devtools/browser/<id>/x" does not match.
        bool browser = route.starts_with(BROWSER_PATH) && route.substr(BROWSER_PATH.size()) == self.browser_id;
        bool page = route.starts_with(PAGE_PATH) && self.known_page(std::string(route.substr(PAGE_PATH.size())));
        if (!browser && !page)
            respond_text(message, 404, fmt::format("No such target: {}", route));
    }

    static void on_not_found(SoupServer*, SoupServerMessage* message, char const* path, GHashTable*, gpointer)
    {
        respond_text(message, 404, fmt::format("Unknown path: {}", path));
    }

    static void on_json(SoupServer*, SoupServerMessage* message, char const* path, GHashTable*, gpointer data)
    {
        static_cast<Server*>(data)->serve_json(message, path);
    }

    // Routes by exact path. Only /json/new checks the HTTP method; every other route answers any
    // method.
    void serve_json(SoupServerMessage* message, std::string_view path)
    {
        std::string_view method = soup_server_message_get_method(message);
        if (path == "/json" || path == "/json/list") {
            respond_json(message, target_list(pages->targets(), port));
            return;
        }
        if (path == "/json/version") {
            respond_json(message, version_info(pages->engine_version(), browser_id, port));
            return;
        }
        if (path == "/json/new") {
            if (method != "PUT") {
                respond_text(message, 405, "Using unsafe HTTP verb GET to invoke /json/new. This action supports only PUT verb.");
                return;
            }
            auto const* query = g_uri_get_query(soup_server_message_get_uri(message));
            std::string url = "about:blank";
            if (query && *query) {
                if (GCharPtr decoded { g_uri_unescape_string(query, nullptr) })
                    url = decoded.get();
            }
            // The page directory answers with the new id, which `done` carries back to the loop.
            answer_later(message, [this, url](Reply<OrderedJson> done) {
                pages->create_target(url, [done, weak = weak_from_this()](Result<std::string, std::string> created) {
                    if (!created) {
                        done(fail(created.error()));
                        return;
                    }
                    // The list is read on the loop, where `done` lands too.
                    done(OrderedJson { { "id", *created } });
                });
            }, [this](Result<OrderedJson, std::string> const& answer, SoupServerMessage* paused) {
                if (!answer) {
                    respond_text(paused, 500, answer.error());
                    return;
                }
                auto id = (*answer)["id"].get<std::string>();
                for (auto const& target : pages->targets()) {
                    if (target.id == id) {
                        respond_json(paused, target_list_entry(target, port));
                        return;
                    }
                }
                // The new page is not listed yet, so the answer is a minimal entry at about:blank.
                respond_json(paused, target_list_entry(Target { .id = id, .title = "", .url = "about:blank" }, port));
            });
            return;
        }
        // Close and activate share the id check and the pause; the flag chooses the directory call
        // and the answer text.
        for (auto [prefix, closing] : { std::pair { std::string_view("/json/close/"), true }, std::pair { std::string_view("/json/activate/"), false } }) {
            if (!path.starts_with(prefix))
                continue;
            auto id = std::string(path.substr(prefix.size()));
            // An unknown id is refused at once, before any message is paused.
            if (!known_page(id)) {
                respond_text(message, 404, fmt::format("No such target id: {}", id));
                return;
            }
            answer_later(message, [this, id, closing](Reply<OrderedJson> done) {
                auto forward = [done](Result<void, std::string> result) {
                    if (result)
                        done(OrderedJson::object());
                    else
                        done(fail(result.error()));
                };
                if (closing)
                    pages->close_target(id, forward);
                else
                    pages->activate_target(id, forward);
            }, [closing](Result<OrderedJson, std::string> const& answer, SoupServerMessage* paused) {
                if (!answer)
                    respond_text(paused, 500, answer.error());
                else
                    respond_text(paused, 200, closing ? "Target is closing" : "Target activated");
            });
            return;
        }
        // Reached by /json/ paths that match none of the routes above.
        respond_text(message, 404, fmt::format("Unknown path: {}", path));
    }

    // Pauses the message until `start`'s reply comes back to the loop.
    void answer_later(SoupServerMessage* message, std::function<void(Reply<OrderedJson>)> start,
        std::function<void(Result<OrderedJson, std::string> const&, SoupServerMessage*)> finish)
    {
        // Paused, so libsoup does not answer when the handler returns; `finish` writes the
        // response and unpauses.
        soup_server_message_pause(message);
        struct Pending {
            // Shared with the posted answer, which only a copyable task holds.
            std::shared_ptr<GObjectPtr<SoupServerMessage>> message;
            std::weak_ptr<Server> server;
            Poster post;
            std::function<void(Result<OrderedJson, std::string> const&, SoupServerMessage*)> finish;
            // Makes the answer happen once, whether from the reply or from the destructor.
            bool answered { false };
            void answer(Result<OrderedJson, std::string> result)
            {
                if (answered)
                    return;
                answered = true;
                // The finish runs on the loop. After `stop`, or once the server is gone, the
                // answer is dropped and the message is not touched.
                post([message = message, server = server, finish = finish, result = std::move(result)] {
                    if (auto alive = server.lock(); alive && !alive->stopped) {
                        finish(result, message->get());
                        soup_server_message_unpause(message->get());
                    }
                });
            }
            // Runs when the last copy of the reply closure is destroyed. An uncalled reply then
            // answers the client with an error instead of leaving the request paused.
            ~Pending()
            {
                if (!answered)
                    answer(fail(std::string("the page went away before answering")));
            }
        };
        auto pending = std::make_shared<Pending>();
        // The message takes its own reference, so it outlives the handler call that paused it.
        pending->message = std::make_shared<GObjectPtr<SoupServerMessage>>(GObjectPtr<SoupServerMessage>::ref(message));
        pending->server = weak_from_this();
        pending->post = poster();
        pending->finish = std::move(finish);
        // Every copy of this closure shares `pending`; calling any one of them answers.
        start([pending](Result<OrderedJson, std::string> result) { pending->answer(std::move(result)); });
    }

    static void on_websocket(SoupServer*, SoupServerMessage*, char const* path, SoupWebsocketConnection* connection, gpointer data)
    {
        static_cast<Server*>(data)->open_socket(path, connection);
    }

    // Runs on the loop after libsoup completes the upgrade.
    void open_socket(std::string_view path, SoupWebsocketConnection* connection)
    {
        auto socket = std::make_unique<Socket>();
        socket->server = this;
        socket->connection = GObjectPtr<SoupWebsocketConnection>::ref(connection);
        // Large frames such as screenshots are allowed up to MAX_MESSAGE_BYTES (256 MiB).
        soup_websocket_connection_set_max_incoming_payload_size(connection, MAX_MESSAGE_BYTES);
        // The browser socket gets an empty page id, which the protocol connection takes as browser
        // level.
        auto page_id = path.starts_with(PAGE_PATH) ? std::string(path.substr(PAGE_PATH.size())) : std::string();
        // The sender writes only while the connection is open, so replies arriving after a close
        // are dropped.
        socket->protocol = ProtocolConnection::create(pages, page_id, [connection](std::string text) {
            if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
                soup_websocket_connection_send_text(connection, text.c_str());
        }, poster());
        socket->message_handler = SignalConnection(connection, g_signal_connect(connection, "message", G_CALLBACK(&Server::on_message), socket.get()));
        socket->closed_handler = SignalConnection(connection, g_signal_connect(connection, "closed", G_CALLBACK(&Server::on_closed), socket.get()));
        sockets.push_back(std::move(socket));
    }

    // Binary frames are ignored without an answer.
    static void on_message(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data)
    {
        auto& socket = *static_cast<Socket*>(data);
        if (type != SOUP_WEBSOCKET_DATA_TEXT)
            return;
        gsize size = 0;
        auto const* text = static_cast<char const*>(g_bytes_get_data(bytes, &size));
        // Keep the protocol alive through its own reply.
        auto protocol = socket.protocol;
        // The bytes are read by length, not up to a terminator; a null data pointer becomes an
        // empty message.
        protocol->receive(std::string_view(text ? text : "", size));
    }

    // Removing the record destroys it, so nothing may use `socket` after the `remove_if`.
    static void on_closed(SoupWebsocketConnection*, gpointer data)
    {
        auto* socket = static_cast<Socket*>(data);
        socket->protocol->close();
        // Disconnects its handlers and lets go of the connection.
        socket->server->sockets.remove_if([socket](std::unique_ptr<Socket> const& held) { return held.get() == socket; });
    }

    // Each socket's protocol decides which of its attachments get the event.
    void broadcast_page_event(std::string const& target_id, PageEventKind kind, std::string const& url)
    {
        for (auto& socket : sockets)
            socket->protocol->page_event(target_id, kind, url);
    }

    // Every socket is diffed against the same before and now lists, and `now` then becomes the
    // next `before`.
    void refresh_targets()
    {
        auto now = pages->targets();
        for (auto& socket : sockets)
            socket->protocol->targets_changed(last_targets, now);
        last_targets = std::move(now);
    }
};

// The id, the bound socket and its port all exist before anything is posted, so a failure returns
// before any work reaches the loop.
CommandResult<std::shared_ptr<DevtoolsEndpoint>> DevtoolsEndpoint::start(std::shared_ptr<DevtoolsLoop> loop, std::shared_ptr<PageDirectory> pages)
{
    auto browser_id = TRY(random_id());
    // Shared so that the posted task can copy it. The task's copy keeps the listener alive until
    // `attach` has run.
    auto listener = std::make_shared<GObjectPtr<GSocket>>(TRY(listen_on_loopback()));
    auto port = TRY(local_port(listener->get()));
    auto server = std::make_shared<Server>();
    server->pages = std::move(pages);
    server->loop = loop;
    server->port = port;
    server->browser_id = browser_id;
    // Connections wait in the listener's backlog until the loop attaches.
    // The server takes its own reference of the listener.
    loop->post([server, listener] { server->attach(listener->get()); });
    // The constructor is private, so `make_shared` cannot reach it.
    return std::shared_ptr<DevtoolsEndpoint>(new DevtoolsEndpoint(std::move(loop), std::move(server), port, std::move(browser_id)));
}

DevtoolsEndpoint::DevtoolsEndpoint(std::shared_ptr<DevtoolsLoop> loop, std::shared_ptr<Server> server, uint16_t port, std::string browser_id)
    : m_loop(std::move(loop))
    , m_server(std::move(server))
    , m_port(port)
    , m_browser_id(std::move(browser_id))
{
}

// The server moves into the stop task, so it lives until `stop` has run on the loop.
DevtoolsEndpoint::~DevtoolsEndpoint()
{
    m_loop->post([server = std::move(m_server)] { server->stop(); });
}

// The strings are copied into the task, because the caller may be on another thread.
void DevtoolsEndpoint::page_event(std::string const& target_id, PageEventKind kind, std::string const& url)
{
    m_loop->post([server = m_server, target_id, kind, url] {
        if (!server->stopped)
            server->broadcast_page_event(target_id, kind, url);
    });
}

// Only a signal: the server reads the new list itself on the loop.
void DevtoolsEndpoint::targets_changed()
{
    m_loop->post([server = m_server] {
        if (!server->stopped)
            server->refresh_targets();
    });
}

}

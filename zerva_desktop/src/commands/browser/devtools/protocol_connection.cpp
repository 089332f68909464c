/*
 * Speaks the DevTools protocol over one WebSocket. `receive` parses a text frame, and `dispatch`
 * picks a handler from two name tables in Methods, one for browser methods and one for page
 * methods. Replies, errors and events go out as JSON text through `m_send`. A browser socket
 * (empty page id) can attach flat sessions to pages; each session is an Attachment keyed by
 * session id, and a message carrying that id acts on its page. Page work is asynchronous: handlers
 * pass PageControl a Reply built by `on_loop`, which posts the result back through `m_post` and
 * skips it once the connection is gone. `page_event` and `targets_changed` turn the endpoint's
 * notices into events for the attachments that asked for them.
 */
#include "commands/browser/devtools/protocol_connection.hpp"

#include <fmt/format.h>
#include <zerva/base/digest.hpp>

#include "commands/browser/absolute_url.hpp"
#include "commands/browser/devtools/devtools_targets.hpp"
#include "commands/browser/devtools/runtime_bridge.hpp"

namespace zerva::desktop::devtools {

namespace {

// Error codes in the JSON-RPC style; the parse and request-shape codes -32700 and -32600 are
// written directly in `receive`.
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;
constexpr int SERVER_ERROR = -32000;
constexpr int SESSION_NOT_FOUND = -32001;

// Searches a fresh copy of the directory's targets and returns a copy of the match, or nullopt
// once the page is gone.
std::optional<Target> find_target(PageDirectory& pages, std::string const& id)
{
    for (auto& target : pages.targets()) {
        if (target.id == id)
            return target;
    }
    return std::nullopt;
}

// A missing or non-string value gives an empty string, which callers treat as absent, e.g. an
// empty url opens about:blank.
std::string string_param(Json const& params, char const* key)
{
    auto found = params.find(key);
    return found != params.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Only a JSON true gives true; the string "true" or the number 1 give false.
bool bool_param(Json const& params, char const* key)
{
    auto found = params.find(key);
    return found != params.end() && found->is_boolean() && found->get<bool>();
}

// The page's body: the bridge called with the request as a literal.
std::string bridge_body(OrderedJson const& request)
{
    // The request's JSON text is also a JavaScript literal, e.g. {"kind":"evaluate",...} becomes
    // "return await (<bridge>)({...});".
    return fmt::format("return await ({})({});", RUNTIME_BRIDGE_SCRIPT, to_json_text(request));
}

// Converts between the two JSON types through text; a failed reparse gives null.
OrderedJson to_ordered(Json const& value)
{
    auto parsed = parse_ordered_json(to_json_text(value));
    return parsed ? std::move(*parsed) : OrderedJson();
}

}

// Always made by shared_ptr, because `on_loop` needs `weak_from_this`.
std::shared_ptr<ProtocolConnection> ProtocolConnection::create(std::shared_ptr<PageDirectory> pages, std::string page_id, Sender send, Poster post)
{
    return std::shared_ptr<ProtocolConnection>(new ProtocolConnection(std::move(pages), std::move(page_id), std::move(send), std::move(post)));
}

ProtocolConnection::ProtocolConnection(std::shared_ptr<PageDirectory> pages, std::string page_id, Sender send, Poster post)
    : m_pages(std::move(pages))
    , m_page_id(std::move(page_id))
    , m_send(std::move(send))
    , m_post(std::move(post))
{
    // A page socket's own attachment; on the browser socket its target id is empty and dispatch
    // never uses it.
    m_page_attachment.target_id = m_page_id;
}

// For example, {"id":1,"method":"Page.enable"} is dispatched with empty params and no session.
void ProtocolConnection::receive(std::string_view text)
{
    auto message = parse_json(text);
    if (!message || !message->is_object()) {
        // The request cannot be parsed, so the error carries a null id.
        reply_error(OrderedJson(nullptr), std::nullopt, -32700, "Message must be a valid JSON object");
        return;
    }
    auto id_field = message->find("id");
    auto method_field = message->find("method");
    // A float or string id, or a missing method, is refused with a null id.
    if (id_field == message->end() || !id_field->is_number_integer() || method_field == message->end() || !method_field->is_string()) {
        reply_error(OrderedJson(nullptr), std::nullopt, -32600, "Message must have integer 'id' and string 'method' properties");
        return;
    }
    // The id is stored as a 64-bit integer, so every reply echoes the number the client sent.
    OrderedJson id = id_field->get<int64_t>();
    Json params = Json::object();
    // Params that are not an object are replaced by an empty object without an error.
    if (auto found = message->find("params"); found != message->end() && found->is_object())
        params = *found;
    std::optional<std::string> session_id;
    if (auto found = message->find("sessionId"); found != message->end() && found->is_string())
        session_id = found->get<std::string>();
    dispatch(id, method_field->get<std::string>(), params, session_id);
}

// A browser-socket method: the connection, the call's id and its params.
// A page method gets the call with the page it is bound to.
struct ProtocolConnection::Methods {
    // Holds only references, which are valid during the synchronous handler call. The asynchronous
    // callbacks copy the id and session id they need.
    struct PageCall {
        ProtocolConnection& self;
        OrderedJson const& id;
        Json const& params;
        std::optional<std::string> const& session_id;
        // Points into `m_sessions` or at `m_page_attachment`, whichever the message addressed.
        Attachment& attachment;
        std::shared_ptr<PageControl> const& page;

        void reply(OrderedJson result) { self.reply(id, session_id, std::move(result)); }
        void reply_error(int code, std::string const& message) { self.reply_error(id, session_id, code, message); }
        // An empty result once the page has done it.
        Reply<void> empty_reply()
        {
            // Captures copies of the id and session id, because the PageCall is gone by the time
            // the page answers.
            return self.on_loop<void>([id = id, session_id = session_id](ProtocolConnection& connection, Result<void, std::string> result) {
                if (result)
                    connection.reply(id, session_id, OrderedJson::object());
                else
                    connection.reply_error(id, session_id, SERVER_ERROR, result.error());
            });
        }
    };

    using BrowserHandler = void (*)(ProtocolConnection& self, OrderedJson const& id, Json const& params);
    using PageHandler = void (*)(PageCall& call);

    template<typename Handler>
    struct Row {
        std::string_view name;
        Handler run;
    };

    // A linear scan by method name; an unknown name gives nullptr.
    template<typename Handler, size_t N>
    static Handler find(Row<Handler> const (&rows)[N], std::string_view method)
    {
        for (auto const& row : rows) {
            if (row.name == method)
                return row.run;
        }
        return nullptr;
    }

    static void get_version(ProtocolConnection& self, OrderedJson const& id, Json const&)
    {
        auto engine = self.m_pages->engine_version();
        // Revision, user agent and JS version are sent as empty strings.
        self.reply(id, std::nullopt, OrderedJson { { "protocolVersion", PROTOCOL_VERSION }, { "product", engine }, { "revision", "" }, { "userAgent", "" }, { "jsVersion", "" } });
    }

    static void get_targets(ProtocolConnection& self, OrderedJson const& id, Json const&)
    {
        auto infos = OrderedJson::array();
        for (auto const& target : self.m_pages->targets())
            infos.push_back(target_info(target, false));
        self.reply(id, std::nullopt, OrderedJson { { "targetInfos", std::move(infos) } });
    }

    // The reply goes out before the burst of targetCreated events; later changes arrive through
    // `targets_changed` while discovery stays on. A missing flag turns discovery off.
    static void set_discover_targets(ProtocolConnection& self, OrderedJson const& id, Json const& params)
    {
        self.m_discover = bool_param(params, "discover");
        self.reply(id, std::nullopt, OrderedJson::object());
        if (self.m_discover) {
            for (auto const& target : self.m_pages->targets())
                self.send_event(std::nullopt, "Target.targetCreated", OrderedJson { { "targetInfo", target_info(target, false) } });
        }
    }

    static void attach_to_target(ProtocolConnection& self, OrderedJson const& id, Json const& params)
    {
        auto target = find_target(*self.m_pages, string_param(params, "targetId"));
        if (!target) {
            self.reply_error(id, std::nullopt, INVALID_PARAMS, "No target with given id found");
            return;
        }
        // Only flat sessions exist here; sessionId routing in `dispatch` relies on that.
        if (!bool_param(params, "flatten")) {
            self.reply_error(id, std::nullopt, SERVER_ERROR, "Only flat sessions (flatten: true) are supported");
            return;
        }
        // The id is the first 32 hex digits of the SHA-256 of "<target id>:<counter>". The counter
        // increments on every attach, so a second attach to "p1" hashes a different string and
        // gets a new session.
        auto session_id = hex_lower(sha256(fmt::format("{}:{}", target->id, self.m_next_session++))).substr(0, 32);
        // Attaching to the same target again adds a session and leaves the earlier ones open.
        self.m_sessions[session_id] = Attachment { .target_id = target->id };
        self.reply(id, std::nullopt, OrderedJson { { "sessionId", session_id } });
        self.send_event(std::nullopt, "Target.attachedToTarget",
            OrderedJson { { "sessionId", session_id }, { "targetInfo", target_info(*target, true) }, { "waitingForDebugger", false } });
    }

    static void detach_from_target(ProtocolConnection& self, OrderedJson const& id, Json const& params)
    {
        auto session_id = string_param(params, "sessionId");
        // `erase` returns how many entries went, so 0 means an unknown session id.
        if (!self.m_sessions.erase(session_id)) {
            self.reply_error(id, std::nullopt, SESSION_NOT_FOUND, "Session with given id not found.");
            return;
        }
        self.reply(id, std::nullopt, OrderedJson::object());
        self.send_event(std::nullopt, "Target.detachedFromTarget", OrderedJson { { "sessionId", session_id } });
    }

    static void create_target(ProtocolConnection& self, OrderedJson const& id, Json const& params)
    {
        auto url = string_param(params, "url");
        // The URL is passed on unchecked, unlike Page.navigate; an empty one opens about:blank.
        self.m_pages->create_target(url.empty() ? std::string("about:blank") : url,
            self.on_loop<std::string>([id](ProtocolConnection& connection, Result<std::string, std::string> created) {
                if (created)
                    connection.reply(id, std::nullopt, OrderedJson { { "targetId", *created } });
                else
                    connection.reply_error(id, std::nullopt, SERVER_ERROR, created.error());
            }));
    }

    enum class TargetAction {
        Close,
        Activate,
    };

    // The target must exist before anything is forwarded. A close answers {"success": true}, an
    // activate answers an empty object.
    static void close_or_activate(ProtocolConnection& self, OrderedJson const& id, Json const& params, TargetAction action)
    {
        auto target_id = string_param(params, "targetId");
        if (!find_target(*self.m_pages, target_id)) {
            self.reply_error(id, std::nullopt, INVALID_PARAMS, "No target with given id found");
            return;
        }
        bool closing = action == TargetAction::Close;
        auto done = self.on_loop<void>([id, closing](ProtocolConnection& connection, Result<void, std::string> result) {
            if (!result)
                connection.reply_error(id, std::nullopt, SERVER_ERROR, result.error());
            else if (closing)
                connection.reply(id, std::nullopt, OrderedJson { { "success", true } });
            else
                connection.reply(id, std::nullopt, OrderedJson::object());
        });
        if (closing)
            self.m_pages->close_target(target_id, std::move(done));
        else
            self.m_pages->activate_target(target_id, std::move(done));
    }

    static void close_target(ProtocolConnection& self, OrderedJson const& id, Json const& params) { close_or_activate(self, id, params, TargetAction::Close); }
    static void activate_target(ProtocolConnection& self, OrderedJson const& id, Json const& params) { close_or_activate(self, id, params, TargetAction::Activate); }

    // The methods a browser socket understands without a session; any other name gets
    // METHOD_NOT_FOUND.
    static constexpr Row<BrowserHandler> BROWSER[] = {
        { "Browser.getVersion", get_version },
        { "Target.getTargets", get_targets },
        { "Target.setDiscoverTargets", set_discover_targets },
        { "Target.attachToTarget", attach_to_target },
        { "Target.detachFromTarget", detach_from_target },
        { "Target.createTarget", create_target },
        { "Target.closeTarget", close_target },
        { "Target.activateTarget", activate_target },
    };

    // Only sets the flag; `page_event` sends events while it is on.
    static void page_enable(PageCall& call)
    {
        call.attachment.page_events = true;
        call.reply(OrderedJson::object());
    }

    static void page_disable(PageCall& call)
    {
        call.attachment.page_events = false;
        call.reply(OrderedJson::object());
    }

    // Announces one execution context with id 1. Its origin is the target's current URL, or empty
    // when the target is gone, and the frame id is the target id.
    static void runtime_enable(PageCall& call)
    {
        auto& attachment = call.attachment;
        attachment.runtime_events = true;
        call.reply(OrderedJson::object());
        auto target = find_target(*call.self.m_pages, attachment.target_id);
        call.self.send_event(call.session_id, "Runtime.executionContextCreated",
            OrderedJson { { "context", OrderedJson { { "id", 1 }, { "origin", target ? target->url : std::string() }, { "name", "" }, { "uniqueId", attachment.target_id + "-main" },
                                           { "auxData", OrderedJson { { "isDefault", true }, { "type", "default" }, { "frameId", attachment.target_id } } } } } });
    }

    // Only an absolute URL is accepted. Frame and loader ids are both the target id. A failed
    // navigation still answers a result, carrying errorText, not a protocol error.
    static void navigate(PageCall& call)
    {
        auto parsed = parse_absolute_url(string_param(call.params, "url"));
        if (!parsed) {
            call.reply_error(INVALID_PARAMS, "Cannot navigate to invalid URL");
            return;
        }
        auto frame = call.attachment.target_id;
        call.page->navigate(parsed->text, call.self.on_loop<void>([id = call.id, session_id = call.session_id, frame](ProtocolConnection& self, Result<void, std::string> result) {
            if (result)
                self.reply(id, session_id, OrderedJson { { "frameId", frame }, { "loaderId", frame } });
            else
                self.reply(id, session_id, OrderedJson { { "frameId", frame }, { "errorText", result.error() } });
        }));
    }

    static void reload(PageCall& call) { call.page->reload(call.empty_reply()); }

    // Entry ids are positions in the history, so Page.navigateToHistoryEntry takes the same
    // numbers back.
    static void get_navigation_history(PageCall& call)
    {
        call.page->history(call.self.on_loop<window::PaneHistory>([id = call.id, session_id = call.session_id](ProtocolConnection& self, Result<window::PaneHistory, std::string> history) {
            if (!history) {
                self.reply_error(id, session_id, SERVER_ERROR, history.error());
                return;
            }
            auto entries = OrderedJson::array();
            for (size_t i = 0; i < history->entries.size(); ++i) {
                auto const& entry = history->entries[i];
                entries.push_back(OrderedJson { { "id", i }, { "url", entry.uri }, { "userTypedURL", entry.uri }, { "title", entry.title }, { "transitionType", "other" } });
            }
            self.reply(id, session_id, OrderedJson { { "currentIndex", history->current }, { "entries", std::move(entries) } });
        }));
    }

    // The entry id must be an unsigned integer; a negative or missing id is refused here before
    // the page is asked.
    static void navigate_to_history_entry(PageCall& call)
    {
        auto entry = call.params.find("entryId");
        if (entry == call.params.end() || !entry->is_number_unsigned()) {
            call.reply_error(INVALID_PARAMS, "No entry with passed id");
            return;
        }
        call.page->go_to_history_entry(entry->get<size_t>(), call.empty_reply());
    }

    static void get_frame_tree(PageCall& call)
    {
        auto const& target_id = call.attachment.target_id;
        auto target = find_target(*call.self.m_pages, target_id);
        auto url = target ? target->url : std::string();
        auto parsed = parse_absolute_url(url);
        auto origin = parsed && parsed->host ? fmt::format("{}://{}{}", parsed->scheme, *parsed->host, parsed->port ? fmt::format(":{}", *parsed->port) : std::string()) : std::string("://");
        call.reply(OrderedJson { { "frameTree", OrderedJson { { "frame", OrderedJson { { "id", target_id }, { "loaderId", target_id }, { "url", url }, { "domainAndRegistry", "" }, { "securityOrigin", origin }, { "mimeType", "text/html" } } } } } });
    }

    static void capture_screenshot(PageCall& call)
    {
        auto format = string_param(call.params, "format");
        // An empty format means PNG; anything else must be png or jpeg.
        if (!format.empty() && format != "png" && format != "jpeg") {
            call.reply_error(INVALID_PARAMS, "Unsupported image format: only png and jpeg");
            return;
        }
        // Quality defaults to 80 and is clamped, e.g. 150 becomes 100. It is passed to the page
        // for PNG as well.
        int quality = 80;
        if (auto found = call.params.find("quality"); found != call.params.end() && found->is_number_integer())
            quality = std::clamp(found->get<int>(), 0, 100);
        call.page->snapshot(format == "jpeg" ? window::PaneImageFormat::Jpeg : window::PaneImageFormat::Png, quality,
            call.self.on_loop<std::vector<uint8_t>>([id = call.id, session_id = call.session_id](ProtocolConnection& self, Result<std::vector<uint8_t>, std::string> image) {
                if (image)
                    self.reply(id, session_id, OrderedJson { { "data", base64_encode(std::span<uint8_t const>(*image)) } });
                else
                    self.reply_error(id, session_id, SERVER_ERROR, image.error());
            }));
    }

    // The bridge gets the expression and two flags; its answer becomes the protocol result through
    // `evaluate_in_page`.
    static void evaluate(PageCall& call)
    {
        auto expression = call.params.find("expression");
        if (expression == call.params.end() || !expression->is_string()) {
            call.reply_error(INVALID_PARAMS, "Invalid parameters: expression: string value expected");
            return;
        }
        call.self.evaluate_in_page(call.id, call.session_id, *call.page,
            OrderedJson { { "kind", "evaluate" }, { "expression", expression->get<std::string>() }, { "awaitPromise", bool_param(call.params, "awaitPromise") }, { "returnByValue", bool_param(call.params, "returnByValue") } });
    }

    // Arguments must be passed by value: any argument with objectId, or one that is not an object,
    // refuses the whole call. An argument object without "value" passes null.
    static void call_function_on(PageCall& call)
    {
        auto const& params = call.params;
        auto declaration = params.find("functionDeclaration");
        if (declaration == params.end() || !declaration->is_string()) {
            call.reply_error(INVALID_PARAMS, "Invalid parameters: functionDeclaration: string value expected");
            return;
        }
        auto arguments = OrderedJson::array();
        if (auto found = params.find("arguments"); found != params.end() && found->is_array()) {
            for (auto const& argument : *found) {
                if (!argument.is_object() || argument.contains("objectId")) {
                    call.reply_error(SERVER_ERROR, "Only arguments by value are supported");
                    return;
                }
                auto value = argument.find("value");
                arguments.push_back(value == argument.end() ? OrderedJson(nullptr) : to_ordered(*value));
            }
        }
        call.self.evaluate_in_page(call.id, call.session_id, *call.page,
            OrderedJson { { "kind", "call" }, { "functionDeclaration", declaration->get<std::string>() }, { "arguments", std::move(arguments) }, { "awaitPromise", bool_param(params, "awaitPromise") }, { "returnByValue", bool_param(params, "returnByValue") } });
    }

    // A missing text inserts an empty string.
    static void insert_text(PageCall& call) { call.page->insert_text(string_param(call.params, "text"), call.empty_reply()); }

    enum class InputKind {
        Mouse,
        Key,
    };

    // The params go to the bridge unchanged under "input". For a keyDown or char event with text,
    // the text is then inserted as well, unless the bridge reports defaultPrevented. For example,
    // keyDown with text "a" dispatches and then inserts "a"; keyUp only dispatches.
    static void dispatch_input(PageCall& call, InputKind kind)
    {
        bool is_key = kind == InputKind::Key;
        auto request = OrderedJson { { "kind", is_key ? "key" : "mouse" }, { "input", to_ordered(call.params) } };
        // A key press with text types it, as a keyboard would.
        auto type = string_param(call.params, "type");
        auto text = is_key && (type == "keyDown" || type == "char") ? string_param(call.params, "text") : std::string();
        // Weak, so the pending reply does not keep a closed page alive for the insert step.
        std::weak_ptr<PageControl> weak_page = call.page;
        call.page->call_function(bridge_body(request), call.self.on_loop<std::string>([id = call.id, session_id = call.session_id, text, weak_page](ProtocolConnection& self, Result<std::string, std::string> answer) {
            if (!answer) {
                self.reply_error(id, session_id, SERVER_ERROR, answer.error());
                return;
            }
            auto parsed = parse_json(*answer);
            // An answer that does not parse, or has no flag, counts as not prevented.
            bool prevented = parsed && parsed->is_object() && parsed->value("defaultPrevented", false);
            auto target = weak_page.lock();
            // With no text, a prevented default or a page that closed meanwhile, the call answers
            // an empty result.
            if (text.empty() || prevented || !target) {
                self.reply(id, session_id, OrderedJson::object());
                return;
            }
            target->insert_text(text, self.on_loop<void>([id, session_id](ProtocolConnection& inner, Result<void, std::string> inserted) {
                if (inserted)
                    inner.reply(id, session_id, OrderedJson::object());
                else
                    inner.reply_error(id, session_id, SERVER_ERROR, inserted.error());
            }));
        }));
    }

    static void dispatch_mouse_event(PageCall& call) { dispatch_input(call, InputKind::Mouse); }
    static void dispatch_key_event(PageCall& call) { dispatch_input(call, InputKind::Key); }

    // The methods available on a page socket or a session; any other name gets METHOD_NOT_FOUND.
    static constexpr Row<PageHandler> PAGE[] = {
        { "Page.enable", page_enable },
        { "Page.disable", page_disable },
        { "Runtime.enable", runtime_enable },
        { "Page.navigate", navigate },
        { "Page.reload", reload },
        { "Page.getNavigationHistory", get_navigation_history },
        { "Page.navigateToHistoryEntry", navigate_to_history_entry },
        { "Page.getFrameTree", get_frame_tree },
        { "Page.captureScreenshot", capture_screenshot },
        { "Runtime.evaluate", evaluate },
        { "Runtime.callFunctionOn", call_function_on },
        { "Input.insertText", insert_text },
        { "Input.dispatchMouseEvent", dispatch_mouse_event },
        { "Input.dispatchKeyEvent", dispatch_key_event },
    };

    static void on_browser(ProtocolConnection& self, OrderedJson const& id, std::string const& method, Json const& params)
    {
        if (auto run = find(BROWSER, method)) {
            run(self, id, params);
            return;
        }
        self.reply_error(id, std::nullopt, METHOD_NOT_FOUND, fmt::format("'{}' wasn't found", method));
    }

    // The page is looked up for each call, so a closed page answers "The page is closed", even for
    // method names that do not exist.
    static void on_page(ProtocolConnection& self, OrderedJson const& id, std::string const& method, Json const& params, std::optional<std::string> const& session_id, Attachment& attachment)
    {
        auto page = self.m_pages->page(attachment.target_id);
        if (!page) {
            self.reply_error(id, session_id, SERVER_ERROR, "The page is closed");
            return;
        }
        if (auto run = find(PAGE, method)) {
            PageCall call { self, id, params, session_id, attachment, page };
            run(call);
            return;
        }
        self.reply_error(id, session_id, METHOD_NOT_FOUND, fmt::format("'{}' wasn't found", method));
    }
};

// A sessionId takes precedence over the socket kind. Sessions are only created by
// Target.attachToTarget, which only a browser socket reaches, so on a page socket any session id
// is unknown.
void ProtocolConnection::dispatch(OrderedJson const& id, std::string const& method, Json const& params, std::optional<std::string> const& session_id)
{
    if (session_id) {
        auto found = m_sessions.find(*session_id);
        if (found == m_sessions.end()) {
            reply_error(id, session_id, SESSION_NOT_FOUND, fmt::format("Session with given id not found."));
            return;
        }
        Methods::on_page(*this, id, method, params, session_id, found->second);
        return;
    }
    if (m_page_id.empty())
        Methods::on_browser(*this, id, method, params);
    else
        Methods::on_page(*this, id, method, params, std::nullopt, m_page_attachment);
}

// The page's answer must be a JSON object with a "result" member; the whole object is then sent as
// the protocol result, as is.
void ProtocolConnection::evaluate_in_page(OrderedJson const& id, std::optional<std::string> const& session_id, PageControl& page, OrderedJson request)
{
    page.call_function(bridge_body(request), on_loop<std::string>([id, session_id](ProtocolConnection& self, Result<std::string, std::string> answer) {
        if (!answer) {
            self.reply_error(id, session_id, SERVER_ERROR, answer.error());
            return;
        }
        auto parsed = parse_ordered_json(*answer);
        if (!parsed || !parsed->is_object() || !parsed->contains("result")) {
            self.reply_error(id, session_id, SERVER_ERROR, "The page answered no result");
            return;
        }
        self.reply(id, session_id, std::move(*parsed));
    }));
}

template<typename T>
Reply<T> ProtocolConnection::on_loop(std::function<void(ProtocolConnection&, Result<T, std::string>)> handle)
{
    // Answers exactly once: with the page's result, or with an error when
    // the reply is dropped unanswered (the page went away).
    struct Pending {
        // Weak, so a closed connection drops the result instead of being kept alive by the page.
        std::weak_ptr<ProtocolConnection> connection;
        Poster post;
        std::function<void(ProtocolConnection&, Result<T, std::string>)> handle;
        bool answered { false };
        void answer(Result<T, std::string> result)
        {
            if (answered)
                return;
            answered = true;
            // Posted, so `handle` runs on the loop thread even when the page replies from another
            // thread.
            post([connection = connection, handle = handle, result = std::move(result)]() mutable {
                if (auto self = connection.lock())
                    handle(*self, std::move(result));
            });
        }
        // An uncalled reply answers with an error when the last copy goes, so the client never
        // waits forever.
        ~Pending()
        {
            if (!answered)
                answer(fail(std::string("The page went away before answering")));
        }
    };
    auto pending = std::make_shared<Pending>();
    pending->connection = weak_from_this();
    pending->post = m_post;
    pending->handle = std::move(handle);
    // Every copy of the closure shares one Pending, so only the first call counts.
    return [pending](Result<T, std::string> result) { pending->answer(std::move(result)); };
}

// A session id is added when the call came through a session. Without a sender the message is
// dropped.
void ProtocolConnection::reply(OrderedJson const& id, std::optional<std::string> const& session_id, OrderedJson result)
{
    OrderedJson message { { "id", id }, { "result", std::move(result) } };
    if (session_id)
        message["sessionId"] = *session_id;
    if (m_send)
        m_send(to_json_text(message));
}

void ProtocolConnection::reply_error(OrderedJson const& id, std::optional<std::string> const& session_id, int code, std::string const& message_text)
{
    OrderedJson message { { "id", id }, { "error", OrderedJson { { "code", code }, { "message", message_text } } } };
    if (session_id)
        message["sessionId"] = *session_id;
    if (m_send)
        m_send(to_json_text(message));
}

void ProtocolConnection::send_event(std::optional<std::string> const& session_id, std::string const& method, OrderedJson params)
{
    OrderedJson message { { "method", method }, { "params", std::move(params) } };
    if (session_id)
        message["sessionId"] = *session_id;
    if (m_send)
        m_send(to_json_text(message));
}

// Checks the page socket's own attachment and every session, sending only to those on the given
// target with Page events enabled.
void ProtocolConnection::page_event(std::string const& target_id, PageEventKind kind, std::string const& url)
{
    auto notify = [&](std::optional<std::string> const& session_id, Attachment const& attachment) {
        if (attachment.target_id != target_id || !attachment.page_events)
            return;
        if (kind == PageEventKind::Navigated) {
            send_event(session_id, "Page.frameNavigated",
                OrderedJson { { "frame", OrderedJson { { "id", target_id }, { "loaderId", target_id }, { "url", url }, { "domainAndRegistry", "" }, { "securityOrigin", "" }, { "mimeType", "text/html" } } }, { "type", "Navigation" } });
            return;
        }
        // WebKit reports one "finished" per load; the protocol's two events
        // follow it in their usual order.
        auto now = OrderedJson { { "timestamp", 0 } };
        send_event(session_id, "Page.domContentEventFired", now);
        send_event(session_id, "Page.loadEventFired", now);
    };
    if (!m_page_id.empty())
        notify(std::nullopt, m_page_attachment);
    for (auto const& [session_id, attachment] : m_sessions)
        notify(session_id, attachment);
}

// Sessions on vanished targets end whether or not discovery is on; the created, changed and
// destroyed events need discovery. For example, before [a, b], now [b with a new title, c]:
// sessions on a detach, then c is created, b changes and a is destroyed.
void ProtocolConnection::targets_changed(std::vector<Target> const& before, std::vector<Target> const& now)
{
    auto find = [](std::vector<Target> const& list, std::string const& id) -> Target const* {
        for (auto const& target : list) {
            if (target.id == id)
                return &target;
        }
        return nullptr;
    };
    // Sessions of pages that went away end.
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (!find(now, it->second.target_id)) {
            send_event(std::nullopt, "Target.detachedFromTarget", OrderedJson { { "sessionId", it->first }, { "targetId", it->second.target_id } });
            // `erase` returns the next iterator, so the walk continues after the removed session.
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
    if (!m_discover)
        return;
    for (auto const& target : now) {
        auto const* old = find(before, target.id);
        if (!old)
            send_event(std::nullopt, "Target.targetCreated", OrderedJson { { "targetInfo", target_info(target, false) } });
        else if (old->title != target.title || old->url != target.url)
            send_event(std::nullopt, "Target.targetInfoChanged", OrderedJson { { "targetInfo", target_info(target, false) } });
    }
    for (auto const& target : before) {
        if (!find(now, target.id))
            send_event(std::nullopt, "Target.targetDestroyed", OrderedJson { { "targetId", target.id } });
    }
}

}

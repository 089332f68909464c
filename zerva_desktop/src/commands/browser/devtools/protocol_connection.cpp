#include "commands/browser/devtools/protocol_connection.hpp"

#include <fmt/format.h>
#include <zerva/base/digest.hpp>

#include "commands/browser/absolute_url.hpp"
#include "commands/browser/devtools/devtools_targets.hpp"
#include "commands/browser/devtools/runtime_bridge.hpp"

namespace zerva::desktop::devtools {

namespace {

constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;
constexpr int SERVER_ERROR = -32000;
constexpr int SESSION_NOT_FOUND = -32001;

std::optional<Target> find_target(PageDirectory& pages, std::string const& id)
{
    for (auto& target : pages.targets()) {
        if (target.id == id)
            return target;
    }
    return std::nullopt;
}

std::string string_param(Json const& params, char const* key)
{
    auto found = params.find(key);
    return found != params.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool bool_param(Json const& params, char const* key)
{
    auto found = params.find(key);
    return found != params.end() && found->is_boolean() && found->get<bool>();
}

// The page's body: the bridge called with the request as a literal.
std::string bridge_body(OrderedJson const& request)
{
    return fmt::format("return await ({})({});", RUNTIME_BRIDGE_SCRIPT, to_json_text(request));
}

OrderedJson to_ordered(Json const& value)
{
    auto parsed = parse_ordered_json(to_json_text(value));
    return parsed ? std::move(*parsed) : OrderedJson();
}

}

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
    m_page_attachment.target_id = m_page_id;
}

void ProtocolConnection::receive(std::string_view text)
{
    auto message = parse_json(text);
    if (!message || !message->is_object()) {
        reply_error(OrderedJson(nullptr), std::nullopt, -32700, "Message must be a valid JSON object");
        return;
    }
    auto id_field = message->find("id");
    auto method_field = message->find("method");
    if (id_field == message->end() || !id_field->is_number_integer() || method_field == message->end() || !method_field->is_string()) {
        reply_error(OrderedJson(nullptr), std::nullopt, -32600, "Message must have integer 'id' and string 'method' properties");
        return;
    }
    OrderedJson id = id_field->get<int64_t>();
    Json params = Json::object();
    if (auto found = message->find("params"); found != message->end() && found->is_object())
        params = *found;
    std::optional<std::string> session_id;
    if (auto found = message->find("sessionId"); found != message->end() && found->is_string())
        session_id = found->get<std::string>();
    dispatch(id, method_field->get<std::string>(), params, session_id);
}

void ProtocolConnection::dispatch(OrderedJson const& id, std::string const& method, Json const& params, std::optional<std::string> const& session_id)
{
    if (session_id) {
        auto found = m_sessions.find(*session_id);
        if (found == m_sessions.end()) {
            reply_error(id, session_id, SESSION_NOT_FOUND, fmt::format("Session with given id not found."));
            return;
        }
        dispatch_page(id, method, params, session_id, found->second);
        return;
    }
    if (m_page_id.empty())
        dispatch_browser(id, method, params);
    else
        dispatch_page(id, method, params, std::nullopt, m_page_attachment);
}

void ProtocolConnection::dispatch_browser(OrderedJson const& id, std::string const& method, Json const& params)
{
    if (method == "Browser.getVersion") {
        auto engine = m_pages->engine_version();
        reply(id, std::nullopt, OrderedJson { { "protocolVersion", PROTOCOL_VERSION }, { "product", engine }, { "revision", "" }, { "userAgent", "" }, { "jsVersion", "" } });
        return;
    }
    if (method == "Target.getTargets") {
        auto infos = OrderedJson::array();
        for (auto const& target : m_pages->targets())
            infos.push_back(target_info(target, false));
        reply(id, std::nullopt, OrderedJson { { "targetInfos", std::move(infos) } });
        return;
    }
    if (method == "Target.setDiscoverTargets") {
        m_discover = bool_param(params, "discover");
        reply(id, std::nullopt, OrderedJson::object());
        if (m_discover) {
            for (auto const& target : m_pages->targets())
                send_event(std::nullopt, "Target.targetCreated", OrderedJson { { "targetInfo", target_info(target, false) } });
        }
        return;
    }
    if (method == "Target.attachToTarget") {
        auto target = find_target(*m_pages, string_param(params, "targetId"));
        if (!target) {
            reply_error(id, std::nullopt, INVALID_PARAMS, "No target with given id found");
            return;
        }
        if (!bool_param(params, "flatten")) {
            reply_error(id, std::nullopt, SERVER_ERROR, "Only flat sessions (flatten: true) are supported");
            return;
        }
        auto session_id = hex_lower(sha256(fmt::format("{}:{}", target->id, m_next_session++))).substr(0, 32);
        m_sessions[session_id] = Attachment { .target_id = target->id };
        reply(id, std::nullopt, OrderedJson { { "sessionId", session_id } });
        send_event(std::nullopt, "Target.attachedToTarget",
            OrderedJson { { "sessionId", session_id }, { "targetInfo", target_info(*target, true) }, { "waitingForDebugger", false } });
        return;
    }
    if (method == "Target.detachFromTarget") {
        auto session_id = string_param(params, "sessionId");
        if (!m_sessions.erase(session_id)) {
            reply_error(id, std::nullopt, SESSION_NOT_FOUND, "Session with given id not found.");
            return;
        }
        reply(id, std::nullopt, OrderedJson::object());
        send_event(std::nullopt, "Target.detachedFromTarget", OrderedJson { { "sessionId", session_id } });
        return;
    }
    if (method == "Target.createTarget") {
        auto url = string_param(params, "url");
        m_pages->create_target(url.empty() ? std::string("about:blank") : url,
            on_loop<std::string>([id](ProtocolConnection& self, Result<std::string, std::string> created) {
                if (created)
                    self.reply(id, std::nullopt, OrderedJson { { "targetId", *created } });
                else
                    self.reply_error(id, std::nullopt, SERVER_ERROR, created.error());
            }));
        return;
    }
    if (method == "Target.closeTarget" || method == "Target.activateTarget") {
        auto target_id = string_param(params, "targetId");
        if (!find_target(*m_pages, target_id)) {
            reply_error(id, std::nullopt, INVALID_PARAMS, "No target with given id found");
            return;
        }
        bool closing = method == "Target.closeTarget";
        auto done = on_loop<void>([id, closing](ProtocolConnection& self, Result<void, std::string> result) {
            if (!result)
                self.reply_error(id, std::nullopt, SERVER_ERROR, result.error());
            else if (closing)
                self.reply(id, std::nullopt, OrderedJson { { "success", true } });
            else
                self.reply(id, std::nullopt, OrderedJson::object());
        });
        if (closing)
            m_pages->close_target(target_id, std::move(done));
        else
            m_pages->activate_target(target_id, std::move(done));
        return;
    }
    reply_error(id, std::nullopt, METHOD_NOT_FOUND, fmt::format("'{}' wasn't found", method));
}

void ProtocolConnection::dispatch_page(OrderedJson const& id, std::string const& method, Json const& params, std::optional<std::string> const& session_id, Attachment& attachment)
{
    auto page = m_pages->page(attachment.target_id);
    if (!page) {
        reply_error(id, session_id, SERVER_ERROR, "The page is closed");
        return;
    }
    auto empty_reply = [this, id, session_id] {
        return on_loop<void>([id, session_id](ProtocolConnection& self, Result<void, std::string> result) {
            if (result)
                self.reply(id, session_id, OrderedJson::object());
            else
                self.reply_error(id, session_id, SERVER_ERROR, result.error());
        });
    };

    if (method == "Page.enable") {
        attachment.page_events = true;
        reply(id, session_id, OrderedJson::object());
        return;
    }
    if (method == "Page.disable") {
        attachment.page_events = false;
        reply(id, session_id, OrderedJson::object());
        return;
    }
    if (method == "Runtime.enable") {
        attachment.runtime_events = true;
        reply(id, session_id, OrderedJson::object());
        auto target = find_target(*m_pages, attachment.target_id);
        send_event(session_id, "Runtime.executionContextCreated",
            OrderedJson { { "context", OrderedJson { { "id", 1 }, { "origin", target ? target->url : std::string() }, { "name", "" }, { "uniqueId", attachment.target_id + "-main" },
                                           { "auxData", OrderedJson { { "isDefault", true }, { "type", "default" }, { "frameId", attachment.target_id } } } } } });
        return;
    }
    if (method == "Page.navigate") {
        auto parsed = parse_absolute_url(string_param(params, "url"));
        if (!parsed) {
            reply_error(id, session_id, INVALID_PARAMS, "Cannot navigate to invalid URL");
            return;
        }
        auto frame = attachment.target_id;
        page->navigate(parsed->text, on_loop<void>([id, session_id, frame](ProtocolConnection& self, Result<void, std::string> result) {
            if (result)
                self.reply(id, session_id, OrderedJson { { "frameId", frame }, { "loaderId", frame } });
            else
                self.reply(id, session_id, OrderedJson { { "frameId", frame }, { "errorText", result.error() } });
        }));
        return;
    }
    if (method == "Page.reload") {
        page->reload(empty_reply());
        return;
    }
    if (method == "Page.getNavigationHistory") {
        page->history(on_loop<window::PaneHistory>([id, session_id](ProtocolConnection& self, Result<window::PaneHistory, std::string> history) {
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
        return;
    }
    if (method == "Page.navigateToHistoryEntry") {
        auto entry = params.find("entryId");
        if (entry == params.end() || !entry->is_number_unsigned()) {
            reply_error(id, session_id, INVALID_PARAMS, "No entry with passed id");
            return;
        }
        page->go_to_history_entry(entry->get<size_t>(), empty_reply());
        return;
    }
    if (method == "Page.getFrameTree") {
        auto target = find_target(*m_pages, attachment.target_id);
        auto url = target ? target->url : std::string();
        auto parsed = parse_absolute_url(url);
        auto origin = parsed && parsed->host ? fmt::format("{}://{}{}", parsed->scheme, *parsed->host, parsed->port ? fmt::format(":{}", *parsed->port) : std::string()) : std::string("://");
        reply(id, session_id, OrderedJson { { "frameTree", OrderedJson { { "frame", OrderedJson { { "id", attachment.target_id }, { "loaderId", attachment.target_id }, { "url", url }, { "domainAndRegistry", "" }, { "securityOrigin", origin }, { "mimeType", "text/html" } } } } } });
        return;
    }
    if (method == "Page.captureScreenshot") {
        auto format = string_param(params, "format");
        if (!format.empty() && format != "png" && format != "jpeg") {
            reply_error(id, session_id, INVALID_PARAMS, "Unsupported image format: only png and jpeg");
            return;
        }
        int quality = 80;
        if (auto found = params.find("quality"); found != params.end() && found->is_number_integer())
            quality = std::clamp(found->get<int>(), 0, 100);
        page->snapshot(format == "jpeg" ? window::PaneImageFormat::Jpeg : window::PaneImageFormat::Png, quality,
            on_loop<std::vector<uint8_t>>([id, session_id](ProtocolConnection& self, Result<std::vector<uint8_t>, std::string> image) {
                if (image)
                    self.reply(id, session_id, OrderedJson { { "data", base64_encode(std::span<uint8_t const>(*image)) } });
                else
                    self.reply_error(id, session_id, SERVER_ERROR, image.error());
            }));
        return;
    }
    if (method == "Runtime.evaluate") {
        auto expression = params.find("expression");
        if (expression == params.end() || !expression->is_string()) {
            reply_error(id, session_id, INVALID_PARAMS, "Invalid parameters: expression: string value expected");
            return;
        }
        evaluate_in_page(id, session_id, *page,
            OrderedJson { { "kind", "evaluate" }, { "expression", expression->get<std::string>() }, { "awaitPromise", bool_param(params, "awaitPromise") }, { "returnByValue", bool_param(params, "returnByValue") } });
        return;
    }
    if (method == "Runtime.callFunctionOn") {
        auto declaration = params.find("functionDeclaration");
        if (declaration == params.end() || !declaration->is_string()) {
            reply_error(id, session_id, INVALID_PARAMS, "Invalid parameters: functionDeclaration: string value expected");
            return;
        }
        auto arguments = OrderedJson::array();
        if (auto found = params.find("arguments"); found != params.end() && found->is_array()) {
            for (auto const& argument : *found) {
                if (!argument.is_object() || argument.contains("objectId")) {
                    reply_error(id, session_id, SERVER_ERROR, "Only arguments by value are supported");
                    return;
                }
                auto value = argument.find("value");
                arguments.push_back(value == argument.end() ? OrderedJson(nullptr) : to_ordered(*value));
            }
        }
        evaluate_in_page(id, session_id, *page,
            OrderedJson { { "kind", "call" }, { "functionDeclaration", declaration->get<std::string>() }, { "arguments", std::move(arguments) }, { "awaitPromise", bool_param(params, "awaitPromise") }, { "returnByValue", bool_param(params, "returnByValue") } });
        return;
    }
    if (method == "Input.insertText") {
        page->insert_text(string_param(params, "text"), empty_reply());
        return;
    }
    if (method == "Input.dispatchMouseEvent" || method == "Input.dispatchKeyEvent") {
        bool is_key = method == "Input.dispatchKeyEvent";
        auto request = OrderedJson { { "kind", is_key ? "key" : "mouse" }, { "input", to_ordered(params) } };
        // A key press with text types it, as a keyboard would.
        auto type = string_param(params, "type");
        auto text = is_key && (type == "keyDown" || type == "char") ? string_param(params, "text") : std::string();
        std::weak_ptr<PageControl> weak_page = page;
        page->call_function(bridge_body(request), on_loop<std::string>([id, session_id, text, weak_page](ProtocolConnection& self, Result<std::string, std::string> answer) {
            if (!answer) {
                self.reply_error(id, session_id, SERVER_ERROR, answer.error());
                return;
            }
            auto parsed = parse_json(*answer);
            bool prevented = parsed && parsed->is_object() && parsed->value("defaultPrevented", false);
            auto target = weak_page.lock();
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
        return;
    }
    reply_error(id, session_id, METHOD_NOT_FOUND, fmt::format("'{}' wasn't found", method));
}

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
        std::weak_ptr<ProtocolConnection> connection;
        Poster post;
        std::function<void(ProtocolConnection&, Result<T, std::string>)> handle;
        bool answered { false };
        void answer(Result<T, std::string> result)
        {
            if (answered)
                return;
            answered = true;
            post([connection = connection, handle = handle, result = std::move(result)]() mutable {
                if (auto self = connection.lock())
                    handle(*self, std::move(result));
            });
        }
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
    return [pending](Result<T, std::string> result) { pending->answer(std::move(result)); };
}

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

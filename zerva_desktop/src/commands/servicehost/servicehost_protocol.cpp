#include "commands/servicehost/servicehost_protocol.hpp"

#include <zerva/base/json.hpp>

#include <zerva/window/app.hpp>
#include "commands/servicehost/servicehost_state.hpp"

namespace zerva::desktop {

namespace {

bool string_member_is(Json const& object, char const* key, std::string_view expected)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<std::string const&>() == expected;
}

// Keys in byte order: exitCode, generation, pid, reasonCode.
Json exit_record(uint32_t pid, uint64_t generation, std::optional<int32_t> exit_code, std::string_view reason)
{
    Json record = Json::object();
    record["pid"] = pid;
    record["generation"] = generation;
    record["exitCode"] = exit_code ? Json(*exit_code) : Json(nullptr);
    record["reasonCode"] = std::string(reason);
    return record;
}

OrderedJson in_byte_order(Json const& value)
{
    // Parsing the std::map-ordered text keeps that order in an OrderedJson.
    auto parsed = parse_ordered_json(to_json_text(value));
    return parsed ? std::move(*parsed) : OrderedJson();
}

}

HostLineKind classify_host_line(std::string_view line)
{
    // Only an object can be a pong or a ready event: skip the parse otherwise.
    auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || line[first] != '{')
        return HostLineKind::Other;
    // Without an escape, a "pong" or "ready" value shows in the raw text:
    // most lines need no parse.
    bool escaped = line.find('\\') != std::string_view::npos;
    if (!escaped && line.find("pong") == std::string_view::npos && line.find("ready") == std::string_view::npos)
        return HostLineKind::Other;
    auto parsed = parse_json(line);
    if (!parsed || !parsed->is_object())
        return HostLineKind::Other;
    if (string_member_is(*parsed, "type", "pong"))
        return HostLineKind::Pong;
    if (string_member_is(*parsed, "type", "event") && string_member_is(*parsed, "topic", "ready"))
        return HostLineKind::Ready;
    return HostLineKind::Other;
}

void emit_host_frame(window::App& app, std::string const& text)
{
    app.emit_all("servicehost://frame", OrderedJson(text));
}

std::string host_exit_frame_text(uint32_t pid, uint64_t generation, std::optional<int32_t> exit_code, std::string_view reason)
{
    Json frame = Json::object();
    frame["version"] = 1;
    frame["type"] = "event";
    frame["topic"] = "servicehost.exit";
    frame["payload"] = exit_record(pid, generation, exit_code, reason);
    return to_json_text(frame);
}

void notify_host_exit(window::App& app, uint32_t pid, uint64_t generation, std::optional<int32_t> exit_code, std::string_view reason)
{
    app.emit_all("servicehost://exit", in_byte_order(exit_record(pid, generation, exit_code, reason)));
    emit_host_frame(app, host_exit_frame_text(pid, generation, exit_code, reason));
}

bool clear_host_if_generation(ServiceHostState& state, uint64_t generation)
{
    std::optional<RunningHost> removed;
    {
        std::lock_guard guard(state.record_lock);
        if (!state.record || state.record->generation != generation)
            return false;
        state.record->liveness->stop_requested = true;
        removed = std::move(state.record);
        state.record.reset();
    }
    return true;
}

}

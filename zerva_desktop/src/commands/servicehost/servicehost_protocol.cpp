#include "commands/servicehost/servicehost_protocol.hpp"

#include <zerva/base/json.hpp>

#include <zerva/window/app.hpp>
#include "commands/servicehost/servicehost_state.hpp"

namespace zerva::desktop {

namespace {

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
    // A parse failure gives an empty OrderedJson instead of an error.
    return parsed ? std::move(*parsed) : OrderedJson();
}

}

void emit_host_frame(window::App& app, std::string const& text)
{
    app.emit_all("servicehost://frame", OrderedJson(text));
}

std::string host_exit_frame_text(uint32_t pid, uint64_t generation, std::optional<int32_t> exit_code, std::string_view reason)
{
    Json frame = Json::object();
    // The frame has the same version, type and topic fields as host events, so frame listeners see
    // the exit in the same stream.
    frame["version"] = 1;
    frame["type"] = "event";
    frame["topic"] = "servicehost.exit";
    frame["payload"] = exit_record(pid, generation, exit_code, reason);
    return to_json_text(frame);
}

void notify_host_exit(window::App& app, uint32_t pid, uint64_t generation, std::optional<int32_t> exit_code, std::string_view reason)
{
    // The exit record is emitted before the exit frame.
    app.emit_all("servicehost://exit", in_byte_order(exit_record(pid, generation, exit_code, reason)));
    emit_host_frame(app, host_exit_frame_text(pid, generation, exit_code, reason));
}

bool clear_host_if_generation(ServiceHostState& state, uint64_t generation)
{
    std::optional<RunningHost> removed;
    {
        std::lock_guard guard(state.record_lock);
        // A record of another generation belongs to a newer host. It is left alone, and false
        // tells the caller to send no exit event.
        if (!state.record || state.record->generation != generation)
            return false;
        state.record->liveness->stop_requested = true;
        // The record moves out under the lock, but it is destroyed only when the function returns,
        // after the lock is released.
        removed = std::move(state.record);
        state.record.reset();
    }
    return true;
}

}

// The runtime-sessions document check. A document it accepts is, read
// whole, exactly {"schemaVersion":1,"sessions":{...}} whose every binding
// (of a repeated id the last, as a JSON reader keeps it) is an object tagged
// by a known "state" with a "desktop-" session id; its refusals carry the
// store's prefix.

#include <fuzz_check.hpp>

#include "commands/stores/runtime_sessions.hpp"
#include "commands/stores/store_file_json.hpp"

using namespace zerva::desktop;

namespace {

JsonNode const* member(JsonNode const& object, std::string_view name)
{
    JsonNode const* found = nullptr;
    for (auto const& [key, value] : object.members) {
        if (key == name)
            found = &value;
    }
    return found;
}

bool is_binding(JsonNode const& binding)
{
    if (!binding.is_object())
        return false;
    auto const* state = member(binding, "state");
    auto const* session = member(binding, "sessionId");
    if (!state || !state->is_string() || !session || !session->is_string() || !session->string.starts_with("desktop-"))
        return false;
    if (state->string == "established")
        return binding.members.size() == 2;
    if (state->string == "creating")
        return binding.members.size() == 3 && member(binding, "runId") && member(binding, "runId")->is_string();
    if (state->string == "unknown")
        return binding.members.size() == 3 && member(binding, "reason") && member(binding, "reason")->is_string();
    return false;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto text = zerva::fuzz::as_text(data, size);
    auto checked = validate_runtime_sessions(text);
    if (!checked) {
        FUZZ_CHECK(checked.error().display().starts_with("attachment rejected: runtime sessions: "));
        return 0;
    }
    auto tree = read_json_tree(text);
    FUZZ_CHECK(tree && tree->is_object() && tree->members.size() == 2);
    auto const* version = member(*tree, "schemaVersion");
    auto const* sessions = member(*tree, "sessions");
    FUZZ_CHECK(version && version->kind == JsonNode::Kind::Unsigned && version->unsigned_value == 1);
    FUZZ_CHECK(sessions && sessions->is_object());
    for (auto const& [id, binding] : sessions->members)
        FUZZ_CHECK(!id.empty() && is_binding(*member(*sessions, id)));
    return 0;
}

// The team-runs document check, which reads only the outermost level into a
// tree: it accepts exactly the documents that, read whole, are one JSON value
// with the header ("schemaVersion" 1 or 2, a string "workspaceId", an array
// "runs", a repeated member counting with its later value), and its refusals
// carry the store's prefix.

#include <fuzz_check.hpp>

#include "commands/stores/store_file_json.hpp"
#include "commands/stores/team_runs_storage.hpp"

using namespace zerva::desktop;

namespace {

JsonNode const* last_member(JsonNode const& object, std::string_view name)
{
    JsonNode const* found = nullptr;
    for (auto const& [key, value] : object.members) {
        if (key == name)
            found = &value;
    }
    return found;
}

bool is_history(std::string_view text)
{
    auto tree = read_json_tree(text);
    if (!tree || !tree->is_object())
        return false;
    auto const* version = last_member(*tree, "schemaVersion");
    auto const* workspace = last_member(*tree, "workspaceId");
    auto const* runs = last_member(*tree, "runs");
    return version && version->kind == JsonNode::Kind::Unsigned && (version->unsigned_value == 1 || version->unsigned_value == 2)
        && workspace && workspace->is_string() && runs && runs->is_array();
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto text = zerva::fuzz::as_text(data, size);
    auto checked = validate_team_history(text);
    FUZZ_CHECK(checked.has_value() == is_history(text));
    if (!checked)
        FUZZ_CHECK(checked.error().display().starts_with("attachment rejected: team history: "));
    return 0;
}

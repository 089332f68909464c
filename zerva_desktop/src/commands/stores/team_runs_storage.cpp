/*
 * Defines the team history store: a profile with its file names, size limit and messages, a
 * validator for the text, and load and save calls that canonicalise the root and hand off to the
 * shared store-file code. A save is validated before any disk work, and the same validator goes
 * into the save request for save_store_file to use. A load resolves the file without creating
 * .zerva and returns the stored text unparsed.
 */
#include "commands/stores/team_runs_storage.hpp"

#include "commands/stores/store_file_json.hpp"

namespace zerva::desktop {

namespace {

constexpr StoreProfile TEAM_RUNS {
    .data_file = "team-runs.json",
    .lock_file = "team-runs.v1.lock",
    .prefix = "team history: ",
    .size_limit = TEAM_HISTORY_MAX_BYTES,
    .size_message = "history exceeds size limit; original preserved",
    .escape_message = "history parent escapes workspace",
    .not_regular_message = "history is not a regular file",
    .save_refusal = "only the main webview may save history",
    .load_refusal = "only the main webview may read history",
};

// The last match wins: for {"runs":1,"runs":[]} the array is returned.
JsonNode const* member(JsonNode const& object, std::string_view name)
{
    // A repeated member counts with its later value.
    JsonNode const* found = nullptr;
    for (auto const& [key, value] : object.members) {
        if (key == name)
            found = &value;
    }
    return found;
}

bool has_header(JsonNode const& root)
{
    if (!root.is_object())
        return false;
    auto const* version = member(root, "schemaVersion");
    auto const* workspace = member(root, "workspaceId");
    auto const* runs = member(root, "runs");
    // The version must be parsed as an unsigned integer, so 1.0, -1 or "1" are all refused, as is
    // a schemaVersion of 3.
    return version && version->kind == JsonNode::Kind::Unsigned && (version->unsigned_value == 1 || version->unsigned_value == 2)
        && workspace && workspace->is_string() && runs && runs->is_array();
}

}

StoreProfile const& team_runs_store()
{
    return TEAM_RUNS;
}

CommandResult<void> validate_team_history(std::string_view text)
{
    // The size is checked before parsing, so an oversized text is never parsed.
    if (text.size() > TEAM_HISTORY_MAX_BYTES)
        return fail(store_error(TEAM_RUNS, "history exceeds size limit; original preserved"));
    // Only the header is looked at: the runs are checked as JSON, not kept.
    auto tree = read_json_tree(text, JsonReadOptions { .keep_depth = 1 });
    if (!tree)
        return fail(store_error(TEAM_RUNS, "invalid JSON; original preserved"));
    if (!has_header(*tree))
        return fail(store_error(TEAM_RUNS, "invalid history header; original preserved"));
    return {};
}

CommandResult<StoreFile> team_history_path(std::string const& workspace_root, CreateFolder create)
{
    auto root = TRY(canonical_store_root(workspace_root));
    return resolve_store_file(TEAM_RUNS, root, create);
}

CommandResult<SaveResult> team_runs_save(std::string const& workspace_root, std::optional<std::string> const& expected,
    std::string const& json, std::chrono::milliseconds lock_timeout)
{
    // A bad text fails here, before the root is canonicalised or any file is touched.
    TRY_VOID(validate_team_history(json));
    auto root = TRY(canonical_store_root(workspace_root));
    return save_store_file(TEAM_RUNS, StoreSaveRequest {
        .canonical_root = std::move(root),
        .expected = expected,
        .json = json,
        .validate = validate_team_history,
        .lock_timeout = lock_timeout,
    });
}

CommandResult<std::optional<std::string>> team_runs_load(std::string const& workspace_root)
{
    // CreateFolder::No means a load never creates .zerva; a missing folder or file comes back from
    // the store code rather than being made.
    auto file = TRY(team_history_path(workspace_root, CreateFolder::No));
    return read_store_file(TEAM_RUNS, file);
}

}

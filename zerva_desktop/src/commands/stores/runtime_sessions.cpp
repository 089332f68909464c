/*
 * Saves and loads the runtime-sessions document of one workspace. Each call canonicalises the root
 * first and holds that root's in-process lock across the file work, so calls for one workspace run
 * one at a time. Both directions apply validate_runtime_sessions.
 */
#include "commands/stores/runtime_sessions.hpp"

namespace zerva::desktop {

CommandResult<SaveResult> runtime_sessions_save(RuntimeSessionLocks& locks, std::string const& workspace_root,
    std::optional<std::string> const& expected, std::string const& json, std::chrono::milliseconds lock_timeout)
{
    auto const& store = runtime_sessions_store();
    // Validated before the root is resolved or the lock taken, so a bad document fails without
    // waiting on other calls.
    TRY_VOID(validate_runtime_sessions(json));
    auto root = TRY(canonical_store_root(workspace_root));
    auto workspace_lock = locks.workspace_lock(root);
    // Held until save_store_file returns, so a load of the same root cannot see a half-finished
    // save.
    std::lock_guard guard(*workspace_lock);
    return save_store_file(store, StoreSaveRequest {
        .canonical_root = std::move(root),
        .expected = expected,
        .json = json,
        .validate = validate_runtime_sessions,
        .lock_timeout = lock_timeout,
    });
}

CommandResult<std::optional<std::string>> runtime_sessions_load(RuntimeSessionLocks& locks, std::string const& workspace_root)
{
    auto const& store = runtime_sessions_store();
    auto root = TRY(canonical_store_root(workspace_root));
    auto workspace_lock = locks.workspace_lock(root);
    std::lock_guard guard(*workspace_lock);
    auto file = TRY(resolve_store_file(store, root, CreateFolder::No));
    auto text = TRY(read_store_file(store, file));
    // A stored file that no longer passes validation is an error, not null. Nothing is stored
    // means null.
    if (text)
        TRY_VOID(validate_runtime_sessions(*text));
    return text;
}

}

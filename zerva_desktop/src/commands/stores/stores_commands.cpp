/*
 * Binds each store command name to a handler and to where it runs, and hands that table out
 * through stores_command_rows. Every handler reads its arguments from the call first, then runs
 * one store operation and answers the call with the result. The team-runs and runtime-sessions
 * handlers also check the caller's label against the store's profile before any file work. Their
 * saves free the possibly large request texts only after answering, and the runtime-sessions
 * commands share one RuntimeSessionLocks held in the application state.
 */
#include "commands/stores/stores_commands.hpp"

#include "gate/command_answer.hpp"
#include "commands/stores/conversation_history.hpp"
#include "commands/stores/list_remote_artifacts.hpp"
#include "commands/stores/read_remote_artifact.hpp"
#include "commands/stores/runtime_sessions.hpp"
#include "commands/stores/settings_store.hpp"
#include "commands/stores/store_text_release.hpp"
#include "commands/stores/team_runs_storage.hpp"
#include "commands/stores/test_connection.hpp"

namespace zerva::desktop {

namespace {

// get_settings gives a plain value with no error result, so the only failure here is a missing or
// bad workspaceRoot.
void get_settings_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto root = ZERVA_ARG(call, args.required<std::string>("workspaceRoot"));
    call.resolver.resolve(OrderedJson(get_settings(root)));
}

void set_settings_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto root = ZERVA_ARG(call, args.required<std::string>("workspaceRoot"));
    auto json = ZERVA_ARG(call, args.take_string("json"));
    // The SettingsCache comes from the application state, so every set_settings call goes through
    // the same cache.
    answer(call, set_settings(call.application().state<SettingsCache>(), root, json));
}

void conversation_history_load_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto root = ZERVA_ARG(call, args.required<std::string>("workspaceRoot"));
    // A missing history is answered as null through text_or_null, not as an error.
    answer(call, conversation_history_load(root), text_or_null);
}

void conversation_history_save_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto root = ZERVA_ARG(call, args.required<std::string>("workspaceRoot"));
    auto json = ZERVA_ARG(call, args.take_string("json"));
    answer(call, conversation_history_save(root, json));
}

void team_runs_load_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto root = ZERVA_ARG(call, args.required<std::string>("workspaceRoot"));
    // The refusal is wrapped as a failed CommandResult<OrderedJson> so it is answered the same way
    // as a store error, and no file is read.
    if (auto refused = check_store_caller(team_runs_store(), call.label, StoreAccess::Load); !refused)
        return answer(call, CommandResult<OrderedJson>(fail(std::move(refused).error())));
    answer(call, team_runs_load(root), text_or_null);
}

void team_runs_save_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto root = ZERVA_ARG(call, args.required<std::string>("workspaceRoot"));
    // Arguments are taken in the order root, expected, json; only json is required, and a missing
    // expected stays empty.
    auto expected = ZERVA_ARG(call, args.take_optional_string("expected"));
    auto json = ZERVA_ARG(call, args.take_string("json"));
    if (auto refused = check_store_caller(team_runs_store(), call.label, StoreAccess::Save); !refused)
        return answer(call, CommandResult<OrderedJson>(fail(std::move(refused).error())));
    // The answer is given before the texts are freed, so freeing a large text does not delay the
    // reply.
    answer(call, team_runs_save(root, expected, json), [](SaveResult const& saved) { return saved.to_json(); });
    release_text(json);
    release_text(expected);
}

void runtime_sessions_load_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto root = ZERVA_ARG(call, args.required<std::string>("workspaceRoot"));
    if (auto refused = check_store_caller(runtime_sessions_store(), call.label, StoreAccess::Load); !refused)
        return answer(call, CommandResult<OrderedJson>(fail(std::move(refused).error())));
    // Load and save both use the same RuntimeSessionLocks from the application state, so they wait
    // on the same locks.
    answer(call, runtime_sessions_load(call.application().state<RuntimeSessionLocks>(), root), text_or_null);
}

void runtime_sessions_save_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto root = ZERVA_ARG(call, args.required<std::string>("workspaceRoot"));
    auto expected = ZERVA_ARG(call, args.take_optional_string("expected"));
    auto json = ZERVA_ARG(call, args.take_string("json"));
    if (auto refused = check_store_caller(runtime_sessions_store(), call.label, StoreAccess::Save); !refused)
        return answer(call, CommandResult<OrderedJson>(fail(std::move(refused).error())));
    auto& locks = call.application().state<RuntimeSessionLocks>();
    // Same order as the team-runs save: caller check, save, answer, then free json and expected.
    answer(call, runtime_sessions_save(locks, root, expected, json), [](SaveResult const& saved) { return saved.to_json(); });
    release_text(json);
    release_text(expected);
}

void list_remote_artifacts_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto root = ZERVA_ARG(call, args.required<std::string>("workspaceRoot"));
    auto entries = list_remote_artifacts(root);
    if (!entries)
        return answer(call, CommandResult<OrderedJson>(fail(std::move(entries).error())));
    // Entries become a JSON array in the order list_remote_artifacts returns them; an empty list
    // is answered as [].
    OrderedJson list = OrderedJson::array();
    for (auto const& entry : *entries)
        list.push_back(entry.to_json());
    answer(call, CommandResult<OrderedJson>(std::move(list)));
}

void read_remote_artifact_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto root = ZERVA_ARG(call, args.required<std::string>("workspaceRoot"));
    auto relative = ZERVA_ARG(call, args.required<std::string>("relativePath"));
    auto bytes = read_remote_artifact(root, relative);
    if (!bytes)
        return answer(call, CommandResult<OrderedJson>(fail(std::move(bytes).error())));
    // The file's bytes are answered as a JSON array built by json_byte_array, not as text.
    answer(call, CommandResult<OrderedJson>(json_byte_array(*bytes)));
}

void test_connection_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto request = ZERVA_ARG(call, args.required<TestConnectionArgs>("args"));
    // Only the request is passed, so test_connection runs with its default limits.
    answer(call, test_connection(request));
}

// The runtime-sessions commands run on the blocking pool like the team-runs
// ones: their waits for the workspace lock and the lock file must not hold
// a runtime worker.
constexpr CommandRow STORES_ROWS[] = {
    { "get_settings", RunPlace::Task, get_settings_command },
    { "set_settings", RunPlace::Task, set_settings_command },
    { "conversation_history_load", RunPlace::Task, conversation_history_load_command },
    { "conversation_history_save", RunPlace::Task, conversation_history_save_command },
    { "team_runs_load", RunPlace::TaskPool, team_runs_load_command },
    { "team_runs_save", RunPlace::TaskPool, team_runs_save_command },
    { "runtime_sessions_load", RunPlace::TaskPool, runtime_sessions_load_command },
    { "runtime_sessions_save", RunPlace::TaskPool, runtime_sessions_save_command },
    { "list_remote_artifacts", RunPlace::TaskPool, list_remote_artifacts_command },
    { "read_remote_artifact", RunPlace::TaskPool, read_remote_artifact_command },
    { "test_connection", RunPlace::TaskPool, test_connection_command },
};

}

// The table is a constexpr array at namespace scope, so the span stays valid for the whole
// program.
std::span<CommandRow const> stores_command_rows()
{
    return STORES_ROWS;
}

}

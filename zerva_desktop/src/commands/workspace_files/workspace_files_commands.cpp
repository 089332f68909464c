/*
 * Binds the workspace file commands to the command gate. Each handler reads its named arguments
 * with an ArgReader through ZERVA_ARG, calls one of the file functions, and answers with either
 * the result or the error. Results that are not already a CommandResult of JSON are rewrapped so
 * that both branches answer with one type. WORKSPACE_FILES_ROWS pairs each command name with its
 * handler and the place where it runs, and workspace_files_command_rows exposes that table.
 */
#include "commands/workspace_files/workspace_files_commands.hpp"

#include "gate/command_answer.hpp"
#include "commands/workspace_files/default_workspace_root.hpp"
#include "commands/workspace_files/list_dir.hpp"
#include "commands/workspace_files/pick_folder.hpp"
#include "commands/workspace_files/read_file.hpp"
#include "commands/workspace_files/scan_tree.hpp"
#include "commands/workspace_files/search.hpp"
#include "commands/workspace_files/stat_file.hpp"
#include "commands/workspace_files/work_host.hpp"
#include "commands/workspace_files/write_file.hpp"

namespace zerva::desktop {

namespace {

// The desktop services are fetched from the application's backend on each call.
window::DesktopServices& desktop_of(window::InvokeCall& call)
{
    return call.application().backend().desktop();
}

void read_file_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto path = ZERVA_ARG(call, args.required<std::string>("path"));
    auto content = read_file(path);
    // The error is moved into a CommandResult<Json> so both branches answer with the same result
    // type.
    if (!content)
        return answer(call, CommandResult<Json>(fail(std::move(content).error())));
    answer(call, CommandResult<Json>(Json(std::move(*content))));
}

void read_file_bytes_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto path = ZERVA_ARG(call, args.required<std::string>("path"));
    auto bytes = read_file_bytes(path);
    if (!bytes)
        return answer(call, CommandResult<OrderedJson>(fail(std::move(bytes).error())));
    // The bytes are answered as a JSON byte array built by json_byte_array.
    answer(call, CommandResult<OrderedJson>(json_byte_array(*bytes)));
}

void write_file_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto path = ZERVA_ARG(call, args.required<std::string>("path"));
    auto content = ZERVA_ARG(call, args.required<std::string>("content"));
    answer(call, write_file(path, content));
}

void write_file_bytes_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto path = ZERVA_ARG(call, args.required<std::string>("path"));
    auto bytes = ZERVA_ARG(call, args.required<window::ByteArg>("bytes"));
    // The byte argument is viewed as characters without copying and then written by the same
    // write_file used for text.
    std::string_view payload(reinterpret_cast<char const*>(bytes.bytes.data()), bytes.bytes.size());
    answer(call, write_file(path, payload));
}

void stat_file_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto path = ZERVA_ARG(call, args.required<std::string>("path"));
    answer(call, stat_file(path));
}

void list_dir_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto path = ZERVA_ARG(call, args.required<std::string>("path"));
    // The listing goes through the same error-or-Json wrapping as read_file.
    auto listing = list_dir(path);
    if (!listing)
        return answer(call, CommandResult<Json>(fail(std::move(listing).error())));
    answer(call, CommandResult<Json>(Json(std::move(*listing))));
}

void scan_tree_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto root = ZERVA_ARG(call, args.required<std::string>("root"));
    // An absent argument stays nullopt, and make_scan_limits then uses the defaults of 1000 files
    // and depth 12.
    auto max_files = ZERVA_ARG(call, args.optional<uint64_t>("maxFiles"));
    auto max_depth = ZERVA_ARG(call, args.optional<uint64_t>("maxDepth"));
    auto exclude_dirs = ZERVA_ARG(call, args.optional<std::vector<std::string>>("excludeDirs"));
    auto extensions = ZERVA_ARG(call, args.optional<std::vector<std::string>>("extensions"));
    // The limits are capped here at SCAN_HIGHEST_MAX_FILES and SCAN_HIGHEST_MAX_DEPTH, the lists
    // are cut to their first entries, and the extensions are lowered.
    auto limits = make_scan_limits(max_files, max_depth, std::move(exclude_dirs), std::move(extensions));
    // run_scan_tree never fails, so this answer is always a success, possibly with truncated set
    // or with warnings.
    answer(call, CommandResult<OrderedJson>(scan_tree_result_json(run_scan_tree(root, limits))));
}

void search_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    SearchQuery query;
    query.query = ZERVA_ARG(call, args.required<std::string>("query"));
    query.path = ZERVA_ARG(call, args.required<std::string>("path"));
    auto regex = ZERVA_ARG(call, args.required<bool>("regex"));
    auto case_insensitive = ZERVA_ARG(call, args.required<bool>("caseInsensitive"));
    // Both flags are required: regex false means a literal search, and caseInsensitive false means
    // a case-sensitive one.
    query.syntax = regex ? SearchQuery::Syntax::Regex : SearchQuery::Syntax::Literal;
    query.letter_case = case_insensitive ? SearchQuery::Case::Insensitive : SearchQuery::Case::Sensitive;
    // The default program "rg" is used, so it is looked up on PATH.
    auto matches = search(query);
    if (!matches)
        return answer(call, CommandResult<OrderedJson>(fail(std::move(matches).error())));
    answer(call, CommandResult<OrderedJson>(search_matches_json(*matches)));
}

void work_host_open_file_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto file_path = ZERVA_ARG(call, args.required<std::string>("filePath"));
    auto allowed_root = ZERVA_ARG(call, args.required<std::string>("allowedRoot"));
    answer(call, work_host_open_file(desktop_of(call), file_path, allowed_root));
}

void work_host_open_file_with_app_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto file_path = ZERVA_ARG(call, args.required<std::string>("filePath"));
    auto app_identifier = ZERVA_ARG(call, args.required<std::string>("appIdentifier"));
    auto app_name = ZERVA_ARG(call, args.required<std::string>("appName"));
    auto allowed_root = ZERVA_ARG(call, args.required<std::string>("allowedRoot"));
    answer(call, work_host_open_file_with_app(desktop_of(call), file_path, app_identifier, app_name, allowed_root));
}

void work_host_show_in_folder_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto file_path = ZERVA_ARG(call, args.required<std::string>("filePath"));
    auto allowed_root = ZERVA_ARG(call, args.required<std::string>("allowedRoot"));
    answer(call, work_host_show_in_folder(desktop_of(call), file_path, allowed_root));
}

void work_host_copy_to_clipboard_command(window::InvokeCall& call)
{
    window::ArgReader args(call);
    auto text = ZERVA_ARG(call, args.required<std::string>("text"));
    // The clipboard state is optional; it is handed on so that the copy can take the plugin's lock
    // when the state is registered.
    auto clipboard = call.application().states().try_get<window::ClipboardState>();
    answer(call, work_host_copy_to_clipboard(desktop_of(call), clipboard.get(), text));
}

void pick_folder_command(window::InvokeCall& call)
{
    // The folder picker rejects with its plain message.
    auto picked = pick_folder(desktop_of(call)).map_error(CommandError::message);
    // map_error turns the picker's error into a CommandError::message, and text_or_null shapes the
    // picked value in the answer.
    answer(call, std::move(picked), text_or_null);
}

void default_workspace_root_command(window::InvokeCall& call)
{
    // The root is worked out from the application itself, with no arguments read.
    auto folder = default_workspace_root(call.application());
    if (!folder)
        return answer(call, CommandResult<Json>(fail(std::move(folder).error())));
    answer(call, CommandResult<Json>(Json(std::move(*folder))));
}

// scan_tree goes to TaskPool because run_scan_tree blocks, and pick_folder goes there too;
// default_workspace_root runs on the event loop, and every other command runs as Task.
constexpr CommandRow WORKSPACE_FILES_ROWS[] = {
    { "read_file", RunPlace::Task, read_file_command },
    { "read_file_bytes", RunPlace::Task, read_file_bytes_command },
    { "write_file", RunPlace::Task, write_file_command },
    { "write_file_bytes", RunPlace::Task, write_file_bytes_command },
    { "stat_file", RunPlace::Task, stat_file_command },
    { "list_dir", RunPlace::Task, list_dir_command },
    { "scan_tree", RunPlace::TaskPool, scan_tree_command },
    { "search", RunPlace::Task, search_command },
    { "work_host_open_file", RunPlace::Task, work_host_open_file_command },
    { "work_host_open_file_with_app", RunPlace::Task, work_host_open_file_with_app_command },
    { "work_host_show_in_folder", RunPlace::Task, work_host_show_in_folder_command },
    { "work_host_copy_to_clipboard", RunPlace::Task, work_host_copy_to_clipboard_command },
    { "pick_folder", RunPlace::TaskPool, pick_folder_command },
    { "default_workspace_root", RunPlace::EventLoop, default_workspace_root_command },
};

}

// The table is a constexpr array with static storage, so the returned span stays valid for the
// whole program.
std::span<CommandRow const> workspace_files_command_rows()
{
    return WORKSPACE_FILES_ROWS;
}

}

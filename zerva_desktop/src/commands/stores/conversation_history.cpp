/*
 * Saves and loads a workspace's conversation history as conversations.v1.json in its .zerva
 * folder, keeping conversations.v1.json.bak while a save is under way. Later steps work through
 * the folder descriptor opened by open_given_root_store_folder. A save checks that the text parses
 * as JSON and takes the folder lock. It then makes the backup as a hard link or a copy of the
 * existing document, replaces the document atomically and removes the backup. A load reads the
 * document, or the backup when the document is missing.
 */
#include "commands/stores/conversation_history.hpp"

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <zerva/base/utf8.hpp>
#include <zerva/os/atomic_file.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/files_at.hpp>
#include <zerva/os/folder_lock.hpp>
#include <zerva/os/paths.hpp>

#include "commands/stores/store_file_json.hpp"
#include "commands/stores/store_folder.hpp"

namespace zerva::desktop {

namespace {

constexpr std::string_view HISTORY_LABEL = "(conversation history)";
constexpr std::string_view DOCUMENT = "conversations.v1.json";
constexpr std::string_view BACKUP = "conversations.v1.json.bak";

struct HistoryPaths {
    std::string folder;
    std::string document;
};

HistoryPaths history_paths(std::string const& workspace_root)
{
    auto folder = os::join_path(workspace_root, ".zerva");
    return HistoryPaths { folder, os::join_path(folder, DOCUMENT) };
}

// The .zerva folder open and checked to lie inside the root; every later
// step works relative to it.
CommandResult<std::optional<os::UniqueFd>> open_history_folder(std::string const& workspace_root, HistoryPaths const& paths,
    CreateFolder create)
{
    // The answer may hold an empty optional, which the load treats as having no document.
    auto folder = open_given_root_store_folder(workspace_root, create);
    if (!folder)
        return fail(CommandError::io(paths.folder, folder.error().error));
    return std::move(*folder);
}

bool exists_following_links(int folder, std::string_view name)
{
    return os::stat_at(folder, std::string(name), os::FollowLinks::Yes).has_value();
}

// The backup is a second name for the current document, made before the
// replacement; a file system without hard links gets a copy.
CommandResult<void> keep_backup(int folder, HistoryPaths const& paths)
{
    std::string backup(BACKUP);
    // Any earlier backup is removed first, since the link needs a free name; a missing backup is
    // fine.
    if (auto removed = os::remove_file_at(folder, backup); !removed && removed.error().os_code() != ENOENT)
        return fail(CommandError::io(paths.document, removed.error()));
    // A failed link of any kind falls back to copying the data.
    if (::linkat(folder, std::string(DOCUMENT).c_str(), folder, backup.c_str(), 0) == 0)
        return {};
    auto source = os::open_regular_file_at(folder, std::string(DOCUMENT), os::FollowLinks::Yes);
    if (!source)
        return fail(CommandError::io(paths.document, source.error()));
    auto copy = os::create_file_exclusive_at(folder, backup);
    if (!copy)
        return fail(CommandError::io(paths.document, copy.error()));
    // UINT64_MAX as the limit copies the whole document.
    if (auto copied = os::copy_file_data(source->get(), copy->get(), UINT64_MAX); !copied)
        return fail(CommandError::io(paths.document, copied.error()));
    return {};
}

CommandResult<std::string> read_text(int folder, std::string_view name, std::string const& path)
{
    auto fd = os::open_regular_file_at(folder, std::string(name), os::FollowLinks::Yes);
    if (!fd)
        return fail(CommandError::io(path, fd.error()));
    auto text = os::read_all(fd->get());
    if (!text)
        return fail(CommandError::io(path, text.error()));
    // Text that is not valid UTF-8 is reported as InvalidData under the given path.
    if (!is_valid_utf8(*text))
        return fail(CommandError::io_message(path, "stream did not contain valid UTF-8", os::IoErrorKind::InvalidData));
    return std::move(*text);
}

}

CommandResult<void> conversation_history_save(std::string const& workspace_root, std::string const& json,
    ConversationHistoryOptions const& options)
{
    // The text is only checked to parse; the tree is discarded, and the original text is what gets
    // written.
    auto checked = read_json_tree(json, JsonReadOptions { .keep_depth = 0 });
    if (!checked)
        return fail(CommandError::io_message(std::string(HISTORY_LABEL), describe_json_error(json, checked.error()), os::IoErrorKind::InvalidInput));
    auto paths = history_paths(workspace_root);
    auto opened = TRY(open_history_folder(workspace_root, paths, CreateFolder::Yes));
    int folder = opened->get();
    // The lock object lives until the function returns, so the backup, the write and the removal
    // all happen under it.
    auto lock = os::lock_folder_at_for(folder, options.lock_timeout);
    if (!lock)
        return fail(CommandError::io(paths.folder, lock.error()));
    // Without a document, an existing backup is the only copy left: keep it
    // until the new document stands.
    if (exists_following_links(folder, DOCUMENT))
        TRY_VOID(keep_backup(folder, paths));
    // If the write fails, the backup is left in place; the load falls back to it only when the
    // document is missing.
    auto written = os::write_file_atomic_at(folder, paths.document, json);
    if (!written)
        return fail(CommandError::io(written.error().path, written.error().error));
    (void)os::remove_file_at(folder, std::string(BACKUP));
    return {};
}

CommandResult<std::optional<std::string>> conversation_history_load(std::string const& workspace_root)
{
    auto paths = history_paths(workspace_root);
    // A folder that cannot be opened (missing, not a folder, outside the
    // workspace) holds no document, like a document that cannot be examined.
    auto opened = open_history_folder(workspace_root, paths, CreateFolder::No);
    // An error and an empty optional both answer "no document", not a failure.
    if (!opened || !*opened)
        return std::optional<std::string>();
    int folder = (*opened)->get();
    auto document = os::stat_at(folder, std::string(DOCUMENT), os::FollowLinks::Yes);
    if (document)
        return std::optional<std::string>(TRY(read_text(folder, DOCUMENT, paths.document)));
    // The backup is read only when the document's stat fails with ENOENT; any other stat error
    // answers no document. Errors in the backup read name the backup path.
    if (document.error().os_code() == ENOENT && exists_following_links(folder, BACKUP))
        return std::optional<std::string>(TRY(read_text(folder, BACKUP, paths.document + ".bak")));
    return std::optional<std::string>();
}

}

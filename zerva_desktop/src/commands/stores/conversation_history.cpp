#include "commands/stores/conversation_history.hpp"

#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <zerva/base/utf8.hpp>
#include <zerva/os/atomic_file.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/folder_lock.hpp>
#include <zerva/os/paths.hpp>

#include "commands/stores/store_file_json.hpp"

namespace zerva::desktop {

namespace {

constexpr std::string_view LABEL = "(conversation history)";

struct HistoryPaths {
    std::string folder;
    std::string document;
    std::string backup;
};

HistoryPaths history_paths(std::string const& workspace_root)
{
    auto folder = os::join_path(workspace_root, ".zerva");
    auto document = os::join_path(folder, "conversations.v1.json");
    return HistoryPaths { folder, document, document.substr(0, document.size() - 4) + "json.bak" };
}

bool exists_following_links(std::string const& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The backup is a second name for the current document, made before the
// replacement; a file system without hard links gets a copy.
CommandResult<void> keep_backup(HistoryPaths const& paths)
{
    std::error_code ec;
    std::filesystem::remove(paths.backup, ec);
    if (ec)
        return fail(CommandError::io(paths.document, os::IoError::from_errno(ec.value())));
    std::filesystem::create_hard_link(paths.document, paths.backup, ec);
    if (!ec)
        return {};
    ec.clear();
    std::filesystem::copy_file(paths.document, paths.backup, ec);
    if (ec)
        return fail(CommandError::io(paths.document, os::IoError::from_errno(ec.value())));
    return {};
}

CommandResult<std::string> read_text(std::string const& path)
{
    auto fd = os::open_regular_file(path);
    if (!fd)
        return fail(CommandError::io(path, fd.error()));
    auto text = os::read_all(fd->get());
    if (!text)
        return fail(CommandError::io(path, text.error()));
    if (!is_valid_utf8(*text))
        return fail(CommandError::io_message(path, "stream did not contain valid UTF-8", os::IoErrorKind::InvalidData));
    return std::move(*text);
}

}

CommandResult<void> conversation_history_save(std::string const& workspace_root, std::string const& json,
    ConversationHistoryOptions const& options)
{
    auto checked = read_json_tree(json, JsonReadOptions { .keep_depth = 0 });
    if (!checked)
        return fail(CommandError::io_message(std::string(LABEL), describe_json_error(json, checked.error()), os::IoErrorKind::InvalidInput));
    auto paths = history_paths(workspace_root);
    std::error_code ec;
    std::filesystem::create_directories(paths.folder, ec);
    if (ec)
        return fail(CommandError::io(paths.folder, os::IoError::from_errno(ec.value())));
    auto lock = os::lock_folder_for(paths.folder, options.lock_timeout);
    if (!lock)
        return fail(CommandError::io(paths.folder, lock.error()));
    // Without a document, an existing backup is the only copy left: keep it
    // until the new document stands.
    if (exists_following_links(paths.document))
        TRY_VOID(keep_backup(paths));
    auto written = os::write_file_atomic(paths.document, json);
    if (!written)
        return fail(CommandError::io(written.error().path, written.error().error));
    (void)::unlink(paths.backup.c_str());
    return {};
}

CommandResult<std::optional<std::string>> conversation_history_load(std::string const& workspace_root)
{
    auto paths = history_paths(workspace_root);
    struct stat st {};
    if (::stat(paths.document.c_str(), &st) == 0)
        return std::optional<std::string>(TRY(read_text(paths.document)));
    if (errno == ENOENT && exists_following_links(paths.backup))
        return std::optional<std::string>(TRY(read_text(paths.backup)));
    return std::optional<std::string>();
}

}

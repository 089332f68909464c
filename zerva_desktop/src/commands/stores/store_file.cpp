#include "commands/stores/store_file.hpp"

#include <sys/stat.h>
#include <zerva/base/utf8.hpp>
#include <zerva/os/atomic_file.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/files_at.hpp>
#include <zerva/os/lock_file.hpp>
#include <zerva/os/paths.hpp>

namespace zerva::desktop {

namespace {

CommandError folder_error(StoreProfile const& store, std::string const& folder, StoreFolderError const& error)
{
    if (error.kind == StoreFolderError::Kind::Escapes)
        return store_error(store, store.escape_message);
    return CommandError::io(folder, error.error);
}

CommandResult<void> check_data_file(StoreProfile const& store, StoreFile const& file)
{
    if (!file.folder)
        return {};
    auto st = os::stat_at(file.folder->get(), std::string(store.data_file), os::FollowLinks::No);
    if (!st) {
        if (st.error().os_code() == ENOENT)
            return {};
        return fail(CommandError::io(file.path, st.error()));
    }
    if (S_ISDIR(st->st_mode) || S_ISLNK(st->st_mode))
        return fail(store_error(store, store.not_regular_message));
    return {};
}

// The open folder may have been moved since it was opened; the save checks
// again under the lock before anything is written.
CommandResult<void> check_still_inside(StoreProfile const& store, StoreFile const& file)
{
    if (file.folder && !store_folder_is_inside(file.root.get(), file.folder->get()))
        return fail(store_error(store, store.escape_message));
    return check_data_file(store, file);
}

}

CommandError store_error(StoreProfile const& store, std::string_view message)
{
    return CommandError::attachment_rejected(std::string(store.prefix) + std::string(message));
}

CommandResult<void> check_store_caller(StoreProfile const& store, std::string_view label, StoreAccess access)
{
    if (label == MAIN_WEBVIEW_LABEL)
        return {};
    return fail(store_error(store, access == StoreAccess::Save ? store.save_refusal : store.load_refusal));
}

CommandResult<std::string> canonical_store_root(std::string const& workspace_root)
{
    auto canonical = os::canonical_path(workspace_root);
    if (!canonical)
        return fail(CommandError::io(workspace_root, canonical.error()));
    return std::move(*canonical);
}

CommandResult<StoreFile> resolve_store_file(StoreProfile const& store, std::string const& canonical_root, CreateFolder create)
{
    StoreFile file;
    file.folder_path = os::join_path(canonical_root, ".zerva");
    file.path = os::join_path(file.folder_path, store.data_file);
    auto root = open_workspace_folder(canonical_root, canonical_root);
    if (!root)
        return fail(folder_error(store, canonical_root, root.error()));
    file.root = std::move(*root);
    auto folder = open_store_folder(file.root.get(), create);
    if (!folder)
        return fail(folder_error(store, file.folder_path, folder.error()));
    file.folder = std::move(*folder);
    TRY_VOID(check_data_file(store, file));
    return file;
}

CommandResult<std::optional<std::string>> read_store_file(StoreProfile const& store, StoreFile const& file)
{
    if (!file.folder)
        return std::optional<std::string>();
    auto const& path = file.path;
    auto fd = os::open_regular_file_at(file.folder->get(), std::string(store.data_file), os::FollowLinks::No);
    if (!fd) {
        if (fd.error().os_code() == ENOENT)
            return std::optional<std::string>();
        if (fd.error().os_code() == ELOOP)
            return fail(store_error(store, store.not_regular_message));
        return fail(CommandError::io(path, fd.error()));
    }
    auto text = os::read_capped(fd->get(), store.size_limit);
    if (!text)
        return fail(CommandError::io(path, text.error()));
    if (text->size() > store.size_limit)
        return fail(store_error(store, store.size_message));
    if (!is_valid_utf8(*text))
        return fail(CommandError::io_message(path, "stream did not contain valid UTF-8", os::IoErrorKind::InvalidData));
    return std::optional<std::string>(std::move(*text));
}

OrderedJson SaveResult::to_json() const
{
    OrderedJson out = OrderedJson::object();
    if (written) {
        out["status"] = "written";
        return out;
    }
    out["status"] = "conflict";
    // The text passed the UTF-8 check of the capped read.
    out["current"] = current ? OrderedJson(*current) : OrderedJson(nullptr);
    return out;
}

bool store_text_matches(std::optional<std::string> const& current, std::optional<std::string> const& expected)
{
    if (!current || !expected)
        return !current && !expected;
    return *current == *expected;
}

CommandResult<SaveResult> save_store_file(StoreProfile const& store, StoreSaveRequest const& request)
{
    auto file = TRY(resolve_store_file(store, request.canonical_root, CreateFolder::Yes));
    // The lock, the read, the temporary file and the rename all go through
    // the folder opened and checked above, never through its name again.
    int folder = file.folder->get();
    auto lock_path = os::join_path(file.folder_path, store.lock_file);
    auto lock = os::acquire_lock_file_at(folder, std::string(store.lock_file), request.lock_timeout);
    if (!lock)
        return fail(CommandError::io(lock_path, lock.error()));
    TRY_VOID(check_still_inside(store, file));
    auto current = TRY(read_store_file(store, file));
    if (current)
        TRY_VOID(request.validate(*current));
    if (!store_text_matches(current, request.expected))
        return SaveResult::conflict(std::move(current));
    auto written = os::write_file_atomic_at(folder, file.path, request.json);
    if (!written)
        return fail(CommandError::io(written.error().path, written.error().error));
    return SaveResult::write_done();
}

}

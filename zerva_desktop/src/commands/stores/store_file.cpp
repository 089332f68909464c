#include "commands/stores/store_file.hpp"

#include <sys/stat.h>
#include <zerva/base/utf8.hpp>
#include <zerva/os/atomic_file.hpp>
#include <zerva/os/file_compare.hpp>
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

CommandError utf8_error(StoreFile const& file)
{
    return CommandError::io_message(file.path, "stream did not contain valid UTF-8", os::IoErrorKind::InvalidData);
}

// The data file, or nothing when it does not exist.
CommandResult<std::optional<os::UniqueFd>> open_data_file(StoreProfile const& store, StoreFile const& file)
{
    if (!file.folder)
        return std::optional<os::UniqueFd>();
    auto fd = os::open_regular_file_at(file.folder->get(), std::string(store.data_file), os::FollowLinks::No);
    if (!fd) {
        if (fd.error().os_code() == ENOENT)
            return std::optional<os::UniqueFd>();
        if (fd.error().os_code() == ELOOP)
            return fail(store_error(store, store.not_regular_message));
        return fail(CommandError::io(file.path, fd.error()));
    }
    return std::optional<os::UniqueFd>(std::move(*fd));
}

// The whole text from the start, at most the size limit (UTF-8 unchecked).
CommandResult<std::string> read_data_text(StoreProfile const& store, StoreFile const& file, int fd)
{
    auto text = os::read_capped(fd, store.size_limit);
    if (!text)
        return fail(CommandError::io(file.path, text.error()));
    if (text->size() > store.size_limit)
        return fail(store_error(store, store.size_message));
    return std::move(*text);
}

// The checks a stored text passes before a save may replace it: UTF-8, then
// the store's rules. The rules read the text as JSON, which refuses
// ill-formed UTF-8, so the UTF-8 scan runs only to word a refusal.
CommandResult<void> check_stored_text(StoreFile const& file, std::string_view text, StoreValidator const& validate)
{
    auto valid = validate(text);
    if (valid)
        return {};
    if (!is_valid_utf8(text))
        return fail(utf8_error(file));
    return valid;
}

// What the save compares against: whether the file holds exactly `expected`,
// decided through a small buffer after a size check, so a matching file is
// never held in memory; only a conflict reads the whole text for its answer.
struct CurrentText {
    bool matches { false };
    std::optional<std::string> conflict_text;
};

CommandResult<CurrentText> compare_current_text(StoreProfile const& store, StoreFile const& file,
    std::optional<std::string> const& expected, StoreValidator const& validate)
{
    auto fd = TRY(open_data_file(store, file));
    if (!fd)
        return CurrentText { .matches = !expected };
    auto st = os::stat_fd(fd->get());
    if (!st)
        return fail(CommandError::io(file.path, st.error()));
    if (static_cast<uint64_t>(st->st_size) > store.size_limit)
        return fail(store_error(store, store.size_message));
    if (expected && static_cast<uint64_t>(st->st_size) == expected->size()) {
        auto same = os::file_equals(fd->get(), *expected);
        if (!same)
            return fail(CommandError::io(file.path, same.error()));
        if (*same) {
            // The bytes on disk are `expected`'s: check them in memory.
            TRY_VOID(check_stored_text(file, *expected, validate));
            return CurrentText { .matches = true };
        }
    }
    auto text = TRY(read_data_text(store, file, fd->get()));
    TRY_VOID(check_stored_text(file, text, validate));
    // The lock keeps other saves out, not other writers: decide on the
    // text just read.
    if (expected && text == *expected)
        return CurrentText { .matches = true };
    return CurrentText { .conflict_text = std::move(text) };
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
    auto fd = TRY(open_data_file(store, file));
    if (!fd)
        return std::optional<std::string>();
    auto text = TRY(read_data_text(store, file, fd->get()));
    if (!is_valid_utf8(text))
        return fail(utf8_error(file));
    return std::optional<std::string>(std::move(text));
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
    auto current = TRY(compare_current_text(store, file, request.expected, request.validate));
    if (!current.matches)
        return SaveResult::conflict(std::move(current.conflict_text));
    auto written = os::write_file_atomic_at(folder, file.path, request.json);
    if (!written)
        return fail(CommandError::io(written.error().path, written.error().error));
    return SaveResult::write_done();
}

}

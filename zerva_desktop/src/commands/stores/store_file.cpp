#include "commands/stores/store_file.hpp"

#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <zerva/base/utf8.hpp>
#include <zerva/os/atomic_file.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/lock_file.hpp>
#include <zerva/os/paths.hpp>

namespace zerva::desktop {

namespace {

bool inside_by_components(std::string const& path, std::string const& root)
{
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0)
        return false;
    if (path.size() == root.size() || root == "/")
        return true;
    return path[root.size()] == '/';
}

CommandResult<void> check_parent(StoreProfile const& store, std::string const& canonical_root, std::string const& folder)
{
    auto canonical = os::canonical_path(folder);
    if (!canonical) {
        if (canonical.error().os_code() == ENOENT)
            return {};
        return fail(CommandError::io(folder, canonical.error()));
    }
    if (!inside_by_components(*canonical, canonical_root))
        return fail(store_error(store, store.escape_message));
    return {};
}

CommandResult<void> check_data_file(StoreProfile const& store, std::string const& path)
{
    auto st = os::lstat_path(path);
    if (!st) {
        if (st.error().os_code() == ENOENT)
            return {};
        return fail(CommandError::io(path, st.error()));
    }
    if (S_ISDIR(st->st_mode) || S_ISLNK(st->st_mode))
        return fail(store_error(store, store.not_regular_message));
    return {};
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

CommandResult<std::string> resolve_store_file(StoreProfile const& store, std::string const& canonical_root, CreateFolder create)
{
    auto folder = os::join_path(canonical_root, ".zerva");
    TRY_VOID(check_parent(store, canonical_root, folder));
    if (create == CreateFolder::Yes) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return fail(CommandError::io(folder, os::IoError::from_errno(ec.value())));
        TRY_VOID(check_parent(store, canonical_root, folder));
    }
    auto path = os::join_path(folder, store.data_file);
    TRY_VOID(check_data_file(store, path));
    return path;
}

CommandResult<std::optional<std::string>> read_store_file(StoreProfile const& store, std::string const& path)
{
    auto fd = os::open_regular_file(path, os::FollowLinks::No);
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
    (void)TRY(resolve_store_file(store, request.canonical_root, CreateFolder::Yes));
    auto lock_path = os::join_path(os::join_path(request.canonical_root, ".zerva"), store.lock_file);
    auto lock = os::acquire_lock_file_for(lock_path, request.lock_timeout);
    if (!lock)
        return fail(CommandError::io(lock_path, lock.error()));
    auto path = TRY(resolve_store_file(store, request.canonical_root, CreateFolder::No));
    auto current = TRY(read_store_file(store, path));
    if (current)
        TRY_VOID(request.validate(*current));
    if (!store_text_matches(current, request.expected))
        return SaveResult::conflict(std::move(current));
    auto written = os::write_file_atomic(path, request.json);
    if (!written)
        return fail(CommandError::io(written.error().path, written.error().error));
    return SaveResult::write_done();
}

}

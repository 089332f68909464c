#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <zerva/base/json.hpp>

#include <zerva/os/unique_fd.hpp>

#include "commands/stores/store_folder.hpp"
#include "gate/command_error.hpp"

namespace zerva::desktop {

// What tells the two guarded stores (team runs, runtime sessions) apart.
struct StoreProfile {
    std::string_view data_file;
    std::string_view lock_file;
    std::string_view prefix;
    size_t size_limit;
    std::string_view size_message;
    std::string_view escape_message;
    std::string_view not_regular_message;
    std::string_view save_refusal;
    std::string_view load_refusal;
};

inline constexpr std::string_view MAIN_WEBVIEW_LABEL = "main";
inline constexpr std::chrono::seconds STORE_LOCK_TIMEOUT { 2 };

// AttachmentRejected with the store's prefix.
[[nodiscard]] CommandError store_error(StoreProfile const& store, std::string_view message);

// Only the main web view reaches the guarded stores.
enum class StoreAccess { Save, Load };
[[nodiscard]] CommandResult<void> check_store_caller(StoreProfile const& store, std::string_view label, StoreAccess access);

// realpath of the root; Io on the root text as sent.
[[nodiscard]] CommandResult<std::string> canonical_store_root(std::string const& workspace_root);

// The data file inside its open, verified .zerva folder, with the paths that
// messages show (built from the canonical root). `folder` is empty when
// .zerva does not exist (only without CreateFolder::Yes).
struct StoreFile {
    os::UniqueFd root;
    std::optional<os::UniqueFd> folder;
    std::string folder_path;
    std::string path;
};

// <canonical root>/.zerva/<data file>, after checking that .zerva (when it
// exists) resolves inside the root and that the data file is neither a
// folder nor a link. With CreateFolder::Yes the folder is made first.
[[nodiscard]] CommandResult<StoreFile> resolve_store_file(StoreProfile const& store, std::string const& canonical_root, CreateFolder create);

// The data file's text (at most the size limit; UTF-8), or nothing when the
// file does not exist. Reads at most limit + 1 bytes, through the open folder.
[[nodiscard]] CommandResult<std::optional<std::string>> read_store_file(StoreProfile const& store, StoreFile const& file);

// The reply of a save: written, or a conflict carrying the text on disk.
struct SaveResult {
    bool written { false };
    std::optional<std::string> current;

    [[nodiscard]] static SaveResult write_done() { return SaveResult { true, std::nullopt }; }
    [[nodiscard]] static SaveResult conflict(std::optional<std::string> current) { return SaveResult { false, std::move(current) }; }
    // {"status":"written"} or {"status":"conflict","current":S|null}.
    [[nodiscard]] OrderedJson to_json() const;
};

// The optimistic rule: write only when the file holds exactly `expected`
// (raw bytes), or neither exists.
[[nodiscard]] bool store_text_matches(std::optional<std::string> const& current, std::optional<std::string> const& expected);

// A store's rules for a text. They must refuse ill-formed UTF-8 (each store's
// rules read the text as JSON, which does): a save then skips the UTF-8 scan
// of a stored text that passes them.
using StoreValidator = std::function<CommandResult<void>(std::string_view text)>;

struct StoreSaveRequest {
    std::string canonical_root;
    std::optional<std::string> const& expected;
    std::string const& json;
    StoreValidator validate;
    std::chrono::milliseconds lock_timeout { STORE_LOCK_TIMEOUT };
};

// The guarded save once the new text has passed the store's rules: resolve
// (creating .zerva), take the lock file, resolve again, read the current
// text, check it with the same rules, compare, replace atomically. The lock
// is released on every way out.
[[nodiscard]] CommandResult<SaveResult> save_store_file(StoreProfile const& store, StoreSaveRequest const& request);

}

/*
 * Keeps the registry of HTML previews in the shared WebPreviewState, keyed by the page's token,
 * together with each preview's refusal diagnostics. open_web_preview resolves the file against the
 * allowed root, checks the token and the HTML extension, builds the preview URL from
 * WEB_PREVIEW_ORIGIN and the encoded token and file name, and pins the folder's identity before it
 * inserts the entry. Every other function takes previews_lock only to read, erase or append to one
 * entry. No function here reads the file itself.
 */
#include "commands/previews/web/web_preview_registry.hpp"

#include <algorithm>
#include <zerva/base/utf8.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/open_beneath.hpp>

#include "commands/previews/reads/preview_target.hpp"
#include "commands/previews/web/file_extension.hpp"
#include "commands/previews/web/web_preview_url.hpp"
#include "commands/workspace_files/path_policy.hpp"

namespace zerva::desktop {

bool is_valid_web_preview_token(std::string_view token)
{
    // Length is checked before characters, so a 31-byte or 65-byte token fails without being
    // scanned.
    if (token.size() < 32 || token.size() > 64)
        return false;
    return std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

namespace {

// The folder as it is now, reached through the root the policy pinned.
CommandResult<os::FileIdentity> pin_folder(AllowedPath const& allowed, std::string const& folder)
{
    // The folder's metadata comes through the pinned allowed root; its identity is what the scheme
    // later opens files through, so a folder swapped after this point no longer matches.
    auto info = TRY(metadata_beneath(allowed, folder));
    return os::identity_of(info);
}

}

CommandResult<OrderedJson> open_web_preview(WebPreviewState& state, std::string const& file_path,
    std::string const& allowed_root, std::string const& token)
{
    auto allowed = resolve_allowed_target(file_path, allowed_root);
    if (!allowed)
        return fail(CommandError::message(allowed.error().display()));
    // Points into `allowed`, which outlives every use below.
    auto const* entry = &allowed->target;
    if (!is_valid_web_preview_token(token))
        return fail(CommandError::message("网页预览标识无效"));

    auto name = file_name_of(*entry);
    auto extension = file_extension(name);
    // The extension is lower-cased only for the comparison: "INDEX.HTM" passes as "htm", while
    // "page.xhtml" and a name with no extension are refused.
    if (!extension || !is_valid_utf8(*extension) || (ascii_lower(*extension) != "html" && ascii_lower(*extension) != "htm"))
        return fail(CommandError::message("此文件不是 HTML 网页"));
    auto slash = entry->rfind('/');
    if (slash == std::string::npos || name.empty())
        return fail(CommandError::message("网页目录无效"));
    // Example: "/a/b/index.html" has its last slash at 4, giving folder "/a/b"; "/index.html" has
    // it at 0, giving "/".
    auto folder = slash == 0 ? std::string("/") : entry->substr(0, slash);
    if (!is_valid_utf8(name))
        return fail(CommandError::message("网页文件名无效"));
    // Example: token "t" and name "my page.html" give "<origin>/t/my%20page.html", because space
    // is one of the bytes encode_path_segment escapes.
    auto url = std::string(WEB_PREVIEW_ORIGIN) + "/" + encode_path_segment(token) + "/" + encode_path_segment(name);
    // The file-system call runs before the lock is taken, so other registry calls are not held up
    // by disk access.
    auto folder_identity = TRY(pin_folder(*allowed, folder));

    std::lock_guard guard(state.previews_lock);
    // A duplicate token is refused, not overwritten, so an entry's served counts and diagnostics
    // cannot be reset by a second open.
    if (state.previews.contains(token))
        return fail(CommandError::message("网页预览标识已存在"));
    // With MAX_WEB_PREVIEWS at 32, the 33rd open fails until a preview is removed.
    if (state.previews.size() >= MAX_WEB_PREVIEWS)
        return fail(CommandError::message("打开的网页预览过多，请关闭部分文件后重试"));
    // `url` is copied here because it is moved into the reply below.
    state.previews.emplace(token, WebPreview { .folder = std::move(folder), .folder_identity = folder_identity, .url = url, .entry_file = *entry });
    OrderedJson reply;
    reply["token"] = token;
    reply["url"] = std::move(url);
    return reply;
}

std::vector<std::string> web_preview_diagnostics(WebPreviewState& state, std::string const& token)
{
    std::lock_guard guard(state.previews_lock);
    auto found = state.previews.find(token);
    if (found == state.previews.end())
        return {};
    // Returns a copy, so the caller reads it after the lock is released.
    return found->second.diagnostics;
}

void remove_web_preview(WebPreviewState& state, std::string const& token)
{
    std::lock_guard guard(state.previews_lock);
    // Erasing an unknown token changes nothing.
    state.previews.erase(token);
}

void record_web_preview_diagnostic(WebPreviewState& state, std::string const& token, std::string message)
{
    std::lock_guard guard(state.previews_lock);
    auto found = state.previews.find(token);
    if (found == state.previews.end())
        return;
    auto& diagnostics = found->second.diagnostics;
    // Once MAX_WEB_PREVIEW_DIAGNOSTICS (10) messages are kept, later ones are dropped. A repeat of
    // a kept message is also dropped and does not use up a slot.
    if (diagnostics.size() >= MAX_WEB_PREVIEW_DIAGNOSTICS)
        return;
    if (std::find(diagnostics.begin(), diagnostics.end(), message) != diagnostics.end())
        return;
    diagnostics.push_back(std::move(message));
}

}

#include "commands/workspace_files/work_host.hpp"

#include <fmt/format.h>
#include <mutex>
#include <zerva/base/log.hpp>

#include "commands/workspace_files/path_policy.hpp"
#include <zerva/base/unicode_text.hpp>

namespace zerva::desktop {

namespace {

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

CommandError desktop_failure(std::string_view label, Error const& error)
{
    // The label in parentheses stands where a path would go in the Io error.
    return CommandError::io_message(std::string(label), error.message);
}

// The folder that holds `path`, or `path` itself when it has none.
std::string parent_folder(std::string const& path)
{
    // For example, "/a/b/c" gives "/a/b", "/c" gives "/", and "c" gives "c" itself.
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return path;
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}

bool is_web_url(std::string_view text)
{
    auto trimmed = trim_unicode_white_space(text);
    if (trimmed.size() <= 8)
        return false;
    if (!starts_with_ignoring_ascii_case(trimmed, "http://") && !starts_with_ignoring_ascii_case(trimmed, "https://"))
        return false;
    // Walks the text one UTF-8 scalar at a time, and any scalar that is_control_scalar accepts
    // refuses the whole text.
    for (auto rest = trimmed; !rest.empty();) {
        auto scalar = decode_utf8_scalar(rest);
        if (is_control_scalar(scalar.value))
            return false;
        rest.remove_prefix(scalar.length);
    }
    return true;
}

std::string file_uri_from_path(std::string_view absolute_path)
{
    // Each byte outside the plain set is written as % and two upper-case hex digits; a space
    // (0x20) becomes "%20", and each byte of a multi-byte UTF-8 character is encoded separately.
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (char c : absolute_path) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            uri.push_back(c);
        } else {
            uri.push_back('%');
            uri.push_back(HEX[byte >> 4]);
            uri.push_back(HEX[byte & 0xF]);
        }
    }
    return uri;
}

bool is_safe_app_identifier(std::string_view identifier)
{
    // An empty identifier or one longer than 64 bytes is refused before the characters are
    // checked.
    if (identifier.empty() || identifier.size() > 64)
        return false;
    for (char c : identifier) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

CommandResult<void> work_host_open_file(window::DesktopServices& desktop, std::string const& file_path, std::string const& allowed_root)
{
    constexpr std::string_view LABEL = "(work_host_open_file)";
    // Web addresses are opened directly and never pass resolve_allowed_path.
    if (is_web_url(file_path)) {
        // Trimmed: the desktop's URI parser, unlike the page, refuses
        // surrounding blanks.
        auto opened = desktop.open_uri(std::string(trim_unicode_white_space(file_path)));
        if (!opened)
            return fail(desktop_failure(LABEL, opened.error()));
        return {};
    }
    // A path that resolve_allowed_path rejects ends the call with its error before the desktop is
    // reached.
    auto resolved = TRY(resolve_allowed_path(file_path, allowed_root));
    auto opened = desktop.open_uri(file_uri_from_path(resolved));
    if (!opened)
        return fail(desktop_failure(LABEL, opened.error()));
    return {};
}

CommandResult<void> work_host_open_file_with_app(window::DesktopServices& desktop, std::string const& file_path,
    std::string const& app_identifier, std::string const& app_name, std::string const& allowed_root)
{
    auto resolved = TRY(resolve_allowed_path(file_path, allowed_root));
    std::string first_failure;
    // A refused identifier is never passed to the desktop; it goes straight to the fallback with
    // its own failure text.
    if (!is_safe_app_identifier(app_identifier)) {
        first_failure = fmt::format("unsafe app identifier: {}", app_identifier);
    } else {
        // The path travels as one launch argument, never through a shell.
        auto opened = desktop.open_with_app(app_identifier, resolved);
        if (opened)
            return {};
        first_failure = opened.error().message;
    }
    // app_name is used only in this log line.
    logf("[work_host] openFileWithApp({}) failed: {}; falling back to default app", app_name, first_failure);
    // The fallback opens the file with the desktop's default handler; if that also fails, both
    // messages are joined, as in "unsafe app identifier: x; fallback also failed: ...".
    auto fallback = desktop.open_uri(file_uri_from_path(resolved));
    if (!fallback) {
        return fail(CommandError::io_message("(work_host_open_file_with_app)",
            fmt::format("{}; fallback also failed: {}", first_failure, fallback.error().message)));
    }
    return {};
}

CommandResult<void> work_host_show_in_folder(window::DesktopServices& desktop, std::string const& file_path, std::string const& allowed_root)
{
    constexpr std::string_view LABEL = "(work_host_show_in_folder)";
    if (is_web_url(file_path))
        return fail(CommandError::io_message(std::string(LABEL), "网址没有可显示的文件夹", os::IoErrorKind::PermissionDenied));
    auto resolved = TRY(resolve_allowed_path(file_path, allowed_root));
    // The file manager is asked to show the file in its folder; where it
    // cannot, the holding folder is opened instead.
    auto shown = desktop.show_in_folder(resolved);
    if (shown)
        return {};
    // The show failure itself is dropped; only the fallback's error is reported.
    auto opened = desktop.open_uri(file_uri_from_path(parent_folder(resolved)));
    if (!opened)
        return fail(desktop_failure(LABEL, opened.error()));
    return {};
}

CommandResult<void> work_host_copy_to_clipboard(window::DesktopServices& desktop, window::ClipboardState* clipboard, std::string const& text)
{
    // An empty unique_lock owns no mutex, so with no clipboard state the copy runs unlocked, and
    // with one the lock is held until the function returns.
    std::unique_lock<std::mutex> guard;
    if (clipboard)
        guard = std::unique_lock(clipboard->lock);
    auto copied = desktop.copy_text_to_clipboard(text);
    if (!copied)
        return fail(desktop_failure("(work_host_copy_to_clipboard)", copied.error()));
    return {};
}

}

/*
 * Opens, reveals and copies on the desktop for the page, after first deciding whether the text is
 * a web address or a project file. A web address must pass a check after Unicode White_Space is
 * trimmed and must hold no control characters; it then goes straight to the desktop's URI opener.
 * Any other text passes resolve_allowed_path and is handed over as a percent-encoded file URI
 * built from the canonical target. Failed desktop calls become Io errors labelled with the command
 * name. The local UTF-8 decoding is lenient: a bad byte is used up alone as U+FFFD, so every scan
 * moves forward.
 */
#include "work_host.hpp"

#include <fmt/format.h>
#include <mutex>
#include <zerva/base/log.hpp>

#include "path_policy.hpp"

namespace zerva::desktop {

namespace {

// Decodes the code point that starts at `at`; `length` gets its byte count.
// Invalid bytes read as one byte that is no white space.
char32_t decode_at(std::string_view text, size_t at, size_t& length)
{
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4. A continuation byte or a byte of 0xF8 and above gives 0. A sequence cut off by the end of
    // the text also falls back to one byte.
    auto byte = static_cast<unsigned char>(text[at]);
    size_t count = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (count == 0 || at + count > text.size()) {
        length = 1;
        return 0xFFFD;
    }
    // The lead byte keeps only its payload bits, and each continuation byte then adds six more.
    // For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    char32_t value = count == 1 ? byte : count == 2 ? (byte & 0x1F) : count == 3 ? (byte & 0x0F) : (byte & 0x07);
    for (size_t i = 1; i < count; ++i) {
        auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            length = 1;
            return 0xFFFD;
        }
        value = (value << 6) | (next & 0x3F);
    }
    length = count;
    return value;
}

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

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
    return CommandError::io_message(std::string(label), error.message);
}

// The folder that holds `path`, or `path` itself when it has none.
std::string parent_folder(std::string const& path)
{
    // Example: "/a/b" gives "/a", "/a" gives "/", and "a", which has no slash, comes back
    // unchanged.
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return path;
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}

std::string_view trim_unicode_white_space(std::string_view text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        size_t length = 0;
        if (!is_unicode_white_space(decode_at(text, begin, length)))
            break;
        begin += length;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        size_t start = end - 1;
        // Steps back over at most three continuation bytes. If the decode from there does not end
        // exactly at `end`, the tail is invalid and trimming stops, so broken bytes stay in the
        // text.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        size_t length = 0;
        char32_t c = decode_at(text, start, length);
        if (start + length != end || !is_unicode_white_space(c))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_web_url(std::string_view text)
{
    auto trimmed = trim_unicode_white_space(text);
    if (trimmed.size() <= 8)
        return false;
    if (!starts_with_ignoring_ascii_case(trimmed, "http://") && !starts_with_ignoring_ascii_case(trimmed, "https://"))
        return false;
    for (size_t at = 0; at < trimmed.size();) {
        size_t length = 0;
        // C0 controls, DEL and C1 controls are refused anywhere in the text; invalid bytes read as
        // U+FFFD and pass.
        if (is_control(decode_at(trimmed, at, length)))
            return false;
        at += length;
    }
    return true;
}

std::string file_uri_from_path(std::string_view absolute_path)
{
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
    // One to 64 bytes of ASCII letters, digits, '.', '_' or '-' pass; anything else, including
    // spaces and slashes, is refused.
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
    if (is_web_url(file_path)) {
        // Trimmed: the desktop's URI parser, unlike the page, refuses
        // surrounding blanks.
        auto opened = desktop.open_uri(std::string(trim_unicode_white_space(file_path)));
        if (!opened)
            return fail(desktop_failure(LABEL, opened.error()));
        return {};
    }
    auto resolved = TRY(resolve_allowed_path(file_path, allowed_root));
    auto opened = desktop.open_uri(file_uri_from_path(resolved));
    if (!opened)
        return fail(desktop_failure(LABEL, opened.error()));
    return {};
}

CommandResult<void> work_host_open_file_with_app(window::DesktopServices& desktop, std::string const& file_path,
    std::string const& app_identifier, std::string const& app_name, std::string const& allowed_root)
{
    // A path outside the root fails here with no fallback. Only an unsafe identifier or a failed
    // launch falls back to the default application, and if that fails too the error carries both
    // messages.
    auto resolved = TRY(resolve_allowed_path(file_path, allowed_root));
    std::string first_failure;
    if (!is_safe_app_identifier(app_identifier)) {
        first_failure = fmt::format("unsafe app identifier: {}", app_identifier);
    } else {
        // The path travels as one launch argument, never through a shell.
        auto opened = desktop.open_with_app(app_identifier, resolved);
        if (opened)
            return {};
        first_failure = opened.error().message;
    }
    logf("[work_host] openFileWithApp({}) failed: {}; falling back to default app", app_name, first_failure);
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
    // The fallback opens the parent_folder of the canonical target; only the fallback's error is
    // reported, not the show_in_folder one.
    auto opened = desktop.open_uri(file_uri_from_path(parent_folder(resolved)));
    if (!opened)
        return fail(desktop_failure(LABEL, opened.error()));
    return {};
}

CommandResult<void> work_host_copy_to_clipboard(window::DesktopServices& desktop, window::ClipboardState* clipboard, std::string const& text)
{
    // With no clipboard state the copy runs unlocked; otherwise the lock is held until return,
    // across the desktop call.
    std::unique_lock<std::mutex> guard;
    if (clipboard)
        guard = std::unique_lock(clipboard->lock);
    auto copied = desktop.copy_text_to_clipboard(text);
    if (!copied)
        return fail(desktop_failure("(work_host_copy_to_clipboard)", copied.error()));
    return {};
}

}

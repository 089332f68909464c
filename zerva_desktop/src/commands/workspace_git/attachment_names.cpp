/*
 * Turns untrusted names and ids into values the staging code can use as single path components.
 * Ids must match a fixed alphabet and length; display names are cut to their last component,
 * stripped of control scalars and of edge white space and dots, and capped in stem length, with
 * device stems prefixed. The extension of a path's final component picks the byte limit a staged
 * file may reach. The helpers work on string_views over the caller's text and copy only where
 * characters are dropped or their case changes.
 */
#include "commands/workspace_git/attachment_names.hpp"

#include <array>
#include <fmt/format.h>

#include <zerva/base/unicode_text.hpp>

namespace zerva::desktop {

namespace {

// Only leading and trailing dots go; inner dots stay, so "..a.b.." becomes "a.b".
std::string_view trim_dots(std::string_view text)
{
    while (!text.empty() && text.front() == '.')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    return text;
}

// Steps one decoded UTF-8 scalar at a time and copies a scalar's bytes only when it is not a
// control, so a multibyte character is kept or dropped whole.
std::string drop_controls(std::string_view text)
{
    std::string kept;
    while (!text.empty()) {
        auto scalar = decode_utf8_scalar(text);
        if (!is_control_scalar(scalar.value))
            kept.append(text.substr(0, scalar.length));
        text.remove_prefix(scalar.length);
    }
    return kept;
}

// Counts scalars, not bytes, so the cut never splits a multibyte character; a text shorter than
// `count` comes back whole.
std::string_view first_scalars(std::string_view text, size_t count)
{
    size_t offset = 0;
    for (size_t i = 0; i < count && offset < text.size(); ++i)
        offset += decode_utf8_scalar(text.substr(offset)).length;
    return text.substr(0, offset);
}

bool is_reserved_stem(std::string_view stem)
{
    // Compares an ASCII-uppercased copy, so "con" and "Con" match as well.
    std::string upper(stem);
    for (auto& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL")
        return true;
    // Exactly four characters: "COM1" and "lpt9" match, "COM10" and "COMX" do not.
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' && upper[3] <= '9';
}

// The last component of a path, trailing separators ignored; "." and ".."
// name no file.
std::string_view final_component(std::string_view path)
{
    // A lone "/" is kept so that "///" reduces to "/" and is refused below as naming no file.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    auto slash = path.rfind('/');
    auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "." || last == ".." || last == "/")
        return {};
    return last;
}

}

CommandResult<void> validate_attachment_id(std::string_view text, std::string_view label)
{
    // Validity accumulates over every character; "abc.d" fails on the dot.
    bool valid = !text.empty() && text.size() <= 128;
    for (char c : text) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        valid = valid && allowed;
    }
    if (!valid)
        return fail(CommandError::attachment_rejected(fmt::format("invalid {}: must match [A-Za-z0-9_-]{{1,128}}", label)));
    return {};
}

std::string sanitize_attachment_name(std::string_view text)
{
    // Both slash kinds count as separators, so "C:\dir\a.txt" gives "a.txt".
    auto separator = text.find_last_of("/\\");
    if (separator != std::string_view::npos)
        text = text.substr(separator + 1);
    std::string cleaned = drop_controls(text);
    // White space, then dots, then white space again: " . name . " becomes ". name .", then " name
    // ", then "name".
    std::string_view name = trim_unicode_white_space(trim_dots(trim_unicode_white_space(cleaned)));
    if (name.empty())
        return "attachment.bin";
    auto dot = name.rfind('.');
    std::string_view stem = name;
    std::string_view extension;
    // A name that still starts with a dot, such as ".x", is all stem; otherwise "report.final.pdf"
    // splits into "report.final" and ".pdf". Only the stem is capped; the extension is kept whole.
    if (dot != std::string_view::npos && dot != 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    stem = first_scalars(stem, ATTACHMENT_STEM_MAX);
    // The reserved check runs on the capped stem, so "nul.txt" becomes "_nul.txt".
    std::string result = is_reserved_stem(stem) ? "_" : "";
    result.append(stem);
    result.append(extension);
    return result;
}

uint64_t attachment_size_limit(std::string_view name)
{
    auto last = final_component(name);
    auto dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return ATTACHMENT_DEFAULT_LIMIT;
    // The extension is lowercased in ASCII, so "Report.PDF" gets the document limit; a dotfile
    // like ".pdf" has none and gets the default.
    std::string extension(last.substr(dot + 1));
    for (auto& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    static constexpr std::array<std::string_view, 7> DOCUMENTS { "doc", "xls", "ppt", "pdf", "docx", "xlsx", "pptx" };
    for (auto document : DOCUMENTS) {
        if (extension == document)
            return ATTACHMENT_DOCUMENT_LIMIT;
    }
    return ATTACHMENT_DEFAULT_LIMIT;
}

std::string attachment_source_name(std::string_view source_path)
{
    // A path ending in "." or ".." gives an empty component, which sanitizes to "attachment.bin".
    return sanitize_attachment_name(final_component(source_path));
}

}

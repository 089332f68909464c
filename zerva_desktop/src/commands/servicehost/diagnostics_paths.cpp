/*
 * Shortens the file paths inside a diagnostic line. The line is decoded to code points and scanned
 * for drive paths, /home/ or /Users/ paths and the home folder; each path token found is replaced
 * by its scrubbed form, and every other character is copied. scrub_path reduces one path, and
 * path_token_end decides where each path stops.
 */
#include "commands/servicehost/diagnostics_paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <zerva/base/utf8.hpp>

#include "commands/servicehost/diagnostics_text.hpp"

namespace zerva::desktop {

using namespace diag;

namespace {

// Works in code points, so matches and token ends are indices into this vector; the input is taken
// to be valid UTF-8.
std::vector<char32_t> decode(std::string_view text)
{
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto cp = code_point_at(text, i);
        out.push_back(cp.value);
        i += cp.length;
    }
    return out;
}

std::string encode(std::vector<char32_t> const& characters, size_t from, size_t to)
{
    std::string out;
    for (size_t i = from; i < to; ++i)
        append_utf8(out, characters[i]);
    return out;
}

bool is_delimiter(char32_t c)
{
    switch (c) {
    case '\t': case ' ': case '"': case '\'': case ')': case ',': case ';': case '<': case '>': case ']': case '`': case '}':
        return true;
    default:
        return false;
    }
}

// A character that may stand inside a path before a "/": a match of the home
// folder after it would be the middle of another path.
bool continues_path(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '-' || c == '~';
}

bool is_ascii_letter(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool matches_at(std::vector<char32_t> const& characters, size_t at, std::u32string_view text)
{
    if (at + text.size() > characters.size())
        return false;
    for (size_t k = 0; k < text.size(); ++k) {
        if (characters[at + k] != text[k])
            return false;
    }
    return true;
}

// Splits on "/" and drops empty pieces, so "/home/u//a/" gives home, u, a, and an empty path gives
// none.
std::vector<std::string_view> segments(std::string_view path)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string join_segments(std::vector<std::string_view> const& parts, size_t from)
{
    std::string out;
    for (size_t i = from; i < parts.size(); ++i) {
        if (i > from)
            out.push_back('/');
        out.append(parts[i]);
    }
    return out;
}

// A home folder outside /home and /Users (those are handled by name). Only
// absolute folders below the root count; "" otherwise.
std::string_view home_folder(std::string_view home)
{
    // Trailing slashes are removed but a lone "/" stays, so "/root/" becomes "/root" and "/" is
    // then rejected as too short.
    while (home.size() > 1 && home.back() == '/')
        home.remove_suffix(1);
    if (home.size() < 2 || home.front() != '/' || home.starts_with("/home/") || home.starts_with("/Users/"))
        return {};
    return home;
}

}

size_t path_token_end(std::vector<char32_t> const& characters, size_t start)
{
    size_t end = start;
    while (end < characters.size() && !is_delimiter(characters[end]))
        ++end;
    // Trailing separators stay outside the token, so in "/home/u/a/)" the token ends at "a" and
    // "/)" is copied as it is.
    while (end > start && (characters[end - 1] == '/' || characters[end - 1] == '\\'))
        --end;
    return end;
}

std::string scrub_path(std::string_view path)
{
    std::string slashed(path);
    for (auto& c : slashed) {
        if (c == '\\')
            c = '/';
    }
    auto parts = segments(slashed);
    // A segment named home or users, in any case, marks the user folder: "C:\Users\bob\x\y" gives
    // "~/x/y", and "/home/u" alone gives "~".
    for (size_t j = 0; j < parts.size(); ++j) {
        if (equals_ignoring_ascii_case(parts[j], "home") || equals_ignoring_ascii_case(parts[j], "users")) {
            if (parts.size() > j + 2)
                return "~/" + join_segments(parts, j + 2);
            return "~";
        }
    }
    // With no user folder, paths of up to two segments are kept, their backslashes now slashes;
    // "C:/a/b/c.txt" becomes the cut mark followed by "b/c.txt".
    if (parts.size() < 3)
        return slashed;
    return "\xE2\x80\xA6/" + join_segments(parts, parts.size() - 2);
}

std::string scrub_line_paths(std::string_view text, std::string_view home)
{
    // Every rewrite starts at ":/", ":\", "/home/", "/Users/" or the home
    // folder: a line with none of them is returned as it is.
    auto folder = home_folder(home);
    auto has = [&](std::string_view part) { return !part.empty() && text.find(part) != std::string_view::npos; };
    if (!has(":/") && !has(":\\") && !has("/home/") && !has("/Users/") && !has(folder))
        return std::string(text);
    auto characters = decode(text);
    auto decoded_home = decode(folder);
    std::u32string home_prefix(decoded_home.begin(), decoded_home.end());
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < characters.size()) {
        // A drive path is one ASCII letter, a colon and either slash; its token is scrubbed whole,
        // drive letter included.
        if (i + 2 < characters.size() && is_ascii_letter(characters[i]) && characters[i + 1] == ':'
            && (characters[i + 2] == '/' || characters[i + 2] == '\\')) {
            size_t end = path_token_end(characters, i + 3);
            out += scrub_path(encode(characters, i, end));
            i = end;
            continue;
        }
        // These match anywhere, without looking at the character before them, and the token starts
        // at the leading slash.
        if (matches_at(characters, i, U"/home/") || matches_at(characters, i, U"/Users/")) {
            size_t end = path_token_end(characters, i);
            out += scrub_path(encode(characters, i, end));
            i = end;
            continue;
        }
        // The home folder must start a path and end at a slash, a delimiter or the line end: with
        // HOME=/root, "/srv/root" and "/rootfs" stay as they are, while "cd /root/a/b;" becomes
        // "cd ~/a/b;".
        if (!home_prefix.empty() && (i == 0 || !continues_path(characters[i - 1])) && matches_at(characters, i, home_prefix)) {
            size_t after = i + home_prefix.size();
            if (after == characters.size() || characters[after] == '/' || is_delimiter(characters[after])) {
                // std::max covers a home folder that holds a delimiter such as a space, where the
                // token would end before the folder does.
                size_t end = path_token_end(characters, i);
                // The segments are views: the text they view must outlive them.
                auto tail = encode(characters, after, std::max(end, after));
                auto rest = segments(tail);
                // All segments after the home folder are kept; nothing below it is shortened.
                out += rest.empty() ? "~" : "~/" + join_segments(rest, 0);
                i = std::max(end, after);
                continue;
            }
        }
        append_utf8(out, characters[i]);
        ++i;
    }
    return out;
}

std::string scrub_line_paths(std::string_view text)
{
    char const* home = std::getenv("HOME");
    // An unset HOME acts as an empty folder, which turns the home-folder rule off.
    return scrub_line_paths(text, home ? std::string_view(home) : std::string_view());
}

}

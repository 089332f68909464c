/*
 * UTF-8 helpers for redaction and path scrubbing: reading one code point, splitting on Unicode
 * white space, and capping a line by its code point count.
 */
#include "commands/servicehost/diagnostics_text.hpp"

#include <cstdint>
#include <zerva/base/unicode_text.hpp>

namespace zerva::desktop::diag {

CodePoint code_point_at(std::string_view text, size_t at)
{
    auto scalar = decode_utf8_scalar(text.substr(at));
    return { scalar.value, scalar.length };
}

std::vector<std::string_view> split_tokens(std::string_view text)
{
    std::vector<std::string_view> tokens;
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < text.size();) {
        // ASCII bytes skip the general decoder; other bytes go through it to get their length and
        // to test for Unicode white space.
        auto cp = static_cast<uint8_t>(text[i]) < 0x80 ? CodePoint { static_cast<uint8_t>(text[i]), 1 } : code_point_at(text, i);
        if (is_unicode_white_space(cp.value)) {
            if (start != std::string_view::npos)
                tokens.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += cp.length;
    }
    if (start != std::string_view::npos)
        tokens.push_back(text.substr(start));
    return tokens;
}

bool is_ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string cap_line(std::string line, size_t max_chars)
{
    size_t count = 0;
    for (size_t i = 0; i < line.size();) {
        // The cut happens only when code points remain beyond max_chars, so a line of exactly
        // max_chars stays whole; with a maximum of 3, "abcd" becomes "abc" plus the cut mark.
        if (count == max_chars) {
            line.resize(i);
            line += "\xE2\x80\xA6";
            return line;
        }
        i += code_point_at(line, i).length;
        ++count;
    }
    return line;
}

}

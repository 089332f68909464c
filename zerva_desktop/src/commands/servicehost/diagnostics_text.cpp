#include "diagnostics_text.hpp"

#include <cstdint>

namespace zerva::desktop::diag {

CodePoint code_point_at(std::string_view text, size_t at)
{
    auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    uint8_t b0 = byte(at);
    size_t length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (at + length > text.size())
        return { b0, 1 };
    char32_t value = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t k = 1; k < length; ++k)
        value = (value << 6) | (byte(at + k) & 0x3F);
    return { value, length };
}

bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<std::string_view> split_tokens(std::string_view text)
{
    std::vector<std::string_view> tokens;
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < text.size();) {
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

std::string_view trim_white_space(std::string_view text)
{
    size_t first = text.size();
    size_t end = 0;
    for (size_t i = 0; i < text.size();) {
        auto cp = code_point_at(text, i);
        if (!is_unicode_white_space(cp.value)) {
            if (first == text.size())
                first = i;
            end = i + cp.length;
        }
        i += cp.length;
    }
    if (first == text.size())
        return {};
    return text.substr(first, end - first);
}

bool is_ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

std::string cap_line(std::string line, size_t max_chars)
{
    size_t count = 0;
    for (size_t i = 0; i < line.size();) {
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

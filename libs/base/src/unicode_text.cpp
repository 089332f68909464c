/*
 * Strips Unicode white space, as listed in is_unicode_white_space, from both ends of UTF-8 text
 * and returns a narrower view into the same bytes.
 */
#include <zerva/base/unicode_text.hpp>

namespace zerva {

bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text)
{
    for (;;) {
        auto scalar = decode_utf8_scalar(text);
        // A decode failure comes back as U+FFFD with length 1, and it stops trimming like any
        // non-space.
        if (scalar.length == 0 || !is_unicode_white_space(scalar.value) || (scalar.value == 0xFFFD && scalar.length == 1))
            break;
        text.remove_prefix(scalar.length);
    }
    while (!text.empty()) {
        size_t start = text.size() - 1;
        // Steps back over at most three continuation bytes to find where the last sequence starts.
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        auto scalar = decode_utf8_scalar(text.substr(start));
        // The sequence counts only if it uses exactly the bytes up to the end, so a stray byte
        // there stops trimming.
        if (scalar.length != text.size() - start || !is_unicode_white_space(scalar.value))
            break;
        text.remove_suffix(scalar.length);
    }
    return text;
}

}

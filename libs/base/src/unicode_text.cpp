#include <zerva/base/unicode_text.hpp>

namespace zerva {

bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

DecodedScalar decode_utf8_scalar(std::string_view text)
{
    if (text.empty())
        return { 0, 0 };
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return { lead, 1 };
    size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || length > text.size())
        return { 0xFFFD, 1 };
    char32_t value = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return { 0xFFFD, 1 };
        value = (value << 6) | (byte(i) & 0x3F);
    }
    bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return { 0xFFFD, 1 };
    return { value, length };
}

std::string_view trim_unicode_white_space(std::string_view text)
{
    for (;;) {
        auto scalar = decode_utf8_scalar(text);
        if (scalar.length == 0 || !is_unicode_white_space(scalar.value) || (scalar.value == 0xFFFD && scalar.length == 1))
            break;
        text.remove_prefix(scalar.length);
    }
    while (!text.empty()) {
        size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        auto scalar = decode_utf8_scalar(text.substr(start));
        if (scalar.length != text.size() - start || !is_unicode_white_space(scalar.value))
            break;
        text.remove_suffix(scalar.length);
    }
    return text;
}

}

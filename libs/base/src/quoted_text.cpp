#include <zerva/base/quoted_text.hpp>

#include <fmt/format.h>
#include <optional>

namespace zerva {

namespace {

struct Decoded {
    char32_t code_point;
    size_t length;
};

std::optional<Decoded> decode(std::string_view text, size_t at)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80)
        return Decoded { lead, 1 };
    // Leads from 0x80 to 0xC1 are continuation bytes or would start overlong two-byte forms, so
    // they get length 0 and are refused.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size())
        return std::nullopt;
    // 0x7F >> length keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    char32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms fail here, for example E0 80 80 decodes to 0, below the three-byte minimum
    // 0x800; surrogates and values above 0x10FFFF are refused too.
    char32_t const minimum[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (value < minimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return Decoded { value, length };
}

bool shown_escaped(char32_t c)
{
    struct Range {
        char32_t first, last;
    };
    // Controls, invisible format characters, the common combining marks, and
    // non-characters.
    static constexpr Range ranges[] = {
        { 0x00, 0x1F }, { 0x7F, 0x9F }, { 0xAD, 0xAD }, { 0x300, 0x36F }, { 0x483, 0x489 }, { 0x591, 0x5BD },
        { 0x610, 0x61A }, { 0x64B, 0x65F }, { 0x1AB0, 0x1AFF }, { 0x1DC0, 0x1DFF }, { 0x200B, 0x200F },
        { 0x2028, 0x202E }, { 0x2060, 0x206F }, { 0x20D0, 0x20FF }, { 0xFE00, 0xFE0F }, { 0xFE20, 0xFE2F },
        { 0xFEFF, 0xFEFF }, { 0xFFF9, 0xFFFB }, { 0xFFFE, 0xFFFF }, { 0xE0000, 0xE0FFF },
    };
    for (auto const& range : ranges) {
        if (c >= range.first && c <= range.last)
            return true;
    }
    return false;
}

}

std::string quoted_text(std::string_view utf8)
{
    std::string out = "\"";
    for (size_t at = 0; at < utf8.size();) {
        auto decoded = decode(utf8, at);
        if (!decoded) {
            out += fmt::format("\\x{{{:x}}}", static_cast<unsigned char>(utf8[at]));
            ++at;
            continue;
        }
        char32_t c = decoded->code_point;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        default:
            if (shown_escaped(c))
                out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
            else
                out.append(utf8.substr(at, decoded->length));
        }
        at += decoded->length;
    }
    out += '"';
    return out;
}

}

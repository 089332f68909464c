/*
 * Trims Unicode White_Space from both ends of UTF-8 text. The front walks forward code point by
 * code point. The back steps to the last code point's lead byte and decodes it. Either side stops
 * at the first non-space or malformed sequence.
 */
#include "process_text_rules.hpp"

#include <cstdint>

namespace zerva::desktop {

namespace {

bool is_white_space(uint32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at `i`; its length goes to `length`
// (0 when the bytes there are not a well-formed sequence).
uint32_t decode_at(std::string_view text, size_t i, size_t& length)
{
    auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    uint8_t lead = byte(i);
    // The lead byte gives the length: 0xxxxxxx means one byte, 110xxxxx two, 1110xxxx three and
    // 11110xxx four; a stray continuation byte or any other lead gives 0.
    size_t need = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    length = 0;
    if (need == 0 || i + need > text.size())
        return 0;
    // The mask keeps the lead's payload bits. For NBSP, C2 A0, need is 2, 0xC2 & 0x1F is 0x02, and
    // (0x02 << 6) | 0x20 gives 0xA0.
    uint32_t c = need == 1 ? lead : lead & (0x7F >> need);
    for (size_t k = 1; k < need; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    length = need;
    return c;
}

// Start of the code point that ends at `end` (exclusive), or `end` when none.
size_t start_of_last(std::string_view text, size_t end)
{
    size_t start = end;
    while (start > 0 && end - start < 4) {
        --start;
        if ((static_cast<uint8_t>(text[start]) & 0xC0) != 0x80)
            return start;
    }
    return end;
}

}

std::string_view trim_unicode_whitespace(std::string_view text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        size_t length = 0;
        uint32_t c = decode_at(text, begin, length);
        if (length == 0 || !is_white_space(c))
            break;
        begin += length;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = start_of_last(text, end);
        // start == end means no lead byte lies within four bytes back; start < begin means the
        // sequence reaches into the already trimmed front.
        if (start == end || start < begin)
            break;
        size_t length = 0;
        uint32_t c = decode_at(text, start, length);
        if (length != end - start || !is_white_space(c))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}

/*
 * UTF-8 helpers built on read_utf8_sequence, which reports either a sequence length or a fault
 * with its bad_length and whether the input was cut short. first_utf8_fault skips ASCII a word at
 * a time and reports the offset of the first bad sequence. decode_utf8_scalar turns one sequence
 * into a code point. append_utf8 encodes one code point. lossy_utf8 replaces each bad stretch, and
 * complete_utf8_prefix drops a sequence cut off at the end.
 */
#include <zerva/base/utf8.hpp>

#include <cstdint>
#include <cstring>

namespace zerva {

namespace {

// Skips a run of ASCII eight bytes at a time: documents are mostly ASCII.
size_t skip_ascii(std::string_view bytes, size_t i)
{
    while (bytes.size() - i >= 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        // Any set high bit means a non-ASCII byte in the word; the whole word is then left to the
        // per-sequence reader.
        if (word & 0x8080808080808080ULL)
            break;
        i += 8;
    }
    return i;
}

}

std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        i = skip_ascii(bytes, i);
        if (i == bytes.size())
            break;
        auto sequence = read_utf8_sequence(bytes.substr(i));
        if (sequence.length == 0)
            return Utf8Fault { i, sequence.bad_length, sequence.truncated };
        i += sequence.length;
    }
    return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes)
{
    return !first_utf8_fault(bytes);
}

DecodedScalar decode_utf8_scalar(std::string_view text)
{
    if (text.empty())
        return { 0, 0 };
    auto sequence = read_utf8_sequence(text);
    // Length 1 on a fault makes a caller that walks the text advance by only one byte.
    if (sequence.length == 0)
        return { 0xFFFD, 1 };
    auto lead = static_cast<uint8_t>(text[0]);
    if (sequence.length == 1)
        return { lead, 1 };
    // Keeps the lead's payload bits, then six bits come from each continuation byte.
    char32_t value = lead & (sequence.length == 2 ? 0x1F : sequence.length == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < sequence.length; ++i)
        value = (value << 6) | (static_cast<uint8_t>(text[i]) & 0x3F);
    return { value, sequence.length };
}

void append_utf8(std::string& out, char32_t code_point)
{
    // For U+20AC: 0x20AC >> 12 = 2 gives 0xE2, (0x20AC >> 6) & 0x3F = 0x02 gives 0x82, and 0x20AC
    // & 0x3F = 0x2C gives 0xAC.
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        auto sequence = read_utf8_sequence(bytes.substr(i));
        if (sequence.length == 0) {
            out.append(REPLACEMENT_CHARACTER);
            // Skipping bad_length bytes means one bad stretch becomes one replacement character,
            // not one per byte.
            i += sequence.bad_length;
        } else {
            out.append(bytes.substr(i, sequence.length));
            i += sequence.length;
        }
    }
    return out;
}

size_t complete_utf8_prefix(std::string_view bytes)
{
    size_t n = bytes.size();
    // A sequence is at most 4 bytes; look back at most 3 for a lead byte.
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        auto b = static_cast<uint8_t>(bytes[n - back]);
        if ((b & 0xC0) == 0x80)
            continue;
        size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (len > back)
            return n - back;
        return n;
    }
    return n;
}

}

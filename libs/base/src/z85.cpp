/*
 * Encodes bytes in base 85 with this alphabet. Each 4 bytes are read big-endian as one 32-bit
 * value and written as 5 characters, most significant digit first, and decoding reverses that.
 * Input that is not a multiple of 4 bytes, or of 5 characters when decoding, is refused, not
 * padded.
 */
#include <zerva/base/z85.hpp>

#include <array>

namespace zerva {

namespace {

constexpr char ALPHABET[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

constexpr std::array<int8_t, 256> make_decoder()
{
    // Every byte outside the alphabet maps to -1, and the decoder refuses it.
    std::array<int8_t, 256> table {};
    for (auto& v : table)
        v = -1;
    for (int i = 0; i < 85; ++i)
        table[static_cast<uint8_t>(ALPHABET[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr auto DECODER = make_decoder();

}

std::optional<std::string> z85_encode(std::span<uint8_t const> bytes)
{
    if (bytes.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t value = (uint32_t(bytes[i]) << 24) | (uint32_t(bytes[i + 1]) << 16) | (uint32_t(bytes[i + 2]) << 8) | uint32_t(bytes[i + 3]);
        char chunk[5];
        // The digits are filled from the back so the first character is the most significant; the
        // value 0 becomes "00000".
        for (int k = 4; k >= 0; --k) {
            chunk[k] = ALPHABET[value % 85];
            value /= 85;
        }
        out.append(chunk, 5);
    }
    return out;
}

std::optional<std::vector<uint8_t>> z85_decode(std::string_view text)
{
    if (text.size() % 5 != 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 5 * 4);
    for (size_t i = 0; i < text.size(); i += 5) {
        // Five digits can reach 85^5 - 1 = 4437053124, above 32 bits, so the sum is 64-bit and
        // larger groups are refused below.
        uint64_t value = 0;
        for (size_t k = 0; k < 5; ++k) {
            int8_t digit = DECODER[static_cast<uint8_t>(text[i + k])];
            if (digit < 0)
                return std::nullopt;
            value = value * 85 + static_cast<uint64_t>(digit);
        }
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
        out.push_back(static_cast<uint8_t>(value >> 24));
        out.push_back(static_cast<uint8_t>(value >> 16));
        out.push_back(static_cast<uint8_t>(value >> 8));
        out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

}

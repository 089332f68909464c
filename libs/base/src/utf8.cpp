#include <zerva/base/utf8.hpp>

#include <cstdint>
#include <cstring>

namespace zerva {

namespace {

// Returns the length of the valid sequence at `i`, or 0 with `bad` set to the
// length of the maximal invalid subpart to replace.
size_t valid_sequence_at(std::string_view s, size_t i, size_t& bad)
{
    auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t b0 = byte(i);
    if (b0 < 0x80)
        return 1;
    size_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        uint8_t b = byte(i + k);
        uint8_t low = k == 1 ? lo : 0x80;
        uint8_t high = k == 1 ? hi : 0xBF;
        if (b < low || b > high) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

}

bool is_valid_utf8(std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII, eight bytes at a time: documents are mostly ASCII.
        while (bytes.size() - i >= 8) {
            uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i == bytes.size())
            break;
        size_t bad = 0;
        size_t n = valid_sequence_at(bytes, i, bad);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad = 0;
        size_t n = valid_sequence_at(bytes, i, bad);
        if (n == 0) {
            out.append(REPLACEMENT_CHARACTER);
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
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

#include "data_payload.hpp"

#include <cstdint>
#include <fmt/format.h>

namespace zerva::pty {

std::string encode_data_payload(std::string_view id, std::string_view data)
{
    auto length = static_cast<uint32_t>(id.size());
    std::string out;
    out.reserve(4 + id.size() + data.size());
    out += static_cast<char>(length);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length >> 16);
    out += static_cast<char>(length >> 24);
    out.append(id);
    out.append(data);
    return out;
}

Result<DataPayload, std::string> decode_data_payload(std::string_view payload)
{
    if (payload.size() < 4)
        return fail(std::string("write payload is shorter than its id length prefix"));
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(payload[i])); };
    uint64_t id_length = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    if (payload.size() - 4 < id_length)
        return fail(std::string("write payload id runs past the frame"));
    auto id = payload.substr(4, static_cast<size_t>(id_length));
    if (auto bad = utf8_error_text(id))
        return fail(fmt::format("write payload id is not utf-8: {}", *bad));
    return DataPayload { id, payload.substr(4 + static_cast<size_t>(id_length)) };
}

std::optional<std::string> utf8_error_text(std::string_view bytes)
{
    auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char lead = at(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t width = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (width == 0)
            return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
        // The second byte's range depends on the lead (no overlongs, no
        // surrogates, nothing above U+10FFFF); later ones are 80..BF.
        unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        for (size_t k = 1; k < width; ++k) {
            if (i + k >= bytes.size())
                return fmt::format("incomplete utf-8 byte sequence from index {}", i);
            unsigned char c = at(i + k);
            bool ok = k == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
            if (!ok)
                return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
        }
        i += width;
    }
    return std::nullopt;
}

}

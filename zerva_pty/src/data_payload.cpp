/*
 * Encodes and decodes the id-tagged payload of write, flush and output frames: a 4-byte
 * little-endian id length, the id, then the data. For example, id "ab" with data "x" encodes as 02
 * 00 00 00 'a' 'b' 'x'. Decoding returns views into the given payload, so that buffer must outlive
 * the result.
 */
#include "data_payload.hpp"

#include <cstdint>
#include <fmt/format.h>
#include <zerva/base/utf8.hpp>

namespace zerva::pty {

std::string encode_data_payload(std::string_view id, std::string_view data)
{
    // The cast keeps only the low 32 bits of the id's size, since the prefix has room for no more.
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
    // The check subtracts from the size rather than adding to the length, so an oversized prefix
    // cannot wrap the sum; the size is already known to be at least 4.
    if (payload.size() - 4 < id_length)
        return fail(std::string("write payload id runs past the frame"));
    auto id = payload.substr(4, static_cast<size_t>(id_length));
    if (auto bad = utf8_error_text(id))
        return fail(fmt::format("write payload id is not utf-8: {}", *bad));
    return DataPayload { id, payload.substr(4 + static_cast<size_t>(id_length)) };
}

std::optional<std::string> utf8_error_text(std::string_view bytes)
{
    auto fault = first_utf8_fault(bytes);
    if (!fault)
        return std::nullopt;
    // A truncated fault is a sequence cut off by the end of the bytes. Any other fault is an
    // invalid sequence of the given length.
    if (fault->truncated)
        return fmt::format("incomplete utf-8 byte sequence from index {}", fault->at);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", fault->length, fault->at);
}

}

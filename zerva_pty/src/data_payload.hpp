#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <zerva/base/result.hpp>

namespace zerva::pty {

// The payload of write, flush and output frames: a 4-byte little-endian id
// length, the id (UTF-8), then the data bytes.
struct DataPayload {
    std::string_view id;
    std::string_view data;
};

[[nodiscard]] std::string encode_data_payload(std::string_view id, std::string_view data);

// The refusal texts of a malformed write or flush payload.
[[nodiscard]] Result<DataPayload, std::string> decode_data_payload(std::string_view payload);

// Why `bytes` is not UTF-8: "invalid utf-8 sequence of {} bytes from index {}"
// or "incomplete utf-8 byte sequence from index {}"; nullopt when it is.
[[nodiscard]] std::optional<std::string> utf8_error_text(std::string_view bytes);

}

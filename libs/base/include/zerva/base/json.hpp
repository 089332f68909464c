#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <zerva/base/result.hpp>

namespace zerva {

// Maps the shell builds itself (request lines, the exit record) are written
// with their keys in byte order: std::map ordering is exactly that.
using Json = nlohmann::json;
// Records are written in their declared field order.
using OrderedJson = nlohmann::ordered_json;

struct JsonParseError {
    std::string message;
    size_t byte_offset { 0 };
};

// Deeper documents are refused: copying or walking a value recurses once per
// level, and no document of ours comes near this.
inline constexpr size_t JSON_MAX_DEPTH = 512;

// Non-throwing parse. Rejects trailing garbage and nesting deeper than
// JSON_MAX_DEPTH.
[[nodiscard]] Result<Json, JsonParseError> parse_json(std::string_view text);
[[nodiscard]] Result<OrderedJson, JsonParseError> parse_ordered_json(std::string_view text);

// Compact text; invalid UTF-8 inside strings is replaced by U+FFFD instead of
// throwing.
[[nodiscard]] std::string to_json_text(Json const& value);
[[nodiscard]] std::string to_json_text(OrderedJson const& value);
[[nodiscard]] std::string to_pretty_json_text(OrderedJson const& value, int indent = 2);
// The same text as to_json_text, appended to `out`.
void append_json_text(std::string& out, OrderedJson const& value);

// The text as a JSON string, null when there is none.
[[nodiscard]] OrderedJson text_or_null(std::optional<std::string> const& text);

// A JSON string value of arbitrary bytes, decoded lossily.
[[nodiscard]] Json json_string_lossy(std::string_view bytes);

// An array of byte values 0..255, the form of byte payloads on the wire.
[[nodiscard]] OrderedJson json_byte_array(std::string_view bytes);

}

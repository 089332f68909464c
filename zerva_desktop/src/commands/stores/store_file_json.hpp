#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <zerva/base/result.hpp>

namespace zerva::desktop {

struct JsonMember;

// A parsed JSON value that keeps what the stores' strict readers need and a
// DOM loses: repeated member names, the lexical kind of a number (1, -1 and
// 1.0 are three kinds) and where each value ended in the text.
struct JsonNode {
    enum class Kind { Null, Boolean, Unsigned, Negative, Float, String, Array, Object };

    Kind kind { Kind::Null };
    bool boolean { false };
    uint64_t unsigned_value { 0 };
    std::string string;
    std::vector<JsonNode> items;
    std::vector<JsonMember> members;
    // Byte offset just after the value (a number's may include one byte of
    // look-ahead).
    size_t end { 0 };

    [[nodiscard]] bool is_object() const { return kind == Kind::Object; }
    [[nodiscard]] bool is_array() const { return kind == Kind::Array; }
    [[nodiscard]] bool is_string() const { return kind == Kind::String; }
};

// A struct, not a std::pair: clang cannot instantiate a pair that holds the
// node while the node itself is being defined.
struct JsonMember {
    std::string name;
    JsonNode value;
};

struct JsonReadError {
    std::string message;
    // Byte offset of the fault in the text, when it has one.
    std::optional<size_t> offset;
};

struct JsonReadOptions {
    // Arrays and objects may nest this deep; one more level fails.
    size_t max_depth { 127 };
    // Containers at this nesting level or above (the outermost is level 1)
    // keep their contents; deeper ones are checked and kept as a bare kind,
    // so a large document costs no tree.
    size_t keep_depth { std::numeric_limits<size_t>::max() };
};

// Exactly one JSON value, white space around it, nothing after it.
[[nodiscard]] Result<JsonNode, JsonReadError> read_json_tree(std::string_view text, JsonReadOptions options = {});

// "{message} at line {} column {}" when the fault has a position, else the
// message alone. Lines count from 1, columns are bytes into the line.
[[nodiscard]] std::string describe_json_error(std::string_view text, JsonReadError const& error);

// "a string \"x\"", "integer `5`", "a map", for type errors.
[[nodiscard]] std::string describe_json_node(JsonNode const& node);

// An error placed at the node's last byte, as a reader of the node's value
// reports it.
[[nodiscard]] JsonReadError json_error_at(JsonNode const& node, std::string message);
// "invalid type: {describe_json_node}, expected {expected}" at the node.
[[nodiscard]] JsonReadError json_invalid_type(JsonNode const& node, std::string_view expected);

}

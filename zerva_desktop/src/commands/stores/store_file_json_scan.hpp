#pragma once

#include <optional>
#include <string_view>

#include "commands/stores/store_file_json.hpp"

namespace zerva::desktop {

// A fast check of a large document that keeps only its outermost level:
// the root's kind and, for a root container, each child's kind (unsigned
// values included) and, for an object, its decoded member names. Accepts
// exactly what read_json_tree accepts; on any fault it answers nothing and
// the caller asks read_json_tree for the message.
[[nodiscard]] std::optional<JsonNode> scan_json_shallow(std::string_view text, size_t max_depth);

}

#pragma once

#include <string>
#include <string_view>

namespace zerva {

// Appends `text` as a JSON string literal, byte for byte what nlohmann's
// dump writes for it: '"', '\' and the control characters escaped (\b \f \n
// \r \t, the others as \u00xx), every other byte as it is. Runs of plain
// bytes are copied eight at a time, where nlohmann decodes every code point.
// False, with nothing appended, when `text` is not valid UTF-8: the caller's
// lossy path words that.
[[nodiscard]] bool append_json_string(std::string& out, std::string_view text);

}

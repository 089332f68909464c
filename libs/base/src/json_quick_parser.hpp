#pragma once

#include <optional>
#include <string_view>
#include <zerva/base/json.hpp>

namespace zerva::detail {

// Parses JSON text into a value the way nlohmann's strict parser would, but
// scans string contents in runs and appends them whole, and sizes a long
// string once instead of growing it byte by byte: a document of tens of MiB
// sent as one string argument parses about ten times faster. Nothing on any
// input it does not take the plain way (malformed text, a number out of the
// double range, a byte order mark): the caller then parses with nlohmann,
// which also words the error.
template<typename J>
[[nodiscard]] std::optional<J> parse_json_quickly(std::string_view text);

extern template std::optional<Json> parse_json_quickly<Json>(std::string_view);
extern template std::optional<OrderedJson> parse_json_quickly<OrderedJson>(std::string_view);

}

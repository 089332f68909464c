#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zerva {

// Whether a number may be written with one leading "+".
enum class LeadingPlus { Refused, Allowed };

// The value of a run of ASCII digits (at least one; no sign but the "+" the
// caller allows, no spaces), or nothing when the text is anything else or the
// value does not fit 64 bits.
[[nodiscard]] std::optional<uint64_t> parse_decimal(std::string_view text, LeadingPlus plus = LeadingPlus::Refused);

}

#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>
#include <zerva/base/result.hpp>

namespace zerva::pty {

// A strict reader of the caller's JSON records. A record is a JSON object
// (members by key, any order, unknown keys skipped after checking that their
// value is well-formed, duplicates refused) or a JSON array holding the
// fields in declared order. Refusals read like
//   "missing field `cwd` at line 1 column 58"
// where the position is where reading stopped (line from 1, column in bytes
// into that line).

enum class FieldKind {
    String,     // a JSON string only
    U16,        // an integer 0..65535
    U32,        // an integer 0..4294967295
    StringList, // an array of strings
    PairList,   // an array of [string, string]
};

enum class FieldPresence { Required, DefaultWhenAbsent };

struct FieldShape {
    std::string_view name;
    FieldKind kind;
    FieldPresence presence { FieldPresence::Required };
};

struct RecordShape {
    std::string_view name; // "HelloPayload"
    std::span<FieldShape const> fields;
};

using StringPair = std::pair<std::string, std::string>;
// A field's value; monostate for a defaulted field that was absent.
using FieldValue = std::variant<std::monostate, std::string, uint32_t, std::vector<std::string>, std::vector<StringPair>>;

// One value per field of `shape`, in declared order; the refusal's text on
// failure.
[[nodiscard]] Result<std::vector<FieldValue>, std::string> read_json_record(std::string_view payload, RecordShape const& shape);

}

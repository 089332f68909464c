/*
 * Reads each caller record through read_json_record with a fixed field table, then moves the
 * values out by index into the matching struct.
 */
#include "payloads.hpp"

namespace zerva::pty {

namespace {

constexpr FieldShape HELLO_FIELDS[] = {
    { "protocol", FieldKind::U32 },
};
constexpr FieldShape RESIZE_FIELDS[] = {
    { "id", FieldKind::String },
    { "rows", FieldKind::U16 },
    { "cols", FieldKind::U16 },
};
constexpr FieldShape ID_FIELDS[] = {
    { "id", FieldKind::String },
};
// Each table's order is the record's array order and the index order used below; reordering a row
// without updating the v[i] reads mixes the fields up.
constexpr FieldShape SPAWN_FIELDS[] = {
    { "id", FieldKind::String },
    { "program", FieldKind::String },
    { "args", FieldKind::StringList, FieldPresence::DefaultWhenAbsent },
    { "cwd", FieldKind::String },
    { "env", FieldKind::PairList, FieldPresence::DefaultWhenAbsent },
    { "rows", FieldKind::U16 },
    { "cols", FieldKind::U16 },
};

// Moves out the held value, or gives a default when the variant holds monostate: an absent args
// becomes an empty vector.
template<typename T>
T take(FieldValue& value)
{
    if (auto* held = std::get_if<T>(&value))
        return std::move(*held);
    return T {};
}

// The reader has already bounded U16 fields to 0..65535, so the narrowing cast keeps the value.
uint16_t take_u16(FieldValue& value) { return static_cast<uint16_t>(take<uint32_t>(value)); }

}

Result<HelloPayload, std::string> read_hello_payload(std::string_view payload)
{
    auto v = TRY(read_json_record(payload, { "HelloPayload", HELLO_FIELDS }));
    return HelloPayload { take<uint32_t>(v[0]) };
}

Result<ResizePayload, std::string> read_resize_payload(std::string_view payload)
{
    auto v = TRY(read_json_record(payload, { "ResizePayload", RESIZE_FIELDS }));
    return ResizePayload { take<std::string>(v[0]), take_u16(v[1]), take_u16(v[2]) };
}

Result<IdPayload, std::string> read_id_payload(std::string_view payload)
{
    auto v = TRY(read_json_record(payload, { "IdPayload", ID_FIELDS }));
    return IdPayload { take<std::string>(v[0]) };
}

Result<SpawnPayload, std::string> read_spawn_payload(std::string_view payload)
{
    auto v = TRY(read_json_record(payload, { "SpawnPayload", SPAWN_FIELDS }));
    return SpawnPayload {
        .id = take<std::string>(v[0]),
        .program = take<std::string>(v[1]),
        .args = take<std::vector<std::string>>(v[2]),
        .cwd = take<std::string>(v[3]),
        .env = take<std::vector<StringPair>>(v[4]),
        .rows = take_u16(v[5]),
        .cols = take_u16(v[6]),
    };
}

}

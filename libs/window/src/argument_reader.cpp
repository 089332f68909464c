/*
 * Decodes command arguments from a call's JSON body and builds their error texts. ArgReader looks
 * a key up in the body object, then each taking method checks the JSON type. Messages nest: wrap
 * puts the key and command around an inner text from invalid_type or a decoder. When a movable
 * body is held, strings are moved out of it instead of copied.
 */
#include <zerva/window/argument_reader.hpp>

#include <charconv>
#include <fmt/format.h>

namespace zerva::window {

// Describes a value for error messages. Scalars carry their JSON text: 3 shows as integer `3`, and
// "ab" shows as string "ab" with its quotes. Arrays and objects show only as sequence or map.
std::string describe_json_for_error(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", to_json_text(value));
    case Json::value_t::number_float: return fmt::format("floating point `{}`", to_json_text(value));
    case Json::value_t::string: return fmt::format("string {}", to_json_text(value));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

std::string invalid_type(Json const& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_json_for_error(value), expected);
}

Result<ByteArg, std::string> ArgDecoder<ByteArg>::decode(Json const& v)
{
    if (!v.is_array())
        return fail(invalid_type(v, "a sequence of bytes"));
    ByteArg out;
    out.bytes.reserve(v.size());
    for (auto const& item : v) {
        // Both integer kinds pass here so the range check below reports -1 or 256 as a value
        // error. A float such as 1.5 fails as a type error instead.
        if (!item.is_number_unsigned() && !item.is_number_integer())
            return fail(invalid_type(item, "u8"));
        auto n = item.get<int64_t>();
        if (n < 0 || n > 255)
            return fail(fmt::format("invalid value: integer `{}`, expected u8", n));
        out.bytes.push_back(static_cast<uint8_t>(n));
    }
    return out;
}

std::optional<uint64_t> parse_channel_id(std::string_view text)
{
    // Accepts only the prefix followed by decimal digits and nothing else. An empty digit part, a
    // sign, trailing text or a number past the uint64 range all read as no id.
    if (text.substr(0, CHANNEL_PREFIX.size()) != CHANNEL_PREFIX)
        return std::nullopt;
    auto digits = text.substr(CHANNEL_PREFIX.size());
    if (digits.empty())
        return std::nullopt;
    uint64_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return id;
}

std::string ArgReader::wrap(std::string_view key, std::string_view inner) const
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, m_call.command, inner);
}

Result<Json const*, std::string> ArgReader::lookup(std::string_view key, Presence presence) const
{
    // A bytes payload has no keys, so every lookup fails, optional keys included.
    if (m_call.has_bytes_body())
        return fail(wrap(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", m_call.command, key)));
    auto const& args = std::get<Json>(m_call.body);
    Json const* found = nullptr;
    // A body that is not an object finds nothing. The key then counts as missing, which fails only
    // when it is required.
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end())
            found = &*it;
    }
    if (!found && presence == Presence::Required)
        return fail(wrap(key, fmt::format("command {} missing required key {}", m_call.command, key)));
    return found;
}

Result<std::optional<std::string>, std::string> ArgReader::take_text(std::string_view key, Presence presence)
{
    auto value = TRY(lookup(key, presence));
    // Null reads as absent, the same as a missing key.
    if (!value || value->is_null())
        return std::optional<std::string>();
    if (!value->is_string())
        return fail(wrap(key, invalid_type(*value, "a string")));
    // Without a movable body the string is copied. With one it is moved out of that body, so
    // taking the same key again reads a moved-from string.
    if (!m_movable_body)
        return std::optional<std::string>(value->get<std::string>());
    auto& text = m_movable_body->find(key)->get_ref<std::string&>();
    return std::optional<std::string>(std::move(text));
}

Result<std::string, std::string> ArgReader::take_string(std::string_view key)
{
    auto taken = TRY(take_text(key, Presence::Required));
    // Required lookup already failed on a missing key, so reaching here means the value was null.
    // It is reported as an invalid null type.
    if (!taken)
        return fail(wrap(key, invalid_type(Json(nullptr), "a string")));
    return std::move(*taken);
}

Result<std::optional<std::string>, std::string> ArgReader::take_optional_string(std::string_view key)
{
    return take_text(key, Presence::Optional);
}

Result<Channel, std::string> ArgReader::channel(std::string_view key) const
{
    auto value = TRY(lookup(key, Presence::Required));
    std::optional<uint64_t> id;
    if (value->is_string())
        id = parse_channel_id(value->get_ref<std::string const&>());
    // A non-string or an unparsable string is echoed in the message: strings raw, other values as
    // JSON text.
    if (!id) {
        std::string shown = value->is_string() ? value->get<std::string>() : to_json_text(*value);
        return fail(wrap(key, fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", shown, CHANNEL_PREFIX)));
    }
    return Channel(m_call.channels, *id);
}

}

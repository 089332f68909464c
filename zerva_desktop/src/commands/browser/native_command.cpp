/*
 * Decodes the browser command's JSON argument into NativeCommand and Bounds. Each record is
 * accepted either as an object keyed by field name or as an array in declared order. record_fields
 * maps both shapes to an array of field pointers, leaving absent ones null. The decoders read
 * required fields directly and optional ones through optional_field, where null and absent both
 * become an empty optional.
 */
#include "commands/browser/native_command.hpp"

#include <array>
#include <fmt/format.h>
#include <span>

namespace zerva::window {

namespace {

// The fields of a record, found by key in an object or by position in an
// array; nullptr where absent.
template<size_t N>
Result<std::array<Json const*, N>, std::string> record_fields(Json const& value, std::array<char const*, N> const& names, std::string_view record, size_t required)
{
    std::array<Json const*, N> fields {};
    if (value.is_object()) {
        for (size_t i = 0; i < N; ++i) {
            auto found = value.find(names[i]);
            fields[i] = found == value.end() ? nullptr : &*found;
        }
        // Only the first `required` names must be present; keys beyond the known names are never
        // examined.
        for (size_t i = 0; i < required; ++i) {
            if (!fields[i])
                return fail(fmt::format("missing field `{}`", names[i]));
        }
        return fields;
    }
    if (value.is_array()) {
        // For NativeCommand, with 2 required fields out of 7, arrays of length 2 through 7 pass,
        // and the trailing fields not given stay nullptr.
        if (value.size() < required || value.size() > N)
            return fail(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), record, N));
        for (size_t i = 0; i < value.size(); ++i)
            fields[i] = &value[i];
        return fields;
    }
    return fail(invalid_type(value, fmt::format("struct {}", record)));
}

template<typename T>
Result<std::optional<T>, std::string> optional_field(Json const* field)
{
    // A field that is absent or JSON null yields an empty optional; a present value of the wrong
    // type fails through TRY.
    if (!field || field->is_null())
        return std::optional<T>();
    auto decoded = TRY(ArgDecoder<T>::decode(*field));
    return std::optional<T>(std::move(decoded));
}

}

Result<desktop::Bounds, std::string> ArgDecoder<desktop::Bounds>::decode(Json const& value)
{
    // All four fields are required, so an array form must have exactly four elements.
    auto fields = TRY(record_fields<4>(value, { "x", "y", "width", "height" }, "Bounds", 4));
    desktop::Bounds bounds;
    bounds.x = TRY(ArgDecoder<double>::decode(*fields[0]));
    bounds.y = TRY(ArgDecoder<double>::decode(*fields[1]));
    bounds.width = TRY(ArgDecoder<double>::decode(*fields[2]));
    bounds.height = TRY(ArgDecoder<double>::decode(*fields[3]));
    return bounds;
}

Result<desktop::NativeCommand, std::string> ArgDecoder<desktop::NativeCommand>::decode(Json const& value)
{
    // record_fields proves operation and scope are present, but a present null would still pass
    // it, hence the two checks below.
    auto fields = TRY(record_fields<7>(value, { "operation", "scope", "label", "url", "bounds", "visible", "zoom" }, "NativeCommand", 2));
    // A null required field is a missing one.
    if (fields[0]->is_null())
        return fail(std::string("missing field `operation`"));
    if (fields[1]->is_null())
        return fail(std::string("missing field `scope`"));
    desktop::NativeCommand command;
    command.operation = TRY(ArgDecoder<std::string>::decode(*fields[0]));
    command.scope = TRY(ArgDecoder<std::string>::decode(*fields[1]));
    command.label = TRY(optional_field<std::string>(fields[2]));
    command.url = TRY(optional_field<std::string>(fields[3]));
    command.bounds = TRY(optional_field<desktop::Bounds>(fields[4]));
    command.visible = TRY(optional_field<bool>(fields[5]));
    command.zoom = TRY(optional_field<double>(fields[6]));
    return command;
}

}

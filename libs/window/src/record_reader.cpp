/*
 * Opens a JSON value as a named record with a fixed key list. An object is matched key by key,
 * leaving a null pointer for each absent key. An array is matched by position and must have
 * exactly as many elements as keys. Any other type fails.
 */
#include <zerva/window/record_reader.hpp>

#include <fmt/format.h>

namespace zerva::window {

Result<RecordFields, std::string> RecordFields::open(Json const& value, std::string_view record,
    std::span<std::string_view const> keys)
{
    std::vector<Json const*> values(keys.size(), nullptr);
    if (value.is_object()) {
        for (size_t i = 0; i < keys.size(); ++i) {
            auto found = value.find(keys[i]);
            if (found != value.end())
                values[i] = &*found;
        }
    } else if (value.is_array()) {
        if (value.size() != keys.size())
            return fail(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), record, keys.size()));
        for (size_t i = 0; i < keys.size(); ++i)
            values[i] = &value[i];
    } else {
        return fail(invalid_type(value, fmt::format("struct {}", record)));
    }
    return RecordFields(keys, std::move(values));
}

}

#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <zerva/base/json.hpp>
#include <zerva/base/result.hpp>

#include <zerva/window/argument_reader.hpp>

namespace zerva::window {

// The fields of one argument record, given either as an object (keys matched
// exactly, other keys ignored) or as an array of all its values in declared
// order. Errors are the reader's own messages ("missing field `title`",
// "invalid length 3, expected struct PreviewSnapshot with 12 elements").
class RecordFields {
public:
    [[nodiscard]] static Result<RecordFields, std::string> open(Json const& value, std::string_view record,
        std::span<std::string_view const> keys);

    // Required: absent fails with the missing-field error; null is a wrong type.
    template<typename T>
    [[nodiscard]] Result<T, std::string> required(size_t index) const
    {
        Json const* value = m_values[index];
        if (!value)
            return fail("missing field `" + std::string(m_keys[index]) + "`");
        return ArgDecoder<T>::decode(*value);
    }

    // Optional: absent and null both read as absent.
    template<typename T>
    [[nodiscard]] Result<std::optional<T>, std::string> optional(size_t index) const
    {
        Json const* value = m_values[index];
        if (!value || value->is_null())
            return std::optional<T>();
        auto decoded = ArgDecoder<T>::decode(*value);
        if (!decoded)
            return fail(std::move(decoded).error());
        return std::optional<T>(std::move(*decoded));
    }

private:
    RecordFields(std::span<std::string_view const> keys, std::vector<Json const*> values)
        : m_keys(keys)
        , m_values(std::move(values))
    {
    }
    std::span<std::string_view const> m_keys;
    std::vector<Json const*> m_values;
};

}

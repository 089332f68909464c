#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>
#include <zerva/base/json.hpp>
#include <zerva/base/result.hpp>

#include <zerva/window/record_reader.hpp>

namespace zerva::desktop {

// One key of a record and the member it is read into and written from. An
// optional member is an optional field (absent and null read as absent,
// absent writes null); any other member is required.
template<typename Record, typename Member>
struct RecordField {
    std::string_view key;
    Member Record::*member;
};

template<typename Record, typename Member>
RecordField(std::string_view, Member Record::*) -> RecordField<Record, Member>;

// A record's shape, declared once: specialise with `name` (the record's name
// in decoding errors) and `fields` (a tuple of RecordField, in declared
// order). Writers and decoders both follow it.
template<typename Record>
struct RecordTable;

namespace record_detail {

template<typename T>
inline constexpr bool is_optional = false;
template<typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

template<typename T>
inline constexpr bool is_vector = false;
template<typename T>
inline constexpr bool is_vector<std::vector<T>> = true;

template<typename T>
concept HasTable = requires { RecordTable<T>::fields; };

template<typename Record>
constexpr auto record_keys()
{
    return std::apply([](auto const&... field) { return std::array<std::string_view, sizeof...(field)> { field.key... }; },
        RecordTable<Record>::fields);
}

template<typename Record>
inline constexpr auto RECORD_KEYS = record_keys<Record>();

}

// Every key in declared order, null for an absent value, nested records alike.
template<typename Record>
OrderedJson write_record(Record const& record);

template<typename T>
OrderedJson write_record_value(T const& value)
{
    if constexpr (record_detail::is_optional<T>) {
        return value ? write_record_value(*value) : OrderedJson(nullptr);
    } else if constexpr (record_detail::is_vector<T>) {
        OrderedJson out = OrderedJson::array();
        for (auto const& item : value)
            out.push_back(write_record_value(item));
        return out;
    } else if constexpr (record_detail::HasTable<T>) {
        return write_record(value);
    } else {
        return OrderedJson(value);
    }
}

template<typename Record>
OrderedJson write_record(Record const& record)
{
    OrderedJson out = OrderedJson::object();
    std::apply([&](auto const&... field) { ((out[std::string(field.key)] = write_record_value(record.*field.member)), ...); },
        RecordTable<Record>::fields);
    return out;
}

// Decodes the record as an object by its keys or an array of its values,
// with the argument reader's messages; the first failing field answers.
template<typename Record>
[[nodiscard]] Result<Record, std::string> read_record(Json const& value)
{
    auto fields = TRY(window::RecordFields::open(value, RecordTable<Record>::name, record_detail::RECORD_KEYS<Record>));
    Record out;
    std::optional<std::string> error;
    auto read_field = [&](size_t index, auto const& field) {
        using Member = std::remove_cvref_t<decltype(out.*field.member)>;
        auto read = [&] {
            if constexpr (record_detail::is_optional<Member>)
                return fields.template optional<typename Member::value_type>(index);
            else
                return fields.template required<Member>(index);
        }();
        if (!read) {
            error = std::move(read).error();
            return false;
        }
        out.*field.member = std::move(*read);
        return true;
    };
    [&]<size_t... Index>(std::index_sequence<Index...>) {
        (read_field(Index, std::get<Index>(RecordTable<Record>::fields)) && ...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(RecordTable<Record>::fields)>>());
    if (error)
        return fail(std::move(*error));
    return out;
}

}

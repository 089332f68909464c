/*
 * Reads one JSON record against a shape of named, typed fields and gives one value per field, in
 * declared order. A private cursor subclass reads top-down: record picks the array or object form,
 * each form calls field_value once per field it finds, and field_value dispatches on the field's
 * kind to the string, number, pair and list readers. Every enter is paired with a leave even when
 * an element fails. read_json_record turns any error into its text and refuses anything but
 * whitespace after the record.
 */
#include "json_record_reader.hpp"

#include <zerva/base/json_cursor.hpp>

#include <algorithm>
#include <fmt/format.h>
#include <optional>

namespace zerva::pty {

namespace {

using json::Read;
using json::ReadError;
using json::Validate;
using json::Number;
using json::describe_number;
using json::is_digit;

// Records and their fields, read off the cursor.
class RecordReader : public json::Cursor {
public:
    using Cursor::Cursor;

    // Only a JSON string is accepted; a number or literal is reported as the wrong type instead of
    // being converted.
    Read<std::string> string_value()
    {
        auto c = skip_whitespace();
        if (!c)
            return fail(peek_error("EOF while parsing a value"));
        if (*c != '"')
            return fail(invalid_type("a string"));
        eat();
        return string(Validate::Yes);
    }

    Read<uint32_t> unsigned_value(uint32_t max, std::string_view expected)
    {
        auto c = skip_whitespace();
        if (!c)
            return fail(peek_error("EOF while parsing a value"));
        // A leading minus is read as a number so that the refusal names the value: -1 for a u16
        // comes back as "invalid value", not "invalid type".
        if (*c != '-' && !is_digit(c))
            return fail(invalid_type(expected));
        bool positive = *c != '-';
        if (!positive)
            eat();
        auto number_read = TRY(number(positive));
        // An unsigned number above `max` falls through to the same refusal as a negative one:
        // 70000 for a u16 gives "invalid value: …, expected u16"; a fraction or exponent is a
        // Float and gives "invalid type".
        switch (number_read.kind) {
        case Number::Kind::Unsigned:
            if (number_read.unsigned_value <= max)
                return static_cast<uint32_t>(number_read.unsigned_value);
            [[fallthrough]];
        case Number::Kind::Signed:
            return fail(fix({ fmt::format("invalid value: {}, expected {}", describe_number(number_read), expected), std::nullopt }));
        case Number::Kind::Float:
            return fail(fix({ fmt::format("invalid type: {}, expected {}", describe_number(number_read), expected), std::nullopt }));
        }
        return fail(error("invalid number"));
    }

    Read<StringPair> pair_value()
    {
        auto c = skip_whitespace();
        if (!c)
            return fail(peek_error("EOF while parsing a value"));
        if (*c != '[')
            return fail(invalid_type("a tuple of size 2"));
        TRY_VOID(enter());
        eat();
        // The elements are read in a lambda so that end_seq and leave below run whether or not an
        // element failed; an early return here would skip leave().
        auto elements = [&]() -> Read<StringPair> {
            StringPair pair;
            bool first = true;
            // Each seq_next gives false when the array ends, so [] fails at the first check and
            // ["a"] at the second, each with its own length in the message.
            if (!TRY(seq_next(first)))
                return fail(ReadError { "invalid length 0, expected a tuple of size 2", std::nullopt });
            pair.first = TRY(string_value());
            if (!TRY(seq_next(first)))
                return fail(ReadError { "invalid length 1, expected a tuple of size 2", std::nullopt });
            pair.second = TRY(string_value());
            return pair;
        }();
        auto end = end_seq();
        leave();
        if (!elements)
            return fail(fix(elements.error()));
        if (!end)
            return fail(end.error());
        return *elements;
    }

    template<typename Element>
    Read<std::vector<Element>> list_value(Read<Element> (RecordReader::*element)())
    {
        auto c = skip_whitespace();
        if (!c)
            return fail(peek_error("EOF while parsing a value"));
        if (*c != '[')
            return fail(invalid_type("a sequence"));
        TRY_VOID(enter());
        eat();
        std::vector<Element> out;
        bool first = true;
        while (TRY(seq_next(first)))
            out.push_back(TRY((this->*element)()));
        TRY_VOID(end_seq());
        leave();
        return out;
    }

    Read<FieldValue> field_value(FieldShape const& field)
    {
        // An optional field may also be given as null.
        if (field.presence == FieldPresence::DefaultWhenAbsent && skip_whitespace() == 'n') {
            eat();
            TRY_VOID(ident("ull"));
            return FieldValue {};
        }
        switch (field.kind) {
        case FieldKind::String: return FieldValue { TRY(string_value()) };
        case FieldKind::U16: return FieldValue { TRY(unsigned_value(UINT16_MAX, "u16")) };
        case FieldKind::U32: return FieldValue { TRY(unsigned_value(UINT32_MAX, "u32")) };
        case FieldKind::StringList: return FieldValue { TRY(list_value(&RecordReader::string_value)) };
        case FieldKind::PairList: return FieldValue { TRY(list_value(&RecordReader::pair_value)) };
        }
        return fail(error("expected value"));
    }

    // Fields are matched to elements by position. Once the array ends, seq_next is not called
    // again and each later field is either defaulted (monostate) or refused.
    Read<std::vector<FieldValue>> record_from_array(RecordShape const& shape)
    {
        std::vector<FieldValue> values;
        bool first = true;
        bool ended = false;
        size_t found = 0;
        for (auto const& field : shape.fields) {
            if (!ended)
                ended = !TRY(seq_next(first));
            if (ended) {
                // `found` counts the elements read, so a two-element SpawnPayload array gives
                // monostate for args and then stops at cwd: "invalid length 2, expected struct
                // SpawnPayload with 7 elements".
                if (field.presence == FieldPresence::Required)
                    return fail(ReadError { fmt::format("invalid length {}, expected struct {} with {} element{}", found, shape.name,
                                                shape.fields.size(), shape.fields.size() == 1 ? "" : "s"),
                        std::nullopt });
                values.emplace_back();
                continue;
            }
            values.push_back(TRY(field_value(field)));
            ++found;
        }
        return values;
    }

    Read<std::vector<FieldValue>> record_from_object(RecordShape const& shape)
    {
        // One slot per declared field, indexed by the field's position, so members may come in any
        // order and still land in declared order; an empty slot also marks a field not yet seen.
        std::vector<std::optional<FieldValue>> seen(shape.fields.size());
        bool first = true;
        while (TRY(map_next_key(first))) {
            auto key = TRY(string(Validate::Yes));
            auto field = std::find_if(shape.fields.begin(), shape.fields.end(), [&](FieldShape const& f) { return f.name == key; });
            // An unknown key's value is still read in full, so a malformed value under an unknown
            // key is refused too.
            if (field == shape.fields.end()) {
                TRY_VOID(colon());
                TRY_VOID(ignore_value());
                continue;
            }
            auto& slot = seen[static_cast<size_t>(field - shape.fields.begin())];
            // Only known keys are checked for repeats; an unknown key may appear any number of
            // times.
            if (slot)
                return fail(ReadError { fmt::format("duplicate field `{}`", key), std::nullopt });
            TRY_VOID(colon());
            slot = TRY(field_value(*field));
        }
        std::vector<FieldValue> values;
        for (size_t i = 0; i < shape.fields.size(); ++i) {
            if (!seen[i] && shape.fields[i].presence == FieldPresence::Required)
                return fail(ReadError { fmt::format("missing field `{}`", shape.fields[i].name), std::nullopt });
            // An absent defaulted field becomes monostate, the same value as an explicit null.
            values.push_back(seen[i] ? std::move(*seen[i]) : FieldValue {});
        }
        return values;
    }

    Read<std::vector<FieldValue>> record(RecordShape const& shape)
    {
        auto c = skip_whitespace();
        if (!c)
            return fail(peek_error("EOF while parsing a value"));
        bool is_array = *c == '[';
        if (!is_array && *c != '{')
            return fail(invalid_type(fmt::format("struct {}", shape.name)));
        TRY_VOID(enter());
        eat();
        auto values = is_array ? record_from_array(shape) : record_from_object(shape);
        // The closing bracket is read even after a shape error, so that the
        // error's position is the end of the record.
        auto end = is_array ? end_seq() : end_map();
        leave();
        if (!values)
            return fail(fix(values.error()));
        if (!end)
            return fail(end.error());
        return values;
    }
};

}

Result<std::vector<FieldValue>, std::string> read_json_record(std::string_view payload, RecordShape const& shape)
{
    RecordReader cursor(payload);
    auto values = cursor.record(shape);
    if (!values)
        return fail(cursor.message(values.error()));
    // Any non-whitespace after the closing bracket is refused, so `{…} x` fails although the
    // record itself was complete.
    if (cursor.skip_whitespace())
        return fail(cursor.message(cursor.peek_error("trailing characters")));
    return std::move(*values);
}

}

/*
 * Parses JSON text into nlohmann values and writes values back as text. parse_as first refuses any
 * NUL byte, then tries the quick parser, and runs nlohmann's SAX parser only when the quick one
 * declines; that parser supplies the error message and byte offset and enforces the nesting limit.
 * The writers try append_json_string for a string value and otherwise use nlohmann's compact dump,
 * which replaces invalid UTF-8 instead of throwing.
 */
#include <zerva/base/json.hpp>
#include <algorithm>
#include <fmt/format.h>
#include <zerva/base/utf8.hpp>
#include <zerva/base/json_string_text.hpp>

#include "json_quick_parser.hpp"

namespace zerva {

namespace {

// nlohmann's parser takes a NUL byte between tokens for the end of the
// input, so a value followed by a NUL and then anything would be accepted.
// No JSON text holds a NUL byte (a string must escape it).
std::optional<JsonParseError> nul_byte_error(std::string_view text)
{
    auto nul = text.find('\0');
    if (nul == std::string_view::npos)
        return std::nullopt;
    size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n'));
    size_t line_start = text.rfind('\n', nul);
    size_t column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
    return JsonParseError {
        fmt::format("[json.exception.parse_error.101] parse error at line {}, column {}: syntax error while parsing value - unexpected NUL byte", line, column),
        nul,
    };
}

template<typename J>
Result<J, JsonParseError> parse_as(std::string_view text)
{
    if (auto nul = nul_byte_error(text))
        return fail(std::move(*nul));
    // A text the quick parser declines goes on to the full parser, which also produces the error
    // message when the text is malformed.
    if (auto quick = detail::parse_json_quickly<J>(text))
        return std::move(*quick);
    JsonParseError error;
    bool failed = false;
    // The callback form lets us keep nlohmann's message without exceptions
    // escaping: parse errors are reported through the sax interface.
    struct Collector : nlohmann::detail::json_sax_dom_parser<J> {
        JsonParseError* error;
        bool* failed;
        Collector(J& result, JsonParseError* e, bool* f)
            : nlohmann::detail::json_sax_dom_parser<J>(result, false)
            , error(e)
            , failed(f)
        {
        }
        size_t depth { 0 };
        // Counts each container as it opens; once the count passes JSON_MAX_DEPTH the message is
        // set and returning true makes the start handler return false, which stops the parse. No
        // byte offset is set for this case.
        bool too_deep()
        {
            if (++depth <= JSON_MAX_DEPTH)
                return false;
            *failed = true;
            error->message = fmt::format("nesting deeper than {} levels", JSON_MAX_DEPTH);
            return true;
        }
        bool start_object(std::size_t size) { return !too_deep() && nlohmann::detail::json_sax_dom_parser<J>::start_object(size); }
        bool start_array(std::size_t size) { return !too_deep() && nlohmann::detail::json_sax_dom_parser<J>::start_array(size); }
        bool end_object()
        {
            // Closing a container gives its level back, so siblings at the same depth do not add
            // up.
            --depth;
            return nlohmann::detail::json_sax_dom_parser<J>::end_object();
        }
        bool end_array()
        {
            --depth;
            return nlohmann::detail::json_sax_dom_parser<J>::end_array();
        }
        // Keeps nlohmann's own exception text and position instead of letting the exception
        // propagate.
        bool parse_error(std::size_t position, std::string const&, nlohmann::detail::exception const& ex)
        {
            *failed = true;
            error->byte_offset = position;
            error->message = ex.what();
            return false;
        }
    };
    J result;
    Collector collector(result, &error, &failed);
    // The last argument makes the parser require the whole input, so text after the value is a
    // parse error.
    J::sax_parse(text.begin(), text.end(), &collector, nlohmann::detail::input_format_t::json, true);
    // The flag covers both failure paths, the depth limit and a syntax error.
    if (failed)
        return fail(std::move(error));
    return result;
}

}

Result<Json, JsonParseError> parse_json(std::string_view text)
{
    return parse_as<Json>(text);
}

Result<OrderedJson, JsonParseError> parse_ordered_json(std::string_view text)
{
    return parse_as<OrderedJson>(text);
}

std::string to_json_text(Json const& value)
{
    std::string out;
    // A string value is written by append_json_string when it accepts it; otherwise dump with
    // indent -1 gives compact output.
    if (value.is_string() && append_json_string(out, value.get_ref<std::string const&>()))
        return out;
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_json_text(OrderedJson const& value)
{
    std::string out;
    if (value.is_string() && append_json_string(out, value.get_ref<std::string const&>()))
        return out;
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

void append_json_text(std::string& out, OrderedJson const& value)
{
    if (value.is_string() && append_json_string(out, value.get_ref<std::string const&>()))
        return;
    out += value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string to_pretty_json_text(OrderedJson const& value, int indent)
{
    return value.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

OrderedJson text_or_null(std::optional<std::string> const& text)
{
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

Json json_string_lossy(std::string_view bytes)
{
    // Valid text is copied as it is; otherwise each maximal invalid subsequence becomes U+FFFD.
    if (is_valid_utf8(bytes))
        return Json(std::string(bytes));
    return Json(lossy_utf8(bytes));
}

OrderedJson json_byte_array(std::string_view bytes)
{
    // Each byte becomes a number 0..255; the cast through uint8_t keeps bytes above 0x7F from
    // turning negative where char is signed.
    OrderedJson array = OrderedJson::array();
    auto& raw = array.get_ref<OrderedJson::array_t&>();
    raw.reserve(bytes.size());
    for (char c : bytes)
        raw.emplace_back(static_cast<uint8_t>(c));
    return array;
}

}

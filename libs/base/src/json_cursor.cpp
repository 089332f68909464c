/*
 * Reads JSON incrementally from a text buffer, with two styles of error. When documents() is true,
 * errors are placed explicitly with at() and describe the fault in detail. Otherwise they use
 * short messages placed by error() or peek_error(). Callers step through containers with seq_next
 * or map_next_key and close them with end_seq or end_map, bound nesting with enter and leave, and
 * decode scalars with string, number and ident. ignore_value skips a value, invalid_type reads the
 * offending value to name it, and message renders a ReadError with its line and column.
 */
#include <zerva/base/json_cursor.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <zerva/base/hex.hpp>
#include <zerva/base/quoted_text.hpp>
#include <zerva/base/utf8.hpp>

namespace zerva::json {

namespace {

// Makes a double read as a float: 1e20 prints as "1e+20" and loses the '+', and 3 prints as "3"
// and gains ".0"; infinities and NaN stay as printed.
std::string describe_float(double value)
{
    std::string text = fmt::format("{}", value);
    if (auto e = text.find("e+"); e != std::string::npos)
        text.erase(e + 1, 1);
    if (text.find_first_of(".e") == std::string::npos && text.find("inf") == std::string::npos && text.find("nan") == std::string::npos)
        text += ".0";
    return text;
}

// "invalid string: control character U+000A (LF) must be escaped to \u000A or \n".
std::string describe_document_control(unsigned char c)
{
    // Indexed by the byte itself; the only caller passes bytes below 0x20.
    static constexpr std::array<std::string_view, 32> NAMES = { "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF",
        "VT", "FF", "CR", "SO", "SI", "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US" };
    // Only these five controls have a short escape, so only they get the "or \x" suffix.
    std::string_view short_form;
    switch (c) {
    case '\b': short_form = " or \\b"; break;
    case '\t': short_form = " or \\t"; break;
    case '\n': short_form = " or \\n"; break;
    case '\f': short_form = " or \\f"; break;
    case '\r': short_form = " or \\r"; break;
    default: break;
    }
    return fmt::format("invalid string: control character U+{0:04X} ({1}) must be escaped to \\u{0:04X}{2}", c, NAMES[c], short_form);
}

constexpr std::string_view DOCUMENT_HEX_ESCAPE = "invalid string: '\\u' must be followed by 4 hex digits";
constexpr std::string_view DOCUMENT_HIGH_SURROGATE = "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
constexpr std::string_view DOCUMENT_LOW_SURROGATE = "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";

}

std::string describe_number(Number const& number)
{
    switch (number.kind) {
    case Number::Kind::Unsigned: return fmt::format("integer `{}`", number.unsigned_value);
    case Number::Kind::Signed: return fmt::format("integer `{}`", number.signed_value);
    case Number::Kind::Float: return fmt::format("floating point `{}`", describe_float(number.float_value));
    }
    return "number";
}

// The byte comes back unsigned so that values above 0x7F compare correctly; nullopt at the end of
// the text.
std::optional<unsigned char> Cursor::peek() const
{
    if (m_index < m_text.size())
        return static_cast<unsigned char>(m_text[m_index]);
    return std::nullopt;
}

std::optional<unsigned char> Cursor::next()
{
    auto c = peek();
    if (c)
        ++m_index;
    return c;
}

// Skips only the four JSON whitespace bytes and returns the first other byte without consuming it.
std::optional<unsigned char> Cursor::skip_whitespace()
{
    while (auto c = peek()) {
        if (*c != ' ' && *c != '\n' && *c != '\t' && *c != '\r')
            return c;
        ++m_index;
    }
    return std::nullopt;
}

// Places the error on the byte being looked at, counted from 1, and clamps it to the text size at
// the end.
ReadError Cursor::peek_error(std::string description) const
{
    return { std::move(description), std::min(m_text.size(), m_index + 1) };
}

// Fills in the current index only where the error carries none.
ReadError Cursor::fix(ReadError error) const
{
    if (!error.index)
        error.index = m_index;
    return error;
}

std::string Cursor::message(ReadError const& error) const
{
    size_t at = error.index.value_or(m_index);
    std::string_view before = m_text.substr(0, at);
    size_t line_start = before.rfind('\n');
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.begin() + static_cast<long>(line_start), '\n'));
    return fmt::format("{} at line {} column {}", error.description, line, at - line_start);
}

// Spends one level of the depth budget; it fails when the budget reaches zero, so a budget of 3
// admits two nested containers. leave() returns the level once the container closes.
Read<void> Cursor::enter()
{
    if (--m_remaining_depth == 0)
        return fail(peek_error("recursion limit exceeded"));
    return {};
}

// Checks the rest of a literal whose first letter was already consumed. In document style a wrong
// byte is left unconsumed and the error sits at it; otherwise the byte is consumed first, and
// running out of text is told apart from a wrong letter.
Read<void> Cursor::ident(std::string_view rest)
{
    if (documents()) {
        for (char expected : rest) {
            if (peek() != static_cast<unsigned char>(expected))
                return fail(at(m_index, "invalid literal"));
            eat();
        }
        return {};
    }
    for (char expected : rest) {
        auto c = next();
        if (!c)
            return fail(error("EOF while parsing a value"));
        if (*c != static_cast<unsigned char>(expected))
            return fail(error("expected ident"));
    }
    return {};
}

// Called at the first digit when positive, or just after the consumed '-' otherwise, so start
// points back at the sign and the double fallback reparses the whole literal.
Read<Number> Cursor::number(bool positive)
{
    size_t start = positive ? m_index : m_index - 1;
    if (documents() && !is_digit(peek()))
        return fail(at(m_index, "invalid number; expected digit after '-'"));
    auto first = next();
    if (!first)
        return fail(error("EOF while parsing a value"));
    uint64_t value = 0;
    bool overflow = false;
    // A leading zero ends the integer part. Only the short style refuses a digit after it; the
    // document style stops there.
    if (*first == '0') {
        if (!documents() && is_digit(peek()))
            return fail(peek_error("invalid number"));
    } else if (*first >= '1' && *first <= '9') {
        value = *first - '0';
        while (is_digit(peek())) {
            uint64_t digit = *peek() - '0';
            // On overflow the digits are still consumed but the value stops growing, and the
            // number is reparsed as a double: 18446744073709551616 becomes a float.
            if (value > (UINT64_MAX - digit) / 10)
                overflow = true;
            else
                value = value * 10 + digit;
            eat();
        }
    } else {
        return fail(error("invalid number"));
    }
    bool is_float = overflow;
    if (peek() == '.') {
        eat();
        // The document style reports a missing fraction digit at its position; the short style
        // tells running out of text apart from a wrong byte.
        if (documents() && !is_digit(peek()))
            return fail(at(m_index, "invalid number; expected digit after '.'"));
        if (!is_digit(peek()))
            return fail(peek() ? peek_error("invalid number") : peek_error("EOF while parsing a value"));
        while (is_digit(peek()))
            eat();
        is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
        eat();
        bool sign = peek() == '+' || peek() == '-';
        if (sign)
            eat();
        // After 'e' or 'E' an optional sign, then at least one digit.
        if (documents() && !is_digit(peek()))
            return fail(at(m_index, sign ? "invalid number; expected digit after exponent sign" : "invalid number; expected '+', '-', or digit after exponent"));
        auto digit = next();
        if (!digit)
            return fail(error("EOF while parsing a value"));
        if (*digit < '0' || *digit > '9')
            return fail(error("invalid number"));
        while (is_digit(peek()))
            eat();
        is_float = true;
    }
    if (!is_float) {
        if (positive)
            return Number { .kind = Number::Kind::Unsigned, .unsigned_value = value };
        // Magnitudes up to 2^63 fit a negative int64: 0 - value wraps in unsigned arithmetic and
        // the conversion is modular, so 9223372036854775808 gives INT64_MIN. Larger magnitudes
        // fall through to the double path.
        if (value <= static_cast<uint64_t>(INT64_MAX) + 1)
            return Number { .kind = Number::Kind::Signed, .signed_value = static_cast<int64_t>(0 - value) };
    }
    // Copied so strtod gets a NUL-terminated text; the view has no terminator.
    std::string text(m_text.substr(start, m_index - start));
    double parsed = std::strtod(text.c_str(), nullptr);
    // Only the short style refuses a value that overflows to infinity; the document style keeps
    // the infinity.
    if (std::isinf(parsed) && !documents())
        return fail(error("number out of range"));
    return Number { .kind = Number::Kind::Float, .float_value = parsed };
}

// Short style: with fewer than four bytes left it moves to the end and fails as EOF. All four
// bytes are consumed even when one is not hex, so the error sits after them.
Read<uint16_t> Cursor::hex4()
{
    if (m_text.size() - m_index < 4) {
        m_index = m_text.size();
        return fail(error("EOF while parsing a string"));
    }
    int value = 0;
    bool bad = false;
    for (int i = 0; i < 4; ++i) {
        int digit = hex_digit_value(m_text[m_index + static_cast<size_t>(i)]);
        bad = bad || digit < 0;
        // A bad digit adds 0 so the sum stays defined; the value is discarded when bad is set.
        value = value * 16 + std::max(digit, 0);
    }
    m_index += 4;
    if (bad)
        return fail(error("invalid escape"));
    return static_cast<uint16_t>(value);
}

// With Validate::No the four digits are only consumed: nothing is appended and surrogates are not
// checked.
Read<void> Cursor::unicode_escape(std::string& out, Validate validate)
{
    uint32_t n = TRY(hex4());
    if (validate == Validate::No)
        return {};
    if (n >= 0xDC00 && n <= 0xDFFF)
        return fail(error("lone leading surrogate in hex escape"));
    if (n < 0xD800 || n > 0xDBFF) {
        append_utf8(out, n);
        return {};
    }
    for (char expected : { '\\', 'u' }) {
        auto c = peek();
        if (!c)
            return fail(error("EOF while parsing a string"));
        eat();
        if (*c != static_cast<unsigned char>(expected))
            return fail(error("unexpected end of hex escape"));
    }
    uint32_t low = TRY(hex4());
    if (low < 0xDC00 || low > 0xDFFF)
        return fail(error("lone leading surrogate in hex escape"));
    append_utf8(out, (((n - 0xD800) << 10) | (low - 0xDC00)) + 0x10000);
    return {};
}

// Consumes the digits one by one and fails at the first non-hex byte, or at the end of the text,
// placing the error there.
Read<uint16_t> Cursor::document_hex4()
{
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = peek() ? hex_digit_value(static_cast<char>(*peek())) : -1;
        if (digit < 0)
            return fail(at(m_index, std::string(DOCUMENT_HEX_ESCAPE)));
        eat();
        value = value * 16 + digit;
    }
    return static_cast<uint16_t>(value);
}

// Surrogates are checked whatever validate says; only the append depends on it. A lone low
// surrogate is reported at index m_index - 1, its last hex digit.
Read<void> Cursor::document_unicode_escape(std::string& out, Validate validate)
{
    uint32_t n = TRY(document_hex4());
    if (n >= 0xDC00 && n <= 0xDFFF)
        return fail(at(m_index - 1, std::string(DOCUMENT_LOW_SURROGATE)));
    if (n >= 0xD800 && n <= 0xDBFF) {
        for (char expected : { '\\', 'u' }) {
            if (peek() != static_cast<unsigned char>(expected))
                return fail(at(m_index, std::string(DOCUMENT_HIGH_SURROGATE)));
            eat();
        }
        uint32_t low = TRY(document_hex4());
        if (low < 0xDC00 || low > 0xDFFF)
            return fail(at(m_index - 1, std::string(DOCUMENT_HIGH_SURROGATE)));
        n = (((n - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
    }
    if (validate == Validate::Yes)
        append_utf8(out, n);
    return {};
}

// Checks the run of plain bytes just scanned. On a fault the cursor moves to the byte to blame:
// the lead byte itself when it can never start a sequence (0x80, 0xC0, 0xF5), otherwise the byte
// after the maximal invalid subpart. For E2 28 the length is 1, so the cursor lands on the 0x28.
Read<void> Cursor::document_segment_utf8(size_t start)
{
    auto fault = first_utf8_fault(m_text.substr(start, m_index - start));
    if (!fault)
        return {};
    // The lead byte itself is the bad one unless it could start a sequence.
    auto lead = static_cast<unsigned char>(m_text[start + fault->at]);
    bool lead_fits = lead >= 0xC2 && lead <= 0xF4;
    m_index = start + fault->at + (lead_fits ? fault->length : 0);
    return fail(at(m_index, "invalid string: ill-formed UTF-8 byte"));
}

// Called after the opening quote. Each round takes a run of plain bytes up to a quote, a backslash
// or a control byte, then handles the byte that stopped it. The document style checks UTF-8 per
// run, even with Validate::No, and fails at once. The short style records bad runs in raw_valid
// and reports them only at the closing quote, so an escape error found later in the same string
// comes first. Only Validate::Yes builds the output.
Read<std::string> Cursor::string(Validate validate)
{
    std::string out;
    bool raw_valid = true;
    for (;;) {
        size_t start = m_index;
        while (m_index < m_text.size()) {
            auto c = static_cast<unsigned char>(m_text[m_index]);
            if (c == '"' || c == '\\' || c < 0x20)
                break;
            ++m_index;
        }
        if (documents())
            TRY_VOID(document_segment_utf8(start));
        if (validate == Validate::Yes) {
            auto segment = m_text.substr(start, m_index - start);
            if (!documents())
                raw_valid = raw_valid && is_valid_utf8(segment);
            out.append(segment);
        }
        if (m_index == m_text.size())
            return fail(documents() ? at(m_index, "invalid string: missing closing quote") : error("EOF while parsing a string"));
        auto c = static_cast<unsigned char>(m_text[m_index]);
        // Document style: a raw control byte is an error at its position, naming the byte and its
        // escapes.
        if (c < 0x20 && documents())
            return fail(at(m_index, describe_document_control(c)));
        ++m_index;
        if (c == '"') {
            if (!raw_valid)
                return fail(error("invalid unicode code point"));
            return out;
        }
        // Only the short style reaches this with a control byte.
        if (c != '\\')
            return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
        if (documents()) {
            auto escape = peek();
            switch (escape.value_or(0)) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': case 'u': break;
            default: return fail(at(m_index, "invalid string: forbidden character after backslash"));
            }
            if (*escape == 'u') {
                eat();
                TRY_VOID(document_unicode_escape(out, validate));
                continue;
            }
        }
        auto escape = next();
        if (!escape)
            return fail(error("EOF while parsing a string"));
        switch (*escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': TRY_VOID(unicode_escape(out, validate)); break;
        default: return fail(error("invalid escape"));
        }
    }
}

Read<void> Cursor::colon()
{
    auto c = skip_whitespace();
    if (!c)
        return fail(peek_error("EOF while parsing an object"));
    if (*c != ':')
        return fail(peek_error("expected `:`"));
    eat();
    return {};
}

// Called before each element, with first set to true for the first call. It returns false at ']'
// without consuming it, and end_seq consumes it. After the first element a comma is required, and
// a ']' right after a comma is a trailing comma.
Read<bool> Cursor::seq_next(bool& first)
{
    auto c = skip_whitespace();
    if (!c)
        return fail(peek_error("EOF while parsing a list"));
    if (*c == ']')
        return false;
    if (!first) {
        if (*c != ',')
            return fail(peek_error("expected `,` or `]`"));
        eat();
        c = skip_whitespace();
        if (!c)
            return fail(peek_error("EOF while parsing a value"));
        if (*c == ']')
            return fail(peek_error("trailing comma"));
    }
    first = false;
    return true;
}

// Closes a sequence after the caller has read what it wants. A ',' followed by ']' is reported as
// a trailing comma, and anything else left over as trailing characters.
Read<void> Cursor::end_seq()
{
    auto c = skip_whitespace();
    if (!c)
        return fail(peek_error("EOF while parsing a list"));
    if (*c == ']') {
        eat();
        return {};
    }
    if (*c == ',') {
        eat();
        if (skip_whitespace() == ']')
            return fail(peek_error("trailing comma"));
    }
    return fail(peek_error("trailing characters"));
}

// Like seq_next, but it also consumes the opening quote of the key, so the caller reads the key
// with string() straight away.
Read<bool> Cursor::map_next_key(bool& first)
{
    auto c = skip_whitespace();
    if (!c)
        return fail(peek_error("EOF while parsing an object"));
    if (*c == '}')
        return false;
    if (!first) {
        if (*c != ',')
            return fail(peek_error("expected `,` or `}`"));
        eat();
        c = skip_whitespace();
    }
    first = false;
    if (!c)
        return fail(peek_error("EOF while parsing a value"));
    if (*c == '}')
        return fail(peek_error("trailing comma"));
    if (*c != '"')
        return fail(peek_error("key must be a string"));
    eat();
    return true;
}

Read<void> Cursor::end_map()
{
    auto c = skip_whitespace();
    if (!c)
        return fail(peek_error("EOF while parsing an object"));
    if (*c == '}') {
        eat();
        return {};
    }
    // A comma here is reported as a trailing comma without looking past it.
    if (*c == ',')
        return fail(peek_error("trailing comma"));
    return fail(peek_error("trailing characters"));
}

// Skips one value of any kind and still checks its syntax. Strings are read with Validate::No, so
// nothing is built. Containers count against the depth budget through enter and leave.
Read<void> Cursor::ignore_value()
{
    auto c = skip_whitespace();
    if (!c)
        return fail(peek_error("EOF while parsing a value"));
    switch (*c) {
    case 'n': eat(); return ident("ull");
    case 't': eat(); return ident("rue");
    case 'f': eat(); return ident("alse");
    // The '-' is consumed first, since number(false) expects to stand just after it.
    case '-': eat(); TRY(number(false)); return {};
    case '"': eat(); TRY(string(Validate::No)); return {};
    case '[': {
        TRY_VOID(enter());
        eat();
        bool first = true;
        while (TRY(seq_next(first)))
            TRY_VOID(ignore_value());
        TRY_VOID(end_seq());
        leave();
        return {};
    }
    case '{': {
        TRY_VOID(enter());
        eat();
        bool first = true;
        while (TRY(map_next_key(first))) {
            TRY(string(Validate::No));
            TRY_VOID(colon());
            TRY_VOID(ignore_value());
        }
        TRY_VOID(end_map());
        leave();
        return {};
    }
    default:
        if (is_digit(c)) {
            TRY(number(true));
            return {};
        }
        return fail(peek_error("expected value"));
    }
}

// Reads the value at the cursor to name it in the message, as in "invalid type: boolean `true`,
// expected ...". A syntax error met while reading is returned instead of the type message.
// Containers are named without being read. fix places the error at the cursor after the value, or
// at the bracket for a container.
ReadError Cursor::invalid_type(std::string_view expected)
{
    std::string found;
    auto c = peek().value_or(0);
    // Turns a Read<void> into its error, if any, so each literal check can return early.
    auto syntax = [&](auto result) -> std::optional<ReadError> {
        if (!result)
            return result.error();
        return std::nullopt;
    };
    switch (c) {
    case 'n':
        eat();
        if (auto e = syntax(ident("ull")))
            return *e;
        found = "null";
        break;
    case 't':
        eat();
        if (auto e = syntax(ident("rue")))
            return *e;
        found = "boolean `true`";
        break;
    case 'f':
        eat();
        if (auto e = syntax(ident("alse")))
            return *e;
        found = "boolean `false`";
        break;
    case '"': {
        eat();
        auto text = string(Validate::Yes);
        if (!text)
            return text.error();
        found = "string " + quoted_text(*text);
        break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
        // Anything else, including the end of input where c is 0, is reported as "expected value".
        if (c != '-' && !is_digit(c))
            return peek_error("expected value");
        bool positive = c != '-';
        if (!positive)
            eat();
        auto value = number(positive);
        if (!value)
            return value.error();
        found = describe_number(*value);
        break;
    }
    }
    return fix({ fmt::format("invalid type: {}, expected {}", found, expected), std::nullopt });
}

}

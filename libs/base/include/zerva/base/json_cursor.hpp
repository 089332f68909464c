#pragma once

// The one strict JSON lexer: the reading position over one JSON text, with
// the fixed descriptions and positions of its refusals. The sidecar's record
// reader and the stores' document reader build on it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <zerva/base/result.hpp>

namespace zerva::json {

// A refusal. Syntax errors know where they happened; type and shape errors
// ("missing field", "invalid type") take the position where the value or the
// record around them ended (`index` empty until then).
struct ReadError {
    std::string description;
    std::optional<size_t> index;
};

template<typename T>
using Read = Result<T, ReadError>;

struct Number {
    enum class Kind { Unsigned, Signed, Float } kind;
    uint64_t unsigned_value { 0 };
    int64_t signed_value { 0 };
    double float_value { 0 };
};

// "integer `5`", "floating point `1.5`".
[[nodiscard]] std::string describe_number(Number const& number);

[[nodiscard]] inline bool is_digit(std::optional<unsigned char> c) { return c && *c >= '0' && *c <= '9'; }

// Validate::No checks a skipped string only for well-formedness (in the
// records dialect; documents check every string) and keeps nothing.
enum class Validate { Yes, No };

// The two sets of refusals the readers have always given, and the rules that
// come with them.
//   Records    "EOF while parsing a string"; a position is where reading
//              stopped; "01" is refused; ill-formed UTF-8 in a string is
//              reported at its closing quote; a number beyond the double
//              range is refused.
//   Documents  "invalid string: missing closing quote"; a position is the
//              offending byte (the text's length at its end); a number ends
//              before the second digit of "01" (what follows is the caller's
//              to refuse); ill-formed UTF-8 is reported at its first bad
//              byte; a number beyond the double range reads as infinite, for
//              the caller to refuse.
// The structural helpers (colon, seq_next, map_next_key, end_seq, end_map,
// ignore_value, invalid_type, enter) give the records' texts only.
enum class Dialect { Records, Documents };

class Cursor {
public:
    explicit Cursor(std::string_view text, Dialect dialect = Dialect::Records)
        : m_text(text)
        , m_dialect(dialect)
    {
    }
    [[nodiscard]] size_t index() const { return m_index; }
    [[nodiscard]] std::optional<unsigned char> peek() const;
    void eat() { ++m_index; }
    std::optional<unsigned char> next();
    std::optional<unsigned char> skip_whitespace();
    [[nodiscard]] ReadError error(std::string description) const { return { std::move(description), m_index }; }
    // At the byte about to be read (its 1-based column).
    [[nodiscard]] ReadError peek_error(std::string description) const;
    [[nodiscard]] ReadError fix(ReadError error) const;
    [[nodiscard]] std::string message(ReadError const& error) const;
    Read<void> enter();
    void leave() { ++m_remaining_depth; }
    // The rest of a literal ("rue" after 't').
    Read<void> ident(std::string_view rest);
    // After a leading '-' has been eaten when !positive.
    Read<Number> number(bool positive);
    // After the opening quote. With Validate::No the text is only checked for
    // well-formedness (a skipped value) and not kept.
    Read<std::string> string(Validate validate);
    Read<void> colon();
    // Positions on the next element of an array; false at the closing
    // bracket (left for end_seq).
    Read<bool> seq_next(bool& first);
    Read<void> end_seq();
    // Positions on the next key of an object (its opening quote eaten);
    // false at the closing brace (left for end_map).
    Read<bool> map_next_key(bool& first);
    Read<void> end_map();
    // A well-formed value of any type, not kept.
    Read<void> ignore_value();
    // The refusal of a value of the wrong type: the value is read first, so
    // that the position is where it ends.
    ReadError invalid_type(std::string_view expected);

private:
    [[nodiscard]] bool documents() const { return m_dialect == Dialect::Documents; }
    // A documents' refusal at `offset`.
    [[nodiscard]] static ReadError at(size_t offset, std::string description) { return { std::move(description), offset }; }
    Read<uint16_t> hex4();
    Read<void> unicode_escape(std::string& out, Validate validate);
    Read<uint16_t> document_hex4();
    Read<void> document_unicode_escape(std::string& out, Validate validate);
    Read<void> document_segment_utf8(size_t start);

    static constexpr int MAX_DEPTH = 128;
    std::string_view m_text;
    Dialect m_dialect;
    size_t m_index { 0 };
    int m_remaining_depth { MAX_DEPTH };
};

}

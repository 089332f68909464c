/*
 * Checks a JSON text in one forward pass without building a tree, keeping only the outer value's
 * kind and one child node per root member or item. A single loop with three states stands in for
 * recursion, and a stack of open brackets tracks the nesting. Malformed input, excess depth and
 * trailing text all yield nothing, and read_json_tree then rereads such a text to word the
 * refusal.
 */
#include "commands/stores/store_file_json_scan.hpp"

#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <vector>
#include <zerva/base/hex.hpp>
#include <zerva/base/json_plain_run.hpp>
#include <zerva/base/utf8.hpp>

namespace zerva::desktop {

namespace {

class Scanner {
public:
    Scanner(std::string_view text, size_t max_depth)
        : m_text(text)
        , m_max_depth(max_depth)
    {
    }

    std::optional<JsonNode> run()
    {
        JsonNode root;
        skip_white_space();
        // The stack holds '{' or '[' per open container.
        std::vector<char> open;
        // Holds the decoded name of the root member being read. Keys of deeper objects are scanned
        // but not decoded.
        std::string pending_key;
        // Value: a value must start here. Key: a member name must start here. AfterValue: a value
        // has just ended, so it is recorded and then a ',' or closing bracket is read.
        enum class Next { Value, Key, AfterValue } next = Next::Value;
        JsonNode::Kind completed = JsonNode::Kind::Null;
        uint64_t completed_unsigned = 0;
        for (;;) {
            if (next == Next::Value) {
                if (at_end())
                    return std::nullopt;
                char c = m_text[m_at];
                if (c == '{' || c == '[') {
                    ++m_at;
                    open.push_back(c);
                    // This is the same limit as the tree reader's: with max_depth 127, the 128th
                    // open bracket refuses.
                    if (open.size() > m_max_depth)
                        return std::nullopt;
                    if (open.size() == 1)
                        root.kind = c == '{' ? JsonNode::Kind::Object : JsonNode::Kind::Array;
                    skip_white_space();
                    char close = c == '{' ? '}' : ']';
                    if (!at_end() && m_text[m_at] == close) {
                        ++m_at;
                        open.pop_back();
                        completed = c == '{' ? JsonNode::Kind::Object : JsonNode::Kind::Array;
                        next = Next::AfterValue;
                    } else {
                        next = c == '{' ? Next::Key : Next::Value;
                    }
                    continue;
                }
                if (c == '"') {
                    if (!scan_string(nullptr))
                        return std::nullopt;
                    completed = JsonNode::Kind::String;
                } else if (c == 't' || c == 'f' || c == 'n') {
                    // The whole word must follow. A word that runs on, as in `nulls`, is refused
                    // when AfterValue meets the extra letter.
                    std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
                    if (m_text.substr(m_at, word.size()) != word)
                        return std::nullopt;
                    m_at += word.size();
                    completed = c == 'n' ? JsonNode::Kind::Null : JsonNode::Kind::Boolean;
                } else if (c == '-' || (c >= '0' && c <= '9')) {
                    if (!scan_number(completed, completed_unsigned))
                        return std::nullopt;
                } else {
                    return std::nullopt;
                }
                next = Next::AfterValue;
                continue;
            }
            if (next == Next::Key) {
                if (at_end() || m_text[m_at] != '"')
                    return std::nullopt;
                // Only keys directly in the root object are decoded. pending_key is cleared first
                // because the previous member moved its contents out.
                bool top_level = open.size() == 1;
                if (top_level)
                    pending_key.clear();
                if (!scan_string(top_level ? &pending_key : nullptr))
                    return std::nullopt;
                skip_white_space();
                if (at_end() || m_text[m_at] != ':')
                    return std::nullopt;
                ++m_at;
                skip_white_space();
                next = Next::Value;
                continue;
            }
            // After a value: record it when it is a child of the root.
            if (open.empty()) {
                // A scalar root takes the completed kind here. A container root already got its
                // kind when its bracket opened.
                if (root.kind != JsonNode::Kind::Object && root.kind != JsonNode::Kind::Array) {
                    root.kind = completed;
                    root.unsigned_value = completed_unsigned;
                }
                skip_white_space();
                return at_end() ? std::optional<JsonNode>(std::move(root)) : std::nullopt;
            }
            if (open.size() == 1) {
                // A root child is stored with its kind only, plus the value when it is an unsigned
                // integer. A child container closed on the previous step arrives as its bare kind,
                // and string, negative and float children carry no text.
                JsonNode child { .kind = completed, .unsigned_value = completed == JsonNode::Kind::Unsigned ? completed_unsigned : 0 };
                if (open.back() == '{')
                    root.members.push_back(JsonMember { std::move(pending_key), std::move(child) });
                else
                    root.items.push_back(std::move(child));
            }
            skip_white_space();
            if (at_end())
                return std::nullopt;
            // After a comma another item or key must follow, so a trailing comma fails at the
            // bracket. A closing bracket must match the innermost open one, and closing it loops
            // back to AfterValue for the enclosing level.
            char c = m_text[m_at++];
            if (c == ',') {
                skip_white_space();
                next = open.back() == '{' ? Next::Key : Next::Value;
            } else if ((c == '}' && open.back() == '{') || (c == ']' && open.back() == '[')) {
                completed = c == '}' ? JsonNode::Kind::Object : JsonNode::Kind::Array;
                open.pop_back();
            } else {
                return std::nullopt;
            }
        }
    }

private:
    bool at_end() const { return m_at >= m_text.size(); }

    void skip_white_space()
    {
        while (m_at < m_text.size()) {
            char c = m_text[m_at];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
                return;
            ++m_at;
        }
    }

    bool read_hex4(uint32_t& out)
    {
        // Fails when fewer than four bytes remain or when any of the four is not a hex digit.
        if (m_at + 4 > m_text.size())
            return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hex_digit_value(m_text[m_at++]);
            if (digit < 0)
                return false;
            out = (out << 4) | static_cast<uint32_t>(digit);
        }
        return true;
    }

    // One well-formed UTF-8 sequence of 2 to 4 bytes (no overlong form, no
    // surrogate, nothing above U+10FFFF).
    bool scan_multibyte(std::string* out)
    {
        auto length = read_utf8_sequence(m_text.substr(m_at)).length;
        if (length < 2)
            return false;
        if (out)
            out->append(m_text.substr(m_at, length));
        m_at += length;
        return true;
    }

    bool scan_escape(std::string* out)
    {
        if (at_end())
            return false;
        char c = m_text[m_at++];
        char plain = 0;
        switch (c) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
            uint32_t cp;
            if (!read_hex4(cp))
                return false;
            if (cp >= 0xDC00 && cp <= 0xDFFF)
                return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                uint32_t low;
                if (m_text.substr(m_at, 2) != "\\u")
                    return false;
                m_at += 2;
                if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            if (out)
                append_utf8(*out, cp);
            return true;
        }
        default: return false;
        }
        if (out)
            out->push_back(plain);
        return true;
    }

    // At the opening quote; ends after the closing one.
    bool scan_string(std::string* out)
    {
        ++m_at;
        for (;;) {
            size_t run = m_at;
            char const* begin = m_text.data();
            // Skips the run of bytes the helper treats as plain and appends it as is when
            // decoding. The byte where it stopped is classified below.
            m_at = static_cast<size_t>(skip_json_plain_ascii(begin + m_at, begin + m_text.size()) - begin);
            if (out)
                out->append(m_text.substr(run, m_at - run));
            if (at_end())
                return false;
            auto c = static_cast<unsigned char>(m_text[m_at]);
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                ++m_at;
                if (!scan_escape(out))
                    return false;
                continue;
            }
            if (!scan_multibyte(out))
                return false;
        }
    }

    // The tree reader refuses a number beyond the range of a double (an
    // underflow reads as 0); the C locale keeps "." the decimal point
    // whatever the program's locale.
    static bool fits_double(std::string_view lexeme)
    {
        // The locale is made once. If creating it fails, plain strtod in the current locale is
        // used instead.
        static locale_t const c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t {});
        std::string text(lexeme);
        double value = c_locale ? ::strtod_l(text.c_str(), nullptr, c_locale) : std::strtod(text.c_str(), nullptr);
        return std::isfinite(value);
    }

    bool scan_digits()
    {
        size_t start = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
            ++m_at;
        return m_at > start;
    }

    bool scan_number(JsonNode::Kind& kind, uint64_t& unsigned_value)
    {
        size_t start = m_at;
        bool negative = m_text[m_at] == '-';
        if (negative)
            ++m_at;
        size_t int_start = m_at;
        if (at_end())
            return false;
        // A leading zero takes no more digits: in "01" the 1 is refused as a stray byte after the
        // value.
        if (m_text[m_at] == '0') {
            ++m_at;
        } else if (!scan_digits()) {
            return false;
        }
        size_t int_end = m_at;
        bool is_float = false;
        // A fraction, and likewise an exponent, needs at least one digit, so "1." and "1e+" are
        // refused.
        if (!at_end() && m_text[m_at] == '.') {
            ++m_at;
            if (!scan_digits())
                return false;
            is_float = true;
        }
        if (!at_end() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (!at_end() && (m_text[m_at] == '+' || m_text[m_at] == '-'))
                ++m_at;
            if (!scan_digits())
                return false;
            is_float = true;
        }
        if (is_float) {
            kind = JsonNode::Kind::Float;
            return fits_double(m_text.substr(start, m_at - start));
        }
        uint64_t value = 0;
        bool overflow = false;
        // For "18446744073709551616", value before the last digit is 1844674407370955161, which is
        // above (UINT64_MAX - 6) / 10 = 1844674407370955160, so overflow is set. With a last 5
        // instead, the bound equals value and the number fits.
        for (size_t i = int_start; i < int_end; ++i) {
            auto digit = static_cast<uint64_t>(m_text[i] - '0');
            if (value > (UINT64_MAX - digit) / 10)
                overflow = true;
            value = value * 10 + digit;
        }
        // An integer too large for uint64 is still accepted, as a float, when strtod gives a
        // finite value for it.
        if (overflow && !fits_double(m_text.substr(start, m_at - start)))
            return false;
        // -9223372036854775808 (INT64_MAX + 1) stays Negative, while -9223372036854775809 becomes
        // Float.
        if (negative) {
            // Below INT64_MIN the reader falls back to a float.
            kind = overflow || value > static_cast<uint64_t>(INT64_MAX) + 1 ? JsonNode::Kind::Float : JsonNode::Kind::Negative;
        } else {
            kind = overflow ? JsonNode::Kind::Float : JsonNode::Kind::Unsigned;
            unsigned_value = value;
        }
        return true;
    }

    std::string_view m_text;
    size_t m_max_depth;
    size_t m_at { 0 };
};

}

// Returns nothing on any refusal, with no message or offset.
std::optional<JsonNode> scan_json_shallow(std::string_view text, size_t max_depth)
{
    return Scanner(text, max_depth).run();
}

}

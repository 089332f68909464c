#include "json_quick_parser.hpp"

#include <zerva/base/hex.hpp>
#include <zerva/base/huge_pages.hpp>
#include <zerva/base/json_plain_run.hpp>
#include <zerva/base/utf8.hpp>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zerva::detail {

namespace {

// Past this many decoded bytes a string is measured to its end and sized
// once, so a document-sized string is never copied while it grows.
constexpr size_t LONG_STRING = 64 * 1024;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

template<typename J>
class QuickParser {
public:
    explicit QuickParser(std::string_view text)
        : m_p(text.data())
        , m_end(text.data() + text.size())
    {
    }

    bool run(J& root)
    {
        // Open containers, innermost last. Only the innermost one grows, so
        // the pointers to the outer ones (elements of their parents) hold.
        std::vector<J*> open;
        J* slot = &root;
        for (;;) {
            skip_white_space();
            if (m_p == m_end)
                return false;
            // One value into *slot; a container opens and its first slot is
            // filled on the next round.
            char c = *m_p;
            if (c == '{' || c == '[') {
                // Too deep: the full parser refuses it with its message.
                if (open.size() >= JSON_MAX_DEPTH)
                    return false;
                bool object = c == '{';
                *slot = object ? J::object() : J::array();
                ++m_p;
                skip_white_space();
                if (m_p < m_end && *m_p == (object ? '}' : ']')) {
                    ++m_p;
                } else {
                    open.push_back(slot);
                    slot = object ? open_member(*slot) : &open_element(*slot);
                    if (!slot)
                        return false;
                    continue;
                }
            } else if (c == '"') {
                std::string text;
                if (!read_string(text))
                    return false;
                *slot = J(std::move(text));
            } else if (!read_scalar(*slot)) {
                return false;
            }
            // The value is complete: close what it completes, or find the
            // next slot.
            for (;;) {
                skip_white_space();
                if (open.empty())
                    return m_p == m_end;
                if (m_p == m_end)
                    return false;
                J& container = *open.back();
                bool object = container.is_object();
                if (*m_p == ',') {
                    ++m_p;
                    slot = object ? open_member(container) : &open_element(container);
                    if (!slot)
                        return false;
                    break;
                }
                if (*m_p != (object ? '}' : ']'))
                    return false;
                ++m_p;
                open.pop_back();
            }
        }
    }

private:
    void skip_white_space()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    J& open_element(J& array) { return array.template get_ref<typename J::array_t&>().emplace_back(); }

    // `"key" :` and the member's slot; nullptr when malformed.
    J* open_member(J& object)
    {
        skip_white_space();
        if (m_p == m_end || *m_p != '"' || !read_string(m_key))
            return nullptr;
        skip_white_space();
        if (m_p == m_end || *m_p != ':')
            return nullptr;
        ++m_p;
        // A repeated key keeps its later value, as nlohmann's parser does.
        return &object[m_key];
    }

    // The end of the string whose contents start at `p`: its closing quote,
    // or m_end.
    char const* string_end(char const* p) const
    {
        while (p < m_end && *p != '"')
            p += *p == '\\' && m_end - p >= 2 ? 2 : 1;
        return p;
    }

    // m_p at the opening quote.
    bool read_string(std::string& out)
    {
        out.clear();
        bool sized = false;
        ++m_p;
        char const* run = m_p;
        for (;;) {
            m_p = skip_json_plain_ascii(m_p, m_end);
            if (m_p == m_end)
                return false;
            auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                if (!sized && out.size() + static_cast<size_t>(m_p - run) >= LONG_STRING)
                    reserve_long(out, static_cast<size_t>(m_p - run));
                out.append(run, m_p);
                ++m_p;
                return true;
            }
            if (c == '\\') {
                out.append(run, m_p);
                if (!sized && out.size() >= LONG_STRING) {
                    reserve_long(out, static_cast<size_t>(string_end(m_p) - m_p));
                    sized = true;
                }
                ++m_p;
                if (!read_escape(out))
                    return false;
                run = m_p;
                continue;
            }
            if (c < 0x20)
                return false;
            auto length = read_utf8_sequence(std::string_view(m_p, static_cast<size_t>(m_end - m_p))).length;
            if (length == 0)
                return false;
            m_p += length;
        }
    }

    // Room for `more` bytes after what `out` holds, its fresh part on huge
    // pages where they are offered: a document-sized string is touched once.
    static void reserve_long(std::string& out, size_t more)
    {
        out.reserve(out.size() + more);
        advise_huge_pages(out.data() + out.size(), out.capacity() - out.size());
    }

    // m_p after the backslash.
    bool read_escape(std::string& out)
    {
        if (m_p == m_end)
            return false;
        char c = *m_p++;
        switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return false;
        }
        auto unit = read_hex4();
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
            return false;
        uint32_t code_point = static_cast<uint32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                return false;
            m_p += 2;
            auto low = read_hex4();
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            code_point = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
        }
        append_utf8(out, code_point);
        return true;
    }

    int read_hex4()
    {
        if (m_end - m_p < 4)
            return -1;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hex_digit_value(m_p[i]);
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        m_p += 4;
        return value;
    }

    bool read_literal(std::string_view word)
    {
        if (static_cast<size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            return false;
        m_p += word.size();
        return true;
    }

    bool read_scalar(J& slot)
    {
        switch (*m_p) {
        case 't': slot = true; return read_literal("true");
        case 'f': slot = false; return read_literal("false");
        case 'n': slot = nullptr; return read_literal("null");
        default: return read_number(slot);
        }
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? : a whole number is
    // unsigned, or signed when negative, and a double once it is too large
    // for either, as nlohmann keeps them.
    bool read_number(J& slot)
    {
        char const* start = m_p;
        char const* p = m_p;
        bool negative = p < m_end && *p == '-';
        if (negative)
            ++p;
        if (p == m_end || !is_digit(*p))
            return false;
        if (*p == '0')
            ++p;
        else
            while (p < m_end && is_digit(*p))
                ++p;
        bool whole = true;
        if (p < m_end && *p == '.') {
            whole = false;
            ++p;
            if (p == m_end || !is_digit(*p))
                return false;
            while (p < m_end && is_digit(*p))
                ++p;
        }
        if (p < m_end && (*p == 'e' || *p == 'E')) {
            whole = false;
            ++p;
            if (p < m_end && (*p == '+' || *p == '-'))
                ++p;
            if (p == m_end || !is_digit(*p))
                return false;
            while (p < m_end && is_digit(*p))
                ++p;
        }
        m_p = p;
        if (whole) {
            if (negative) {
                int64_t value = 0;
                if (auto [at, ec] = std::from_chars(start, p, value); ec == std::errc() && at == p) {
                    slot = value;
                    return true;
                }
            } else {
                uint64_t value = 0;
                if (auto [at, ec] = std::from_chars(start, p, value); ec == std::errc() && at == p) {
                    slot = value;
                    return true;
                }
            }
        }
        double value = 0;
        auto [at, ec] = std::from_chars(start, p, value);
        // Out of range: nlohmann keeps strtod's infinity or zero; leave that
        // rare case to it.
        if (ec != std::errc() || at != p)
            return false;
        slot = value;
        return true;
    }

    char const* m_p;
    char const* m_end;
    std::string m_key;
};

}

template<typename J>
std::optional<J> parse_json_quickly(std::string_view text)
{
    J root;
    QuickParser<J> parser(text);
    if (!parser.run(root))
        return std::nullopt;
    return root;
}

template std::optional<Json> parse_json_quickly<Json>(std::string_view);
template std::optional<OrderedJson> parse_json_quickly<OrderedJson>(std::string_view);

}

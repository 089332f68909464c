/*
 * Writes a string as a quoted JSON string literal appended to an existing buffer. The whole input
 * is checked as UTF-8 first, and on failure nothing is written. Otherwise it alternates between
 * copying a run of bytes that need no escape, found eight bytes at a time and then byte by byte,
 * and writing one escape for the byte that ended the run.
 */
#include <zerva/base/json_string_text.hpp>

#include <cstdint>
#include <cstring>
#include <zerva/base/json_plain_run.hpp>
#include <zerva/base/utf8.hpp>

namespace zerva {

namespace {

// Only the quote, the backslash and controls below 0x20 are escaped; 0x7F and every byte from 0x80
// up are copied as they are.
bool needs_escape(unsigned char c)
{
    return c == '"' || c == '\\' || c < 0x20;
}

// The end of the run of bytes from `p` that are written as they are.
char const* plain_run_end(char const* p, char const* end)
{
    // A word holding a special byte stops the fast loop, and the byte loop below finds which byte
    // it is; that loop also covers a tail shorter than eight bytes.
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        // Exact for bytes >= 0x80 too, so UTF-8 sequences stay in the
        // fast loop.
        if (word_bytes::any_string_special(word))
            break;
        p += 8;
    }
    while (p < end && !needs_escape(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

void append_escape(std::string& out, unsigned char c)
{
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    constexpr char HEX[] = "0123456789abcdef";
    char escaped[] = { '\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF] };
    out.append(escaped, sizeof escaped);
}

}

bool append_json_string(std::string& out, std::string_view text)
{
    // Validating before writing is what lets a refusal leave `out` exactly as it was.
    if (!is_valid_utf8(text))
        return false;
    // Text with no escapes grows by exactly the two quotes, so one reservation is enough for it.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    char const* p = text.data();
    char const* end = p + text.size();
    while (p < end) {
        char const* run_end = plain_run_end(p, end);
        out.append(p, static_cast<size_t>(run_end - p));
        p = run_end;
        if (p < end)
            append_escape(out, static_cast<unsigned char>(*p++));
    }
    out += '"';
    return true;
}

}

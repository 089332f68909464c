/*
 * Hides secrets in one line by walking its white-space tokens in order. Redactor::step either
 * copies a token, replaces it, or hands a key and its value to redact_value. redact_value writes
 * the key with "<redacted>" and returns the first token after the value. Each output piece is
 * followed by one space, and the last space is trimmed.
 */
#include "commands/servicehost/diagnostics_redaction.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "commands/servicehost/diagnostics_text.hpp"

namespace zerva::desktop {

using namespace diag;

namespace {

constexpr std::string_view REDACTED = "<redacted>";

bool is_key_char(char c)
{
    return is_ascii_alnum(c) || c == '-' || c == '_';
}

std::string reduce_key(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (is_ascii_alnum(c))
            out.push_back(ascii_lower(c));
    }
    return out;
}

bool is_sensitive_key(std::string_view raw_key)
{
    // The key list is reduced once, on first use, so both sides are compared in reduced form;
    // "\"X-Api-Key\"" reduces to xapikey and matches.
    static std::array<std::string, SENSITIVE_KEYS.size()> const reduced = [] {
        std::array<std::string, SENSITIVE_KEYS.size()> out;
        for (size_t i = 0; i < SENSITIVE_KEYS.size(); ++i)
            out[i] = reduce_key(SENSITIVE_KEYS[i]);
        return out;
    }();
    auto key = reduce_key(raw_key);
    if (key.empty())
        return false;
    return std::find(reduced.begin(), reduced.end(), key) != reduced.end();
}

bool is_word(std::string_view core)
{
    // Only two or more ASCII letters count as a word; a single letter, digits or mixed text such
    // as "v1" are not words, so they go on extending a value.
    return core.size() >= 2 && std::all_of(core.begin(), core.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

bool is_bearer(std::string_view token)
{
    return equals_ignoring_ascii_case(trim_key_token(token), "bearer");
}

// An authorization scheme word: the credential follows it.
bool is_auth_scheme(std::string_view token)
{
    auto core = trim_key_token(token);
    return equals_ignoring_ascii_case(core, "bearer") || equals_ignoring_ascii_case(core, "basic");
}

bool starts_with_secret_key(std::string_view token)
{
    auto core = trim_key_token(token);
    // The trimmed token must be at least seven characters long, so the prefix followed by fewer
    // than four characters is kept.
    return core.size() >= 7 && equals_ignoring_ascii_case(core.substr(0, SECRET_KEY_PREFIX.size()), SECRET_KEY_PREFIX);
}

std::optional<size_t> first_separator(std::string_view token)
{
    auto p = token.find_first_of(":=");
    if (p == std::string_view::npos)
        return std::nullopt;
    return p;
}

// The tail of `token` made of characters other than letters, digits, ":"
// and "=" (closing quotes, brackets, commas).
std::string_view trailing_punctuation(std::string_view token)
{
    // From "token=abc)," this gives "),"; a token that ends in a letter or digit gives an empty
    // tail.
    size_t start = token.size();
    while (start > 0) {
        char c = token[start - 1];
        if (is_ascii_alnum(c) || c == ':' || c == '=')
            break;
        --start;
    }
    return token.substr(start);
}

class Redactor {
public:
    explicit Redactor(std::string_view line)
        : m_tokens(split_tokens(line))
    {
    }

    std::string run()
    {
        size_t i = 0;
        while (i < m_tokens.size())
            i = step(i);
        while (!m_out.empty() && m_out.back() == ' ')
            m_out.pop_back();
        return std::move(m_out);
    }

private:
    void piece(std::string_view text)
    {
        m_out.append(text);
        m_out.push_back(' ');
    }

    size_t step(size_t i)
    {
        auto token = m_tokens[i];
        // A secret key replaces the whole token, punctuation around it included.
        if (starts_with_secret_key(token)) {
            piece(REDACTED);
            return i + 1;
        }
        // A final "Bearer" with nothing after it falls through to the key checks and is copied.
        if (is_bearer(token) && i + 1 < m_tokens.size()) {
            m_out.append(token);
            m_out.push_back(' ');
            piece(REDACTED);
            return i + 2;
        }
        auto separator = first_separator(token);
        // A token that starts with ":" or "=" has no key before its separator and is copied.
        if (separator && *separator > 0 && is_sensitive_key(token.substr(0, *separator))) {
            std::string written(token.substr(0, *separator));
            // Example: {"password":"x"} keeps everything before the colon and comes out as
            // {"password":<redacted>"}.
            return redact_value(i, token, *separator, std::move(written));
        }
        // "key = value" and "key :value": the separator starts the next token.
        if (!separator && i + 1 < m_tokens.size() && is_sensitive_key(token)) {
            auto next = m_tokens[i + 1];
            // "token = abc" gives "token = <redacted>", and "token :abc" gives "token
            // :<redacted>".
            if (next.front() == ':' || next.front() == '=') {
                piece(token);
                return redact_value(i + 1, next, 0, std::string());
            }
        }
        piece(token);
        return i + 1;
    }

    // Writes the key part, the separator and "<redacted>", drops the value's
    // tokens and returns the next token to look at. `at` is the token that
    // holds the separator.
    size_t redact_value(size_t at, std::string_view token, size_t separator, std::string written)
    {
        size_t inline_len = inline_value_len(token, separator);
        written.push_back(token[separator]);
        // With no value inside the token, the value is in the next tokens, so a space goes before
        // the marker: "password: hunter2" becomes "password: <redacted>".
        if (inline_len == 0)
            written.push_back(' ');
        written.append(REDACTED);
        written.append(trailing_punctuation(token));
        piece(written);
        if (inline_len > 0) {
            // "Authorization=Bearer abc": the credential is the next token.
            auto value = token.substr(separator + 1);
            if (is_auth_scheme(value) && at + 1 < m_tokens.size())
                return at + 2;
            return at + 1;
        }
        // The value is in the next tokens: the first is always the value;
        // after it, tokens that are not plain words, or that follow an
        // authorization scheme word, continue it; at most three.
        size_t next = at + 1;
        // "Authorization: Basic dXNl from" drops "Basic" as the first value token and "dXNl"
        // because it follows a scheme word, then stops at the plain word "from".
        for (size_t k = 1; k <= 3 && next < m_tokens.size(); ++k, ++next) {
            auto candidate = m_tokens[next];
            bool consumed = k == 1 || !is_word(trim_key_token(candidate)) || is_bearer(candidate) || is_auth_scheme(m_tokens[next - 1]);
            if (!consumed)
                break;
        }
        // After a break, next is the first token that is kept.
        return next;
    }

    std::vector<std::string_view> m_tokens;
    std::string m_out;
};

}

std::string_view trim_key_token(std::string_view token)
{
    size_t start = 0;
    // "(Bearer," trims to "Bearer".
    while (start < token.size() && !is_key_char(token[start]))
        ++start;
    size_t end = token.size();
    while (end > start && !is_key_char(token[end - 1]))
        --end;
    return token.substr(start, end - start);
}

size_t inline_value_len(std::string_view token, size_t separator)
{
    auto value = token.substr(separator + 1);
    // Counts back to the last letter or digit: for "token=abc)," the value "abc)," gives 3, and
    // for "password:" it gives 0.
    for (size_t n = value.size(); n > 0; --n) {
        if (is_ascii_alnum(value[n - 1]))
            return n;
    }
    return 0;
}

std::string redact_diagnostic_line(std::string_view line)
{
    return Redactor(line).run();
}

}

/*
 * Prepares a page's content security policy and its nonces. Each page gets fresh script and style
 * nonces. The policy adds them, with any script hashes, to the script-src and style-src
 * directives. Placeholder substitution writes the same nonces into the page bytes.
 */
#include <zerva/window/page_policy.hpp>

#include <array>
#include <zerva/base/digest.hpp>
#include <zerva/os/random.hpp>

namespace zerva::window {

Result<PageNonces> make_page_nonces()
{
    std::array<uint8_t, 32> bytes {};
    if (auto filled = os::fill_random(bytes); !filled)
        return fail(Error { "nonce: " + filled.error().display() });
    // The 32 random bytes split into two independent 16-byte halves, each giving 32 lowercase hex
    // characters.
    return PageNonces { hex_lower(std::span(bytes).first(16)), hex_lower(std::span(bytes).last(16)) };
}

std::string page_policy(std::string_view base_policy, PageNonces const& nonces, std::span<std::string const> script_hashes)
{
    std::string script_extra = " 'nonce-" + nonces.script + "'";
    for (auto const& hash : script_hashes)
        script_extra += " " + hash;
    std::string style_extra = " 'nonce-" + nonces.style + "'";

    std::string out;
    bool saw_script = false;
    bool saw_style = false;
    size_t start = 0;
    // Directives are split only on "; ". For example "default-src 'self'; script-src 'self'" with
    // nonces s and t becomes "default-src 'self'; script-src 'self' 'nonce-s'; style-src
    // 'nonce-t'".
    while (start <= base_policy.size()) {
        size_t end = base_policy.find("; ", start);
        if (end == std::string_view::npos)
            end = base_policy.size();
        std::string_view directive = base_policy.substr(start, end - start);
        if (!out.empty())
            out += "; ";
        out += directive;
        // The directive name is the text up to its first space, so "script-src-elem" is not
        // treated as script-src.
        auto name = directive.substr(0, directive.find(' '));
        if (name == "script-src") {
            out += script_extra;
            saw_script = true;
        } else if (name == "style-src") {
            out += style_extra;
            saw_style = true;
        }
        start = end + 2;
    }
    if (!saw_script)
        out += "; script-src" + script_extra;
    if (!saw_style)
        out += "; style-src" + style_extra;
    return out;
}

namespace {

void replace_all(std::vector<uint8_t>& text, std::string_view needle, std::string_view value)
{
    std::string_view view(reinterpret_cast<char const*>(text.data()), text.size());
    if (view.find(needle) == std::string_view::npos)
        return;
    std::vector<uint8_t> out;
    out.reserve(text.size());
    size_t at = 0;
    // The search continues after each match in the original text, so an inserted value is never
    // rescanned.
    for (size_t found; (found = view.find(needle, at)) != std::string_view::npos; at = found + needle.size()) {
        out.insert(out.end(), text.begin() + at, text.begin() + found);
        out.insert(out.end(), value.begin(), value.end());
    }
    out.insert(out.end(), text.begin() + at, text.end());
    text = std::move(out);
}

}

void insert_nonces(std::vector<uint8_t>& page, PageNonces const& nonces)
{
    replace_all(page, SCRIPT_NONCE_PLACEHOLDER, nonces.script);
    replace_all(page, STYLE_NONCE_PLACEHOLDER, nonces.style);
}

}

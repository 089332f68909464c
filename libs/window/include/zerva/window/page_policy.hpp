#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <zerva/base/result.hpp>

namespace zerva::window {

// Placeholders a page writes as the value of a nonce attribute; each
// occurrence is replaced by the nonce of that response.
inline constexpr std::string_view SCRIPT_NONCE_PLACEHOLDER = "__ZERVA_SCRIPT_NONCE__";
inline constexpr std::string_view STYLE_NONCE_PLACEHOLDER = "__ZERVA_STYLE_NONCE__";

struct PageNonces {
    std::string script;
    std::string style;
};

// Two fresh nonces (128 random bits each, hexadecimal).
[[nodiscard]] Result<PageNonces> make_page_nonces();

// The base policy with the nonce and the page's hash sources added to
// script-src, and the style nonce to style-src. With a hash or nonce present
// the browser ignores 'unsafe-inline' there: only listed inline scripts run.
[[nodiscard]] std::string page_policy(std::string_view base_policy, PageNonces const& nonces, std::span<std::string const> script_hashes);

// Replaces every nonce placeholder in the page's text.
void insert_nonces(std::vector<uint8_t>& page, PageNonces const& nonces);

}

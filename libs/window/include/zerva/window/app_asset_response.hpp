#pragma once

#include <optional>
#include <string>
#include <vector>
#include <zerva/base/result.hpp>

#include <zerva/window/asset_table.hpp>

namespace zerva::window {

// One answer of the application's origin, before the media type is judged.
struct AppAsset {
    std::string key;
    std::vector<uint8_t> bytes;
    // Set for HTML pages: the page's policy with its nonces and hashes.
    std::optional<std::string> content_security_policy;
};

// Resolves the request path in the table, decompresses the file afresh and,
// for a page, inserts fresh nonces and builds its policy. nullopt when the
// table has nothing for the path (not even index.html).
[[nodiscard]] Result<std::optional<AppAsset>> load_app_asset(AssetTable const& table, std::string_view base_policy, std::string_view request_path);

// The media type the name alone fixes (scripts, modules, wasm, styles), which
// content sniffing gets wrong; nullopt leaves it to the content-type guess.
[[nodiscard]] std::optional<std::string_view> media_type_override(std::string_view key);

}

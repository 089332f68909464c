/*
 * Turns a request path into a decompressed embedded asset. An HTML page also gets fresh nonces
 * written into its text and a matching content security policy. The file also picks media types by
 * file suffix.
 */
#include <zerva/window/app_asset_response.hpp>

#include <zerva/window/page_policy.hpp>

namespace zerva::window {

Result<std::optional<AppAsset>> load_app_asset(AssetTable const& table, std::string_view base_policy, std::string_view request_path)
{
    auto key = resolve_asset_key(table, request_path);
    if (!key)
        return std::optional<AppAsset>();
    auto const* file = table.find(*key);
    // resolve_asset_key returns only keys the table finds, so file is non-null here. A
    // decompression failure fails the whole load.
    auto bytes = TRY(brotli_decompress(file->compressed));
    AppAsset asset { *key, std::move(bytes), std::nullopt };
    if (key->ends_with(".html")) {
        auto nonces = TRY(make_page_nonces());
        insert_nonces(asset.bytes, nonces);
        auto hashes = table.hashes_of_page(*key);
        asset.content_security_policy = page_policy(base_policy, nonces, hashes);
    }
    return std::optional<AppAsset>(std::move(asset));
}

std::optional<std::string_view> media_type_override(std::string_view key)
{
    struct Row {
        std::string_view suffix;
        std::string_view type;
    };
    static constexpr Row ROWS[] = {
        { ".js", "text/javascript" },
        { ".mjs", "text/javascript" },
        { ".wasm", "application/wasm" },
        { ".css", "text/css" },
        { ".html", "text/html" },
    };
    // The first matching suffix wins; a key with none of these suffixes gets no override.
    for (auto const& row : ROWS) {
        if (key.ends_with(row.suffix))
            return row.type;
    }
    return std::nullopt;
}

}

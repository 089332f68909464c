#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <zerva/base/result.hpp>

namespace zerva::window {

// One embedded file: its site path ("/index.html") and its Brotli bytes.
struct EmbeddedFile {
    std::string_view path;
    std::span<uint8_t const> compressed;
};

// Inline-script hashes of one HTML page, as CSP hash sources.
struct PageHashes {
    std::string_view path;
    std::span<std::string_view const> hashes;
};

// The front end built into the program: files sorted by path (exact-key
// lookup), the hash source of every script file and the inline-script hashes
// of each page. Constants of the program; safe from any thread.
class AssetTable {
public:
    AssetTable(std::span<EmbeddedFile const> files, std::span<std::string_view const> script_hashes, std::span<PageHashes const> page_hashes)
        : m_files(files)
        , m_script_hashes(script_hashes)
        , m_page_hashes(page_hashes)
    {
    }

    [[nodiscard]] EmbeddedFile const* find(std::string_view key) const;
    // The uncompressed bytes of a file, nullopt when the table has no such key.
    [[nodiscard]] std::optional<std::vector<uint8_t>> read(std::string_view key) const;
    // The page's inline-script hashes followed by every script-file hash.
    [[nodiscard]] std::vector<std::string> hashes_of_page(std::string_view key) const;

    [[nodiscard]] std::span<EmbeddedFile const> files() const { return m_files; }
    [[nodiscard]] std::span<std::string_view const> script_hashes() const { return m_script_hashes; }

private:
    std::span<EmbeddedFile const> m_files;
    std::span<std::string_view const> m_script_hashes;
    std::span<PageHashes const> m_page_hashes;
};

// Brotli stream decompression; fails on corrupt or truncated input.
[[nodiscard]] Result<std::vector<uint8_t>> brotli_decompress(std::span<uint8_t const> compressed);

// Percent-decodes a URL path; bytes that do not form UTF-8 become U+FFFD.
[[nodiscard]] std::string percent_decode_path(std::string_view path);

// The table key a request path resolves to: one trailing "/" dropped,
// percent-escapes decoded, then the key itself, key + ".html",
// key + "/index.html", and finally "/index.html". nullopt when even that is
// missing.
[[nodiscard]] std::optional<std::string> resolve_asset_key(AssetTable const& table, std::string_view request_path);

}

/*
 * Looks up brotli-compressed embedded files and maps request paths to their keys. find
 * binary-searches m_files; read and the asset loader decompress through brotli_decompress.
 * resolve_asset_key percent-decodes a path and tries a fixed list of candidates that ends at
 * /index.html.
 */
#include <zerva/base/hex.hpp>
#include <zerva/window/asset_table.hpp>

#include <algorithm>
#include <brotli/decode.h>
#include <memory>
#include <zerva/base/utf8.hpp>

namespace zerva::window {

EmbeddedFile const* AssetTable::find(std::string_view key) const
{
    // Binary search, so m_files must stay sorted by path in string_view order, or present keys can
    // be missed.
    auto it = std::lower_bound(m_files.begin(), m_files.end(), key, [](EmbeddedFile const& file, std::string_view k) { return file.path < k; });
    if (it == m_files.end() || it->path != key)
        return nullptr;
    return &*it;
}

std::optional<std::vector<uint8_t>> AssetTable::read(std::string_view key) const
{
    auto const* file = find(key);
    if (!file)
        return std::nullopt;
    auto bytes = brotli_decompress(file->compressed);
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

// Hashes of every entry for this page come first, followed by the table-wide script hashes, which
// every page gets.
std::vector<std::string> AssetTable::hashes_of_page(std::string_view key) const
{
    std::vector<std::string> hashes;
    for (auto const& page : m_page_hashes) {
        if (page.path == key)
            hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
    }
    hashes.insert(hashes.end(), m_script_hashes.begin(), m_script_hashes.end());
    return hashes;
}

Result<std::vector<uint8_t>> brotli_decompress(std::span<uint8_t const> compressed)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!decoder)
        return fail(Error { "brotli: out of memory" });
    std::vector<uint8_t> out;
    size_t available_in = compressed.size();
    uint8_t const* next_in = compressed.data();
    // Output is produced in 64 KiB pieces appended after each pass, so any size decodes without
    // knowing it ahead of time.
    uint8_t chunk[64 * 1024];
    for (;;) {
        size_t available_out = sizeof chunk;
        uint8_t* next_out = chunk;
        auto status = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.insert(out.end(), chunk, next_out);
        if (status == BROTLI_DECODER_RESULT_SUCCESS)
            return out;
        if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            continue;
        // All input was consumed but the stream did not finish, so the data was cut short.
        if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
            return fail(Error { "brotli: truncated input" });
        return fail(Error { std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())) });
    }
}

std::string percent_decode_path(std::string_view path)
{
    std::string bytes;
    bytes.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        // An escape needs two characters after the percent sign, so "%41" becomes 'A'. A malformed
        // escape, or one too near the end, is kept literally.
        if (path[i] == '%' && i + 2 < path.size()) {
            int high = hex_digit_value(path[i + 1]);
            int low = hex_digit_value(path[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(path[i]);
    }
    return lossy_utf8(bytes);
}

std::optional<std::string> resolve_asset_key(AssetTable const& table, std::string_view request_path)
{
    // One trailing slash is dropped, so "/docs/" and "/docs" resolve alike. An empty or root path
    // becomes index.html.
    if (!request_path.empty() && request_path.back() == '/')
        request_path.remove_suffix(1);
    std::string path = percent_decode_path(request_path);
    if (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    if (path.empty())
        path = "index.html";
    std::string key = "/" + path;
    // Candidates are tried in order. For "/docs" that is /docs, /docs.html, /docs/index.html, then
    // /index.html, so an unknown path falls back to the root page when the table has one.
    for (auto candidate : { key, key + ".html", key + "/index.html", std::string("/index.html") }) {
        if (table.find(candidate))
            return candidate;
    }
    return std::nullopt;
}

}

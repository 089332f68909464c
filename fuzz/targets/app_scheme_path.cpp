// The app scheme's path rules: percent-decoding and the key a request path
// resolves to (the key, key + ".html", key + "/index.html", then
// "/index.html"), over a table shaped like the front end's. The decoded path
// is UTF-8; any text, percent-encoded whole, decodes to itself; a path always
// resolves to a key of the table (index.html catches the rest) and exactly
// to the key it names when the table has it.

#include <array>
#include <fuzz_check.hpp>
#include <zerva/base/utf8.hpp>
#include <zerva/window/asset_table.hpp>

using namespace zerva::window;

namespace {

// Sorted by path, as the generated table is. The lookup never reads the
// bytes.
constexpr std::array<EmbeddedFile, 7> FILES { {
    { "/a b.txt", {} },
    { "/about.html", {} },
    { "/assets/app-1f3a.js", {} },
    { "/docs/index.html", {} },
    { "/docs/page.html", {} },
    { "/index.html", {} },
    { "/\xC3\xBC.txt", {} },
} };

std::string percent_encode(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += HEX[byte >> 4];
        out += HEX[byte & 15];
    }
    return out;
}

bool has_dot_dot_part(std::string_view key)
{
    size_t start = 0;
    while (start <= key.size()) {
        size_t end = std::min(key.find('/', start), key.size());
        if (key.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto path = zerva::fuzz::as_text(data, size);
    AssetTable table(FILES, {}, {});

    auto decoded = percent_decode_path(path);
    FUZZ_CHECK(zerva::is_valid_utf8(decoded));
    auto text = zerva::lossy_utf8(path);
    FUZZ_CHECK(percent_decode_path(percent_encode(text)) == text);

    auto key = resolve_asset_key(table, path);
    FUZZ_CHECK(key.has_value());
    FUZZ_CHECK(table.find(*key) != nullptr);
    FUZZ_CHECK(!has_dot_dot_part(*key));
    if (table.find(decoded) && !path.ends_with('/'))
        FUZZ_CHECK(*key == decoded);
    return 0;
}

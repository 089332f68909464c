// Build-time generator of the embedded front end and the embedded scripts.
//
//   embed_frontend frontend <dist-dir> <out.cpp> <out.bin>
//     Compresses every file under <dist-dir> with Brotli into <out.bin> and
//     writes <out.cpp>: the sorted file table over that blob, the CSP hash
//     source of every script file (.js, .mjs) and the inline-script hashes
//     of every HTML page. Hashes are taken over the bytes with CR LF turned
//     into LF, as the browser sees the text.
//
//   embed_frontend scripts <out.cpp> <NAME>=<file>...
//     Writes each file as a std::string_view constant in zerva::window.
#include <algorithm>
#include <brotli/encode.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <zerva/base/digest.hpp>

namespace fs = std::filesystem;

namespace {

bool read_file(fs::path const& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool write_if_changed(fs::path const& path, std::string const& content)
{
    std::string existing;
    if (read_file(path, existing) && existing == content)
        return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

std::string normalise_line_ends(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out.push_back(text[i]);
    }
    return out;
}

std::string hash_source(std::string_view text)
{
    auto digest = zerva::sha256(normalise_line_ends(text));
    return "'sha256-" + zerva::base64_encode(digest) + "'";
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The text of every inline <script> element (one without a src attribute).
std::vector<std::string> inline_scripts(std::string const& html)
{
    std::vector<std::string> scripts;
    std::string folded = lower(html);
    size_t at = 0;
    while ((at = folded.find("<script", at)) != std::string::npos) {
        size_t tag_end = folded.find('>', at);
        if (tag_end == std::string::npos)
            break;
        std::string attributes = folded.substr(at + 7, tag_end - at - 7);
        size_t close = folded.find("</script", tag_end);
        if (close == std::string::npos)
            break;
        bool external = attributes.find("src=") != std::string::npos || attributes.find("src =") != std::string::npos;
        if (!external)
            scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        at = close + 8;
    }
    return scripts;
}

std::string brotli(std::string const& bytes)
{
    size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (size == 0)
        size = bytes.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
            reinterpret_cast<uint8_t const*>(bytes.data()), &size, reinterpret_cast<uint8_t*>(out.data()))) {
        return {};
    }
    out.resize(size);
    return out;
}

std::string cpp_string(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool ends_with(std::string const& text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int embed_frontend(fs::path const& dist, fs::path const& out_cpp, fs::path const& out_bin)
{
    std::map<std::string, fs::path> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dist, error); !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file())
            files.emplace("/" + fs::relative(it->path(), dist).generic_string(), it->path());
    }
    if (error) {
        std::fprintf(stderr, "embed_frontend: %s: %s\n", dist.c_str(), error.message().c_str());
        return 1;
    }

    std::string blob;
    std::ostringstream table;
    std::vector<std::string> script_hashes;
    std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
    for (auto const& [key, path] : files) {
        std::string bytes;
        if (!read_file(path, bytes)) {
            std::fprintf(stderr, "embed_frontend: cannot read %s\n", path.c_str());
            return 1;
        }
        std::string compressed = brotli(bytes);
        if (compressed.empty()) {
            std::fprintf(stderr, "embed_frontend: brotli failed on %s\n", path.c_str());
            return 1;
        }
        table << "    { " << cpp_string(key) << ", std::span<uint8_t const>(zerva_frontend_blob_data + " << blob.size() << ", " << compressed.size() << ") },\n";
        blob += compressed;
        if (ends_with(key, ".js") || ends_with(key, ".mjs"))
            script_hashes.push_back(hash_source(bytes));
        if (ends_with(key, ".html")) {
            std::vector<std::string> hashes;
            for (auto const& script : inline_scripts(bytes))
                hashes.push_back(hash_source(script));
            page_hashes.emplace_back(key, std::move(hashes));
        }
    }

    std::ostringstream final_cpp;
    final_cpp << "// Generated by tools/embed_frontend.cpp. Do not edit.\n"
              << "// blob sha256 " << zerva::sha256_hex(blob) << "\n"
              << "#include \"app/frontend.hpp\"\n\n"
              << "asm(\".section .rodata\\n\"\n"
              << "    \".balign 16\\n\"\n"
              << "    \"zerva_frontend_blob_data:\\n\"\n"
              << "    \".incbin \\\"" << fs::absolute(out_bin).string() << "\\\"\\n\"\n"
              << "    \".byte 0\\n\"\n"
              << "    \".previous\\n\");\n"
              << "extern \"C\" uint8_t const zerva_frontend_blob_data[];\n\n"
              << "namespace zerva::desktop {\n\nnamespace {\n\n"
              << "window::EmbeddedFile const FILES[] = {\n"
              << table.str()
              << "    { \"\", {} },\n};\n\n"
              << "std::string_view const SCRIPT_HASHES[] = {\n";
    for (auto const& hash : script_hashes)
        final_cpp << "    " << cpp_string(hash) << ",\n";
    final_cpp << "    \"\",\n};\n\n";
    for (size_t i = 0; i < page_hashes.size(); ++i) {
        final_cpp << "std::string_view const PAGE_" << i << "[] = {\n";
        for (auto const& hash : page_hashes[i].second)
            final_cpp << "    " << cpp_string(hash) << ",\n";
        final_cpp << "    \"\",\n};\n";
    }
    final_cpp << "\nwindow::PageHashes const PAGES[] = {\n";
    for (size_t i = 0; i < page_hashes.size(); ++i)
        final_cpp << "    { " << cpp_string(page_hashes[i].first) << ", std::span<std::string_view const>(PAGE_" << i << ", " << page_hashes[i].second.size() << ") },\n";
    final_cpp << "    { \"\", {} },\n};\n\n}\n\n"
              << "window::AssetTable const& frontend_assets()\n{\n"
              << "    static window::AssetTable const table(std::span<window::EmbeddedFile const>(FILES, " << files.size() << "),\n"
              << "        std::span<std::string_view const>(SCRIPT_HASHES, " << script_hashes.size() << "),\n"
              << "        std::span<window::PageHashes const>(PAGES, " << page_hashes.size() << "));\n"
              << "    return table;\n}\n\n}\n";

    if (!write_if_changed(out_bin, blob) || !write_if_changed(out_cpp, final_cpp.str())) {
        std::fprintf(stderr, "embed_frontend: cannot write the output\n");
        return 1;
    }
    return 0;
}

int embed_scripts(fs::path const& out_cpp, std::vector<std::string> const& entries)
{
    std::ostringstream cpp;
    cpp << "// Generated by tools/embed_frontend.cpp. Do not edit.\n"
        << "#include <zerva/window/embedded_scripts.hpp>\n\nnamespace zerva::window {\n\n";
    for (auto const& entry : entries) {
        auto eq = entry.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "embed_frontend: expected NAME=file, got %s\n", entry.c_str());
            return 1;
        }
        std::string text;
        if (!read_file(entry.substr(eq + 1), text)) {
            std::fprintf(stderr, "embed_frontend: cannot read %s\n", entry.substr(eq + 1).c_str());
            return 1;
        }
        cpp << "std::string_view const " << entry.substr(0, eq) << " { " << cpp_string(text) << ", " << text.size() << " };\n";
    }
    cpp << "\n}\n";
    return write_if_changed(out_cpp, cpp.str()) ? 0 : 1;
}

}

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "frontend")
        return embed_frontend(args[1], args[2], args[3]);
    if (args.size() >= 2 && args[0] == "scripts")
        return embed_scripts(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    std::fprintf(stderr, "usage: embed_frontend frontend <dist> <out.cpp> <out.bin> | scripts <out.cpp> NAME=file...\n");
    return 2;
}

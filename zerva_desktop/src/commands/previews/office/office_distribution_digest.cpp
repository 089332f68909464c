/*
 * Turns a list of manifest entries into one fixed JSON text and hashes it, so the same set of
 * files gives the same digest whatever order the entries arrive in. office_distribution_json sorts
 * the entries and writes the text, and office_distribution_digest passes that text to sha256_hex.
 */
#include "commands/previews/office/office_distribution_digest.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <zerva/base/digest.hpp>

namespace zerva::desktop {

namespace {

void append_json_string(std::string& out, std::string_view text)
{
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    out += '"';
}

}

std::string office_distribution_json(std::vector<OfficeManifestEntry> files)
{
    // The sort is stable and compares raw path bytes. Entries with equal paths keep their input
    // order, so even duplicates are written in the same order every time.
    std::stable_sort(files.begin(), files.end(), [](OfficeManifestEntry const& a, OfficeManifestEntry const& b) {
        return std::string_view(a.path) < std::string_view(b.path);
    });
    std::string out = "[";
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0)
            out += ',';
        out += "{\"path\":";
        append_json_string(out, files[i].path);
        out += fmt::format(",\"size\":{},\"sha256\":", files[i].size);
        append_json_string(out, files[i].sha256);
        out += '}';
    }
    out += ']';
    return out;
}

std::string office_distribution_digest(std::vector<OfficeManifestEntry> files)
{
    return sha256_hex(office_distribution_json(std::move(files)));
}

}

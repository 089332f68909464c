/*
 * Maps a document file name to the LibreOffice PDF export filter for its type, and turns an
 * absolute directory path into a percent-encoded file URL. Writer, Impress and Calc formats are
 * matched by lower-cased extension against a fixed table.
 */
#include "commands/previews/office/office_export_filters.hpp"

#include <array>
#include <fmt/format.h>
#include <utility>
#include <zerva/base/utf8.hpp>

namespace zerva::desktop {

namespace {

constexpr std::string_view WRITER = "pdf:writer_pdf_Export";
constexpr std::string_view IMPRESS = "pdf:impress_pdf_Export";
// One page per sheet, so a wide sheet is not cut into a grid of pages.
constexpr std::string_view CALC = R"(pdf:calc_pdf_Export:{"SinglePageSheets":{"type":"boolean","value":"true"}})";

constexpr std::array<std::pair<std::string_view, std::string_view>, 22> FILTERS = { {
    { "doc", WRITER }, { "docx", WRITER }, { "docm", WRITER }, { "dotx", WRITER }, { "dotm", WRITER },
    { "rtf", WRITER }, { "odt", WRITER }, { "ott", WRITER },
    { "ppt", IMPRESS }, { "pptx", IMPRESS }, { "pptm", IMPRESS }, { "potx", IMPRESS }, { "potm", IMPRESS },
    { "ppsx", IMPRESS }, { "ppsm", IMPRESS }, { "odp", IMPRESS }, { "otp", IMPRESS },
    { "xls", CALC }, { "xlsx", CALC }, { "xlsm", CALC }, { "xlsb", CALC }, { "ods", CALC },
} };

bool filter_byte_needs_encoding(unsigned char c)
{
    // Control bytes, 0x7F and every non-ASCII byte are encoded, as are characters a URL would read
    // as delimiters. '%' is encoded too, so a sequence already in a name is not taken as an
    // escape.
    if (c < 0x20 || c >= 0x7F)
        return true;
    switch (c) {
    case ' ': case '"': case '#': case '<': case '>': case '?': case '`': case '{': case '}': case '%':
        return true;
    default:
        return false;
    }
}

}

std::optional<OfficeExportChoice> office_export_filter(std::string_view file_name)
{
    if (file_name == "..")
        return std::nullopt;
    auto dot = file_name.rfind('.');
    // A name with no dot has no extension, and neither does one like ".docx" whose only dot comes
    // first.
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    auto extension = file_name.substr(dot + 1);
    if (!is_valid_utf8(extension))
        return std::nullopt;
    // Only ASCII letters are lowered, so "Report.DOCX" yields "docx" and the Writer filter.
    std::string lower(extension);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    for (auto const& [name, filter] : FILTERS) {
        if (name == lower)
            return OfficeExportChoice { std::move(lower), filter };
    }
    return std::nullopt;
}

std::optional<std::string> directory_file_url(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    std::string url = "file://";
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        if (filter_byte_needs_encoding(byte))
            url += fmt::format("%{:02X}", byte);
        else
            url += c;
    }
    if (url.back() != '/')
        url += '/';
    return url;
}

}

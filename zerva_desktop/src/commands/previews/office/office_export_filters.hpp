#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zerva::desktop {

struct OfficeExportChoice {
    // The lower-cased extension the source copy is named with.
    std::string extension;
    // The argument after "--convert-to".
    std::string_view filter;
};

// The export filter for a file name, by its extension (ASCII case ignored):
// word-processing, presentation and spreadsheet formats only. A name whose
// only "." is its first character, and "..", have no extension.
[[nodiscard]] std::optional<OfficeExportChoice> office_export_filter(std::string_view file_name);

// "file://" + the percent-encoded absolute path + "/"; nullopt for a
// relative path.
[[nodiscard]] std::optional<std::string> directory_file_url(std::string_view path);

}

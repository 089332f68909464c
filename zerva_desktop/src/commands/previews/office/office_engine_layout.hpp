#pragma once

#include <array>
#include <string_view>

namespace zerva::desktop {

// Debian's LibreOffice: the launcher script, the binary it forks, the merged
// library nearly all of the office lives in, and the version file that
// names the build are critical; the rest must be present and of their size.
inline constexpr std::array<std::string_view, 7> OFFICE_REQUIRED_FILES = {
    "program/soffice", "program/soffice.bin", "program/libmergedlo.so", "program/versionrc",
    "program/services.rdb", "LICENSE.html", "NOTICE",
};
inline constexpr size_t OFFICE_CRITICAL_FILE_COUNT = 4;
inline constexpr std::string_view OFFICE_ENGINE_ENTRY = "program/soffice";
inline constexpr std::string_view OFFICE_RUNTIME_PROFILE = "headless-preview-zh-en-v1";

// The release record compiled into the program where no dpkg records the
// installation: made from it at build time, with the manifest beside the
// executable. Empty in a build for a dpkg system, whose record is dpkg's.
[[nodiscard]] std::string_view office_runtime_release();

}

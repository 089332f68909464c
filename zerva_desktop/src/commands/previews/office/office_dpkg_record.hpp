#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>
#include <zerva/base/result.hpp>

#include "commands/previews/office/office_state.hpp"
#include "gate/command_error.hpp"

namespace zerva::desktop {

// The package whose installed version names the office engine (Debian
// ships it with or without the desktop integration), and the packages whose
// checksum lists hold the engine's required files: the two binaries in the
// core package; the launcher, the version file and the licence texts in
// libreoffice-common; the service registry in ure.
inline constexpr std::string_view OFFICE_ENGINE_PACKAGES[] = { "libreoffice-core", "libreoffice-core-nogui" };
inline constexpr std::string_view OFFICE_FILE_PACKAGES[] = { "libreoffice-common", "ure" };

// What dpkg recorded of the installed engine.
struct DpkgEngineRecord {
    std::string package;
    std::string version;
    // For each of the required files under the engine root that a checksum
    // list holds: its MD5 digest once per list that holds it.
    std::map<std::string, std::vector<std::string>> digests;
};

// The record in `dpkg_folder` (its "status" file and "info/*.md5sums") of
// the engine installed under `engine_root`; none when dpkg lists no
// installed engine package (a system without dpkg included).
[[nodiscard]] std::optional<DpkgEngineRecord> read_dpkg_engine_record(std::string const& dpkg_folder, std::string const& engine_root,
    std::vector<std::string> const& required);

// The engine under `root` proved against dpkg's record: every required file
// listed once and present inside the root, each critical one with the listed
// digest. The same messages as the check against a manifest.
[[nodiscard]] CommandResult<OfficeEngine> verify_dpkg_office_engine(std::string const& root, DpkgEngineRecord const& record,
    OfficeEngineLayout const& layout);

}

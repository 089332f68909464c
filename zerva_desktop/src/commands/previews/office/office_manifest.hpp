#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <zerva/base/result.hpp>

#include "commands/previews/office/office_distribution_digest.hpp"

namespace zerva::desktop {

// manifest.json of the converter's installation.
struct OfficeManifest {
    uint32_t schema_version { 0 };
    std::string provider;
    std::string version;
    std::string build_id;
    std::string entry;
    std::vector<OfficeManifestEntry> files;
};

// The strict reader: an object with every key ("schemaVersion", "provider",
// "version", "buildId", "entry", "files"; each file "path", "size",
// "sha256") exactly once, other keys skipped, white space around it and
// nothing after it. The error names the fault and, where it has one, its
// place: "missing field `files` at line 3 column 1".
[[nodiscard]] Result<OfficeManifest, std::string> parse_office_manifest(std::string_view text);

}

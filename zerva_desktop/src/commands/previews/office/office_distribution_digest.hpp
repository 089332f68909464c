#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zerva::desktop {

// One file of the converter's installation as its manifest lists it.
struct OfficeManifestEntry {
    std::string path;
    uint64_t size { 0 };
    std::string sha256;
};

// The entries sorted stably by path bytes, written as one compact JSON array
// of {"path","size","sha256"} objects (standard escaping, UTF-8 unchanged).
[[nodiscard]] std::string office_distribution_json(std::vector<OfficeManifestEntry> files);
// SHA-256 of that text, lower-case hexadecimal.
[[nodiscard]] std::string office_distribution_digest(std::vector<OfficeManifestEntry> files);

}

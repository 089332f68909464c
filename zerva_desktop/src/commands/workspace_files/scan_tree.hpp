#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <zerva/base/json.hpp>

namespace zerva::desktop {

inline constexpr uint64_t SCAN_DEFAULT_MAX_FILES = 1000;
inline constexpr uint64_t SCAN_HIGHEST_MAX_FILES = 10000;
inline constexpr uint64_t SCAN_DEFAULT_MAX_DEPTH = 12;
inline constexpr uint64_t SCAN_HIGHEST_MAX_DEPTH = 32;
inline constexpr size_t SCAN_EXCLUDE_DIRS_USED = 64;
inline constexpr size_t SCAN_EXTENSIONS_USED = 128;
inline constexpr size_t SCAN_WARNINGS_HELD = 32;
inline constexpr uint64_t SCAN_VISITS_PER_WALK = 100000;

struct ScanLimits {
    std::vector<std::string> exclude_dirs;
    uint64_t max_files { SCAN_DEFAULT_MAX_FILES };
    uint64_t max_depth { SCAN_DEFAULT_MAX_DEPTH };
    // Absent: every file; present and empty: none.
    std::optional<std::vector<std::string>> extensions;
    // The walk stops once it has examined this many entries.
    uint64_t max_visits { SCAN_VISITS_PER_WALK };
};

// The limits of one call from its optional arguments: caps applied, the
// lists cut to their first entries, extensions in ASCII lower case.
[[nodiscard]] ScanLimits make_scan_limits(std::optional<uint64_t> max_files, std::optional<uint64_t> max_depth,
    std::optional<std::vector<std::string>> exclude_dirs, std::optional<std::vector<std::string>> extensions);

struct ScannedFile {
    std::string path;
    uint64_t size { 0 };
    uint64_t modified_ms { 0 };
    bool is_directory { false };
    bool is_file { false };
    bool is_symlink { false };
};

struct ScanTreeResult {
    std::vector<ScannedFile> files;
    bool truncated { false };
    std::vector<std::string> warnings;
};

// {"files": [{"path","size","modifiedMs","isDirectory","isFile","isSymlink"}],
//  "truncated", "warnings"}
[[nodiscard]] OrderedJson scan_tree_result_json(ScanTreeResult result);

// Lists the files under `root` depth first, in the order the file system
// returns them. Links are listed, never followed; folders named in
// exclude_dirs (ASCII case ignored) are skipped at every level below the
// root; unreadable parts become warnings. A root that is not a folder gives
// the empty result. Never fails. Blocks: run it on the blocking pool.
[[nodiscard]] ScanTreeResult run_scan_tree(std::string const& root, ScanLimits const& limits);

// The extension filter key of a file name: "." + the text after the last
// dot in ASCII lower case, or "" when the name has no extension.
[[nodiscard]] std::string scan_extension_key(std::string_view name);

}

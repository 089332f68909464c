#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <zerva/base/result.hpp>

namespace zerva::desktop {

// What the preview scheme may serve: the file types (extension → the
// Content-Type sent), the size and count limits per preview, and the
// content-security policy of every answer.
struct WebPreviewPolicy {
    uint64_t max_resource_bytes { 0 };
    uint64_t max_total_bytes { 0 };
    uint64_t max_assets { 0 };
    std::string csp;
    std::unordered_map<std::string, std::string> mime;
};

// Parses a policy document: one JSON object in which each of the five keys
// occurs exactly once with its type; other keys are skipped.
[[nodiscard]] Result<WebPreviewPolicy, std::string> parse_web_preview_policy(std::string_view text);

// The program's policy, parsed on first use under a once-only guard and read
// without a lock afterwards. The stored text failing to parse is a defect of
// the program: the first use stops it.
[[nodiscard]] WebPreviewPolicy const& web_preview_policy();

// The Content-Type a file may be served with, from the last "." of its file
// name (ASCII case ignored); none for names without an extension (a leading
// "." starts none), invalid UTF-8, "..", or types not in the policy.
[[nodiscard]] std::optional<std::string> mime_for_path(std::string_view path);

}

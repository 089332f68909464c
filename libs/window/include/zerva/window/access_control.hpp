#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>
#include <zerva/base/result.hpp>

namespace zerva::window {

inline constexpr std::string_view PLUGIN_COMMAND_PREFIX = "plugin:";

// Shell-style glob over labels: "*" any run, "?" one byte, everything else
// literal. Labels are short, so a plain backtracking match is enough.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

// One grant of a built-in command. Every grant is for local content only: an
// entry never admits a page that is not of the application's own origin.
struct GrantEntry {
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
};

// Who is calling, as the backend knows it (never as the page says).
struct CallerIdentity {
    std::string webview_label;
    std::string window_label;
    bool local_origin { false };
};

// The access rules of the framework's built-in commands ("plugin:module|name").
// The deny table is empty, so grants alone decide. Read-only once built.
class AccessControl {
public:
    void grant(std::string key, GrantEntry entry);

    // Ok, or "Command {key} not allowed by ACL".
    [[nodiscard]] Result<void, std::string> check(std::string_view key, CallerIdentity const& caller) const;

    [[nodiscard]] std::map<std::string, std::vector<GrantEntry>, std::less<>> const& grants() const { return m_grants; }

private:
    std::map<std::string, std::vector<GrantEntry>, std::less<>> m_grants;
};

}

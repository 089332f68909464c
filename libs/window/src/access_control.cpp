/*
 * Matches labels against glob patterns and checks command keys against the grants recorded for
 * them. A call passes only when it has a local origin, its key has grants, and some grant matches
 * the caller's webview label or window label. Every refusal carries the same message.
 */
#include <zerva/window/access_control.hpp>

#include <algorithm>
#include <fmt/format.h>

namespace zerva::window {

// '?' matches one character and '*' any run, including none. After a mismatch the last star takes
// one more character and matching resumes. For example, "a*c" against "abbc" backs up twice before
// 'c' meets 'c'.
bool glob_match(std::string_view pattern, std::string_view text)
{
    size_t p = 0;
    size_t t = 0;
    size_t star = std::string_view::npos;
    size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "ab*" accepts "ab".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

void AccessControl::grant(std::string key, GrantEntry entry)
{
    m_grants[std::move(key)].push_back(std::move(entry));
}

Result<void, std::string> AccessControl::check(std::string_view key, CallerIdentity const& caller) const
{
    auto refused = [&] { return fail(fmt::format("Command {} not allowed by ACL", key)); };
    if (!caller.local_origin)
        return refused();
    auto it = m_grants.find(key);
    if (it == m_grants.end())
        return refused();
    auto matches_any = [](std::vector<std::string> const& patterns, std::string const& label) {
        return std::any_of(patterns.begin(), patterns.end(), [&](auto const& pattern) { return glob_match(pattern, label); });
    };
    // Grants for one key are alternatives: the first entry whose webview or window patterns match
    // admits the call.
    for (auto const& entry : it->second) {
        if (matches_any(entry.webview_patterns, caller.webview_label) || matches_any(entry.window_patterns, caller.window_label))
            return {};
    }
    return refused();
}

}

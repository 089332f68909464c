/*
 * Builds a child program's environment list from the caller's pairs plus a few inherited
 * variables. It also reads this process's own variables for use as the lookup.
 */
#include "spawn_environment.hpp"

#include <zerva/base/quoted_text.hpp>

#include <algorithm>
#include <cstdlib>
#include <zerva/base/utf8.hpp>

namespace zerva::pty {

Result<std::vector<std::string>, std::string> build_spawn_environment(std::vector<StringPair> const& env, EnvLookup const& lookup)
{
    std::vector<StringPair> built;
    for (auto const& [name, value] : env) {
        // The two-byte view holds both '=' and NUL; a plain literal would end the search set at
        // the NUL.
        if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos)
            return fail("invalid environment variable name " + quoted_text(name));
        if (value.find('\0') != std::string::npos)
            return fail("environment variable " + quoted_text(name) + " holds a NUL byte");
        // The linear search keeps a repeated name at its first position, so [A=1, B=2, A=3] builds
        // A=3, B=2.
        auto same = std::find_if(built.begin(), built.end(), [&wanted = name](StringPair const& entry) { return entry.first == wanted; });
        if (same != built.end())
            same->second = value;
        else
            built.emplace_back(name, value);
    }
    for (auto name : INHERITED_ENV_NAMES) {
        bool present = std::any_of(built.begin(), built.end(), [&wanted = name](StringPair const& entry) { return entry.first == wanted; });
        if (present)
            continue;
        auto value = lookup(name);
        // A variable the lookup lacks, or whose value is not valid UTF-8, is left out silently,
        // not refused.
        if (value && is_valid_utf8(*value))
            built.emplace_back(std::string(name), std::move(*value));
    }
    std::vector<std::string> entries;
    entries.reserve(built.size());
    for (auto& [name, value] : built)
        entries.push_back(name + "=" + value);
    return entries;
}

std::optional<std::string> own_environment_variable(std::string_view name)
{
    char const* value = std::getenv(std::string(name).c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

}

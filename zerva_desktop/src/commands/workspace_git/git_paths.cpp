/*
 * Applies the textual path rule by splitting the relative path on "/" and joining each ordinary
 * component onto the root.
 */
#include "commands/workspace_git/git_paths.hpp"

#include <zerva/os/paths.hpp>

namespace zerva::desktop {

std::optional<std::string> repo_relative_path(std::string_view root, std::string_view relative)
{
    if (relative.empty() || relative.find('\\') != std::string_view::npos || relative.front() == '/')
        return std::nullopt;
    std::string joined(root);
    size_t start = 0;
    // "<=" lets the last component after the final "/" be read; empty components from "//" or a
    // trailing "/" are skipped, so "a/./b//c" gives root/a/b/c.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        auto component = relative.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..")
            return std::nullopt;
        joined = os::join_path(joined, component);
    }
    return joined;
}

}

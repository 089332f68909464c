/*
 * Resolves a program name to an executable path the way a shell does. A name containing a slash is
 * checked as given. Otherwise each colon-separated entry of the search list is tried in order, and
 * the first executable match wins. The one-argument form reads the list from PATH.
 */
#include <zerva/os/path_search.hpp>
#include <zerva/os/paths.hpp>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <zerva/os/files.hpp>

namespace zerva::os {

std::optional<std::string> find_on_path(std::string_view program, std::string_view path_variable)
{
    if (program.empty())
        return std::nullopt;
    // A candidate counts only if it is a regular file with some execute mode bit set and access()
    // grants execute to this process.
    auto executable = [](std::string const& candidate) {
        auto st = stat_path(candidate);
        return st && S_ISREG(st->st_mode) && (st->st_mode & 0111) != 0 && ::access(candidate.c_str(), X_OK) == 0;
    };
    if (program.find('/') != std::string_view::npos) {
        std::string candidate(program);
        if (executable(candidate))
            return candidate;
        return std::nullopt;
    }
    size_t start = 0;
    // The `<=` lets the empty entry after a trailing colon be tried: "/bin:" tries "/bin" and then
    // "".
    while (start <= path_variable.size()) {
        size_t end = path_variable.find(':', start);
        if (end == std::string_view::npos)
            end = path_variable.size();
        std::string_view dir = path_variable.substr(start, end - start);
        // An empty entry, from "a::b" or from a leading or trailing colon, stands for the current
        // directory.
        if (dir.empty())
            dir = ".";
        std::string candidate = join_path(dir, program);
        if (executable(candidate))
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> find_on_path(std::string_view program)
{
    char const* path = std::getenv("PATH");
    return find_on_path(program, path ? std::string_view(path) : std::string_view("/usr/local/bin:/usr/bin:/bin"));
}

}

/*
 * Splits a slash-separated path into its last name and that name's extension, as pure string work
 * with no filesystem access.
 */
#include "commands/previews/web/file_extension.hpp"

namespace zerva::desktop {

std::string_view file_name_of(std::string_view path)
{
    // Trailing slashes are dropped, but a lone "/" stays and yields the empty name; "a/b//" yields
    // "b".
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..")
        return {};
    return name;
}

std::optional<std::string_view> file_extension(std::string_view name)
{
    if (name.empty() || name == "..")
        return std::nullopt;
    auto dot = name.rfind('.');
    // dot == 0 rules out ".env"; "a.tar.gz" gives "gz".
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return name.substr(dot + 1);
}


}

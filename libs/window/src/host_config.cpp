/*
 * Extracts a URL's origin: its scheme and authority, up to the first "/", "?" or "#".
 */
#include <zerva/window/host_config.hpp>

namespace zerva::window {

std::string origin_of(std::string_view url)
{
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0)
        return {};
    auto authority_end = url.find_first_of("/?#", scheme_end + 3);
    if (authority_end == std::string_view::npos)
        authority_end = url.size();
    return std::string(url.substr(0, authority_end));
}

}

/*
 * Renders the scripts injected into pages: the IPC script with the trusted origins and invoke key
 * filled in, the dialog script as it is, and URL patterns that limit injection to trusted hosts.
 */
#include <zerva/window/page_scripts.hpp>

#include <algorithm>
#include <zerva/base/json.hpp>

#include <zerva/window/embedded_scripts.hpp>

namespace zerva::window {

namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value)
{
    // Searching resumes past the inserted value, so a value that contains the placeholder cannot
    // cause an endless loop.
    for (size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos; at += value.size())
        text.replace(at, placeholder.size(), value);
}

}

std::string render_ipc_script(std::string_view key, std::span<std::string const> trusted_origins)
{
    OrderedJson origins = OrderedJson::array();
    for (auto const& origin : trusted_origins)
        origins.push_back(origin);
    std::string script(IPC_SCRIPT);
    // A JSON array of strings is a JavaScript array literal.
    replace_all(script, "\"__ZERVA_TRUSTED_ORIGINS__\"", to_json_text(origins));
    replace_all(script, "__ZERVA_INVOKE_KEY__", key);
    return script;
}

std::string_view dialog_plugin_script()
{
    return DIALOG_SCRIPT;
}

std::vector<std::string> page_script_url_patterns(std::span<std::string const> trusted_origins)
{
    std::vector<std::string> patterns;
    for (auto const& origin : trusted_origins) {
        auto scheme_end = origin.find("://");
        if (scheme_end == std::string::npos)
            continue;
        auto host_start = scheme_end + 3;
        auto host_end = origin.find_first_of(":/", host_start);
        // An IPv6 literal keeps its colons inside the brackets.
        if (host_start < origin.size() && origin[host_start] == '[')
            host_end = origin.find_first_of(":/", origin.find(']', host_start));
        auto pattern = origin.substr(0, std::min(host_end, origin.size())) + "/*";
        if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end())
            patterns.push_back(std::move(pattern));
    }
    return patterns;
}

}

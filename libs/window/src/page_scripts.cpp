#include <zerva/window/page_scripts.hpp>

#include <zerva/window/embedded_scripts.hpp>

namespace zerva::window {

std::string render_ipc_script(std::string_view key)
{
    static constexpr std::string_view PLACEHOLDER = "__ZERVA_INVOKE_KEY__";
    std::string script(IPC_SCRIPT);
    for (size_t at; (at = script.find(PLACEHOLDER)) != std::string::npos;)
        script.replace(at, PLACEHOLDER.size(), key);
    return script;
}

std::string_view dialog_plugin_script()
{
    return DIALOG_SCRIPT;
}

}

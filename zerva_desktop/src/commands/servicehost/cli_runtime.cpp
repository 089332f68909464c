/*
 * Builds the reply that says where the command-line script and the Node.js program are. An
 * environment override wins, then a script bundled in the resource folder, else both script fields
 * are null. The Node.js lookup runs in every case.
 */
#include "commands/servicehost/cli_runtime.hpp"

#include <zerva/base/utf8.hpp>
#include <zerva/os/paths.hpp>

#include "commands/servicehost/servicehost_lookup.hpp"

namespace zerva::desktop {

OrderedJson resolve_cli_runtime(window::App& app)
{
    auto resource_dir = resource_folder(app);
    OrderedJson reply = OrderedJson::object();
    if (auto script = trimmed_env("ZERVA_CLI_SCRIPT")) {
        reply["cli_script"] = *script;
        reply["cli_source"] = "env";
    } else if (auto bundled = resource_dir ? os::join_path(*resource_dir, "cli/dist/cmd/zerva/main.js") : std::string();
               !bundled.empty() && is_existing_file(bundled)) {
        reply["cli_script"] = lossy_utf8(bundled);
        reply["cli_source"] = "bundled";
    } else {
        reply["cli_script"] = nullptr;
        reply["cli_source"] = nullptr;
    }
    auto node = resolve_node_binary(resource_dir);
    reply["node_program"] = node.program;
    reply["node_source"] = std::string(node_source_text(node.source));
    return reply;
}

}

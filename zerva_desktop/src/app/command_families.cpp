/*
 * Gathers every command family's rows into one table and provides the program's invoke handler,
 * which passes each page call through invoke_gate over that table.
 */
#include "app/command_families.hpp"

#include "commands/browser/browser_commands.hpp"
#include "commands/lsp/lsp_commands.hpp"
#include "commands/observer/observer_commands.hpp"
#include "commands/previews/media/media_commands.hpp"
#include "commands/previews/office/office_commands.hpp"
#include "commands/previews/reads/preview_reads_commands.hpp"
#include "commands/previews/web/web_preview_commands.hpp"
#include "commands/process/process_commands.hpp"
#include "commands/pty/pty_commands.hpp"
#include "commands/servicehost/servicehost_commands.hpp"
#include "commands/stores/stores_commands.hpp"
#include "commands/workspace_files/workspace_files_commands.hpp"
#include "commands/workspace_git/workspace_git_commands.hpp"
#include "gate/invoke_gate.hpp"

namespace zerva::desktop {

CommandTable const& application_commands()
{
    // A function-local static is built once, on the first call, with initialisation the language
    // makes thread-safe. Every later call, and so every invoke_application, reuses the same table.
    static CommandTable const table { process_command_rows(), pty_command_rows(), lsp_command_rows(),
        servicehost_command_rows(), workspace_files_command_rows(), workspace_git_command_rows(), stores_command_rows(),
        media_command_rows(), office_command_rows(), preview_reads_command_rows(), web_preview_command_rows(),
        observer_command_rows(), browser_command_rows() };
    return table;
}

bool invoke_application(window::InvokeCall& call)
{
    return invoke_gate(application_commands(), call);
}

}

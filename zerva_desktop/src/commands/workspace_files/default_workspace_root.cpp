/*
 * Builds the roaming data folder joined with the app identifier and "Workspace", creates it with
 * any missing ancestors, and returns it as text with invalid UTF-8 replaced.
 */
#include "commands/workspace_files/default_workspace_root.hpp"

#include <filesystem>
#include <zerva/base/utf8.hpp>
#include <zerva/os/paths.hpp>

namespace zerva::desktop {

CommandResult<std::string> default_workspace_root(window::App& app)
{
    constexpr char const* LABEL = "(workspace)";
    // The provider may be unset or may return nothing; both cases report "unknown path".
    if (!app.paths().roaming_data_dir)
        return fail(CommandError::io_message(LABEL, "unknown path"));
    auto roaming = app.paths().roaming_data_dir();
    if (!roaming)
        return fail(CommandError::io_message(LABEL, "unknown path"));
    auto folder = os::join_path(os::join_path(*roaming, app.info().identifier), "Workspace");
    std::error_code error;
    // An existing folder is not an error here; a failure's errno value becomes the Io error.
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(CommandError::io(LABEL, os::IoError::from_errno(error.value())));
    return lossy_utf8(folder);
}

}

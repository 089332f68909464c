#include "commands/workspace_files/pick_folder.hpp"

#include <zerva/base/log.hpp>
#include <zerva/base/utf8.hpp>

namespace zerva::desktop {

Result<std::optional<std::string>, std::string> pick_folder(window::DesktopServices& desktop)
{
    auto picked = desktop.pick_folder(PICK_FOLDER_TITLE);
    if (!picked)
        return fail(picked.error().message);
    if (!*picked || (*picked)->empty())
        return std::optional<std::string>();
    // Folder names are bytes on this system; the page needs text. Not
    // trimmed: blanks at either end are part of a real folder name here.
    auto const& path = **picked;
    if (!is_valid_utf8(path)) {
        logf("[pick_folder] path not valid UTF-8 ({} bytes), falling back to lossy", path.size());
        return std::optional<std::string>(lossy_utf8(path));
    }
    return std::optional<std::string>(path);
}

}

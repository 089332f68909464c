#pragma once

#include <optional>
#include <string>

#include <zerva/window/desktop_services.hpp>

namespace zerva::desktop {

inline constexpr char const* PICK_FOLDER_TITLE = "Open folder (workspace)";

// The desktop's folder chooser, modal to "main": the chosen folder's
// absolute path, nullopt when cancelled, or a plain failure message. Blocks
// for as long as the dialog is open.
[[nodiscard]] Result<std::optional<std::string>, std::string> pick_folder(window::DesktopServices& desktop);

}

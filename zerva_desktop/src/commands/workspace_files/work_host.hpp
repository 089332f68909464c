#pragma once

#include <string>
#include <string_view>

#include "gate/command_error.hpp"
#include <zerva/window/clipboard_state.hpp>
#include <zerva/window/desktop_services.hpp>

namespace zerva::desktop {

// A web address: after trimming Unicode white space, more than 8 bytes, an
// "http://" or "https://" prefix (ASCII case ignored) and no control
// character anywhere. Nothing else is checked.
[[nodiscard]] bool is_web_url(std::string_view text);

// "file://" and the absolute path, every byte but the unreserved ones and "/"
// percent-encoded.
[[nodiscard]] std::string file_uri_from_path(std::string_view absolute_path);

// An application identifier that may be handed to the desktop: 1 to 64 of
// A-Z a-z 0-9 . _ -
[[nodiscard]] bool is_safe_app_identifier(std::string_view identifier);

// The host actions. Files pass resolve_allowed_path first and only its
// answer reaches the desktop; started applications are never tracked.
[[nodiscard]] CommandResult<void> work_host_open_file(window::DesktopServices& desktop, std::string const& file_path, std::string const& allowed_root);
[[nodiscard]] CommandResult<void> work_host_open_file_with_app(window::DesktopServices& desktop, std::string const& file_path,
    std::string const& app_identifier, std::string const& app_name, std::string const& allowed_root);
[[nodiscard]] CommandResult<void> work_host_show_in_folder(window::DesktopServices& desktop, std::string const& file_path, std::string const& allowed_root);
// Under the clipboard plugin's lock when the plugin is registered.
[[nodiscard]] CommandResult<void> work_host_copy_to_clipboard(window::DesktopServices& desktop, window::ClipboardState* clipboard, std::string const& text);

}

#pragma once

#include <optional>
#include <string>
#include <zerva/base/result.hpp>

namespace zerva::window {

// Desktop integration that needs the toolkit (GIO/GTK). The GTK backend runs
// each call on the main thread and waits for it; the headless backend records
// the calls. Callable from any thread except the main thread. Failures are
// the toolkit's own message.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    // Opens a URI (file:// or a web address) with the user's default handler.
    [[nodiscard]] virtual Result<void> open_uri(std::string const& uri) = 0;
    // Opens a local file with the application of a desktop-entry id.
    [[nodiscard]] virtual Result<void> open_with_app(std::string const& desktop_id, std::string const& path) = 0;
    // Shows the file selected in the file manager (or its folder).
    [[nodiscard]] virtual Result<void> show_in_folder(std::string const& path) = 0;
    [[nodiscard]] virtual Result<void> copy_text_to_clipboard(std::string const& text) = 0;
    // A folder picker modal to "main"; nullopt when cancelled.
    [[nodiscard]] virtual Result<std::optional<std::string>> pick_folder(std::string const& title) = 0;
};

}

#pragma once

#include <optional>
#include <string>
#include <zerva/base/result.hpp>
#include <zerva/window/app.hpp>
#include <zerva/window/child_view_host.hpp>

#include "commands/previews/web/web_preview_state.hpp"
#include "gate/command_error.hpp"

namespace zerva::desktop {

// The area the front end reserves for the preview, in logical pixels.
struct WebBounds {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
};

// All four finite, x and y not below 0, width and height from 1 to 16384.
[[nodiscard]] bool web_bounds_are_valid(WebBounds const& bounds);

// Closes the slot's view (the caller holds the slot's lock). Once the view
// is gone the slot is emptied, its preview forgotten and its profile folder
// deleted on a thread of its own; a failed close changes nothing.
[[nodiscard]] Result<void, std::string> close_active_web_view(window::ChildViewHost& host, WebPreviewState& state, std::optional<ActiveWebView>& slot);

// Forgets the token's preview, closing its view when it is on show.
[[nodiscard]] CommandResult<void> preview_web_close(window::App& app, std::string const& token);

// Places, shows or hides the one preview view: the first visible call for a
// token creates it (closing another token's view first), later calls move,
// resize, show or hide it. Holds the active slot's lock throughout, the
// main-thread calls included.
[[nodiscard]] CommandResult<void> preview_web_layout(window::App& app, std::string const& token, WebBounds bounds, window::Visibility visibility);

}

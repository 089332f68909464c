#pragma once

#include <string_view>
#include <zerva/base/result.hpp>

#include <zerva/window/host_config.hpp>

namespace zerva::desktop {

// The content-security policy of the front end's pages (405 bytes). The
// localhost origins name the schemes as other hosts of this front end reach
// them; here the bare scheme sources ("ipc:", "asset:") are the ones that
// match.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; "
    "script-src 'self' 'unsafe-inline' 'unsafe-eval' asset: http://asset.localhost; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; "
    "media-src 'self' asset: http://asset.localhost blob: zerva-media: http://zerva-media.localhost; "
    "connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost zerva-media: http://zerva-media.localhost ws: wss:; "
    "font-src 'self' data:";

inline constexpr std::string_view APP_ORIGIN = "zerva://localhost";
inline constexpr std::string_view DEVELOPMENT_SERVER_ORIGIN = "http://localhost:1420";
inline constexpr std::string_view MAIN_LABEL = "main";
inline constexpr std::string_view COMPUTER_PREVIEW_LABEL = "computer-preview";

// The window "main" as the framework creates it at start.
[[nodiscard]] window::WindowConfig main_window_config();

// The grants of the built-in commands: the 95 of the web view "main", and
// event listen/unlisten for the window "computer-preview".
[[nodiscard]] window::AccessControl builtin_access_control();

// Where pages come from: the embedded table, or in development builds the
// development server (which then also counts as the application's origin).
[[nodiscard]] window::FrontendSource frontend_source();

// The whole application context; every input is a constant of the program.
[[nodiscard]] Result<window::HostContext> build_host_context();

}

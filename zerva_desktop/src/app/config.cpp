/*
 * Builds the host context the window library starts from: the main window's settings, the grants
 * of the built-in plugin commands, where pages come from, and the icon location. Grants are tables
 * of command names per module, which command_key turns into full keys before they are granted to
 * the web view main. build_host_context assembles it all and fails when the embedded front end has
 * no files.
 */
#include "app/config.hpp"

#include <array>

#include "app/app_identity.hpp"
#include "app/frontend.hpp"

namespace zerva::desktop {

namespace {

// One module's granted names. The span views a constexpr array below, so it stays valid for the
// whole program.
struct ModuleGrant {
    std::string_view module;
    std::span<std::string_view const> commands;
};

// The ten tables hold 95 names: 8 app, 3 dialog, 4 event, 5 image, 22 menu, 8 path, 1 resources,
// 12 tray, 4 webview and 28 window. Each one is granted to main below.
constexpr std::string_view APP_COMMANDS[] = { "bundle_type", "identifier", "name", "register_listener", "remove_listener",
    "supports_multiple_windows", "version", "framework_version" };
constexpr std::string_view DIALOG_COMMANDS[] = { "message", "open", "save" };
constexpr std::string_view EVENT_COMMANDS[] = { "emit", "emit_to", "listen", "unlisten" };
constexpr std::string_view IMAGE_COMMANDS[] = { "from_bytes", "from_path", "new", "rgba", "size" };
constexpr std::string_view MENU_COMMANDS[] = { "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
    "new", "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text" };
constexpr std::string_view PATH_COMMANDS[] = { "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
    "resolve_directory" };
constexpr std::string_view RESOURCES_COMMANDS[] = { "close" };
constexpr std::string_view TRAY_COMMANDS[] = { "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
    "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
    "set_visible" };
constexpr std::string_view WEBVIEW_COMMANDS[] = { "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size" };
constexpr std::string_view WINDOW_COMMANDS[] = { "activity_name", "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
    "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "scale_factor", "scene_identifier", "theme", "title" };

// The core default set and the dialog plugin's default set.
constexpr ModuleGrant MAIN_GRANTS[] = {
    { "app", APP_COMMANDS },
    { "dialog", DIALOG_COMMANDS },
    { "event", EVENT_COMMANDS },
    { "image", IMAGE_COMMANDS },
    { "menu", MENU_COMMANDS },
    { "path", PATH_COMMANDS },
    { "resources", RESOURCES_COMMANDS },
    { "tray", TRAY_COMMANDS },
    { "webview", WEBVIEW_COMMANDS },
    { "window", WINDOW_COMMANDS },
};

// Puts '|' between module and command after the prefix. For event and listen this is the form the
// tests grant as plugin:event|listen.
std::string command_key(std::string_view module, std::string_view command)
{
    return std::string(window::PLUGIN_COMMAND_PREFIX) + std::string(module) + "|" + std::string(command);
}

}

// Only this window is listed in the context. The minimum of 800 by 600 keeps the 1280 by 800 start
// size from being shrunk below that.
window::WindowConfig main_window_config()
{
    return window::WindowConfig {
        .label = std::string(MAIN_LABEL),
        .page = "index.html",
        .title = std::string(APP_NAME),
        .width = 1280,
        .height = 800,
        .min_width = 800,
        .min_height = 600,
        .file_drops = true,
        .centered = true,
    };
}

window::AccessControl builtin_access_control()
{
    window::AccessControl access;
    // The window entry of the observer comes first on the two keys it shares.
    for (auto command : { "listen", "unlisten" })
        access.grant(command_key("event", command), window::GrantEntry { .window_patterns = { std::string(COMPUTER_PREVIEW_LABEL) } });
    // Each name of each module is granted by web-view pattern to main. event listen and unlisten
    // thus gain a second entry after the window one.
    for (auto const& module : MAIN_GRANTS) {
        for (auto command : module.commands)
            access.grant(command_key(module.module, command), window::GrantEntry { .webview_patterns = { std::string(MAIN_LABEL) } });
    }
    return access;
}

window::FrontendSource frontend_source()
{
    window::FrontendSource source {
        .app_origin = std::string(APP_ORIGIN),
        .start_origin = std::string(APP_ORIGIN),
        .trusted_origins = { std::string(APP_ORIGIN) },
        .assets = &frontend_assets(),
    };
#if defined(ZERVA_DEVELOPMENT) && ZERVA_DEVELOPMENT
    // The development server becomes the start page while the embedded origin stays trusted, so
    // requests from both origins pass the transport's origin check.
    source.start_origin = std::string(DEVELOPMENT_SERVER_ORIGIN);
    source.trusted_origins.push_back(std::string(DEVELOPMENT_SERVER_ORIGIN));
#endif
    return source;
}

Result<window::HostContext> build_host_context()
{
    // Members not named keep their defaults. The icon is filled in below.
    window::HostContext context {
        .info = app_identity(),
        .paths = os::PathServices::system(),
        .windows = { main_window_config() },
        .content_security_policy = std::string(CONTENT_SECURITY_POLICY),
        .access = builtin_access_control(),
        .frontend = frontend_source(),
        // Local files go only to the application's own pages in its two
        // windows.
        .local_file_labels = { "main", "computer-preview" },
    };
    // The build and the install put the icon into the resource folder.
    context.icon.name = context.info.identifier;
    // resource_dir is a callable that may be empty or may fail. In either case the icon folder
    // keeps its default and start-up goes on.
    if (context.paths.resource_dir) {
        if (auto resources = context.paths.resource_dir())
            context.icon.folder = os::join_path(*resources, "icons");
    }
    // frontend_source always sets assets, so the pointer is valid here. An empty table means no
    // pages are embedded, and start-up stops with an error.
    if (context.frontend.assets->files().empty())
        return fail(Error { "the embedded front end is empty" });
    return context;
}

}

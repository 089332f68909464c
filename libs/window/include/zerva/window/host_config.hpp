#pragma once

#include <string>
#include <vector>
#include <zerva/os/paths.hpp>

#include <zerva/window/access_control.hpp>
#include <zerva/window/app.hpp>
#include <zerva/window/asset_table.hpp>
#include <zerva/window/window_config.hpp>

namespace zerva::window {

// Where the application's pages come from. The embedded table is served
// under `app_origin`; a development build points `start_origin` at its server
// and lists that origin among the app origins.
struct FrontendSource {
    // Origin of the embedded pages, as the Origin header writes it.
    std::string app_origin;
    // Origin the windows load their pages from (the dev server in
    // development builds, else app_origin).
    std::string start_origin;
    // Every origin whose pages count as the application's own.
    std::vector<std::string> trusted_origins;
    AssetTable const* assets { nullptr };

    [[nodiscard]] std::string page_url(std::string const& page) const { return start_origin + "/" + page; }
    [[nodiscard]] bool is_trusted(std::string_view origin) const
    {
        for (auto const& trusted : trusted_origins) {
            if (trusted == origin)
                return true;
        }
        return false;
    }
};

// The icon of the application's windows: its name in the icon theme, and a
// folder of the program's own icons the theme searches too (empty: none).
struct WindowIcon {
    std::string name;
    std::string folder;
};

// The application context: everything the framework needs, built once before
// the event loop and never changed.
struct HostContext {
    AppInfo info;
    os::PathServices paths;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    AccessControl access;
    FrontendSource frontend;
    // The web views whose application pages may read local files through
    // the asset scheme.
    std::vector<std::string> local_file_labels;
    WindowIcon icon;

    [[nodiscard]] bool may_read_local_files(std::string_view label) const
    {
        for (auto const& allowed : local_file_labels) {
            if (allowed == label)
                return true;
        }
        return false;
    }
};

// The origin ("scheme://host[:port]") of a URL, empty when it has none.
[[nodiscard]] std::string origin_of(std::string_view url);

}

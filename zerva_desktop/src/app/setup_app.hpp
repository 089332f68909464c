#pragma once

#include <string>
#include <zerva/os/io_error.hpp>

#include <zerva/window/app.hpp>

namespace zerva::desktop {

struct PreviewRoots {
    std::string cache_root;
    std::string engine_root;
};

// The cache root (local data + identifier + suffix, or temp + suffix when the
// local data folder is unknown) and the engine root (resource folder +
// suffix). Fails only when the resource folder cannot be found.
[[nodiscard]] os::IoResult<PreviewRoots> resolve_preview_roots(window::App& app, std::string_view suffix);

// Registers the twelve shared states in their fixed order. Starts nothing and
// creates nothing on disk. Fails with the resource-folder error; the states
// registered before that stay registered.
[[nodiscard]] os::IoResult<void> setup_app(window::App& app);

}

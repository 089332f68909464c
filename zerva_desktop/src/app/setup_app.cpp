/*
 * Registers the application's shared states with the App and derives the folders the office and
 * media previews use. Nine states are built empty first. The two preview states are built from
 * roots that resolve_preview_roots derives, so a missing resource folder stops setup after nine or
 * ten registrations, before ServiceHostState.
 */
#include "app/setup_app.hpp"

#include <memory>

#include "commands/observer/preview_state.hpp"
#include "commands/lsp/lsp_state.hpp"
#include "commands/browser/native_browser_state.hpp"
#include "commands/process/process_state.hpp"
#include "commands/pty/pty_state.hpp"
#include "commands/stores/runtime_session_locks.hpp"
#include "commands/servicehost/servicehost_state.hpp"
#include "commands/stores/settings_cache.hpp"
#include "commands/workspace_git/watchers_state.hpp"
#include "commands/previews/media/media_records.hpp"
#include "commands/previews/office/office_settings.hpp"
#include "commands/previews/office/office_state.hpp"
#include "commands/previews/web/web_preview_state.hpp"

namespace zerva::desktop {

os::IoResult<PreviewRoots> resolve_preview_roots(window::App& app, std::string_view suffix)
{
    auto const& paths = app.paths();
    std::string cache_root;
    // For example, a local data folder /data, identifier app.zerva.desktop and suffix
    // preview/media give /data/app.zerva.desktop/preview/media. Without a local data folder the
    // suffix goes under the temp folder.
    if (auto local = paths.local_data_dir())
        cache_root = os::join_path(os::join_path(*local, app.info().identifier), suffix);
    else
        cache_root = os::join_path(paths.temp_dir(), suffix);
    // TRY returns the resource-folder error at once. The cache root never needs that folder, but
    // the engine root does.
    auto resource = TRY(paths.resource_dir());
    return PreviewRoots { std::move(cache_root), os::join_path(resource, suffix) };
}

os::IoResult<void> setup_app(window::App& app)
{
    auto& states = app.states();
    states.manage(std::make_shared<PreviewState>());
    states.manage(std::make_shared<NativeBrowserState>());
    states.manage(std::make_shared<WebPreviewState>());
    states.manage(std::make_shared<WatchersState>());
    states.manage(std::make_shared<PtyState>());
    states.manage(std::make_shared<LspState>());
    states.manage(std::make_shared<SettingsCache>());
    states.manage(std::make_shared<ProcessState>());
    states.manage(std::make_shared<RuntimeSessionLocks>());

    // Office and media use different suffixes, so their caches and engines never share a folder.
    auto office = TRY(resolve_preview_roots(app, "preview/office"));
    states.manage(std::make_shared<OfficePreviewState>(office_preview_settings(office.cache_root, office.engine_root)));

    auto media = TRY(resolve_preview_roots(app, "preview/media"));
    states.manage(std::make_shared<MediaState>(media.engine_root, media.cache_root));

    states.manage(std::make_shared<ServiceHostState>());
    return {};
}

}

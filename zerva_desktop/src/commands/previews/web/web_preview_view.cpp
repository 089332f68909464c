/*
 * Manages the single preview child web view: its label, its private profile folder, its creation
 * with navigation and load callbacks, and its closing. lay_out_preview creates the view the first
 * time a token is laid out visible, first closing any view of another token, then applies bounds
 * and visibility. Closing drops the view, forgets the preview and starts a cleanup of the profile
 * folder. Changes to the active slot happen under active_view_lock, and previews_lock is taken
 * inside it, never around it.
 */
#include "commands/previews/web/web_preview_view.hpp"

#include <array>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zerva/os/files.hpp>
#include <zerva/os/paths.hpp>
#include <zerva/os/random.hpp>

#include "commands/previews/web/web_preview_registry.hpp"
#include "commands/previews/web/web_preview_url.hpp"
#include "commands/previews/web/web_preview_view_handlers.hpp"
#include "commands/previews/web/web_profile_cleanup.hpp"

namespace zerva::desktop {

namespace {

// Upper limit in view units for width and height, checked in web_bounds_are_valid.
constexpr double MAX_WEB_BOUNDS_EXTENT = 16384;

window::ChildBounds child_bounds(WebBounds const& bounds)
{
    return { .x = bounds.x, .y = bounds.y, .width = bounds.width, .height = bounds.height };
}

// The pid and counter name the view as before; the random part keeps a
// profile folder left by an earlier run with the same pid from being met
// again.
Result<std::string, std::string> next_view_label(WebPreviewState& state)
{
    // Six random bytes become twelve hex characters, for example
    // "browser-artifact-preview-4242-0-a1b2c3d4e5f6".
    std::array<uint8_t, 6> random {};
    if (auto filled = os::fill_random(random); !filled)
        return fail(filled.error().display());
    std::string suffix;
    for (auto byte : random)
        suffix += fmt::format("{:02x}", byte);
    // fetch_add is atomic, so concurrent callers get distinct numbers.
    return fmt::format("browser-artifact-preview-{}-{}-{}", ::getpid(), state.next_view_number.fetch_add(1), suffix);
}

Result<void, std::string> create_directories(std::string const& folder)
{
    std::error_code error;
    // The error-code overload reports failure through `error` instead of throwing; a folder that
    // already exists is not an error.
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(os::IoError::from_errno(error.value()).display());
    return {};
}

// The view's own profile folder, new. A folder of that name can only be a
// leftover whose cleanup failed: it is deleted when it passes the same
// checks as a cleanup, then made afresh.
Result<void, std::string> make_profile_folder(std::string const& canonical_root, std::string const& profile_folder)
{
    // The name is checked without following links, so a link left under this name is also passed
    // to the checked removal.
    if (os::stat_path(profile_folder, os::FollowLinks::No)) {
        if (auto removed = remove_web_profile_folder(canonical_root, profile_folder); !removed)
            return fail(removed.error().display());
    }
    // Mode 0700 limits the profile to the user. mkdir fails if the name still exists, so the view
    // never reuses an old folder.
    if (::mkdir(profile_folder.c_str(), 0700) != 0)
        return fail(os::IoError::last().display());
    return {};
}

// The view's context already lacks the application's schemes (it lives in
// a web context of its own), so there is nothing left to remove.
Result<void, std::string> isolate_preview_web_view(window::ChildViewHost&, std::string const&)
{
    return {};
}

Result<void, std::string> create_preview_view(window::App& app, WebPreviewState& state, std::optional<ActiveWebView>& slot,
    std::string const& token, std::string const& url, WebBounds const& bounds)
{
    auto& host = app.backend().child_views();
    // The window is checked first, so nothing is created on disk for a window that is gone.
    if (!host.window_exists(std::string(WEB_PREVIEW_WINDOW)))
        return fail(std::string("主窗口已关闭"));
    auto label = TRY(next_view_label(state));
    auto local = app.paths().local_data_dir();
    if (!local)
        return fail(local.error().display());
    // Profile root: local data dir / app identifier / "preview/web", with one folder per view
    // label below it.
    auto profile_root = os::join_path(os::join_path(*local, app.info().identifier), "preview/web");
    TRY_VOID(create_directories(profile_root));
    auto profile_folder = os::join_path(profile_root, label);
    // The root is created before it is canonicalised; the canonical form is the one that the
    // removal and cleanup checks compare against.
    auto canonical_root = os::canonical_path(profile_root);
    if (!canonical_root)
        return fail(canonical_root.error().display());
    TRY_VOID(make_profile_folder(*canonical_root, profile_folder));
    auto origin = url_origin(url);
    if (!origin)
        return fail("invalid URL: " + url);

    auto shared_state = app.states().try_get<WebPreviewState>();
    window::ChildViewOptions options {
        .label = label,
        .window_label = std::string(WEB_PREVIEW_WINDOW),
        .data_folder = profile_folder,
        .bounds = child_bounds(bounds),
        .focus = window::InitialFocus::Take,
        .callbacks = {
            .on_navigation = [shared_state, token, origin = *origin](std::string const& target) {
                return on_preview_navigation(*shared_state, token, origin, target);
            },
            .on_load = [&app, token, origin = *origin](window::ChildLoadStage stage, std::string const& page) {
                on_preview_page_load(app, token, origin, stage, page);
            },
            .on_new_window = {},
        },
    };
    if (auto created = host.create(std::move(options)); !created) {
        // The profile folder already exists at this point, so a failed creation starts its
        // cleanup.
        start_web_profile_cleanup(*canonical_root, profile_folder);
        return fail(std::move(created).error());
    }
    // The slot is filled before the later steps, so each failure below can go through
    // close_active_web_view, which also forgets the preview and cleans the profile.
    slot = ActiveWebView { .token = token, .label = label, .profile_root = *canonical_root, .profile_folder = profile_folder };

    auto isolated = isolate_preview_web_view(host, label);
    if (!isolated) {
        (void)close_active_web_view(host, state, slot);
        return fail(std::move(isolated).error());
    }
    if (auto loaded = host.load_url(label, url); !loaded) {
        (void)close_active_web_view(host, state, slot);
        return fail(std::move(loaded).error());
    }
    return {};
}

}

bool web_bounds_are_valid(WebBounds const& bounds)
{
    // NaN and infinities are rejected first, because every comparison with NaN is false and would
    // get past the range checks.
    for (double value : { bounds.x, bounds.y, bounds.width, bounds.height }) {
        if (!std::isfinite(value))
            return false;
    }
    if (bounds.x < 0 || bounds.y < 0)
        return false;
    // Example: a width of 0.5 or 16385 is refused; 1 and 16384 pass.
    return bounds.width >= 1 && bounds.width <= MAX_WEB_BOUNDS_EXTENT && bounds.height >= 1 && bounds.height <= MAX_WEB_BOUNDS_EXTENT;
}

Result<void, std::string> close_active_web_view(window::ChildViewHost& host, WebPreviewState& state, std::optional<ActiveWebView>& slot)
{
    if (!slot)
        return {};
    // If close fails, the slot and the registration stay as they were; if the view is already
    // gone, only the bookkeeping below is done.
    if (host.exists(slot->label))
        TRY_VOID(host.close(slot->label));
    // Moved out before the reset so that the token and folders are still available below.
    auto closed = std::move(*slot);
    slot.reset();
    remove_web_preview(state, closed.token);
    start_web_profile_cleanup(std::move(closed.profile_root), std::move(closed.profile_folder));
    return {};
}

namespace {

// The window framework's failures are plain texts; the commands answer them
// as messages.
CommandResult<void> as_message(Result<void, std::string> result)
{
    if (!result)
        return fail(CommandError::message(std::move(result).error()));
    return {};
}

Result<void, std::string> close_preview(window::App& app, std::string const& token)
{
    auto& state = app.state<WebPreviewState>();
    // Lock order: active_view_lock here, then previews_lock inside remove_web_preview, as the
    // state requires.
    std::lock_guard guard(state.active_view_lock);
    Result<void, std::string> closed;
    if (state.active_view && state.active_view->token == token)
        closed = close_active_web_view(app.backend().child_views(), state, state.active_view);
    // Runs even when this token has no active view, so a hidden or never-shown preview is
    // forgotten too; after close_active_web_view it finds nothing.
    remove_web_preview(state, token);
    return closed;
}

Result<void, std::string> lay_out_preview(window::App& app, std::string const& token, WebBounds bounds, window::Visibility visibility)
{
    if (!web_bounds_are_valid(bounds))
        return fail(std::string("网页预览区域无效"));
    auto& state = app.state<WebPreviewState>();
    std::string url;
    {
        std::lock_guard guard(state.previews_lock);
        auto found = state.previews.find(token);
        if (found == state.previews.end())
            return fail(std::string("网页预览已关闭"));
        url = found->second.url;
    }

    // Held to the end, across the main-thread calls: scheme requests and
    // closes wait here meanwhile. Main-thread handlers never take it.
    std::lock_guard guard(state.active_view_lock);
    auto& host = app.backend().child_views();
    auto& slot = state.active_view;
    if (!slot || slot->token != token) {
        // Hiding a token that has no view creates nothing.
        if (visibility == window::Visibility::Hidden)
            return {};
        // Only one view exists at a time: the other token's view is closed before this one is
        // created.
        TRY_VOID(close_active_web_view(host, state, slot));
        TRY_VOID(create_preview_view(app, state, slot, token, url, bounds));
        if (!slot)
            return fail(std::string("网页预览窗口已关闭"));
    }

    auto const& label = slot->label;
    // The view can vanish after creation; setting bounds on a missing label is refused here.
    if (!host.exists(label))
        return fail(std::string("网页预览窗口已关闭"));
    // Bounds are set before visibility, so a view being shown already has its new size.
    TRY_VOID(host.set_bounds(label, child_bounds(bounds)));
    TRY_VOID(host.set_visibility(label, visibility));
    return {};
}

}

CommandResult<void> preview_web_close(window::App& app, std::string const& token)
{
    // Window-framework failure texts become command message errors.
    return as_message(close_preview(app, token));
}

CommandResult<void> preview_web_layout(window::App& app, std::string const& token, WebBounds bounds, window::Visibility visibility)
{
    return as_message(lay_out_preview(app, token, bounds, visibility));
}

}

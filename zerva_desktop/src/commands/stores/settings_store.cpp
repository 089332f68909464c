#include "commands/stores/settings_store.hpp"

#include <zerva/base/utf8.hpp>
#include <zerva/os/atomic_file.hpp>
#include <zerva/os/files.hpp>
#include <zerva/os/paths.hpp>

#include "commands/stores/store_folder.hpp"

namespace zerva::desktop {

namespace {

constexpr std::string_view SETTINGS_LABEL = "(settings)";

CommandError settings_error(os::IoError error)
{
    return CommandError::io(std::string(SETTINGS_LABEL), std::move(error));
}

}

CommandResult<void> set_settings(SettingsCache& cache, std::string const& workspace_root, std::string const& json)
{
    auto settings = parse_app_settings(json);
    if (!settings)
        return fail(CommandError::io_message(std::string(SETTINGS_LABEL), settings.error(), os::IoErrorKind::InvalidInput));
    auto path = os::join_path(workspace_root, ".zerva/settings.json");
    auto folder = open_given_root_store_folder(workspace_root, CreateFolder::Yes);
    if (!folder)
        return fail(settings_error(folder.error().error));
    // A reader overlapping this write sees the old file or the new one, never
    // a truncated one it would answer (and the page save back) as defaults.
    // Written through the checked folder, never through its name again.
    auto written = os::write_file_atomic_at((*folder)->get(), path, render_settings_file(*settings));
    if (!written)
        return fail(settings_error(written.error().error));
    cache.record(workspace_root, *settings);
    return {};
}

std::string get_settings(std::string const& workspace_root)
{
    AppSettings settings;
    auto folder = open_given_root_store_folder(workspace_root, CreateFolder::No);
    if (folder && *folder) {
        if (auto fd = os::open_regular_file_at((*folder)->get(), "settings.json", os::FollowLinks::Yes)) {
            if (auto text = os::read_all(fd->get()); text && is_valid_utf8(*text)) {
                if (auto parsed = parse_app_settings(*text))
                    settings = *parsed;
            }
        }
    }
    return render_settings_compact(settings);
}

}

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <zerva/os/file_watcher.hpp>

#include "gate/command_error.hpp"
#include <zerva/window/channel.hpp>
#include "commands/workspace_git/watchers_state.hpp"

namespace zerva::desktop {

// One message of a watch channel.
struct WatchEvent {
    std::string kind; // "created", "modified", "deleted" or "rescan"
    std::string path;
    std::optional<std::string> old_path {};
};

// "\" becomes "/", trailing "/" go; nothing else is touched, so C:\w\ and
// C:/w share a key while C:/W does not.
[[nodiscard]] std::string normalize_watch_key(std::string_view root);

// What the watcher's handler keeps: the root as the first `watch` sent it.
struct WatchHandlerState {
    std::string root;
    std::shared_ptr<WatchChannelSlot> slot;
};

// Runs on the watcher's thread: one message per changed path, "rescan" for
// errors and dropped events.
void forward_watch_event(WatchHandlerState const& handler, os::FileWatchReport const& report);
// Failures are the caller's to ignore.
bool send_watch_event(window::Channel const& channel, WatchEvent const& event);

// Starts a recursive watcher on `root`, or only swaps the channel when the
// root is already watched.
[[nodiscard]] CommandResult<void> watch(WatchersState& state, std::string const& root, window::Channel channel,
    os::FileWatcherOptions options = {});
[[nodiscard]] CommandResult<void> unwatch(WatchersState& state, std::string const& root);

}

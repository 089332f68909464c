#pragma once

#include <string>
#include <string_view>
#include <zerva/window/channel.hpp>
#include "gate/command_error.hpp"
#include "commands/observer/preview_records.hpp"
#include "commands/observer/preview_state.hpp"

namespace zerva::desktop {

inline constexpr std::string_view ONLY_MAIN_PUBLISHES = "Only the main window can publish";
inline constexpr std::string_view INVALID_PREVIEW_IMAGE = "Invalid preview image";
inline constexpr std::string_view PREVIEW_CHANNEL_DISCONNECTED = "Preview channel disconnected";
inline constexpr std::string_view OBSERVER_WINDOW_REQUIRED = "Observer window required";
inline constexpr std::string_view CHANNEL_SEND_FAILED = "channel send failed: the web view is gone or has navigated";

// Writes the snapshot in its full shape and sends it as one channel message.
[[nodiscard]] CommandResult<void> send_preview_snapshot(window::Channel const& channel, PreviewSnapshot const& snapshot);

// From "main" only. Stores the snapshot, then hands it to the subscriber; a
// failed send drops the subscriber (the snapshot stays stored).
[[nodiscard]] CommandResult<void> computer_preview_publish(PreviewState& state, std::string_view caller, PreviewSnapshot snapshot);

// From the observer only. Sends the latest snapshot on the channel first; only
// a channel that took it replaces the subscriber.
[[nodiscard]] CommandResult<void> computer_preview_subscribe(PreviewState& state, std::string_view caller, window::Channel channel);

// The observer window is gone: drops its channel and answers the latest
// snapshot's scope ("" when it has none), the payload of the closed event.
[[nodiscard]] std::string forget_preview_observer(PreviewState& state);

}

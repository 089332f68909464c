/*
 * Relays snapshots from the main window to the observer: publish validates a snapshot and stores
 * it as the shared latest one, then forwards it to the current subscriber; subscribe primes a new
 * channel with the latest snapshot before installing it; forgetting drops the channel when the
 * observer closes. The latest slot and the subscriber slot each have a lock, taken one after the
 * other.
 */
#include "commands/observer/preview_relay.hpp"

#include "commands/observer/observer_labels.hpp"
#include "commands/observer/preview_image.hpp"

namespace zerva::desktop {

namespace {

std::shared_ptr<PreviewSnapshot const> latest_snapshot(PreviewState& state)
{
    std::lock_guard guard(state.latest_lock);
    return state.latest;
}

}

CommandResult<void> send_preview_snapshot(window::Channel const& channel, PreviewSnapshot const& snapshot)
{
    // A false from send means the web view can no longer receive, which becomes an error.
    if (!channel.send(write_preview_snapshot(snapshot)))
        return fail(CommandError::message(std::string(CHANNEL_SEND_FAILED)));
    return {};
}

CommandResult<void> computer_preview_publish(PreviewState& state, std::string_view caller, PreviewSnapshot snapshot)
{
    if (caller != PUBLISHER_LABEL)
        return fail(CommandError::message(std::string(ONLY_MAIN_PUBLISHES)));
    if (snapshot.data_url && !is_preview_image(*snapshot.data_url))
        return fail(CommandError::message(std::string(INVALID_PREVIEW_IMAGE)));
    auto stored = std::make_shared<PreviewSnapshot const>(std::move(snapshot));
    {
        std::lock_guard guard(state.latest_lock);
        state.latest = stored;
    }
    // The send happens under the subscriber lock, so concurrent publishes reach the channel one at
    // a time and a subscribe cannot swap the channel mid-send.
    std::lock_guard guard(state.subscriber_lock);
    // Without a subscriber the publish succeeds with nothing sent.
    if (!state.subscriber)
        return {};
    if (!send_preview_snapshot(*state.subscriber, *stored)) {
        state.subscriber.reset();
        return fail(CommandError::message(std::string(PREVIEW_CHANNEL_DISCONNECTED)));
    }
    return {};
}

CommandResult<void> computer_preview_subscribe(PreviewState& state, std::string_view caller, window::Channel channel)
{
    if (caller != OBSERVER_LABEL)
        return fail(CommandError::message(std::string(OBSERVER_WINDOW_REQUIRED)));
    auto latest = latest_snapshot(state);
    std::lock_guard guard(state.subscriber_lock);
    // Sending under the subscriber lock keeps a publish from reaching this channel before the
    // primed snapshot; a failed send returns here and leaves the previous subscriber in place.
    TRY_VOID(send_preview_snapshot(channel, *latest));
    state.subscriber = std::move(channel);
    return {};
}

std::string forget_preview_observer(PreviewState& state)
{
    auto latest = latest_snapshot(state);
    {
        std::lock_guard guard(state.subscriber_lock);
        state.subscriber.reset();
    }
    // latest is never null, so this holds even before any publish.
    return latest->scope.value_or("");
}

}

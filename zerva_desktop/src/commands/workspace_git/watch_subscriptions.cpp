/*
 * Keeps one recursive file watcher per normalised root and turns its reports into JSON messages on
 * a window channel. watch creates the watcher under the state lock; for a root already watched, it
 * only swaps the channel in the shared slot. unwatch erases the entry. The handler holds the root
 * and the slot, and each send runs under the slot's lock, so a channel swap never overlaps a send.
 */
#include "commands/workspace_git/watch_subscriptions.hpp"

#include <sys/stat.h>
#include <zerva/base/json.hpp>
#include <zerva/base/log.hpp>
#include <zerva/base/utf8.hpp>
#include <zerva/os/files.hpp>

namespace zerva::desktop {

std::string normalize_watch_key(std::string_view root)
{
    std::string key(root);
    for (auto& c : key) {
        if (c == '\\')
            c = '/';
    }
    // Example: "C:\w\" becomes "C:/w". The root "/" becomes the empty key.
    while (!key.empty() && key.back() == '/')
        key.pop_back();
    return key;
}

bool send_watch_event(window::Channel const& channel, WatchEvent const& event)
{
    OrderedJson message = OrderedJson::object();
    message["kind"] = event.kind;
    message["path"] = event.path;
    if (event.old_path)
        message["old_path"] = *event.old_path;
    return channel.send(std::move(message));
}

namespace {

void send_through_slot(WatchChannelSlot& slot, WatchEvent const& event)
{
    // The send result is dropped. A closed channel only loses the message.
    std::lock_guard guard(slot.lock);
    (void)send_watch_event(slot.channel, event);
}

char const* message_kind(os::FileChangeKind kind)
{
    switch (kind) {
    case os::FileChangeKind::Create:
        return "created";
    case os::FileChangeKind::Modify:
        return "modified";
    case os::FileChangeKind::Remove:
        return "deleted";
    default:
        return nullptr;
    }
}

}

void forward_watch_event(WatchHandlerState const& handler, os::FileWatchReport const& report)
{
    if (auto const* error = std::get_if<os::FileWatchError>(&report)) {
        // A watcher error becomes a rescan of the whole root, so the page rebuilds its view rather
        // than trusting lost events.
        logf("{} watch: inotify error: {}", BACKEND_TAG, error->description);
        send_through_slot(*handler.slot, WatchEvent { "rescan", handler.root });
        return;
    }
    auto const& change = std::get<os::FileChange>(report);
    if (change.rescan)
        send_through_slot(*handler.slot, WatchEvent { "rescan", handler.root });
    // Kinds other than create, modify and remove send nothing beyond a possible rescan.
    auto const* kind = message_kind(change.kind);
    if (!kind)
        return;
    for (auto const& path : change.paths)
        send_through_slot(*handler.slot, WatchEvent { kind, lossy_utf8(path) });
}

CommandResult<void> watch(WatchersState& state, std::string const& root, window::Channel channel, os::FileWatcherOptions options)
{
    if (!os::path_exists(root))
        return fail(CommandError::io_message(root, "watch root does not exist", os::IoErrorKind::NotFound));

    std::lock_guard guard(state.lock);
    auto key = normalize_watch_key(root);
    // For an existing root, the watcher and its options stay as they were; the new options are
    // ignored and only the channel changes.
    if (auto existing = state.watchers.find(key); existing != state.watchers.end()) {
        std::lock_guard slot_guard(existing->second.slot->lock);
        existing->second.slot->channel = std::move(channel);
        return {};
    }

    auto slot = std::make_shared<WatchChannelSlot>();
    slot->channel = std::move(channel);
    auto handler = std::make_shared<WatchHandlerState const>(WatchHandlerState { root, slot });
    // The handler captures the shared state by value, so the root and slot stay alive for as long
    // as the watcher keeps the callback.
    auto watcher = os::FileWatcher::create([handler](os::FileWatchReport const& report) { forward_watch_event(*handler, report); },
        std::move(options));
    if (!watcher)
        return fail(CommandError::io_message(root, watcher.error().display()));
    if (auto added = watcher->watch_recursive(root); !added)
        return fail(CommandError::io_message(root, added.error().display()));

    // The entry is stored only after watch_recursive succeeds, so a failed root leaves no entry
    // and a later watch tries again.
    state.watchers.emplace(key, WatcherEntry { std::move(*watcher), std::move(slot) });
    logf("{} watch: started on {}", BACKEND_TAG, root);
    return {};
}

CommandResult<void> unwatch(WatchersState& state, std::string const& root)
{
    std::lock_guard guard(state.lock);
    auto entry = state.watchers.find(normalize_watch_key(root));
    if (entry == state.watchers.end())
        return fail(CommandError::io_message(root, "no active watcher for this root", os::IoErrorKind::NotFound));
    state.watchers.erase(entry);
    logf("{} unwatch: stopped {}", BACKEND_TAG, root);
    return {};
}

}

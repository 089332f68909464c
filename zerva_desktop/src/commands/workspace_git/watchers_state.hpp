#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <zerva/os/file_watcher.hpp>

#include <zerva/window/channel.hpp>

namespace zerva::desktop {

// Where one watcher's messages go. Shared by the entry and the watcher's
// handler, so a later `watch` of the same root can redirect them in place.
struct WatchChannelSlot {
    std::mutex lock;
    window::Channel channel;
};

struct WatcherEntry {
    os::FileWatcher watcher;
    std::shared_ptr<WatchChannelSlot> slot;
};

// The file watchers by normalised root. Lock order: this lock, then a slot's.
struct WatchersState {
    std::mutex lock;
    std::map<std::string, WatcherEntry> watchers;
};

}

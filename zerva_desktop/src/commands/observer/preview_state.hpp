#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include <zerva/window/channel.hpp>
#include "commands/observer/preview_records.hpp"

namespace zerva::desktop {

// The relay between "main" and the observer window: the latest accepted
// snapshot and the one channel that receives every later one. Each slot has
// its own lock and the two are never held together.
struct PreviewState {
    std::mutex latest_lock;
    // Shared so a publish stores and sends the same bytes without copying a
    // screenshot of up to 30 MiB again; never null, never mutated.
    std::shared_ptr<PreviewSnapshot const> latest { std::make_shared<PreviewSnapshot const>() };

    std::mutex subscriber_lock;
    std::optional<window::Channel> subscriber;
};

}

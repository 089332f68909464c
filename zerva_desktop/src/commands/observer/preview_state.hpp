#pragma once

#include <mutex>
#include <optional>
#include <zerva/base/json.hpp>

#include <zerva/window/channel.hpp>

namespace zerva::desktop {

// The computer preview: the latest published snapshot and its one subscriber.
struct PreviewState {
    std::mutex lock;
    std::optional<OrderedJson> snapshot;
    std::optional<window::Channel> subscriber;
};

}

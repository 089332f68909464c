#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zerva::desktop {

struct MediaSession;

// The media previews: roots, the sessions by token, the shutting-down flag
// (once set, never cleared).
struct MediaState {
    MediaState(std::string engine_root, std::string cache_root)
        : engine_root(std::move(engine_root))
        , cache_root(std::move(cache_root))
    {
    }
    std::string engine_root;
    std::string cache_root;
    std::mutex lock;
    bool shutting_down { false };
    std::map<std::string, std::shared_ptr<MediaSession>> sessions;
};

}

#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace zerva::desktop {

// The office previews: roots, the job record, the shutting-down flag (once
// set, never cleared).
struct OfficePreviewState {
    OfficePreviewState(std::string cache_root, std::string engine_root)
        : cache_root(std::move(cache_root))
        , engine_root(std::move(engine_root))
    {
    }
    std::string cache_root;
    std::string engine_root;
    std::mutex lock;
    bool shutting_down { false };
    std::set<std::string> pre_cancelled;
    std::map<std::string, int> jobs;
};

}

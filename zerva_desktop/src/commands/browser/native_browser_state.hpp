#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zerva::desktop {

struct BrowserTab {
    std::string label;
    bool popup { false };
};

struct BrowserSession {
    std::vector<BrowserTab> tabs;
};

// The browser pane's sessions by scope.
struct NativeBrowserState {
    std::mutex lock;
    std::map<std::string, BrowserSession> sessions;
};

}

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zerva::desktop {

class DevtoolsEndpoint;
class BrowserPane;

// The pane's area: logical pixels relative to the client area of "main".
struct Bounds {
    double x { 0 };
    double y { 0 };
    double width { 480 };
    double height { 640 };

    friend bool operator==(Bounds const&, Bounds const&) = default;
};

struct BrowserTab {
    std::string label;
    // The page's first address, "about:blank#zerva-native-{label}".
    std::string marker;
    // True when the page lives in a top-level window of its own.
    bool popup { false };
};

// One pane, identified by the caller's scope.
struct BrowserSession {
    std::string scope;
    // The port of the session's DevTools-protocol endpoint; never changes.
    uint16_t cdpPort { 0 };
    std::vector<BrowserTab> tabs;
    std::string activeLabel;
    Bounds bounds;
    double zoom { 1.0 };
    bool visible { false };
    uint64_t nextPage { 1 };
    // Shared so a snapshot can be taken without copying the server; it stops
    // when the last holder lets go.
    std::shared_ptr<DevtoolsEndpoint> devtools;
};

// The browser pane's sessions by scope. `lock` guards `sessions`; it is never
// held across a wait on the event loop.
struct NativeBrowserState {
    NativeBrowserState() = default;
    // Stops the pane's endpoint loop first: its tasks reach these records.
    ~NativeBrowserState();
    NativeBrowserState(NativeBrowserState const&) = delete;
    NativeBrowserState& operator=(NativeBrowserState const&) = delete;

    std::mutex lock;
    std::unordered_map<std::string, BrowserSession> sessions;
    // Numbers of popup labels, shared by every scope; only grows.
    std::atomic<uint64_t> next_popup { 1 };

    // The pane's machinery, made on first use (see browser_pane.hpp).
    std::once_flag pane_once;
    std::shared_ptr<BrowserPane> pane;
};

}

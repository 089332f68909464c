#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <zerva/os/open_beneath.hpp>

namespace zerva::desktop {

inline constexpr std::string_view WEB_PREVIEW_ORIGIN = "zerva-preview://localhost";
// The window the preview view is a child of, and the one its events go to.
inline constexpr std::string_view WEB_PREVIEW_WINDOW = "main";
inline constexpr size_t MAX_WEB_PREVIEWS = 32;
inline constexpr size_t MAX_WEB_PREVIEW_DIAGNOSTICS = 10;

// One registered HTML file. Created by preview_web_open, never replaced.
struct WebPreview {
    // The canonical folder holding the file; everything served lies below it.
    std::string folder;
    // The folder that path named at the open: every file, the entry file
    // included, is opened through it on each request, never again by name.
    os::FileIdentity folder_identity;
    std::string url;
    std::string entry_file;
    // The first distinct refusals, oldest first.
    std::vector<std::string> diagnostics;
    // What the scheme has served: canonical paths and the sum of their sizes
    // when first served. Only ever grows while the preview lives.
    std::set<std::string> served_paths;
    uint64_t served_bytes { 0 };
};

// The one preview web view that exists.
struct ActiveWebView {
    std::string token;
    std::string label;
    // Canonical; the folder all preview profiles lie in.
    std::string profile_root;
    // The profile root as joined before canonicalisation, plus the label.
    std::string profile_folder;
};

// The web previews by token, and the active preview web view. When both
// locks are held the active slot's is taken first; nothing takes them in
// the other order. Neither part is touched at shutdown: the view goes with
// the main window.
struct WebPreviewState {
    std::mutex active_view_lock;
    std::optional<ActiveWebView> active_view;

    std::mutex previews_lock;
    std::map<std::string, WebPreview> previews;

    // Numbers the preview views of this process.
    std::atomic<uint64_t> next_view_number { 0 };
};

}

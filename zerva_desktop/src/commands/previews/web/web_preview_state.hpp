#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zerva::desktop {

struct WebPreview {
    std::string root;
    std::string entry;
};

// The web previews by token, and the one active preview web view's label.
struct WebPreviewState {
    std::mutex previews_lock;
    std::map<std::string, WebPreview> previews;
    std::mutex active_view_lock;
    std::optional<std::string> active_view;
};

}

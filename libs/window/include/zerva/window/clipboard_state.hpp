#pragma once

#include <mutex>

namespace zerva::window {

// The clipboard plugin's state: the one lock that serialises the shell's use
// of the clipboard. The clipboard itself is the toolkit's, on the main thread.
struct ClipboardState {
    std::mutex lock;
};

}

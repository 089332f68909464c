#pragma once

#include <string_view>

namespace zerva::desktop {

// The observer window and its one web view share this label.
inline constexpr std::string_view OBSERVER_LABEL = "computer-preview";
// The only window that publishes and opens the observer.
inline constexpr std::string_view PUBLISHER_LABEL = "main";
inline constexpr std::string_view OBSERVER_CLOSED_EVENT = "computer-preview-closed";

}

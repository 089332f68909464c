#pragma once

#include <zerva/window/window_config.hpp>

namespace zerva::desktop {

// Inner size of a new observer window, logical pixels.
inline constexpr int OBSERVER_WIDTH = 760;
inline constexpr int OBSERVER_HEIGHT = 540;
// The observer's right edge sits this far inside the main window's right edge.
inline constexpr int OBSERVER_RIGHT_GAP = 20;
inline constexpr int OBSERVER_TOP_OFFSET = 80;

// Where a new observer goes, in logical pixels, from the main window's outer
// frame: near its top right corner, or at its left edge when the main window
// is narrower than the observer plus the gap. Not clamped to the screen.
[[nodiscard]] window::LogicalPosition observer_position(window::OuterGeometry const& main);

}

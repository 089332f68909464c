/*
 * Computes where a new observer goes, in logical pixels, from the main window's outer frame.
 */
#include "commands/observer/observer_placement.hpp"

#include <algorithm>

namespace zerva::desktop {

window::LogicalPosition observer_position(window::OuterGeometry const& main)
{
    // A non-positive scale falls back to 1 so the divisions below stay finite.
    double scale = main.scale_factor > 0 ? main.scale_factor : 1.0;
    double span = OBSERVER_WIDTH + OBSERVER_RIGHT_GAP;
    // Example: main at x 200, width 1600, scale 2 gives 100 + (800 − 780) = 120; with width 1000
    // the difference is negative, so x is 100, the left edge.
    return {
        .x = main.x / scale + std::max(main.width / scale - span, 0.0),
        .y = main.y / scale + OBSERVER_TOP_OFFSET,
    };
}

}

/*
 * Checks observer_position: the main window's x, y and width are divided by its scale factor, y is
 * the logical top plus 80, and x is the logical left plus any width beyond 780.
 */
#include <gtest/gtest.h>

#include "commands/observer/observer_placement.hpp"

namespace zerva::desktop {
namespace {

TEST(ObserverPlacement, SitsInsideTheMainWindowsTopRightOrAtItsLeftEdge)
{
    struct Case {
        window::OuterGeometry main;
        double x;
        double y;
    };
    Case const cases[] = {
        // 1600 px at scale 2 is 800 logical: 50 + (800 - 780), 25 + 80.
        { { .scale_factor = 2, .x = 100, .y = 50, .width = 1600, .height = 900 }, 70, 105 },
        // 600 logical is narrower than 780: the main window's own x.
        { { .scale_factor = 2, .x = 100, .y = 50, .width = 1200, .height = 900 }, 50, 105 },
        { { .scale_factor = 1, .x = 0, .y = 0, .width = 1280, .height = 800 }, 500, 80 },
        // Not clamped to the screen.
        { { .scale_factor = 1, .x = -300, .y = -40, .width = 780, .height = 600 }, -300, 40 },
    };
    // For example, x 100, width 1600 at scale 2 gives 50 + (800 − 780) = 70, while a logical width
    // under 780 leaves x at 50.
    for (auto const& c : cases) {
        auto at = observer_position(c.main);
        EXPECT_DOUBLE_EQ(at.x, c.x) << c.main.width << "@" << c.main.scale_factor;
        EXPECT_DOUBLE_EQ(at.y, c.y) << c.main.width << "@" << c.main.scale_factor;
    }
}

}
}

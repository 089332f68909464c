#pragma once

#include <string>
#include <string_view>
#include <vector>
#include <zerva/base/json.hpp>

namespace zerva::window {

// The events by which a view that takes host file drops tells its page about
// a drag of files from outside. Positions are logical pixels in the view.
//   enter {"position": {"x", "y"}}      files entered the view
//   over  {"position": {"x", "y"}}      they moved over it
//   drop  {"paths": [...], "position"}  they were dropped: absolute paths
//   leave null                          they left without a drop
inline constexpr std::string_view DRAG_ENTER_EVENT = "zerva://drag-enter";
inline constexpr std::string_view DRAG_OVER_EVENT = "zerva://drag-over";
inline constexpr std::string_view DRAG_DROP_EVENT = "zerva://drag-drop";
inline constexpr std::string_view DRAG_LEAVE_EVENT = "zerva://drag-leave";

[[nodiscard]] OrderedJson drag_position_payload(double x, double y);
[[nodiscard]] OrderedJson drag_drop_payload(std::vector<std::string> const& paths, double x, double y);

}

#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zerva::bench {

// Seconds per team_runs_save of a `size`-byte history called from the page
// of a real window (the page builds the text, calls zerva.invoke and times
// the call with performance.now()), `rounds` saves, each with the previous
// text as `expected`. Empty when the window could not run the case.
std::vector<double> page_road_saves(std::string const& workspace_root, size_t size, int rounds);

}

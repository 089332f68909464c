#include "page_road_save.hpp"

namespace zerva::bench {

// Built without the GTK backend: there is no real window to call from.
std::vector<double> page_road_saves(std::string const&, size_t, int)
{
    return {};
}

}

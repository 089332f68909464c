/*
 * Builds the JSON payloads for drag events: a hover carries {"position":{"x","y"}}, and a drop
 * also carries the dropped "paths" array.
 */
#include <zerva/window/file_drop_events.hpp>

namespace zerva::window {

namespace {

OrderedJson position(double x, double y)
{
    OrderedJson at;
    at["x"] = x;
    at["y"] = y;
    return at;
}

}

OrderedJson drag_position_payload(double x, double y)
{
    OrderedJson payload;
    payload["position"] = position(x, y);
    return payload;
}

OrderedJson drag_drop_payload(std::vector<std::string> const& paths, double x, double y)
{
    OrderedJson payload;
    payload["paths"] = paths;
    payload["position"] = position(x, y);
    return payload;
}

}

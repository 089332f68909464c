#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <zerva/base/json.hpp>

#include <zerva/window/argument_reader.hpp>

namespace zerva::desktop {

// What the main window's front end publishes for the observer window. The
// shell carries every field unchanged; only `dataUrl` is checked (see
// preview_image.hpp) and `scope` is read when the observer closes.
struct PreviewPoint {
    double x { 0 };
    double y { 0 };
    std::string space;
    std::optional<double> end_x;
    std::optional<double> end_y;
};

struct PreviewAction {
    std::string id;
    std::string title;
    std::string target;
    std::string status;
    std::optional<uint64_t> started_at;
    std::optional<PreviewPoint> point;
};

struct PreviewFrameGeometry {
    double width { 0 };
    double height { 0 };
    std::optional<double> origin_x;
    std::optional<double> origin_y;
    std::optional<double> cursor_x;
    std::optional<double> cursor_y;
};

struct PreviewSnapshot {
    std::string title;
    std::string status;
    std::string detail;
    std::optional<std::string> data_url;
    std::optional<uint64_t> screenshot_at;
    std::optional<std::vector<PreviewAction>> actions;
    std::optional<PreviewAction> action;
    std::optional<std::string> stream_state;
    std::optional<std::string> stream_detail;
    std::optional<PreviewFrameGeometry> frame_geometry;
    std::optional<uint64_t> updated_at;
    std::optional<std::string> scope;
};

// Every key in declared order, null for an absent value, nested records alike.
[[nodiscard]] OrderedJson write_preview_snapshot(PreviewSnapshot const& snapshot);

}

namespace zerva::window {

// Objects by exact keys (others ignored, null as absent) or arrays of all the
// values in declared order.
template<>
struct ArgDecoder<desktop::PreviewPoint> {
    [[nodiscard]] static Result<desktop::PreviewPoint, std::string> decode(Json const& value);
};
template<>
struct ArgDecoder<desktop::PreviewAction> {
    [[nodiscard]] static Result<desktop::PreviewAction, std::string> decode(Json const& value);
};
template<>
struct ArgDecoder<desktop::PreviewFrameGeometry> {
    [[nodiscard]] static Result<desktop::PreviewFrameGeometry, std::string> decode(Json const& value);
};
template<>
struct ArgDecoder<desktop::PreviewSnapshot> {
    [[nodiscard]] static Result<desktop::PreviewSnapshot, std::string> decode(Json const& value);
};

}

#include "commands/observer/preview_records.hpp"

#include <array>
#include <string_view>

#include <zerva/window/record_reader.hpp>

namespace zerva::desktop {

namespace {

template<typename T, typename Write>
OrderedJson optional_value(std::optional<T> const& value, Write write)
{
    return value ? write(*value) : OrderedJson(nullptr);
}

template<typename T>
OrderedJson optional_value(std::optional<T> const& value)
{
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

OrderedJson write_point(PreviewPoint const& point)
{
    OrderedJson out = OrderedJson::object();
    out["x"] = point.x;
    out["y"] = point.y;
    out["space"] = point.space;
    out["endX"] = optional_value(point.end_x);
    out["endY"] = optional_value(point.end_y);
    return out;
}

OrderedJson write_action(PreviewAction const& action)
{
    OrderedJson out = OrderedJson::object();
    out["id"] = action.id;
    out["title"] = action.title;
    out["target"] = action.target;
    out["status"] = action.status;
    out["startedAt"] = optional_value(action.started_at);
    out["point"] = optional_value(action.point, write_point);
    return out;
}

OrderedJson write_actions(std::vector<PreviewAction> const& actions)
{
    OrderedJson out = OrderedJson::array();
    for (auto const& action : actions)
        out.push_back(write_action(action));
    return out;
}

OrderedJson write_geometry(PreviewFrameGeometry const& geometry)
{
    OrderedJson out = OrderedJson::object();
    out["width"] = geometry.width;
    out["height"] = geometry.height;
    out["originX"] = optional_value(geometry.origin_x);
    out["originY"] = optional_value(geometry.origin_y);
    out["cursorX"] = optional_value(geometry.cursor_x);
    out["cursorY"] = optional_value(geometry.cursor_y);
    return out;
}

}

OrderedJson write_preview_snapshot(PreviewSnapshot const& snapshot)
{
    OrderedJson out = OrderedJson::object();
    out["title"] = snapshot.title;
    out["status"] = snapshot.status;
    out["detail"] = snapshot.detail;
    out["dataUrl"] = optional_value(snapshot.data_url);
    out["screenshotAt"] = optional_value(snapshot.screenshot_at);
    out["actions"] = optional_value(snapshot.actions, write_actions);
    out["action"] = optional_value(snapshot.action, write_action);
    out["streamState"] = optional_value(snapshot.stream_state);
    out["streamDetail"] = optional_value(snapshot.stream_detail);
    out["frameGeometry"] = optional_value(snapshot.frame_geometry, write_geometry);
    out["updatedAt"] = optional_value(snapshot.updated_at);
    out["scope"] = optional_value(snapshot.scope);
    return out;
}

}

namespace zerva::window {

using namespace desktop;

namespace {

constexpr std::array<std::string_view, 5> POINT_KEYS { "x", "y", "space", "endX", "endY" };
constexpr std::array<std::string_view, 6> ACTION_KEYS { "id", "title", "target", "status", "startedAt", "point" };
constexpr std::array<std::string_view, 6> GEOMETRY_KEYS { "width", "height", "originX", "originY", "cursorX", "cursorY" };
constexpr std::array<std::string_view, 12> SNAPSHOT_KEYS { "title", "status", "detail", "dataUrl", "screenshotAt", "actions",
    "action", "streamState", "streamDetail", "frameGeometry", "updatedAt", "scope" };

}

Result<PreviewPoint, std::string> ArgDecoder<PreviewPoint>::decode(Json const& value)
{
    auto fields = TRY(RecordFields::open(value, "PreviewPoint", POINT_KEYS));
    PreviewPoint out;
    out.x = TRY(fields.required<double>(0));
    out.y = TRY(fields.required<double>(1));
    out.space = TRY(fields.required<std::string>(2));
    out.end_x = TRY(fields.optional<double>(3));
    out.end_y = TRY(fields.optional<double>(4));
    return out;
}

Result<PreviewAction, std::string> ArgDecoder<PreviewAction>::decode(Json const& value)
{
    auto fields = TRY(RecordFields::open(value, "PreviewAction", ACTION_KEYS));
    PreviewAction out;
    out.id = TRY(fields.required<std::string>(0));
    out.title = TRY(fields.required<std::string>(1));
    out.target = TRY(fields.required<std::string>(2));
    out.status = TRY(fields.required<std::string>(3));
    out.started_at = TRY(fields.optional<uint64_t>(4));
    out.point = TRY(fields.optional<PreviewPoint>(5));
    return out;
}

Result<PreviewFrameGeometry, std::string> ArgDecoder<PreviewFrameGeometry>::decode(Json const& value)
{
    auto fields = TRY(RecordFields::open(value, "PreviewFrameGeometry", GEOMETRY_KEYS));
    PreviewFrameGeometry out;
    out.width = TRY(fields.required<double>(0));
    out.height = TRY(fields.required<double>(1));
    out.origin_x = TRY(fields.optional<double>(2));
    out.origin_y = TRY(fields.optional<double>(3));
    out.cursor_x = TRY(fields.optional<double>(4));
    out.cursor_y = TRY(fields.optional<double>(5));
    return out;
}

Result<PreviewSnapshot, std::string> ArgDecoder<PreviewSnapshot>::decode(Json const& value)
{
    auto fields = TRY(RecordFields::open(value, "PreviewSnapshot", SNAPSHOT_KEYS));
    PreviewSnapshot out;
    out.title = TRY(fields.required<std::string>(0));
    out.status = TRY(fields.required<std::string>(1));
    out.detail = TRY(fields.required<std::string>(2));
    out.data_url = TRY(fields.optional<std::string>(3));
    out.screenshot_at = TRY(fields.optional<uint64_t>(4));
    out.actions = TRY(fields.optional<std::vector<PreviewAction>>(5));
    out.action = TRY(fields.optional<PreviewAction>(6));
    out.stream_state = TRY(fields.optional<std::string>(7));
    out.stream_detail = TRY(fields.optional<std::string>(8));
    out.frame_geometry = TRY(fields.optional<PreviewFrameGeometry>(9));
    out.updated_at = TRY(fields.optional<uint64_t>(10));
    out.scope = TRY(fields.optional<std::string>(11));
    return out;
}

}

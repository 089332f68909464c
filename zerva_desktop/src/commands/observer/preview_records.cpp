/*
 * Declares, once per preview record, the JSON key for each member and derives both directions from
 * it: write_preview_snapshot turns a snapshot into JSON through write_record, and the ArgDecoder
 * specialisations turn command arguments back into records through read_record. Nested records, a
 * point inside an action and actions and geometry inside a snapshot, work because each nested type
 * has its own table here.
 */
#include "commands/observer/preview_records.hpp"

#include <tuple>

#include "commands/observer/record_table.hpp"

namespace zerva::desktop {

// Keys are camelCase while members are snake_case; renaming a key changes both what is accepted
// and what the observer receives.
template<>
struct RecordTable<PreviewPoint> {
    static constexpr std::string_view name = "PreviewPoint";
    // Field order is the key order of the written object and the position read from the array
    // form, so reordering fields changes both.
    static constexpr auto fields = std::tuple {
        RecordField { "x", &PreviewPoint::x },
        RecordField { "y", &PreviewPoint::y },
        RecordField { "space", &PreviewPoint::space },
        RecordField { "endX", &PreviewPoint::end_x },
        RecordField { "endY", &PreviewPoint::end_y },
    };
};

template<>
struct RecordTable<PreviewAction> {
    static constexpr std::string_view name = "PreviewAction";
    static constexpr auto fields = std::tuple {
        RecordField { "id", &PreviewAction::id },
        RecordField { "title", &PreviewAction::title },
        RecordField { "target", &PreviewAction::target },
        RecordField { "status", &PreviewAction::status },
        RecordField { "startedAt", &PreviewAction::started_at },
        RecordField { "point", &PreviewAction::point },
    };
};

template<>
struct RecordTable<PreviewFrameGeometry> {
    static constexpr std::string_view name = "PreviewFrameGeometry";
    static constexpr auto fields = std::tuple {
        RecordField { "width", &PreviewFrameGeometry::width },
        RecordField { "height", &PreviewFrameGeometry::height },
        RecordField { "originX", &PreviewFrameGeometry::origin_x },
        RecordField { "originY", &PreviewFrameGeometry::origin_y },
        RecordField { "cursorX", &PreviewFrameGeometry::cursor_x },
        RecordField { "cursorY", &PreviewFrameGeometry::cursor_y },
    };
};

template<>
struct RecordTable<PreviewSnapshot> {
    static constexpr std::string_view name = "PreviewSnapshot";
    // The optional members are optional fields: absent or null keys leave them empty, and writing
    // emits null for them. title, status and detail are required.
    static constexpr auto fields = std::tuple {
        RecordField { "title", &PreviewSnapshot::title },
        RecordField { "status", &PreviewSnapshot::status },
        RecordField { "detail", &PreviewSnapshot::detail },
        RecordField { "dataUrl", &PreviewSnapshot::data_url },
        RecordField { "screenshotAt", &PreviewSnapshot::screenshot_at },
        RecordField { "actions", &PreviewSnapshot::actions },
        RecordField { "action", &PreviewSnapshot::action },
        RecordField { "streamState", &PreviewSnapshot::stream_state },
        RecordField { "streamDetail", &PreviewSnapshot::stream_detail },
        RecordField { "frameGeometry", &PreviewSnapshot::frame_geometry },
        RecordField { "updatedAt", &PreviewSnapshot::updated_at },
        RecordField { "scope", &PreviewSnapshot::scope },
    };
};

// All twelve keys are present in the result, whether or not their values are set.
OrderedJson write_preview_snapshot(PreviewSnapshot const& snapshot)
{
    return write_record(snapshot);
}

}

namespace zerva::window {

using namespace desktop;

// Each decoder only delegates to read_record, which stops at the first field that fails and
// answers with its message.
Result<PreviewPoint, std::string> ArgDecoder<PreviewPoint>::decode(Json const& value)
{
    return read_record<PreviewPoint>(value);
}

Result<PreviewAction, std::string> ArgDecoder<PreviewAction>::decode(Json const& value)
{
    return read_record<PreviewAction>(value);
}

Result<PreviewFrameGeometry, std::string> ArgDecoder<PreviewFrameGeometry>::decode(Json const& value)
{
    return read_record<PreviewFrameGeometry>(value);
}

Result<PreviewSnapshot, std::string> ArgDecoder<PreviewSnapshot>::decode(Json const& value)
{
    return read_record<PreviewSnapshot>(value);
}

}

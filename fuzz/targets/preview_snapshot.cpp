// The computer-preview snapshot reader and relay: a fuzzed call body read as
// the publish command reads it, published from "main" to a subscribed
// observer. A snapshot is accepted exactly when it reads and its screenshot,
// if any, passes the image check; the observer then receives the snapshot
// written in full, which reads back to the same text, in its object form and
// in its array form alike; closing answers its scope.

#include <fuzz_check.hpp>
#include <zerva/window/argument_reader.hpp>

#include "commands/observer/observer_labels.hpp"
#include "commands/observer/preview_image.hpp"
#include "commands/observer/preview_records.hpp"
#include "commands/observer/preview_relay.hpp"

using namespace zerva::desktop;
using zerva::Json;
using zerva::OrderedJson;

namespace {

struct RecordingSink : zerva::window::ChannelSink {
    std::vector<OrderedJson> items;
    bool send(uint64_t, OrderedJson item) override
    {
        items.push_back(std::move(item));
        return true;
    }
};

std::string reread(std::string const& text)
{
    auto parsed = zerva::parse_json(text);
    FUZZ_CHECK(parsed.has_value());
    auto snapshot = zerva::window::ArgDecoder<PreviewSnapshot>::decode(*parsed);
    FUZZ_CHECK(snapshot.has_value());
    return zerva::to_json_text(write_preview_snapshot(*snapshot));
}

// The written object's values, nested records included, as arrays.
OrderedJson array_form(OrderedJson const& value)
{
    if (!value.is_object())
        return value;
    OrderedJson out = OrderedJson::array();
    for (auto const& [key, item] : value.items()) {
        if (key == "actions" && item.is_array()) {
            OrderedJson actions = OrderedJson::array();
            for (auto const& action : item)
                actions.push_back(array_form(action));
            out.push_back(std::move(actions));
        } else {
            out.push_back(array_form(item));
        }
    }
    return out;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto body = zerva::parse_json(zerva::fuzz::as_text(data, size));
    if (!body)
        return 0;
    zerva::window::InvokeCall call;
    call.command = "computer_preview_publish";
    call.body = std::move(*body);
    auto snapshot = zerva::window::ArgReader(call).required<PreviewSnapshot>("snapshot");

    PreviewState state;
    auto sink = std::make_shared<RecordingSink>();
    FUZZ_CHECK(computer_preview_subscribe(state, OBSERVER_LABEL, zerva::window::Channel(sink, 1)).has_value());
    FUZZ_CHECK(sink->items.size() == 1);
    if (!snapshot) {
        FUZZ_CHECK(snapshot.error().starts_with("invalid args `snapshot` for command `computer_preview_publish`: "));
        return 0;
    }
    auto written = zerva::to_json_text(write_preview_snapshot(*snapshot));
    FUZZ_CHECK(reread(written) == written);
    FUZZ_CHECK(reread(zerva::to_json_text(array_form(write_preview_snapshot(*snapshot)))) == written);

    bool image_ok = !snapshot->data_url || is_preview_image(*snapshot->data_url);
    if (snapshot->data_url && image_ok) {
        auto const& url = *snapshot->data_url;
        FUZZ_CHECK(url.size() >= PREVIEW_IMAGE_MIN_BYTES && url.size() <= PREVIEW_IMAGE_MAX_BYTES && url.starts_with("data:image/"));
    }
    auto scope = snapshot->scope.value_or("");
    FUZZ_CHECK(!computer_preview_publish(state, OBSERVER_LABEL, *snapshot));
    auto published = computer_preview_publish(state, PUBLISHER_LABEL, std::move(*snapshot));
    FUZZ_CHECK(published.has_value() == image_ok);
    if (!image_ok) {
        FUZZ_CHECK(published.error().display() == INVALID_PREVIEW_IMAGE && sink->items.size() == 1);
        FUZZ_CHECK(forget_preview_observer(state).empty());
        return 0;
    }
    FUZZ_CHECK(sink->items.size() == 2 && zerva::to_json_text(sink->items[1]) == written);
    FUZZ_CHECK(forget_preview_observer(state) == scope);
    return 0;
}

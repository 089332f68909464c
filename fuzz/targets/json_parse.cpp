// The shell's JSON parse (call bodies, host lines, probe output), which takes
// a quick path of its own before nlohmann's parser: it accepts exactly what
// nlohmann accepts up to the nesting limit, gives the same value of the same
// types, and its text reads back as the same value; a text with a NUL byte
// is refused.

#include <fuzz_check.hpp>
#include <vector>
#include <zerva/base/json.hpp>

using zerva::Json;

namespace {

// Without recursion: the fuzzer nests deeper than any stack.
size_t depth_of(Json const& root)
{
    size_t deepest = 0;
    std::vector<std::pair<Json const*, size_t>> pending { { &root, 1 } };
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured())
            continue;
        deepest = std::max(deepest, depth);
        for (auto const& item : *value)
            pending.emplace_back(&item, depth + 1);
    }
    return deepest;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto text = zerva::fuzz::as_text(data, size);
    auto ours = zerva::parse_json(text);
    auto ordered = zerva::parse_ordered_json(text);
    auto reference = Json::parse(text.begin(), text.end(), nullptr, false);

    FUZZ_CHECK(ours.has_value() == ordered.has_value());
    // nlohmann ends the input at a NUL byte between tokens; no JSON text
    // holds one.
    if (text.find('\0') != std::string_view::npos) {
        FUZZ_CHECK(!ours);
        return 0;
    }
    if (reference.is_discarded()) {
        FUZZ_CHECK(!ours);
        FUZZ_CHECK(!ours.error().message.empty());
        return 0;
    }
    if (depth_of(reference) > zerva::JSON_MAX_DEPTH) {
        FUZZ_CHECK(!ours);
        return 0;
    }
    FUZZ_CHECK(ours.has_value());
    // The texts differ when a value or a number's type differs.
    auto shown = zerva::to_json_text(*ours);
    FUZZ_CHECK(shown == reference.dump());
    auto ordered_reference = zerva::OrderedJson::parse(text.begin(), text.end(), nullptr, false);
    FUZZ_CHECK(zerva::to_json_text(*ordered) == zerva::to_json_text(ordered_reference));

    auto again = zerva::parse_json(shown);
    FUZZ_CHECK(again.has_value() && zerva::to_json_text(*again) == shown);
    return 0;
}

// The stores' strict JSON reader, in the forms the stores use: the
// conversation history's check (nothing kept), the shallow tree of the
// team runs, the whole tree, and the fast scan of a large document's outer
// level. All four accept the same documents; the tree readers refuse with
// the same message at the same place; the shallow forms agree with the
// whole tree on what they keep.

#include <fuzz_check.hpp>

#include "commands/stores/store_file_json.hpp"
#include "commands/stores/store_file_json_scan.hpp"

using namespace zerva::desktop;

namespace {

void check_outer_level(JsonNode const& shallow, JsonNode const& whole)
{
    FUZZ_CHECK(shallow.kind == whole.kind);
    if (whole.kind == JsonNode::Kind::Unsigned)
        FUZZ_CHECK(shallow.unsigned_value == whole.unsigned_value);
    if (whole.is_array()) {
        FUZZ_CHECK(shallow.items.size() == whole.items.size());
        for (size_t i = 0; i < whole.items.size(); ++i) {
            FUZZ_CHECK(shallow.items[i].kind == whole.items[i].kind);
            if (whole.items[i].kind == JsonNode::Kind::Unsigned)
                FUZZ_CHECK(shallow.items[i].unsigned_value == whole.items[i].unsigned_value);
        }
    }
    if (whole.is_object()) {
        FUZZ_CHECK(shallow.members.size() == whole.members.size());
        for (size_t i = 0; i < whole.members.size(); ++i) {
            FUZZ_CHECK(shallow.members[i].name == whole.members[i].name);
            FUZZ_CHECK(shallow.members[i].value.kind == whole.members[i].value.kind);
        }
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto text = zerva::fuzz::as_text(data, size);
    auto whole = read_json_tree(text);
    auto checked = read_json_tree(text, JsonReadOptions { .keep_depth = 0 });
    auto outer = read_json_tree(text, JsonReadOptions { .keep_depth = 1 });
    auto scanned = scan_json_shallow(text, JsonReadOptions {}.max_depth);

    FUZZ_CHECK(checked.has_value() == whole.has_value());
    FUZZ_CHECK(outer.has_value() == whole.has_value());
    FUZZ_CHECK(scanned.has_value() == whole.has_value());
    if (!whole) {
        for (auto const* refused : { &checked, &outer }) {
            FUZZ_CHECK(refused->error().message == whole.error().message);
            FUZZ_CHECK(refused->error().offset == whole.error().offset);
        }
        FUZZ_CHECK(!describe_json_error(text, whole.error()).empty());
        return 0;
    }
    FUZZ_CHECK(checked->kind == whole->kind);
    check_outer_level(*outer, *whole);
    check_outer_level(*scanned, *whole);
    (void)describe_json_node(*whole);
    return 0;
}

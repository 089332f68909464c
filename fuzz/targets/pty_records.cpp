// The sidecar's strict JSON record reader, every record type on the same
// bytes. A record read is valid UTF-8 where it holds text, and written again
// as an object and as an array of its fields it reads as the same record.

#include <fuzz_check.hpp>
#include <zerva/base/json.hpp>
#include <zerva/base/utf8.hpp>

#include "payloads.hpp"

using namespace zerva::pty;
using zerva::OrderedJson;

namespace {

bool text_ok(std::string const& text) { return zerva::is_valid_utf8(text); }

// Pairs each name with the field at the same position, in insertion order. For example, fields
// ["x",24,80] and names {"id","rows","cols"} give {"id":"x","rows":24,"cols":80}.
std::string as_object(OrderedJson const& fields, std::initializer_list<char const*> names)
{
    OrderedJson object = OrderedJson::object();
    size_t i = 0;
    for (auto const* name : names)
        object[name] = fields[i++];
    return zerva::to_json_text(object);
}

// The reader must accept the record written both ways: as an object keyed by the names, and as the
// bare array of fields in the same order. Each reread must succeed and compare equal through
// `same`.
template<typename Read, typename Same>
void check_rewritten(Read read, OrderedJson const& fields, std::initializer_list<char const*> names, Same same)
{
    auto from_object = read(as_object(fields, names));
    FUZZ_CHECK(from_object.has_value());
    FUZZ_CHECK(same(*from_object));
    auto from_array = read(zerva::to_json_text(fields));
    FUZZ_CHECK(from_array.has_value());
    FUZZ_CHECK(same(*from_array));
}

// Writes the environment pairs as two-element arrays, so {("A","1")} becomes [["A","1"]], the
// shape used for "env" in both rewritten forms.
OrderedJson pair_list(std::vector<StringPair> const& pairs)
{
    OrderedJson list = OrderedJson::array();
    for (auto const& [name, value] : pairs)
        list.push_back(OrderedJson::array({ name, value }));
    return list;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto text = zerva::fuzz::as_text(data, size);

    // Every reader runs on the same input bytes on its own, whatever the others decided; any
    // refusal must carry a non-empty message.
    if (auto hello = read_hello_payload(text)) {
        check_rewritten(read_hello_payload, OrderedJson::array({ hello->protocol }), { "protocol" },
            [&](HelloPayload const& again) { return again.protocol == hello->protocol; });
    } else {
        FUZZ_CHECK(!hello.error().empty());
    }

    if (auto resize = read_resize_payload(text)) {
        // UTF-8 is checked before rewriting because to_json_text replaces invalid bytes with
        // U+FFFD, and then the reread record could not match.
        FUZZ_CHECK(text_ok(resize->id));
        check_rewritten(read_resize_payload, OrderedJson::array({ resize->id, resize->rows, resize->cols }), { "id", "rows", "cols" },
            [&](ResizePayload const& again) { return again.id == resize->id && again.rows == resize->rows && again.cols == resize->cols; });
    } else {
        FUZZ_CHECK(!resize.error().empty());
    }

    if (auto id = read_id_payload(text)) {
        FUZZ_CHECK(text_ok(id->id));
        check_rewritten(read_id_payload, OrderedJson::array({ id->id }), { "id" },
            [&](IdPayload const& again) { return again.id == id->id; });
    } else {
        FUZZ_CHECK(!id.error().empty());
    }

    if (auto spawn = read_spawn_payload(text)) {
        FUZZ_CHECK(text_ok(spawn->id) && text_ok(spawn->program) && text_ok(spawn->cwd));
        for (auto const& arg : spawn->args)
            FUZZ_CHECK(text_ok(arg));
        for (auto const& [name, value] : spawn->env)
            FUZZ_CHECK(text_ok(name) && text_ok(value));
        // This array's order must match the name list below, since check_rewritten pairs fields
        // with names by position.
        auto fields = OrderedJson::array({ spawn->id, spawn->program, spawn->args, spawn->cwd, pair_list(spawn->env), spawn->rows, spawn->cols });
        check_rewritten(read_spawn_payload, fields, { "id", "program", "args", "cwd", "env", "rows", "cols" },
            [&](SpawnPayload const& again) {
                return again.id == spawn->id && again.program == spawn->program && again.args == spawn->args && again.cwd == spawn->cwd
                    && again.env == spawn->env && again.rows == spawn->rows && again.cols == spawn->cols;
            });
    } else {
        FUZZ_CHECK(!spawn.error().empty());
    }
    return 0;
}

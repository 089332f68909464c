// The argument reader over a fuzzed JSON body, for every argument shape the
// command table's handlers read (text, flags, integers of each width,
// numbers, raw values, byte arrays, lists, maps, channels), by each key of
// the body and by one it lacks. A value read is the body's value; a refusal
// is the whole rejection text; a required read and an optional read of one
// key agree; taking a string gives what reading it gives.

#include <fuzz_check.hpp>
#include <zerva/window/argument_reader.hpp>

using namespace zerva::window;
using zerva::Json;

namespace {

constexpr std::string_view COMMAND = "fuzz_command";

template<typename T>
void check_shape(ArgReader const& reader, std::string const& key, Json const* value)
{
    auto required = reader.required<T>(key);
    auto optional = reader.optional<T>(key);
    std::string prefix = "invalid args `" + key + "` for command `" + std::string(COMMAND) + "`: ";
    if (!required)
        FUZZ_CHECK(required.error().starts_with(prefix));
    if (!optional)
        FUZZ_CHECK(optional.error().starts_with(prefix));
    if (!value) {
        FUZZ_CHECK(!required && optional && !*optional);
        return;
    }
    if (value->is_null()) {
        FUZZ_CHECK(optional && !*optional);
        return;
    }
    FUZZ_CHECK(required.has_value() == optional.has_value());
    if (required)
        FUZZ_CHECK(*optional && **optional == *required);
}

template<typename T>
void check_integer(ArgReader const& reader, std::string const& key, Json const* value)
{
    check_shape<T>(reader, key, value);
    auto read = reader.required<T>(key);
    if (!read)
        return;
    FUZZ_CHECK(value->is_number_integer());
    if (value->is_number_unsigned())
        FUZZ_CHECK(*read >= 0 && static_cast<uint64_t>(*read) == value->get<uint64_t>());
    else
        FUZZ_CHECK(static_cast<int64_t>(*read) == value->get<int64_t>());
}

void check_key(InvokeCall const& call, std::string const& key)
{
    ArgReader reader(call);
    auto const& body = std::get<Json>(call.body);
    Json const* value = nullptr;
    if (body.is_object() && body.contains(key))
        value = &body[key];

    check_shape<std::string>(reader, key, value);
    check_shape<bool>(reader, key, value);
    check_integer<uint8_t>(reader, key, value);
    check_integer<uint16_t>(reader, key, value);
    check_integer<uint32_t>(reader, key, value);
    check_integer<uint64_t>(reader, key, value);
    check_integer<int32_t>(reader, key, value);
    check_integer<int64_t>(reader, key, value);
    check_shape<double>(reader, key, value);
    check_shape<Json>(reader, key, value);
    check_shape<std::vector<std::string>>(reader, key, value);
    check_shape<std::vector<uint32_t>>(reader, key, value);
    check_shape<std::map<std::string, std::string>>(reader, key, value);

    if (auto bytes = reader.required<ByteArg>(key)) {
        FUZZ_CHECK(value->is_array() && bytes->bytes.size() == value->size());
        for (size_t i = 0; i < bytes->bytes.size(); ++i)
            FUZZ_CHECK((*value)[i] == bytes->bytes[i]);
    }
    if (auto channel = reader.channel(key); !channel) {
        FUZZ_CHECK(!channel.error().empty());
    } else {
        auto id = parse_channel_id(value->get<std::string>());
        FUZZ_CHECK(id && parse_channel_id(std::string(CHANNEL_PREFIX) + std::to_string(*id)) == id);
    }

    // Taking moves the text out of a copy of the call; the value is the one
    // reading gives.
    InvokeCall copy;
    copy.command = call.command;
    copy.body = call.body;
    ArgReader taker(copy);
    auto read = reader.required<std::string>(key);
    auto taken = taker.take_string(key);
    FUZZ_CHECK(read.has_value() == taken.has_value());
    if (read)
        FUZZ_CHECK(*read == *taken);
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto body = zerva::parse_json(zerva::fuzz::as_text(data, size));
    if (!body)
        return 0;
    InvokeCall call;
    call.command = std::string(COMMAND);
    call.body = std::move(*body);

    auto const& args = std::get<Json>(call.body);
    size_t keys = 0;
    if (args.is_object()) {
        for (auto const& [key, value] : args.items()) {
            if (++keys > 8)
                break;
            check_key(call, key);
        }
    }
    check_key(call, "absent key");
    return 0;
}

// The service host's line classifier, which skips the parse for lines that
// cannot be a pong or a ready event: it answers what parsing every line
// would answer.

#include <fuzz_check.hpp>
#include <zerva/base/json.hpp>

#include "commands/servicehost/host_line_kind.hpp"

using namespace zerva::desktop;

namespace {

bool string_member_is(zerva::Json const& object, char const* key, std::string_view expected)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<std::string const&>() == expected;
}

HostLineKind parsed_kind(std::string_view line)
{
    auto parsed = zerva::parse_json(line);
    if (!parsed || !parsed->is_object())
        return HostLineKind::Other;
    if (string_member_is(*parsed, "type", "pong"))
        return HostLineKind::Pong;
    if (string_member_is(*parsed, "type", "event") && string_member_is(*parsed, "topic", "ready"))
        return HostLineKind::Ready;
    return HostLineKind::Other;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto line = zerva::fuzz::as_text(data, size);
    FUZZ_CHECK(classify_host_line(line) == parsed_kind(line));
    return 0;
}

#include "commands/servicehost/host_line_kind.hpp"

#include <zerva/base/json.hpp>

namespace zerva::desktop {

namespace {

constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

bool string_member_is(Json const& object, char const* key, std::string_view expected)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<std::string const&>() == expected;
}

}

HostLineKind classify_host_line(std::string_view line)
{
    // Only an object can be a pong or a ready event: skip the parse otherwise.
    // The parse takes a byte order mark before the text, so the look at the
    // first character does too.
    std::string_view text = line;
    if (text.starts_with(UTF8_BYTE_ORDER_MARK))
        text.remove_prefix(UTF8_BYTE_ORDER_MARK.size());
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '{')
        return HostLineKind::Other;
    // Without an escape, a "pong" or "ready" value shows in the raw text:
    // most lines need no parse.
    bool escaped = line.find('\\') != std::string_view::npos;
    if (!escaped && line.find("pong") == std::string_view::npos && line.find("ready") == std::string_view::npos)
        return HostLineKind::Other;
    auto parsed = parse_json(line);
    if (!parsed || !parsed->is_object())
        return HostLineKind::Other;
    if (string_member_is(*parsed, "type", "pong"))
        return HostLineKind::Pong;
    if (string_member_is(*parsed, "type", "event") && string_member_is(*parsed, "topic", "ready"))
        return HostLineKind::Ready;
    return HostLineKind::Other;
}

}

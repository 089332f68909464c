/*
 * Builds the compact JSON reply payloads by formatting, with every string member passed through
 * json_string, and sends error frames.
 */
#include "replies.hpp"

#include <fmt/format.h>

namespace zerva::pty {

std::string json_string(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
            else
                out += c;
        }
    }
    out += '"';
    return out;
}

std::string hello_reply()
{
    return fmt::format("{{\"protocol\":{},\"version\":{}}}", PROTOCOL_VERSION, json_string(SIDECAR_VERSION));
}

std::string spawn_reply(std::string_view id, uint32_t pid)
{
    return fmt::format("{{\"id\":{},\"pid\":{}}}", json_string(id), pid);
}

std::string exit_payload(std::string_view id, int32_t code)
{
    return fmt::format("{{\"id\":{},\"code\":{}}}", json_string(id), code);
}

std::string error_payload(std::optional<std::string_view> id, std::string_view code, std::string_view message)
{
    // The id member is left out entirely when absent, giving {"code":…,"message":…}.
    std::string id_part = id ? fmt::format("\"id\":{},", json_string(*id)) : std::string();
    return fmt::format("{{{}\"code\":{},\"message\":{}}}", id_part, json_string(code), json_string(message));
}

void send_error(FrameWriter& writer, std::optional<std::string_view> id, std::string_view code, std::string_view message)
{
    auto payload = error_payload(id, code, message);
    writer.write_frame(OutFrame::Error, payload);
}

}

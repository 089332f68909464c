/*
 * Turns the page's IPC scheme requests into calls, and call answers back into responses.
 * decode_ipc_request checks, in order, the POST method (405), the invoke key header (401) and the
 * trusted origin (403), then reads the command from the path and the arguments from the body. An
 * answer becomes JSON, raw bytes marked with a Zerva-Answer header, or a 400 carrying the
 * rejection JSON. add_cors_headers lets the given origin send these requests and read that marker
 * header.
 */
#include <zerva/window/ipc_transport.hpp>

#include <zerva/window/asset_table.hpp>
#include <zerva/window/invoke_key.hpp>

namespace zerva::window {

namespace {

SchemeResponse refusal(int status, std::string_view message)
{
    SchemeResponse response;
    response.status = status;
    response.content_type = "application/json";
    // The message is written as a JSON string literal, so the page can parse every refusal body as
    // JSON.
    auto text = to_json_text(OrderedJson(std::string(message)));
    response.body.assign(text.begin(), text.end());
    return response;
}

std::string header(SchemeRequest const& request, std::string const& name)
{
    auto it = request.headers.find(name);
    return it == request.headers.end() ? std::string() : it->second;
}

}

Result<IpcCall, SchemeResponse> decode_ipc_request(SchemeRequest request, std::string_view invoke_key, FrontendSource const& frontend)
{
    if (request.method != "POST")
        return fail(refusal(405, "ipc calls are POST requests"));
    if (!invoke_key_matches(invoke_key, header(request, std::string(INVOKE_KEY_HEADER))))
        return fail(refusal(401, "invalid invoke key"));
    if (!frontend.is_trusted(header(request, "origin")))
        return fail(refusal(403, "origin not allowed"));

    std::string_view path = request.path;
    // Leading slashes are dropped, so "/read_file" and "//read_file" both name read_file.
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    IpcCall call;
    call.command = percent_decode_path(path);
    if (call.command.empty())
        return fail(refusal(400, "missing command"));
    // This must be read before request.headers is moved into the call on the next line.
    auto content_type = header(request, "content-type");
    call.headers = std::move(request.headers);

    if (content_type.starts_with("application/json")) {
        // An empty JSON body means no arguments and becomes an empty object, so key lookups report
        // missing keys instead of a parse error.
        if (request.body.empty()) {
            call.body = Json::object();
        } else {
            auto parsed = parse_json(std::string_view(reinterpret_cast<char const*>(request.body.data()), request.body.size()));
            if (!parsed)
                return fail(refusal(400, "invalid JSON arguments: " + parsed.error().message));
            call.body = std::move(*parsed);
        }
    } else {
        // Any other content type keeps the raw bytes as the call body.
        call.body = std::move(request.body);
    }
    return call;
}

SchemeResponse encode_ipc_answer(InvokeAnswer answer)
{
    SchemeResponse response;
    if (auto const* json = std::get_if<ResolvedJson>(&answer)) {
        response.content_type = "application/json";
        auto text = to_json_text(json->value);
        response.body.assign(text.begin(), text.end());
    } else if (auto* bytes = std::get_if<ResolvedBytes>(&answer)) {
        response.content_type = "application/octet-stream";
        response.headers["Zerva-Answer"] = "bytes";
        response.body = std::move(bytes->bytes);
    } else {
        auto const& rejected = std::get<Rejected>(answer);
        response.status = 400;
        response.content_type = "application/json";
        auto text = to_json_text(rejected.value);
        response.body.assign(text.begin(), text.end());
    }
    return response;
}

void add_cors_headers(SchemeResponse& response, std::string const& origin)
{
    response.headers["Access-Control-Allow-Origin"] = origin;
    response.headers["Access-Control-Allow-Headers"] = "Content-Type, Zerva-Invoke-Key";
    response.headers["Access-Control-Allow-Methods"] = "POST";
    response.headers["Access-Control-Expose-Headers"] = "Zerva-Answer";
    // Vary: Origin keeps caches from reusing one origin's answer for another origin.
    response.headers["Vary"] = "Origin";
}

}

#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>
#include <zerva/base/result.hpp>

#include <zerva/window/invoke.hpp>
#include <zerva/window/shell.hpp>

namespace zerva::window {

inline constexpr std::string_view INVOKE_KEY_HEADER = "zerva-invoke-key";

// A decoded call of the ipc scheme, before the gate.
struct IpcCall {
    std::string command;
    InvokeBody body;
    std::map<std::string, std::string> headers;
};

// Checks the invoke key (constant time) and the Origin (one of the trusted
// origins), then decodes the command from the path and the body: JSON for
// "application/json" (an empty body is {}), raw bytes otherwise. A refusal is
// the response to send; the call never reaches the gate.
[[nodiscard]] Result<IpcCall, SchemeResponse> decode_ipc_request(SchemeRequest request, std::string_view invoke_key, FrontendSource const& frontend);

// The HTTP form of an answer: 200 with JSON or raw bytes, or 400 whose body
// is the rejection's JSON value.
[[nodiscard]] SchemeResponse encode_ipc_answer(InvokeAnswer answer);

// CORS headers that let the calling origin read the answer.
void add_cors_headers(SchemeResponse& response, std::string const& origin);

}

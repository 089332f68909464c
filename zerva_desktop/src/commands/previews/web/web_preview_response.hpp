#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include <zerva/window/shell.hpp>

namespace zerva::desktop {

// An answer of the preview scheme with its headers in the order they are
// set.
struct StaticResponse {
    uint16_t status { 200 };
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<uint8_t> body;

    [[nodiscard]] std::string const* header(std::string_view name) const;
};

// The status, then exactly these headers in order: Content-Type,
// Cache-Control "no-store", Access-Control-Allow-Origin "*",
// X-Content-Type-Options "nosniff", Content-Security-Policy (the policy's).
[[nodiscard]] StaticResponse build_static_response(uint16_t status, std::string content_type, std::vector<uint8_t> body);

// A status with no header and no body.
[[nodiscard]] StaticResponse bare_response(uint16_t status);

// The form the window framework finishes a request with.
[[nodiscard]] window::SchemeResponse to_scheme_response(StaticResponse response);

}

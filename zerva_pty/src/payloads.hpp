/*
 * Holds the structs that the caller's JSON records are read into, one per record kind, and the
 * readers that fill them or give the reader's refusal text.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <zerva/base/result.hpp>

#include "json_record_reader.hpp"

namespace zerva::pty {

// The caller's JSON records. Reading one gives the record or the reader's
// refusal text.

struct HelloPayload {
    uint32_t protocol { 0 };
};

struct ResizePayload {
    std::string id;
    uint16_t rows { 0 };
    uint16_t cols { 0 };
};

struct IdPayload {
    std::string id;
};

// args and env are empty when the record leaves them out or gives null; every other member is
// required.
struct SpawnPayload {
    std::string id;
    std::string program;
    std::vector<std::string> args;
    std::string cwd;
    std::vector<StringPair> env;
    uint16_t rows { 0 };
    uint16_t cols { 0 };
};

[[nodiscard]] Result<HelloPayload, std::string> read_hello_payload(std::string_view payload);
[[nodiscard]] Result<ResizePayload, std::string> read_resize_payload(std::string_view payload);
[[nodiscard]] Result<IdPayload, std::string> read_id_payload(std::string_view payload);
[[nodiscard]] Result<SpawnPayload, std::string> read_spawn_payload(std::string_view payload);

}

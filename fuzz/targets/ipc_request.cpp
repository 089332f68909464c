// The ipc scheme's request decoder over a fuzzed method, key, origin,
// content type, path and body. Each refusal has its status and a body of one
// JSON string; only a POST with the key from a trusted origin is decoded; the
// command is the percent-decoded path; a JSON body is the value nlohmann
// reads, and answered back it reads as the same value.

#include <fuzzer/FuzzedDataProvider.h>
#include <fuzz_check.hpp>
#include <zerva/base/utf8.hpp>
#include <zerva/window/asset_table.hpp>
#include <zerva/window/ipc_transport.hpp>

using namespace zerva::window;
using zerva::Json;

namespace {

// The key handed to the decoder as the expected one; a request counts as keyed only when its
// header holds exactly this text.
constexpr std::string_view KEY = "4f1c9a7e2b6d8035c1e9f7a2b4d6c8e0";
constexpr std::string_view APP_ORIGIN = "zerva://localhost";

// Every refusal body has to parse as JSON and be a single string; an object, an array or
// unparsable bytes give false.
bool is_one_json_string(std::vector<uint8_t> const& body)
{
    auto parsed = zerva::parse_json(std::string_view(reinterpret_cast<char const*>(body.data()), body.size()));
    return parsed && parsed->is_string();
}

// The index can be one past the last choice, and that draws free text of up to 64 bytes instead;
// with three choices, 0 to 2 pick a choice and 3 picks fuzzed text.
std::string pick(FuzzedDataProvider& input, std::initializer_list<std::string_view> choices)
{
    auto index = input.ConsumeIntegralInRange<size_t>(0, choices.size());
    if (index == choices.size())
        return input.ConsumeRandomLengthString(64);
    return std::string(choices.begin()[index]);
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    // Only the app origin is trusted, so the other listed origin and any fuzzed origin are
    // expected to get 403 once method and key pass.
    FrontendSource frontend { .app_origin = std::string(APP_ORIGIN), .start_origin = std::string(APP_ORIGIN),
        .trusted_origins = { std::string(APP_ORIGIN) } };

    SchemeRequest request;
    request.method = pick(input, { "POST", "GET" });
    auto key = pick(input, { KEY, "" });
    // The header is left out when the bool is false, so a request can lack the key altogether even
    // when the right key was picked.
    if (!input.ConsumeBool())
        request.headers[std::string(INVOKE_KEY_HEADER)] = key;
    auto origin = pick(input, { APP_ORIGIN, "http://localhost:1420" });
    request.headers["origin"] = origin;
    auto content_type = pick(input, { "application/json", "application/json; charset=utf-8", "application/octet-stream" });
    request.headers["content-type"] = content_type;
    request.path = input.ConsumeRandomLengthString(256);
    auto body = input.ConsumeRemainingBytes<uint8_t>();
    request.body = body;

    auto decoded = decode_ipc_request(request, KEY, frontend);
    // Keyed needs both the header and the exact key; a present but empty or wrong key counts as
    // unkeyed.
    bool keyed = request.headers.contains(std::string(INVOKE_KEY_HEADER)) && key == KEY;
    if (!decoded) {
        auto const& refusal = decoded.error();
        FUZZ_CHECK(refusal.content_type == "application/json");
        FUZZ_CHECK(is_one_json_string(refusal.body));
        // The expected status follows a fixed order: method first (405), then key (401), then
        // origin (403); any refusal of a request that passes all three must be 400.
        if (request.method != "POST")
            FUZZ_CHECK(refusal.status == 405);
        else if (!keyed)
            FUZZ_CHECK(refusal.status == 401);
        else if (origin != APP_ORIGIN)
            FUZZ_CHECK(refusal.status == 403);
        else
            FUZZ_CHECK(refusal.status == 400);
        return 0;
    }
    FUZZ_CHECK(request.method == "POST" && keyed && origin == APP_ORIGIN);
    auto const& call = *decoded;
    // Leading slashes are stripped before the command is compared with the percent-decoded rest of
    // the path.
    std::string_view path = request.path;
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    FUZZ_CHECK(!call.command.empty() && zerva::is_valid_utf8(call.command));
    FUZZ_CHECK(call.command == percent_decode_path(path));

    // Both JSON content types start with "application/json", so the charset variant is read as
    // JSON too; any other type keeps the body as raw, unchanged bytes.
    if (!content_type.starts_with("application/json")) {
        FUZZ_CHECK(std::get<std::vector<uint8_t>>(call.body) == body);
        return 0;
    }
    auto const& value = std::get<Json>(call.body);
    // An empty JSON body reads as an empty object, not as a parse error.
    if (body.empty()) {
        FUZZ_CHECK(value == Json::object());
        return 0;
    }
    // nlohmann is run with exceptions off; the decoder accepted this body, so the reference must
    // not be discarded, and comparing dumped texts also compares number types.
    auto reference = Json::parse(body.begin(), body.end(), nullptr, false);
    FUZZ_CHECK(!reference.is_discarded());
    FUZZ_CHECK(zerva::to_json_text(value) == reference.dump());

    // The decoded value goes through the answer encoder and back, and the answer body has to read
    // as the same value.
    auto answer = encode_ipc_answer(ResolvedJson { zerva::OrderedJson::parse(zerva::to_json_text(value)) });
    FUZZ_CHECK(answer.status == 200 && answer.content_type == "application/json");
    auto answered = zerva::parse_json(std::string_view(reinterpret_cast<char const*>(answer.body.data()), answer.body.size()));
    FUZZ_CHECK(answered && *answered == value);
    return 0;
}

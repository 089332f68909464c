/*
 * Tests decode_ipc_request and encode_ipc_answer on hand-built scheme requests. request fills the
 * headers the decoder reads, frontend supplies the trusted origins, and each test checks either a
 * refusal's status or the command and body that were decoded, or the status, headers and body of
 * each kind of answer.
 */
#include <gtest/gtest.h>

#include <zerva/window/ipc_transport.hpp>

namespace zerva::window {
namespace {

// Twenty characters, the length generate_invoke_key produces. The same value is passed as the
// expected key, so any changed, emptied or lengthened header must be refused.
constexpr std::string_view KEY = "0123456789abcdefghij";

FrontendSource frontend()
{
    // As a development build has it: the embedded pages and a server's port.
    return FrontendSource { .app_origin = "zerva://localhost", .start_origin = "http://localhost:1420", .trusted_origins = { "zerva://localhost", "http://localhost:1420" } };
}

// The path defaults to /read_file, so most cases vary only headers and body. The body's bytes are
// copied as given, embedded zero bytes included.
SchemeRequest request(std::string origin, std::string key, std::string type, std::string body, std::string path = "/read_file")
{
    SchemeRequest r;
    r.method = "POST";
    r.path = std::move(path);
    r.headers["origin"] = std::move(origin);
    r.headers["zerva-invoke-key"] = std::move(key);
    r.headers["content-type"] = std::move(type);
    r.body.assign(body.begin(), body.end());
    return r;
}

std::string body_of(SchemeResponse const& response)
{
    return std::string(response.body.begin(), response.body.end());
}

TEST(IpcTransport, RefusesBeforeTheGate)
{
    struct Case {
        SchemeRequest request;
        int status;
    };
    auto get = request("zerva://localhost", std::string(KEY), "application/json", "{}");
    get.method = "GET";
    // A wrong, empty or lengthened key gives 401. An origin not exactly in trusted_origins (other
    // host, port 1421, no port, "null", empty) gives 403. Malformed JSON or the bare path "/"
    // gives 400, and GET gives 405.
    Case const cases[] = {
        { request("zerva://localhost", "0123456789abcdefghiX", "application/json", "{}"), 401 },
        { request("zerva://localhost", "", "application/json", "{}"), 401 },
        { request("zerva://localhost", std::string(KEY) + "x", "application/json", "{}"), 401 },
        { request("https://example.com", std::string(KEY), "application/json", "{}"), 403 },
        { request("null", std::string(KEY), "application/json", "{}"), 403 },
        { request("http://localhost:1421", std::string(KEY), "application/json", "{}"), 403 },
        { request("http://localhost", std::string(KEY), "application/json", "{}"), 403 },
        { request("", std::string(KEY), "application/json", "{}"), 403 },
        { request("zerva://localhost", std::string(KEY), "application/json", "{oops"), 400 },
        { request("zerva://localhost", std::string(KEY), "application/json", "{}", "/"), 400 },
        { get, 405 },
    };
    for (auto const& c : cases) {
        auto decoded = decode_ipc_request(c.request, KEY, frontend());
        ASSERT_FALSE(decoded) << c.request.path;
        EXPECT_EQ(decoded.error().status, c.status);
        // Every refusal's body starts with a double quote, so it is a JSON string.
        EXPECT_EQ(body_of(decoded.error()).front(), '"');
    }
}

TEST(IpcTransport, DecodesJsonAndByteBodies)
{
    // The path is percent-decoded into the command name: %3A becomes ':' and %7C becomes '|'.
    auto json = decode_ipc_request(request("zerva://localhost", std::string(KEY), "application/json", R"({"path":"a"})", "/plugin%3Aevent%7Clisten"), KEY, frontend());
    ASSERT_TRUE(json);
    EXPECT_EQ(json->command, "plugin:event|listen");
    EXPECT_EQ(std::get<Json>(json->body)["path"], "a");

    // An empty JSON body decodes to an empty object, not an error.
    auto empty = decode_ipc_request(request("zerva://localhost", std::string(KEY), "application/json", ""), KEY, frontend());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(std::get<Json>(empty->body).is_object());

    // An octet-stream body stays raw bytes, with 0 and 0xff kept.
    auto bytes = decode_ipc_request(request("zerva://localhost", std::string(KEY), "application/octet-stream", std::string("\0\1\xff", 3)), KEY, frontend());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::get<std::vector<uint8_t>>(bytes->body), (std::vector<uint8_t> { 0, 1, 255 }));
}

TEST(IpcTransport, EncodesAnswers)
{
    // OrderedJson keeps insertion order, so "b" is serialized before "a".
    auto json = encode_ipc_answer(ResolvedJson { OrderedJson { { "b", 1 }, { "a", 2 } } });
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.content_type, "application/json");
    EXPECT_EQ(body_of(json), R"({"b":1,"a":2})");

    auto bytes = encode_ipc_answer(ResolvedBytes { { 7, 8 } });
    EXPECT_EQ(bytes.status, 200);
    // A byte answer is marked by the Zerva-Answer header, and its body is the bytes unchanged.
    EXPECT_EQ(bytes.headers.at("Zerva-Answer"), "bytes");
    EXPECT_EQ(bytes.body, (std::vector<uint8_t> { 7, 8 }));

    // A rejection answers 400 with its value serialized as JSON, so a string arrives quoted.
    auto rejected = encode_ipc_answer(Rejected { OrderedJson("not a file: /x") });
    EXPECT_EQ(rejected.status, 400);
    EXPECT_EQ(body_of(rejected), R"("not a file: /x")");
}

}
}

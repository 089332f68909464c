/*
 * Checks the sidecar's handshake and its replies to malformed frames by comparing exact frame
 * types and payload texts. HandshakeOutcomes starts a fresh sidecar for each case and reads
 * everything up to end of output. The second test keeps one sidecar through all its cases to show
 * that each bad frame yields exactly one error and that the loop carries on.
 */
#include "sidecar_client.hpp"

using namespace zerva;
using namespace zerva::pty::testing;

namespace {

// Members go in the order id, code, message, and id is left out when absent, because the payload
// must match the sidecar's text byte for byte.
std::string error_json(std::optional<std::string> id, std::string code, std::string message)
{
    OrderedJson j;
    if (id)
        j["id"] = *id;
    j["code"] = code;
    j["message"] = message;
    return to_json_text(j);
}

}

TEST(SidecarProtocol, HandshakeOutcomes)
{
    std::string const hello_reply = R"({"protocol":2,"version":"0.1.0"})";
    struct Case {
        std::string input;
        std::vector<std::pair<uint8_t, std::string>> frames;
    };
    // The third input is a type byte and one length byte, short of a five-byte header, so reading
    // it runs into end of input. The last header declares a type-3 payload of 0x04000001 bytes,
    // read least significant byte first.
    Case const cases[] = {
        { "", { { 5, error_json({}, "pty_handshake_missing", "the first frame must be hello") } } },
        { frame_bytes(2, spawn_json("a", "/bin/true")), { { 5, error_json({}, "pty_handshake_missing", "the first frame must be hello") } } },
        { std::string("\x01\x02", 2), { { 5, error_json({}, "pty_handshake_failed", "failed to fill whole buffer") } } },
        { frame_bytes(1, R"({"protocol":1})"),
            { { 1, hello_reply }, { 5, error_json({}, "pty_protocol_mismatch", "sidecar speaks protocol 2, caller asked for 1") } } },
        { frame_bytes(1, "{}"), { { 5, error_json({}, "pty_handshake_refused", "missing field `protocol` at line 1 column 2") } } },
        // Accepted: the array form and an extra member; the end of input then
        // ends the sidecar quietly.
        { frame_bytes(1, "[2]"), { { 1, hello_reply } } },
        { frame_bytes(1, R"({"protocol":2,"caller":"x"})"), { { 1, hello_reply } } },
        // A header above the ceiling after the handshake ends it without a word.
        { frame_bytes(1, "[2]") + std::string("\x03\x01\x00\x00\x04", 5), { { 1, hello_reply } } },
    };
    // Input is closed right after sending, so every case ends in end of input, and the sidecar
    // must exit with 0 even after an error.
    for (auto const& c : cases) {
        SidecarClient sidecar;
        sidecar.send_raw(c.input);
        sidecar.close_input();
        std::vector<std::pair<uint8_t, std::string>> got;
        for (auto& frame : sidecar.rest())
            got.emplace_back(frame.type, frame.payload);
        EXPECT_EQ(got, c.frames) << c.input;
        EXPECT_EQ(sidecar.wait_exit(), 0);
    }
}

TEST(SidecarProtocol, EveryMalformedFrameGetsOneErrorAndTheLoopGoesOn)
{
    SidecarClient sidecar;
    sidecar.hello();
    struct Case {
        uint8_t type;
        std::string payload;
        std::string error;
    };
    // Type 1 after the handshake counts as unknown. The third payload has only three bytes, below
    // the four-byte id length, and the fourth declares a 10-byte id with only 5 bytes left. 70000
    // is above 65535, the 16-bit limit. The error carries no id in each case where parsing the
    // payload failed.
    Case const cases[] = {
        { 9, "", error_json({}, "pty_unknown_op", "unknown frame type 9") },
        { 1, R"({"protocol":2})", error_json({}, "pty_unknown_op", "unknown frame type 1") },
        { 3, std::string("\x01\x00\x00", 3), error_json({}, "pty_write_refused", "write payload is shorter than its id length prefix") },
        { 3, std::string("\x0a\x00\x00\x00" "abcde", 9), error_json({}, "pty_write_refused", "write payload id runs past the frame") },
        { 3, data_payload("nope", "x"), error_json("nope", "pty_session_not_found", "no such pty session") },
        { 4, data_payload("nope", "x"), error_json("nope", "pty_session_not_found", "no such pty session") },
        { 5, R"({"id":"nope","rows":1,"cols":1})", error_json("nope", "pty_session_not_found", "no such pty session") },
        { 5, R"({"id":"nope","rows":70000,"cols":1})",
            error_json({}, "pty_resize_refused", "invalid value: integer `70000`, expected u16 at line 1 column 25") },
        { 6, R"({"id":"nope"})", error_json("nope", "pty_session_not_found", "no such pty session") },
        { 6, "[]", error_json({}, "pty_kill_refused", "invalid length 0, expected struct IdPayload with 1 element at line 1 column 2") },
        { 2, R"({"id":"w","program":"cmd.exe","cwd":"/","rows":1,"cols":1})",
            error_json("w", "pty_program_not_absolute", "program must be an absolute path; the caller resolves names, the sidecar does not. got \"cmd.exe\"") },
        { 2, R"({"id":"w","program":"bin\\sh","cwd":"/","rows":1,"cols":1})",
            error_json("w", "pty_program_not_absolute", "program must be an absolute path; the caller resolves names, the sidecar does not. got \"bin\\\\sh\"") },
        { 2, R"({"id":"w","program":"/bin/sh","rows":1,"cols":1})",
            error_json({}, "pty_spawn_refused", "missing field `cwd` at line 1 column 48") },
        { 2, R"({"id":"w","program":"/no/such","cwd":"/tmp","rows":1,"cols":1})",
            error_json("w", "pty_spawn_failed", "execve `/no/such` in cwd `Some(\"/tmp\")` failed: No such file or directory (os error 2)") },
        { 2, R"({"id":"w","program":"/bin/true","cwd":"/no/such","rows":1,"cols":1})",
            error_json("w", "pty_spawn_failed", "chdir `/no/such` in cwd `Some(\"/no/such\")` failed: No such file or directory (os error 2)") },
    };
    for (auto const& c : cases) {
        sidecar.send(c.type, c.payload);
        // Exactly one frame is read per case, so a missing or extra reply would shift the pairing
        // for every later case.
        auto frame = sidecar.next();
        ASSERT_TRUE(frame) << c.payload;
        EXPECT_EQ(frame->type, 5);
        EXPECT_EQ(frame->payload, c.error);
    }
    sidecar.close_input();
    // No frame left over confirms that each malformed frame got a single error.
    EXPECT_TRUE(sidecar.rest().empty());
    EXPECT_EQ(sidecar.wait_exit(), 0);
}

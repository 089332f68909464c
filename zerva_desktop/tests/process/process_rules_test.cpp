/*
 * Checks the pure rules of the process commands with tables of inputs and expected outputs. The
 * rules cover recovery identities and process records, redaction of spawn arguments, descriptions
 * of spawn environments, input line framing, reading the id from a control response, and Unicode
 * white-space trimming. Each row goes through its function, and the input is streamed into the
 * failure message so that a failing row can be found.
 */
#include <gtest/gtest.h>

#include "commands/process/process_input.hpp"
#include "commands/process/process_spawn.hpp"
#include "commands/process/recovery_identity.hpp"
#include <zerva/base/unicode_text.hpp>

using namespace zerva;
using namespace zerva::desktop;

// Three forms are accepted. A team identity is written as kind, teamRunId, turnId whatever order
// its keys came in. The kindless legacy form stays kindless when written. Every refused row,
// including a conversation kind with teamRunId, an extra key, an unknown kind, a numeric turnId, a
// missing turnId and a bare string, fails with the same error.
TEST(RecoveryIdentity, FormsAndRefusals)
{
    struct Case {
        char const* json;
        // An empty kind means the row must be refused, and `written` is then never read.
        std::optional<RecoveryIdentity::Kind> kind;
        char const* written;
    };
    Case const cases[] = {
        { R"({"kind":"conversation","runId":"r","turnId":"t"})", RecoveryIdentity::Kind::Conversation, R"({"kind":"conversation","runId":"r","turnId":"t"})" },
        { R"({"turnId":"t","kind":"team","teamRunId":"r"})", RecoveryIdentity::Kind::Team, R"({"kind":"team","teamRunId":"r","turnId":"t"})" },
        { R"({"turnId":"t","teamRunId":"r"})", RecoveryIdentity::Kind::LegacyTeam, R"({"teamRunId":"r","turnId":"t"})" },
        { R"({"kind":"conversation","teamRunId":"a","turnId":"b"})", std::nullopt, nullptr },
        { R"({"teamRunId":"a","turnId":"b","extra":1})", std::nullopt, nullptr },
        { R"({"kind":"other","teamRunId":"a","turnId":"b"})", std::nullopt, nullptr },
        { R"({"teamRunId":"a","turnId":2})", std::nullopt, nullptr },
        { R"({"teamRunId":"a"})", std::nullopt, nullptr },
        { R"("team")", std::nullopt, nullptr },
    };
    for (auto const& c : cases) {
        // The parse result is dereferenced without a check, so every row's text must be valid
        // JSON, even the refused ones.
        auto parsed = parse_recovery_identity(*parse_json(c.json));
        if (!c.kind) {
            ASSERT_FALSE(parsed) << c.json;
            // Every refusal shares this one error, so only the streamed JSON tells which row
            // failed.
            EXPECT_EQ(parsed.error(), NO_IDENTITY_VARIANT);
            continue;
        }
        ASSERT_TRUE(parsed) << c.json;
        EXPECT_EQ(parsed->kind, *c.kind);
        // Writing back the parsed identity must give the canonical text, which checks both key
        // order and which keys are kept.
        EXPECT_EQ(to_json_text(write_recovery_identity(*parsed)), c.written);
    }
    // Inside a record a legacy identity keeps no kind, and the record's keys are written as id,
    // pid, projectKey, conversationId, identity.
    ProcessRecord record { "proc-7", 42, "p", "c", { RecoveryIdentity::Kind::LegacyTeam, "r", "t" } };
    EXPECT_EQ(to_json_text(write_process_record(record)),
        R"({"id":"proc-7","pid":42,"projectKey":"p","conversationId":"c","identity":{"teamRunId":"r","turnId":"t"}})");
}

TEST(SpawnLog, RedactionAndEnvironmentDescription)
{
    struct Redaction {
        std::vector<std::string> args;
        char const* shown;
    };
    // Only the argument after the exact, case-sensitive flag is replaced, even when that argument
    // is the flag itself. A trailing flag has nothing to hide. The `=` form keeps the flag and
    // redacts after the sign. Empty arguments give an empty string.
    Redaction const redactions[] = {
        { {}, "" },
        { { "--append-system-prompt", "be brief", "-p" }, "--append-system-prompt <redacted> -p" },
        { { "--append-system-prompt", "--append-system-prompt", "x" }, "--append-system-prompt <redacted> x" },
        { { "-p", "--append-system-prompt" }, "-p --append-system-prompt" },
        { { "--append-system-prompt=secret words", "-p" }, "--append-system-prompt=<redacted> -p" },
        { { "--append-system-promptx", "y" }, "--append-system-promptx y" },
        { { "--APPEND-SYSTEM-PROMPT", "y" }, "--APPEND-SYSTEM-PROMPT y" },
    };
    for (auto const& r : redactions)
        EXPECT_EQ(redact_spawn_args(r.args), r.shown);

    using Env = std::map<std::string, std::string>;
    // A missing environment ("none") is told apart from an empty one. Keys come out sorted and
    // values are hidden: only emptiness shows, so "A" with "" reads configured:false.
    EXPECT_EQ(describe_spawn_env(std::nullopt), "none");
    EXPECT_EQ(describe_spawn_env(Env {}), "empty");
    EXPECT_EQ(describe_spawn_env(Env { { "B", "x" }, { "A", "" }, { "AB", "secret" } }),
        "A=configured:false, AB=configured:true, B=configured:true");
}

TEST(ProcessInput, LineFramingAndControlResponses)
{
    struct Framing {
        std::string message;
        std::string line;
    };
    // A newline is added only when the message does not already end in one, so "\r\n" stays as it
    // is, an empty message becomes a lone newline, and trailing spaces are kept.
    Framing const framings[] = {
        { "hello", "hello\n" }, { "hello\n", "hello\n" }, { "hello\r\n", "hello\r\n" }, { "", "\n" }, { "a  ", "a  \n" },
    };
    for (auto const& f : framings)
        EXPECT_EQ(input_line(f.message), f.line);

    struct Response {
        char const* message;
        std::optional<std::string> id;
    };
    // Only a single object of type control_response with a string request_id yields an id. White
    // space around it is allowed, but a second value after it, a numeric id, another type, a
    // missing response, an array or non-JSON all yield nothing.
    Response const responses[] = {
        { R"({"type":"control_response","response":{"request_id":"r1"}})", "r1" },
        { " \n\t{\"type\":\"control_response\",\"response\":{\"request_id\":\"r2\"}}\r\n ", "r2" },
        { R"({"type":"control_response","response":{"request_id":7}})", std::nullopt },
        { R"({"type":"control_request","response":{"request_id":"r3"}})", std::nullopt },
        { R"({"type":"control_response"})", std::nullopt },
        { R"({"type":"control_response","response":{"request_id":"a"}} {"type":"x"})", std::nullopt },
        { R"(["control_response"])", std::nullopt },
        { "not json", std::nullopt },
    };
    for (auto const& r : responses)
        EXPECT_EQ(answered_request_id(r.message), r.id) << r.message;
}

TEST(TextRules, UnicodeWhiteSpaceTrim)
{
    EXPECT_EQ(trim_unicode_white_space("  a b \t\n"), "a b");
    // Ideographic space, no-break space and paragraph separator are all Unicode White_Space, so
    // all three are trimmed.
    EXPECT_EQ(trim_unicode_white_space("\u3000\u00a0x\u2029"), "x");
    EXPECT_TRUE(trim_unicode_white_space("   ").empty());
    // Em space and NEL are White_Space too, so a string of only these trims to empty.
    EXPECT_TRUE(trim_unicode_white_space("\u2003\u0085").empty());
    // An invalid byte is not dropped as white space.
    EXPECT_FALSE(trim_unicode_white_space("\xff").empty());
    EXPECT_FALSE(trim_unicode_white_space("\u200b").empty()) << "zero width space is not White_Space";
}

/*
 * Unit tests for the service-host lookups and for the commands that answer without a running host:
 * timeout parsing, locating node and the CLI script, the paths command, companion name matching,
 * host line classification and spawn failures. Each test builds a temporary resource folder, and
 * paths_with_resources points a TestApp's resource and roaming folders at it. touch places the
 * bundled files that the lookups probe for. Environment overrides go through ScopedEnv, one per
 * row.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "commands/servicehost/host_terminator.hpp"
#include "commands/servicehost/servicehost_lookup.hpp"
#include "commands/servicehost/servicehost_protocol.hpp"
#include "commands/servicehost/servicehost_state.hpp"
#include "support/scoped_env.hpp"
#include "support/test_app.hpp"

using namespace zerva;
using namespace zerva::desktop;
using zerva::test::ScopedEnv;
using zerva::test::TempDir;
using zerva::test::TestApp;

namespace {

void touch(std::string const& path)
{
    // Parent folders are created first because the stream cannot open a file in a folder that does
    // not exist.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The file gets one byte so it exists as a regular file; some lookups reject a folder at the
    // same path.
    std::ofstream(path) << "x";
}

os::PathServices paths_with_resources(std::string const& resources)
{
    auto paths = os::PathServices::system();
    paths.resource_dir = [resources] { return os::IoResult<std::string>(resources); };
    // Roaming data is placed inside the temporary folder, so appDataDir in answers is predictable:
    // resources + "/roaming/app.zerva.desktop".
    paths.roaming_data_dir = [resources] { return os::IoResult<std::string>(resources + "/roaming"); };
    return paths;
}

// Unset gives the default 15000, and 100 is raised to the minimum 500. A leading '+' is accepted,
// but a leading space, '-', an empty string, an exponent or a lone '+' fall back to the default.
// The largest uint64 parses and is clamped to 60000, while one more overflows and counts as
// invalid, giving 15000 rather than the maximum.
TEST(EnvMillis, ParsesPlainDecimalAndClamps)
{
    struct Row {
        char const* value;
        uint64_t expected;
    };
    Row const rows[] = {
        { nullptr, 15000 }, { "100", 500 }, { "99999999", 60000 }, { "+2000", 2000 }, { " 2000", 15000 }, { "-1", 15000 },
        { "", 15000 }, { "1e3", 15000 }, { "abc", 15000 }, { "+", 15000 }, { "18446744073709551615", 60000 },
        { "18446744073709551616", 15000 },
    };
    for (auto const& row : rows) {
        ScopedEnv env("ZERVA_SERVICEHOST_READY_TIMEOUT_MS", row.value);
        EXPECT_EQ(env_millis("ZERVA_SERVICEHOST_READY_TIMEOUT_MS", 15000, 500, 60000), row.expected) << (row.value ? row.value : "(unset)");
    }
}

// The order is the env override, then the bundled program under the resources, then a bare "node"
// for the system path.
TEST(ResolveNodeBinary, EnvThenBundledThenPath)
{
    TempDir resources;
    {
        ScopedEnv env("ZERVA_NODE_BINARY", "  /opt/missing node  ");
        // The env value is trimmed at both ends, keeps its inner space and is not checked for
        // existence.
        auto node = resolve_node_binary(resources.path());
        EXPECT_EQ(node.program, "/opt/missing node");
        EXPECT_EQ(node_source_text(node.source), "env");
    }
    // A value that is blank after trimming counts as unset, so the lookup moves on to the bundle
    // and then to the path.
    ScopedEnv blank("ZERVA_NODE_BINARY", "   ");
    EXPECT_EQ(resolve_node_binary(resources.path()).program, "node");
    // Without a resource folder only the system path is left.
    EXPECT_EQ(node_source_text(resolve_node_binary(std::nullopt).source), "system-path");
    // A folder in the program's place does not count.
    std::filesystem::create_directories(resources.file("runtime/node/bin/node"));
    EXPECT_EQ(node_source_text(resolve_node_binary(resources.path()).source), "system-path");
    // runtime/node/node is a bundled location of its own, next to runtime/node/bin/node used
    // further down.
    touch(resources.file("runtime/node/node"));
    EXPECT_EQ(resolve_node_binary(resources.path()).program, resources.file("runtime/node/node"));
}

// The script and the program are resolved separately, so a missing script still reports a node. An
// env script is taken without a check, while a bundled script must be an existing regular file.
TEST(ResolveCliRuntime, ReportsScriptAndProgramIndependently)
{
    struct Row {
        char const* name;
        char const* cli_env;
        bool bundled_script;
        bool script_is_folder;
        bool bundled_node;
        std::string expected; // with {R} for the resource folder
    };
    Row const rows[] = {
        { "env script, not checked", "  /nope/main.js ", false, false, true,
            R"({"cli_script":"/nope/main.js","cli_source":"env","node_program":"{R}/runtime/node/bin/node","node_source":"bundled"})" },
        { "blank env falls back to the bundle", "   ", true, false, false,
            R"({"cli_script":"{R}/cli/dist/cmd/zerva/main.js","cli_source":"bundled","node_program":"node","node_source":"system-path"})" },
        { "nothing anywhere", nullptr, false, false, false,
            R"({"cli_script":null,"cli_source":null,"node_program":"node","node_source":"system-path"})" },
        { "a folder is no script", nullptr, false, true, false,
            R"({"cli_script":null,"cli_source":null,"node_program":"node","node_source":"system-path"})" },
    };
    for (auto const& row : rows) {
        // Each row gets a new folder and app so that files placed for one row cannot affect the
        // next.
        TempDir resources;
        if (row.bundled_script)
            touch(resources.file("cli/dist/cmd/zerva/main.js"));
        if (row.script_is_folder)
            std::filesystem::create_directories(resources.file("cli/dist/cmd/zerva/main.js"));
        if (row.bundled_node)
            touch(resources.file("runtime/node/bin/node"));
        ScopedEnv cli("ZERVA_CLI_SCRIPT", row.cli_env);
        // With the node override unset, node_program can come only from the bundle or the system
        // path.
        ScopedEnv node("ZERVA_NODE_BINARY", nullptr);
        TestApp app(paths_with_resources(resources.path()));
        auto answer = zerva::test::resolved(app.invoke("main", "resolve_cli_runtime", Json::object()));
        auto expected = row.expected;
        // Every {R} placeholder is replaced with the real temporary path before the whole answer
        // text is compared.
        for (auto at = expected.find("{R}"); at != std::string::npos; at = expected.find("{R}"))
            expected.replace(at, 3, resources.path());
        EXPECT_EQ(to_json_text(answer), expected) << row.name;
    }
}

TEST(ServicehostPaths, AnswersSidecarsAndAppDataFolders)
{
    TempDir resources;
    TestApp app(paths_with_resources(resources.path()));
    EXPECT_EQ(to_json_text(zerva::test::resolved(app.invoke("main", "servicehost_paths", Json::object()))),
        R"({"sidecarsDir":"","appDataDir":")" + resources.path() + R"(/roaming/app.zerva.desktop"})");
    std::filesystem::create_directories(resources.file("sidecars"));
    EXPECT_EQ(zerva::test::resolved(app.invoke("main", "servicehost_paths", Json::object()))["sidecarsDir"], resources.file("sidecars"));
}

// With no host, status reports nulls, send is rejected, stop still resolves to null, and
// diagnostics is an empty list.
TEST(ServicehostCommands, AnswerWithoutAHost)
{
    TestApp app;
    EXPECT_EQ(to_json_text(zerva::test::resolved(app.invoke("main", "servicehost_status", Json::object()))),
        R"({"running":false,"pid":null,"generation":null})");
    EXPECT_EQ(zerva::test::rejected(app.invoke("main", "servicehost_send", Json { { "frame", "{}" } })),
        "io error on (servicehost): service host is not running");
    EXPECT_TRUE(zerva::test::resolved(app.invoke("main", "servicehost_stop", Json::object())).is_null());
    EXPECT_EQ(to_json_text(zerva::test::resolved(app.invoke("main", "servicehost_diagnostics", Json::object()))), "[]");
}

TEST(CompanionImage, MatchesTheWholeNameIgnoringAsciiCase)
{
    // The name must match in full, with ASCII letters compared without case; a suffix, a prefix or
    // an extension makes it no match.
    EXPECT_TRUE(is_companion_image("ZervaDesktopPet"));
    EXPECT_TRUE(is_companion_image("zervadesktopPET"));
    EXPECT_FALSE(is_companion_image("ZervaDesktopPet2"));
    EXPECT_FALSE(is_companion_image("MyZervaDesktopPet"));
    EXPECT_FALSE(is_companion_image("ZervaDesktopPet.exe"));
}

}

namespace {

// Lines are parsed as JSON, so escaped values decode to the same word. The type and topic must
// match exactly and with the same case, type must be a string, and the top level must be an
// object. Anything else, including a bare word or cut-off JSON, is Other.
TEST(ClassifyHostLine, RecognisesOnlyPongAndReady)
{
    struct Row {
        char const* line;
        HostLineKind kind;
    };
    Row const rows[] = {
        { R"({"type":"pong","version":1})", HostLineKind::Pong },
        { R"( {"version":1,"type":"pong"})", HostLineKind::Pong },
        // An escaped value is still the word.
        { R"({"type":"p\u006fng"})", HostLineKind::Pong },
        { R"({"type":"event","topic":"ready","version":1,"payload":{}})", HostLineKind::Ready },
        { R"({"type":"event","topic":"re\u0061dy"})", HostLineKind::Ready },
        { R"({"type":"Event","topic":"ready"})", HostLineKind::Other },
        { R"({"type":"event","topic":"ready "})", HostLineKind::Other },
        { R"({"type":["pong"]})", HostLineKind::Other },
        { R"(["pong"])", HostLineKind::Other },
        { "pong", HostLineKind::Other },
        { R"({"type":"pong")", HostLineKind::Other },
        // The parse takes a byte order mark at the very start, and so does the
        // classifier; after white space it is not JSON.
        { "\xEF\xBB\xBF{\"type\":\"p\\u006fng\"}", HostLineKind::Pong },
        { "\xEF\xBB\xBF {\"type\":\"pong\"}", HostLineKind::Pong },
        { " \xEF\xBB\xBF{\"type\":\"pong\"}", HostLineKind::Other },
    };
    for (auto const& row : rows)
        EXPECT_EQ(classify_host_line(row.line), row.kind) << row.line;
}

// The script is checked before any program is started, and the program is tried only once the
// script exists.
TEST(ServicehostSpawn, FailsBeforeStartingWithoutScriptOrProgram)
{
    TempDir resources;
    TestApp app(paths_with_resources(resources.path()));
    EXPECT_EQ(zerva::test::rejected(app.invoke("main", "servicehost_spawn", Json::object())),
        "io error on (servicehost): host script not found (resources/desktop-services/dist/host.bundle.mjs)");
    touch(resources.file("desktop-services/dist/host.bundle.mjs"));
    ScopedEnv node("ZERVA_NODE_BINARY", " /nonexistent/node ");
    EXPECT_EQ(zerva::test::rejected(app.invoke("main", "servicehost_spawn", Json::object())),
        "io error on (servicehost): failed to spawn service host with /nonexistent/node (env): No such file or directory (os error 2)");
    // Nothing was started, so no generation was used.
    EXPECT_EQ(app.app().state<ServiceHostState>().generation_counter.load(), 0u);
}

}

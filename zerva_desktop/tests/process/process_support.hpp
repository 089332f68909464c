#pragma once

// Helpers of the process tests: spawn arguments, the exit record and the
// agent cgroups.
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <zerva/base/json.hpp>

#include "support/test_app.hpp"

namespace zerva::test {


inline constexpr std::string_view MARKER = "##ZERVA_PROC_EXIT##";

inline std::vector<std::string> texts_of(std::vector<TestApp::ChannelItem> const& items)
{
    std::vector<std::string> out;
    for (auto const& item : items) {
        if (item.item.is_string())
            out.push_back(item.item.get<std::string>());
    }
    return out;
}

inline Json exit_record_in(std::vector<std::string> const& texts)
{
    for (auto const& text : texts) {
        if (text.rfind(MARKER, 0) == 0) {
            auto parsed = parse_json(std::string_view(text).substr(MARKER.size()));
            return parsed ? *parsed : Json("unparsable");
        }
    }
    return nullptr;
}

// The text items of one channel, in order.
inline std::vector<std::string> channel_texts(TestApp const& app, uint64_t channel)
{
    return texts_of(app.channel_items(channel));
}

// The exit record on a channel, parsed; null until it came.
inline Json exit_record(TestApp const& app, uint64_t channel)
{
    return exit_record_in(channel_texts(app, channel));
}

// Waits for the exit record on `channel`. (The predicate runs under the
// recorder's lock: it must look only at the items it is given.)
inline Json wait_for_exit_record(TestApp const& app, uint64_t channel, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    app.wait_for_channel(channel, [](auto const& items) { return !exit_record_in(texts_of(items)).is_null(); }, timeout);
    auto record = exit_record(app, channel);
    EXPECT_FALSE(record.is_null()) << "no exit record on channel " << channel;
    return record;
}

inline Json sh_spawn_args(std::string const& script, uint64_t out, uint64_t err)
{
    return Json {
        { "command", "sh" },
        { "args", { "-c", script } },
        { "label", "t" },
        { "onOutput", "__CHANNEL__:" + std::to_string(out) },
        { "onStderr", "__CHANNEL__:" + std::to_string(err) },
    };
}

inline Json conversation_identity()
{
    return Json { { "kind", "conversation" }, { "runId", "run-1" }, { "turnId", "turn-1" } };
}

inline Json team_identity()
{
    return Json { { "kind", "team" }, { "teamRunId", "team-1" }, { "turnId", "turn-1" } };
}

// The agent cgroups (folder names) this shell made beneath `parent`.
inline std::vector<std::string> agent_cgroups(std::string const& parent)
{
    std::vector<std::string> names;
    auto prefix = "zerva-agent-" + std::to_string(::getpid()) + "-";
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator(parent, ec)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(prefix))
            names.push_back(name);
    }
    return names;
}

}

#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <zerva/base/json.hpp>

#include "commands/browser/devtools/page_control.hpp"

namespace zerva::desktop::devtools {

// One entry of /json/list: id, type "page", title, url, webSocketDebuggerUrl.
[[nodiscard]] OrderedJson target_list_entry(Target const& target, uint16_t port);
[[nodiscard]] OrderedJson target_list(std::vector<Target> const& targets, uint16_t port);
// /json/version: the engine as it is, and what is spoken.
[[nodiscard]] OrderedJson version_info(std::string const& engine, std::string const& browser_id, uint16_t port);
// Target.TargetInfo.
[[nodiscard]] OrderedJson target_info(Target const& target, bool attached);

inline constexpr std::string_view PROTOCOL_VERSION = "1.3";
inline constexpr std::string_view PROTOCOL_COVERAGE = "DevTools-protocol subset";

}

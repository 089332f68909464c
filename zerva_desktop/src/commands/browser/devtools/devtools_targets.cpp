#include "commands/browser/devtools/devtools_targets.hpp"

#include <fmt/format.h>

namespace zerva::desktop::devtools {

OrderedJson target_list_entry(Target const& target, uint16_t port)
{
    return OrderedJson {
        { "id", target.id },
        { "type", "page" },
        { "title", target.title },
        { "url", target.url },
        { "webSocketDebuggerUrl", fmt::format("ws://127.0.0.1:{}/devtools/page/{}", port, target.id) },
    };
}

OrderedJson target_list(std::vector<Target> const& targets, uint16_t port)
{
    auto list = OrderedJson::array();
    for (auto const& target : targets)
        list.push_back(target_list_entry(target, port));
    return list;
}

// The browser-level URL carries the browser id, which the endpoint matches exactly on upgrade.
OrderedJson version_info(std::string const& engine, std::string const& browser_id, uint16_t port)
{
    return OrderedJson {
        { "Browser", engine },
        { "Protocol-Version", PROTOCOL_VERSION },
        { "Protocol-Coverage", PROTOCOL_COVERAGE },
        { "webSocketDebuggerUrl", fmt::format("ws://127.0.0.1:{}/devtools/browser/{}", port, browser_id) },
    };
}

// `canAccessOpener` is always false; `attached` is the caller's choice.
OrderedJson target_info(Target const& target, bool attached)
{
    return OrderedJson {
        { "targetId", target.id },
        { "type", "page" },
        { "title", target.title },
        { "url", target.url },
        { "attached", attached },
        { "canAccessOpener", false },
    };
}

}

#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>
#include <vector>
#include <zerva/window/invoke.hpp>

namespace zerva::desktop {

// Where a command's body runs.
enum class RunPlace {
    // In place, on the event-loop thread, answered before dispatch returns.
    EventLoop,
    // In a detached task on a runtime worker.
    Task,
    // In a detached task whose main work runs on the blocking pool.
    TaskPool,
};

// A command body. It owns the call for its whole run and answers through the
// call's resolver (a resolver dropped unanswered rejects by itself).
using CommandHandler = void (*)(window::InvokeCall& call);

struct CommandRow {
    std::string_view name;
    RunPlace runs;
    CommandHandler handler;
};

// The commands of an application, joined from the families' rows. Names are
// grouped by length: the length picks a small group, each member is compared
// whole, so a lookup makes no allocation.
class CommandTable {
public:
    static constexpr size_t MAX_NAME = 64;

    explicit CommandTable(std::initializer_list<std::span<CommandRow const>> families);

    [[nodiscard]] std::span<CommandRow const> rows() const { return m_rows; }
    // Exact, case-sensitive match of the whole name.
    [[nodiscard]] CommandRow const* find(std::string_view name) const;

private:
    std::vector<CommandRow> m_rows;
    std::array<std::pair<uint32_t, uint32_t>, MAX_NAME + 1> m_by_length {};
};

}

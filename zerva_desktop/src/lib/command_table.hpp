#pragma once

#include <span>
#include <string_view>

#include "../window/invoke.hpp"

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

// Every command, each family's rows together. Built once.
[[nodiscard]] std::span<CommandRow const> command_table();

// Exact, case-sensitive match of the whole name; no allocation.
[[nodiscard]] CommandRow const* find_command(std::string_view name);

}

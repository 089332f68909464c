#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace zerva::window {
class App;
}

namespace zerva::desktop {

// The last cleaned stderr lines of the service host, oldest first. Emptied
// at every spawn; a previous host's reader still draining adds to it.
class DiagnosticsRing {
public:
    static constexpr size_t LIMIT = 20;

    void push(std::string line);
    void clear();
    [[nodiscard]] std::vector<std::string> snapshot() const;

private:
    mutable std::mutex m_lock;
    std::deque<std::string> m_lines;
};

// The tail for start-up failure texts: lines joined with " | ", or
// "(no stderr)".
[[nodiscard]] std::string join_stderr_tail(std::vector<std::string> const& lines);

// Sends "servicehost://diagnostics" {generation, lines, pid} to every web
// view; nothing when `lines` is empty.
void emit_diagnostics(window::App& app, uint32_t pid, uint64_t generation, std::vector<std::string> const& lines);

}

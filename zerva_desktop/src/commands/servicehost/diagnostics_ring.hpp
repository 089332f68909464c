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

// The last non-blank stderr lines of the service host, oldest first.
// Emptied at every spawn; a previous host's reader still draining adds to it.
// Lines are kept raw and cleaned when a snapshot first includes them: a
// flooding host pushes far more lines than the 20 that are ever shown.
class DiagnosticsRing {
public:
    static constexpr size_t LIMIT = 20;

    // Keeps one raw line (its line end included or not); blank lines are
    // dropped.
    void push(std::string raw_line);
    void clear();
    // The kept lines, cleaned.
    [[nodiscard]] std::vector<std::string> snapshot();

private:
    struct Line {
        std::string text;
        bool cleaned;
    };

    std::mutex m_lock;
    std::deque<Line> m_lines;
};

// The tail for start-up failure texts: lines joined with " | ", or
// "(no stderr)".
[[nodiscard]] std::string join_stderr_tail(std::vector<std::string> const& lines);

// Sends "servicehost://diagnostics" {generation, lines, pid} to every web
// view; nothing when `lines` is empty.
void emit_diagnostics(window::App& app, uint32_t pid, uint64_t generation, std::vector<std::string> const& lines);

}

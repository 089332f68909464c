/*
 * Keeps the service host's recent stderr lines behind one mutex. Capture threads push raw lines,
 * snapshot cleans each kept line at most once, and emit_diagnostics sends the result to the web
 * views.
 */
#include "commands/servicehost/diagnostics_ring.hpp"

#include <zerva/base/json.hpp>

#include <zerva/window/app.hpp>

#include "commands/servicehost/diagnostics_clean.hpp"

namespace zerva::desktop {

void DiagnosticsRing::push(std::string raw_line)
{
    // The blank test runs before the lock is taken, so dropped lines never wait on a snapshot.
    if (is_blank_diagnostic_line(raw_line))
        return;
    std::lock_guard guard(m_lock);
    // Dropping the oldest keeps at most LIMIT lines; a raw line dropped before any snapshot is
    // never cleaned.
    if (m_lines.size() >= LIMIT)
        m_lines.pop_front();
    m_lines.push_back({ std::move(raw_line), false });
}

void DiagnosticsRing::clear()
{
    std::lock_guard guard(m_lock);
    m_lines.clear();
}

std::vector<std::string> DiagnosticsRing::snapshot()
{
    std::lock_guard guard(m_lock);
    std::vector<std::string> lines;
    lines.reserve(m_lines.size());
    for (auto& line : m_lines) {
        // The cleaned text replaces the raw text in place, so later snapshots reuse it.
        if (!line.cleaned) {
            line.text = clean_diagnostic_line(line.text);
            line.cleaned = true;
        }
        lines.push_back(line.text);
    }
    return lines;
}

std::string join_stderr_tail(std::vector<std::string> const& lines)
{
    if (lines.empty())
        return "(no stderr)";
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += " | ";
        out += lines[i];
    }
    return out;
}

void emit_diagnostics(window::App& app, uint32_t pid, uint64_t generation, std::vector<std::string> const& lines)
{
    if (lines.empty())
        return;
    // Keys in byte order.
    OrderedJson payload;
    payload["generation"] = generation;
    payload["lines"] = lines;
    payload["pid"] = pid;
    app.emit_all("servicehost://diagnostics", std::move(payload));
}

}

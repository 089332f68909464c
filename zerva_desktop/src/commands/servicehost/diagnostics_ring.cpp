#include "commands/servicehost/diagnostics_ring.hpp"

#include <zerva/base/json.hpp>

#include <zerva/window/app.hpp>

namespace zerva::desktop {

void DiagnosticsRing::push(std::string line)
{
    std::lock_guard guard(m_lock);
    if (m_lines.size() >= LIMIT)
        m_lines.pop_front();
    m_lines.push_back(std::move(line));
}

void DiagnosticsRing::clear()
{
    std::lock_guard guard(m_lock);
    m_lines.clear();
}

std::vector<std::string> DiagnosticsRing::snapshot() const
{
    std::lock_guard guard(m_lock);
    return { m_lines.begin(), m_lines.end() };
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

/*
 * Keeps an unfinished line in m_pending between reads and hands back each line once its "\n"
 * arrives.
 */
#include "commands/lsp/lsp_line_splitter.hpp"

#include <utility>

namespace zerva::desktop {

std::vector<std::string> LspLineSplitter::feed(std::string_view bytes)
{
    std::vector<std::string> lines;
    for (;;) {
        size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            m_pending.append(bytes);
            return lines;
        }
        m_pending.append(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
        // Only one "\r" directly before the "\n" goes, so "a\r\r\n" yields "a\r".
        if (!m_pending.empty() && m_pending.back() == '\r')
            m_pending.pop_back();
        // Moving from the string leaves it unspecified; clear makes it empty for the next line.
        lines.push_back(std::move(m_pending));
        m_pending.clear();
    }
}

std::optional<std::string> LspLineSplitter::finish()
{
    if (m_pending.empty())
        return std::nullopt;
    // Hands back the trailing piece and empties the buffer, so a second call returns nullopt.
    return std::exchange(m_pending, {});
}

}

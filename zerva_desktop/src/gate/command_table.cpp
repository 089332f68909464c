/*
 * Builds a command lookup from the families' rows. The rows are joined in the given order and
 * stably sorted by name length, so each length's names sit together and keep their family order.
 * For each length up to MAX_NAME, m_by_length keeps the first index and the count, and find
 * compares only names of the queried length.
 */
#include "gate/command_table.hpp"

#include <algorithm>

namespace zerva::desktop {

CommandTable::CommandTable(std::initializer_list<std::span<CommandRow const>> families)
{
    for (auto family : families)
        m_rows.insert(m_rows.end(), family.begin(), family.end());
    std::stable_sort(m_rows.begin(), m_rows.end(), [](CommandRow const& a, CommandRow const& b) { return a.name.size() < b.name.size(); });
    for (uint32_t i = 0; i < m_rows.size(); ++i) {
        auto length = m_rows[i].name.size();
        if (length > MAX_NAME)
            continue;
        // A count of zero marks the first row of this length, which fixes the start. Later rows of
        // that length only raise the count. A length with no rows keeps {0, 0}, so find's loop
        // never runs for it.
        if (m_by_length[length].second == 0)
            m_by_length[length].first = i;
        ++m_by_length[length].second;
    }
}

CommandRow const* CommandTable::find(std::string_view name) const
{
    if (name.size() > MAX_NAME)
        return nullptr;
    auto [first, count] = m_by_length[name.size()];
    for (uint32_t i = first; i < first + count; ++i) {
        if (m_rows[i].name == name)
            return &m_rows[i];
    }
    return nullptr;
}

}

/*
 * Joins the seven command families' rows into one table, built on the first call through a
 * function-local static, and answers exact name lookups from it. Rows are stably sorted by name
 * length, so a length's names are contiguous and keep family order. If two rows share a name,
 * find_command returns the earlier family's row. A name longer than MAX_NAME stays in the rows
 * that command_table returns, but find_command never finds it.
 */
#include "command_table.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "command_families.hpp"

namespace zerva::desktop {

namespace {

// Names grouped by length: the length picks a small group, each member is
// compared whole.
struct Table {
    static constexpr size_t MAX_NAME = 64;
    std::vector<CommandRow> rows;
    std::array<std::pair<uint32_t, uint32_t>, MAX_NAME + 1> by_length {};

    Table()
    {
        for (auto family : { process_command_rows(), pty_command_rows(), lsp_command_rows(), servicehost_command_rows(),
                 workspace_file_command_rows(), workspace_git_command_rows(), store_command_rows() }) {
            rows.insert(rows.end(), family.begin(), family.end());
        }
        std::stable_sort(rows.begin(), rows.end(), [](CommandRow const& a, CommandRow const& b) { return a.name.size() < b.name.size(); });
        for (uint32_t i = 0; i < rows.size(); ++i) {
            auto length = rows[i].name.size();
            if (length > MAX_NAME)
                continue;
            if (by_length[length].second == 0)
                by_length[length].first = i;
            ++by_length[length].second;
        }
    }
};

Table const& table()
{
    // A static local is built once, and the language makes its first initialization safe against
    // concurrent first calls.
    static Table const instance;
    return instance;
}

}

std::span<CommandRow const> command_table()
{
    return table().rows;
}

CommandRow const* find_command(std::string_view name)
{
    auto const& t = table();
    if (name.size() > Table::MAX_NAME)
        return nullptr;
    auto [first, count] = t.by_length[name.size()];
    for (uint32_t i = first; i < first + count; ++i) {
        if (t.rows[i].name == name)
            return &t.rows[i];
    }
    return nullptr;
}

}

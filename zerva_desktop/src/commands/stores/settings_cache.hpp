#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "commands/stores/app_settings.hpp"

namespace zerva::desktop {

// The settings most recently written by set_settings, by the workspace-root
// text exactly as the page sent it. Entries are replaced, never removed.
// Nothing answers from it: get_settings always reads the file.
class SettingsCache {
public:
    void record(std::string const& workspace_root, AppSettings const& settings)
    {
        std::lock_guard guard(m_lock);
        m_entries[workspace_root] = settings;
    }
    [[nodiscard]] std::optional<AppSettings> recorded(std::string const& workspace_root) const
    {
        std::lock_guard guard(m_lock);
        auto found = m_entries.find(workspace_root);
        if (found == m_entries.end())
            return std::nullopt;
        return found->second;
    }

private:
    mutable std::mutex m_lock;
    std::unordered_map<std::string, AppSettings> m_entries;
};

}

#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zerva::desktop {

// The long-running sessions of one command family (terminals, language
// servers), by id, behind one lock. A session is stopped while still under
// the lock, so that no lookup meets an entry that is half torn down; every
// callback here runs under the lock and must not block on a session.
template<typename Entry>
class SessionTable {
public:
    void add(std::string id, Entry entry)
    {
        std::lock_guard guard(m_lock);
        m_sessions.emplace(std::move(id), std::move(entry));
    }

    // What `pick` answers for the entry (a handle to use once the lock is
    // let go, say), or nothing when there is no such session.
    template<typename Pick>
    [[nodiscard]] auto read(std::string const& id, Pick pick) -> std::optional<decltype(pick(std::declval<Entry&>()))>
    {
        std::lock_guard guard(m_lock);
        auto found = m_sessions.find(id);
        if (found == m_sessions.end())
            return std::nullopt;
        return pick(found->second);
    }

    // Runs `use` on the entry, when there is one.
    template<typename Use>
    void with(std::string const& id, Use use)
    {
        std::lock_guard guard(m_lock);
        auto found = m_sessions.find(id);
        if (found != m_sessions.end())
            use(found->second);
    }

    // Takes the entry out and stops it; nothing when there is no such session.
    template<typename Stop>
    void remove(std::string const& id, Stop stop)
    {
        std::lock_guard guard(m_lock);
        auto node = m_sessions.extract(id);
        if (node)
            stop(node.mapped());
    }

    // Takes every entry out and stops it; answers how many.
    template<typename Stop>
    size_t remove_all(Stop stop)
    {
        std::lock_guard guard(m_lock);
        size_t removed = 0;
        while (!m_sessions.empty()) {
            auto node = m_sessions.extract(m_sessions.begin());
            stop(node.mapped());
            ++removed;
        }
        return removed;
    }

    [[nodiscard]] bool contains(std::string const& id) const
    {
        std::lock_guard guard(m_lock);
        return m_sessions.contains(id);
    }

    [[nodiscard]] size_t size() const
    {
        std::lock_guard guard(m_lock);
        return m_sessions.size();
    }

    [[nodiscard]] bool empty() const { return size() == 0; }

private:
    mutable std::mutex m_lock;
    std::map<std::string, Entry> m_sessions;
};

}

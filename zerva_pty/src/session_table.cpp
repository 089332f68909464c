/*
 * Keeps the live sessions by id under one mutex, and gives and removes entries whole, so callers
 * keep a session alive after it leaves the table.
 */
#include "session_table.hpp"

namespace zerva::pty {

PtySession::~PtySession()
{
    if (writer)
        writer->close();
}

void PtySession::kill()
{
    // The flag is set before the kill is sent, so the exit waiter already sees it when the program
    // ends.
    if (killed)
        killed->store(true);
    (void)killer.kill_session();
}

bool SessionTable::contains(std::string const& id)
{
    std::lock_guard guard(m_lock);
    return m_sessions.contains(id);
}

bool SessionTable::insert(std::string const& id, SessionRef session)
{
    std::lock_guard guard(m_lock);
    // A duplicate id is refused with false, and the existing entry is kept.
    return m_sessions.emplace(id, std::move(session)).second;
}

SessionRef SessionTable::find(std::string const& id)
{
    std::lock_guard guard(m_lock);
    auto it = m_sessions.find(id);
    return it == m_sessions.end() ? nullptr : it->second;
}

SessionRef SessionTable::remove(std::string const& id)
{
    std::lock_guard guard(m_lock);
    auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return nullptr;
    auto session = std::move(it->second);
    m_sessions.erase(it);
    return session;
}

SessionRef SessionTable::remove_if_same(std::string const& id, uint64_t serial)
{
    std::lock_guard guard(m_lock);
    auto it = m_sessions.find(id);
    // The entry is removed only when its serial matches; another entry now stored under the same
    // id stays in the table.
    if (it == m_sessions.end() || it->second->serial != serial)
        return nullptr;
    auto session = std::move(it->second);
    m_sessions.erase(it);
    return session;
}

// Moves every entry out and leaves the table empty, so the caller can end the sessions outside the
// lock.
std::vector<SessionRef> SessionTable::take_all()
{
    std::lock_guard guard(m_lock);
    std::vector<SessionRef> all;
    for (auto& [id, session] : m_sessions)
        all.push_back(std::move(session));
    m_sessions.clear();
    return all;
}

}

#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <zerva/os/pty.hpp>

#include "session_input.hpp"

namespace zerva::pty {

// One live session as the table holds it. Releasing it closes the console's
// input and the console itself (which ends the session's output once what was
// queued is read); it does not kill the program.
struct PtySession {
    std::shared_ptr<SessionInput> writer;
    os::PtyKiller killer;
    os::PtyMaster master;
    // Set before the sidecar kills the program, so that its exit reads as
    // the code of a kill.
    std::shared_ptr<std::atomic<bool>> killed;
    // Tells this session apart from a later one under the same id.
    uint64_t serial { 0 };

    PtySession() = default;
    PtySession(PtySession const&) = delete;
    PtySession& operator=(PtySession const&) = delete;
    ~PtySession();

    // Marks the session killed and kills its whole terminal session; the
    // result is ignored by every caller, as is the kill's.
    void kill();
};

using SessionRef = std::shared_ptr<PtySession>;

// Live sessions by id (bytes, case-sensitive). The lock guards the map only:
// nothing is written to a console or to standard output while it is held.
class SessionTable {
public:
    [[nodiscard]] uint64_t next_serial() { return m_next_serial.fetch_add(1) + 1; }
    [[nodiscard]] bool contains(std::string const& id);
    // False (and nothing changes) when the id is taken.
    [[nodiscard]] bool insert(std::string const& id, SessionRef session);
    [[nodiscard]] SessionRef find(std::string const& id);
    [[nodiscard]] SessionRef remove(std::string const& id);
    // Removes the entry only if it is still the session of that serial.
    [[nodiscard]] SessionRef remove_if_same(std::string const& id, uint64_t serial);
    [[nodiscard]] std::vector<SessionRef> take_all();

private:
    std::mutex m_lock;
    std::map<std::string, SessionRef> m_sessions;
    std::atomic<uint64_t> m_next_serial { 0 };
};

}

#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zerva::desktop {

// One lock per canonical workspace root, so the runtime-sessions commands of
// one workspace run one at a time while other workspaces never wait. The
// map lock is held only to find or add an entry; entries live as long as the
// program.
class RuntimeSessionLocks {
public:
    [[nodiscard]] std::shared_ptr<std::mutex> workspace_lock(std::string const& canonical_root)
    {
        std::lock_guard guard(m_map_lock);
        auto& slot = m_locks[canonical_root];
        if (!slot)
            slot = std::make_shared<std::mutex>();
        return slot;
    }

private:
    std::mutex m_map_lock;
    std::map<std::string, std::shared_ptr<std::mutex>> m_locks;
};

}

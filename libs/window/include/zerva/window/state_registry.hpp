#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace zerva::window {

// One shared value per type. The first registration of a type wins and is
// never replaced; values live until the process ends. The registry's lock is
// held only to register or look up, never while a state is used.
class StateRegistry {
public:
    // False when a value of that type was already there (the new one is
    // discarded).
    template<typename T>
    bool manage(std::shared_ptr<T> value)
    {
        std::lock_guard guard(m_lock);
        return m_values.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
    }

    template<typename T>
    [[nodiscard]] std::shared_ptr<T> try_get() const
    {
        std::lock_guard guard(m_lock);
        auto it = m_values.find(std::type_index(typeid(T)));
        if (it == m_values.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // A state that was never registered is a programming error: stop.
    template<typename T>
    [[nodiscard]] T& get() const
    {
        auto value = try_get<T>();
        if (!value) {
            std::fprintf(stderr, "state not managed: %s\n", typeid(T).name());
            std::abort();
        }
        return *value;
    }

    [[nodiscard]] size_t size() const
    {
        std::lock_guard guard(m_lock);
        return m_values.size();
    }

private:
    mutable std::mutex m_lock;
    std::map<std::type_index, std::shared_ptr<void>> m_values;
};

}

/*
 * Sets or removes an environment variable for one scope. The old value is saved first, a null
 * value unsets the variable, and the destructor puts back the old value or removes the variable
 * again. Copying is deleted, so the restore happens exactly once.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace zerva::test {

// Sets or removes a variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(char const* name, char const* value)
        : m_name(name)
    {
        if (char const* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}

// Sets or clears an environment variable for a scope and puts back what was there. Test thread
// only: the environment is the process's, so tests that use it do not run threads that read it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace zqtest {

class ScopedEnv {
public:
    // No value: the variable is cleared for the scope.
    ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name))
    {
        if (const char* old = std::getenv(m_name.c_str()))
            m_old = old;
        if (value)
            ::setenv(m_name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace zqtest

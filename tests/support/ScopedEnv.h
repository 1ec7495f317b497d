#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace testing_support
{
/// Sets an environment variable for a scope (no value: unsets it) and puts the old value back. Safe while
/// other threads read the environment (Environment.cpp).
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

/// The user's locale for a scope: in the environment (LC_ALL), where a toolkit that starts later reads it,
/// and as the process's C locale, as the program's start sets it. Puts both back. `Set()` is false when
/// the locale is not installed.
class ScopedLocale
{
public:
    explicit ScopedLocale(const char* name)
        : m_env("LC_ALL", std::string(name)), m_old(std::setlocale(LC_ALL, nullptr))
    {
        m_set = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, m_old.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    bool Set() const { return m_set; }

private:
    ScopedEnv m_env;
    std::string m_old;
    bool m_set = false;
};

/// Writes an executable shell script (the body follows "#!/bin/sh"), creating its folder.
inline void WriteScript(const std::filesystem::path& path, const std::string& body)
{
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body;
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}
} // namespace testing_support

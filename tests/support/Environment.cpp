// The test programs' own setenv, unsetenv and putenv. Tests change the environment (HOME, PATH, PULSE_SERVER,
// the XDG folders) while threads of the program under test may read it: the sound server connection's
// thread (libpulse reads its variables as it connects), workers an earlier test left behind, the thread
// starter's threads. The C library's own functions move the variables' array when a name comes or goes (a
// new name reallocates it and frees the old one, a removal shifts the rest down), so a concurrent getenv may
// read freed memory or miss a variable that was set all along. These definitions stand in for them in the
// whole process (the program exports them, so every library's call comes here) and never move anything a
// reader may be in: a value is replaced by swapping one pointer, a new name is written into a spare slot
// behind the last one, and a removal publishes a new array. No array and no entry is ever freed.

#include "Environment.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
/// Everything the changes made, kept for the rest of the process; never destroyed, since a thread may
/// change the environment while the static objects go.
struct Environment
{
    std::mutex lock;
    char** own = nullptr; // the array we made last; the process's while `environ` still points to it
    std::size_t slots = 0;
    std::vector<char**> arrays;
    std::vector<char*> entries;
};

Environment& TheEnvironment()
{
    static Environment* const environment = new Environment;
    return *environment;
}

/// The index of `name`'s entry in the process's array, or -1.
long Find(const char* name, std::size_t length)
{
    for (long i = 0; environ && environ[i]; ++i)
        if (std::strncmp(environ[i], name, length) == 0 && environ[i][length] == '=')
            return i;
    return -1;
}

std::size_t Count()
{
    std::size_t count = 0;
    while (environ && environ[count])
        ++count;
    return count;
}

/// Makes `entries` the process's array, with room to add names in place.
void Publish(Environment& env, const std::vector<char*>& entries)
{
    const std::size_t slots = entries.size() + 64;
    char** array = new char*[slots + 1]();
    std::copy(entries.begin(), entries.end(), array);
    env.arrays.push_back(array);
    env.own = array;
    env.slots = slots;
    __atomic_store_n(&environ, array, __ATOMIC_RELEASE);
}

/// Adds an entry whose name is not there. A reader sees it or the end of the array where it goes.
void Append(Environment& env, char* entry)
{
    const std::size_t count = Count();
    if (environ == env.own && count < env.slots)
    {
        __atomic_store_n(&env.own[count], entry, __ATOMIC_RELEASE);
        return;
    }
    std::vector<char*> entries(environ, environ + count);
    entries.push_back(entry);
    Publish(env, entries);
}

/// Replaces the entry of a name that is there, or adds it.
void Place(Environment& env, const char* name, std::size_t length, char* entry)
{
    const long at = Find(name, length);
    if (at >= 0)
        __atomic_store_n(&environ[at], entry, __ATOMIC_RELEASE);
    else
        Append(env, entry);
}

int Remove(const char* name)
{
    Environment& env = TheEnvironment();
    const std::lock_guard guard(env.lock);
    const std::size_t length = std::strlen(name);
    if (Find(name, length) < 0)
        return 0;
    std::vector<char*> entries;
    for (std::size_t i = 0; environ[i]; ++i)
        if (std::strncmp(environ[i], name, length) != 0 || environ[i][length] != '=')
            entries.push_back(environ[i]);
    Publish(env, entries);
    return 0;
}

bool ValidName(const char* name)
{
    return name && *name && !std::strchr(name, '=');
}
} // namespace

extern "C" [[gnu::visibility("default")]] int setenv(const char* name, const char* value,
                                                     int overwrite) noexcept
{
    if (!ValidName(name))
    {
        errno = EINVAL;
        return -1;
    }
    Environment& env = TheEnvironment();
    const std::lock_guard guard(env.lock);
    const std::size_t length = std::strlen(name);
    if (!overwrite && Find(name, length) >= 0)
        return 0;
    const std::string text = std::string(name) + "=" + value;
    char* entry = strdup(text.c_str());
    if (!entry)
    {
        errno = ENOMEM;
        return -1;
    }
    env.entries.push_back(entry);
    Place(env, name, length, entry);
    return 0;
}

extern "C" [[gnu::visibility("default")]] int unsetenv(const char* name) noexcept
{
    if (!ValidName(name))
    {
        errno = EINVAL;
        return -1;
    }
    return Remove(name);
}

extern "C" [[gnu::visibility("default")]] int putenv(char* string) noexcept
{
    const char* equals = std::strchr(string, '=');
    // As the C library does: a string without a value removes the name.
    if (!equals)
        return Remove(string);
    const std::size_t length = static_cast<std::size_t>(equals - string);
    if (length == 0)
    {
        errno = EINVAL;
        return -1;
    }
    Environment& env = TheEnvironment();
    const std::lock_guard guard(env.lock);
    // The caller's string itself becomes the entry.
    Place(env, string, length, string);
    return 0;
}

namespace testing_support
{
bool EnvironmentChangesAreOurs()
{
    return dlsym(RTLD_DEFAULT, "setenv") == reinterpret_cast<void*>(&setenv) &&
           dlsym(RTLD_DEFAULT, "unsetenv") == reinterpret_cast<void*>(&unsetenv) &&
           dlsym(RTLD_DEFAULT, "putenv") == reinterpret_cast<void*>(&putenv);
}
} // namespace testing_support

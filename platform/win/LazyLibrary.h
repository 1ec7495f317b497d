#pragma once

#include "Export.h"

#include <atomic>
#include <mutex>
#include <string>

namespace platform
{
/// A system library opened on its first use rather than linked: for libraries that only some actions
/// need, whose pages would otherwise stay mapped and resident from the program's start to its end.
/// Any thread; the library stays loaded once opened. The first use loads it, which waits for the dynamic
/// loader: the blocking check reports it on the window's thread (LibraryLoad).
class PLATFORM_API LazyLibrary
{
public:
    /// `soname` is the library's versioned name (libfoo.so.N), looked up as the dynamic linker does.
    explicit LazyLibrary(std::string soname) : m_soname(std::move(soname)) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    /// The address of `name`, opening the library first; null when the library or the symbol is missing.
    void* Symbol(const char* name);
    /// `Symbol` as a pointer of `target`'s type.
    template <typename Function> bool Resolve(const char* name, Function*& target)
    {
        target = reinterpret_cast<Function*>(Symbol(name));
        return target != nullptr;
    }

private:
    std::string m_soname;
    std::once_flag m_once;
    std::atomic<bool> m_opened{false};
    void* m_handle = nullptr;
};
} // namespace platform

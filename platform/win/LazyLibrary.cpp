#include "LazyLibrary.h"

#include "Blocking.h"

#include <dlfcn.h>

namespace platform
{
void* LazyLibrary::Symbol(const char* name)
{
    // Only the first use loads; every later one finds the library at once.
    if (!m_opened.load(std::memory_order_acquire))
    {
        AssertMayBlock(BlockingKind::LibraryLoad, "LazyLibrary load");
        std::call_once(m_once,
                       [this]
                       {
                           m_handle = dlopen(m_soname.c_str(), RTLD_NOW | RTLD_LOCAL);
                           m_opened.store(true, std::memory_order_release);
                       });
    }
    return m_handle ? dlsym(m_handle, name) : nullptr;
}
} // namespace platform

#include "LazyLibrary.h"

#include <dlfcn.h>

namespace platform
{
void* LazyLibrary::Symbol(const char* name)
{
    std::call_once(m_once, [this] { m_handle = dlopen(m_soname.c_str(), RTLD_NOW | RTLD_LOCAL); });
    return m_handle ? dlsym(m_handle, name) : nullptr;
}
} // namespace platform

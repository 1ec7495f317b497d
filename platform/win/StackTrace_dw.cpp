#include "BlockingInternal.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

namespace platform
{
namespace
{
struct DwflDeleter
{
    void operator()(Dwfl* dwfl) const { dwfl_end(dwfl); }
};
using DwflPtr = std::unique_ptr<Dwfl, DwflDeleter>;

// A module's separate debugging information is looked for only by its build ID, among the machine's files.
// The standard look-up asks a debuginfod server last, loading its client library first: a report would wait
// for the dynamic loader (held as long as a plug-in loads, the very hang it may be naming) and for the
// network.
const Dwfl_Callbacks kCallbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_build_id_find_debuginfo,
    nullptr,
    nullptr,
};

/// The modules of this process as they are now; read again when an address lies in none of them (a
/// library loaded since).
DwflPtr ReadModules()
{
    DwflPtr dwfl(dwfl_begin(&kCallbacks));
    if (!dwfl)
        return nullptr;
    dwfl_report_begin(dwfl.get());
    if (dwfl_linux_proc_report(dwfl.get(), getpid()) != 0 ||
        dwfl_report_end(dwfl.get(), nullptr, nullptr) != 0)
        return nullptr;
    return dwfl;
}

std::string Demangled(const char* name)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                      &std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

std::string Frame(Dwfl* dwfl, std::uintptr_t address)
{
    char text[96];
    Dwfl_Module* module = dwfl ? dwfl_addrmodule(dwfl, address) : nullptr;
    if (!module)
    {
        std::snprintf(text, sizeof text, "0x%" PRIxPTR, address);
        return text;
    }
    Dwarf_Addr start = 0;
    const char* moduleName =
        dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr);
    const char* symbol = dwfl_module_addrname(module, address);
    std::string line = symbol ? Demangled(symbol) : std::string("?");
    if (Dwfl_Line* source = dwfl_module_getsrc(module, address))
    {
        int lineNumber = 0;
        if (const char* file = dwfl_lineinfo(source, nullptr, &lineNumber, nullptr, nullptr, nullptr))
        {
            std::snprintf(text, sizeof text, ":%d", lineNumber);
            line += std::string(" at ") + file + text;
            return line;
        }
    }
    std::snprintf(text, sizeof text, "+0x%" PRIxPTR, static_cast<std::uintptr_t>(address - start));
    line += std::string(" in ") + (moduleName ? moduleName : "?") + text;
    return line;
}

// Warms up the unwinder outside any signal handler: its first use loads a library, which is not safe there.
[[maybe_unused]] const bool g_unwinderReady = []
{
    void* frame[1];
    return backtrace(frame, 1) >= 0;
}();
} // namespace

[[gnu::noinline]] int CaptureFrames(void** frames, int capacity, int skip)
{
    void* all[128];
    const int wanted = std::min(capacity + skip + 1, 128);
    const int count = backtrace(all, wanted);
    int written = 0;
    for (int i = skip + 1; i < count && written < capacity; ++i)
        frames[written++] = all[i];
    return written;
}

std::string SymbolizeFrames(void* const* frames, int count)
{
    static std::mutex lock;
    static Dwfl* modules = nullptr;
    std::lock_guard guard(lock);
    std::string text;
    for (int i = 0; i < count; ++i)
    {
        // A return address points after its call; the call's own line is the byte before.
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]) - 1;
        if (!modules || !dwfl_addrmodule(modules, address))
        {
            if (modules)
                dwfl_end(modules);
            modules = ReadModules().release();
        }
        text += "    #" + std::to_string(i) + " " + Frame(modules, address) + "\n";
    }
    return text;
}
} // namespace platform

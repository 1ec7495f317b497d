/*
 * Loads the pelmora shared library at run time and forwards each miravoc::pelmora call to the
 * function bound from it. A function that could not be bound makes its call do nothing and answer
 * 0, false or an empty name. Bind tries the load once, under g_lock, and publishes the result
 * through g_tried. Release closes the device, unloads the library and clears that flag, so the
 * next call binds again. Calls on the user-interface thread never load: before a load has been
 * tried, they start one on another thread and answer as if nothing were bound.
 */
#include "PelmoraLibrary.h"

#include "platform/pelmora/Pelmora.h"
#include "platform/win/Blocking.h"
#include "platform/win/CString.h"
#include "platform/win/Thread.h"
#include "platform/window/Extras.h"

#include <array>
#include <atomic>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>

namespace
{
// The library's handle and each entry point found by name; a null member means the library or that
// symbol was missing.
struct Functions
{
    void* library = nullptr;
    pelmora::OpenDeviceFn openDevice = nullptr;
    pelmora::GetListDeviceNameFn getListDeviceName = nullptr;
    pelmora::GetCurrentDeviceNameFn getCurrentDeviceName = nullptr;
    pelmora::GetIntFn getVolumeLevel = nullptr;
    pelmora::SetVolumeLevelFn setVolumeLevel = nullptr;
    pelmora::GetIntFn getVolume = nullptr;
    pelmora::GetBoolFn isVolumeSupported = nullptr;
    pelmora::GetBoolFn isMuteSupported = nullptr;
    pelmora::GetBoolFn isMute = nullptr;
    pelmora::ActionFn mute = nullptr;
    pelmora::ActionFn unMute = nullptr;
    pelmora::GetIntFn closeDevice = nullptr;
};

// Binding and letting go take the lock; a call reads the functions without it once they are bound, so
// that it never waits behind another thread's load.
std::mutex g_lock;
Functions g_functions; // written under g_lock before g_tried is set
std::atomic<bool> g_tried{false};

// The folder of the module this code is in: the library, or a program built with it.
std::filesystem::path OwnFolder()
{
    // dladdr on the address of this function names the module file that holds this code.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || !info.dli_fname)
        return {};
    return std::filesystem::path(info.dli_fname).parent_path();
}

template <typename T> void Bind(void* library, const char* name, T& function)
{
    // A symbol the library lacks leaves the member null, which its wrapper treats as unsupported.
    function = reinterpret_cast<T>(dlsym(library, name));
}

void BindLocked()
{
    // When OwnFolder is empty, `beside` is just the bare file name, so both tries go through the
    // loader's search path.
    const auto beside = OwnFolder() / "libpelmora.so";
    // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather than
    // at a later call.
    void* library = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        library = dlopen("libpelmora.so", RTLD_NOW | RTLD_LOCAL);
    // On failure g_functions stays all null, and Bind still sets g_tried, so no further load is
    // tried until Release.
    if (!library)
        return;
    Functions& f = g_functions;
    f.library = library;
    Bind(library, "OpenDevice", f.openDevice);
    Bind(library, "GetListDeviceName", f.getListDeviceName);
    Bind(library, "GetCurrentDeviceName", f.getCurrentDeviceName);
    Bind(library, "GetVolumeLevel", f.getVolumeLevel);
    Bind(library, "SetVolumeLevel", f.setVolumeLevel);
    Bind(library, "GetVolume", f.getVolume);
    Bind(library, "IsVolumeSupported", f.isVolumeSupported);
    Bind(library, "IsMuteSupported", f.isMuteSupported);
    Bind(library, "IsMute", f.isMute);
    Bind(library, "Mute", f.mute);
    Bind(library, "UnMute", f.unMute);
    Bind(library, "CloseDevice", f.closeDevice);
}

const Functions& Bound()
{
    // The acquire load pairs with Bind's release store, so the members written under g_lock are
    // seen here.
    if (g_tried.load(std::memory_order_acquire))
        return g_functions;
    // Other threads may block, so they bind in place.
    if (!platform::window::IsUserInterfaceThread())
    {
        miravoc::pelmora::Bind();
        return g_functions;
    }
    // Not bound as our library loaded (the profile changed since): the window's thread never waits for the
    // loader, so the library is bound on a thread of the starter and answers as without an endpoint
    // meanwhile.
    static std::atomic<bool> binding{false};
    // The exchange lets only one starter thread run at a time. The flag is cleared by the second
    // callback given to StartThread, or at once when the thread cannot be started, so a later call
    // can try again.
    if (!binding.exchange(true) &&
        !platform::StartThread([] { miravoc::pelmora::Bind(); }, [] { binding.store(false); }))
        binding.store(false);
    // An all-null set, so every wrapper answers as if there were no endpoint.
    static const Functions none;
    return none;
}

// Reads a wide name through `get`, which fills a buffer of N characters.
template <size_t N, typename Get> bool ReadName(Get get, std::string& name)
{
    name.clear();
    std::array<wchar_t, N> buffer{};
    if (!get(buffer.data(), static_cast<int>(buffer.size())))
        return false;
    // Terminates the buffer in case the library filled all N characters without a terminator.
    buffer.back() = L'\0';
    name = platform::WideToUtf8(buffer.data());
    return true;
}
} // namespace

namespace miravoc::pelmora
{
void OpenDevice(const std::string& name)
{
    if (const auto open = Bound().openDevice)
    {
        std::wstring wide = platform::Utf8ToWide(name);
        open(wide.data());
    }
}

bool GetListDeviceName(int index, std::string& name)
{
    const auto get = Bound().getListDeviceName;
    name.clear();
    // The index is captured because ReadName passes only the buffer and its size.
    return get && ReadName<256>([&](wchar_t* buffer, int chars) { return get(index, buffer, chars); }, name);
}

bool GetCurrentDeviceName(std::string& name)
{
    const auto get = Bound().getCurrentDeviceName;
    name.clear();
    return get && ReadName<1024>(get, name);
}

int GetVolumeLevel()
{
    const auto get = Bound().getVolumeLevel;
    return get ? get() : 0;
}

void SetVolumeLevel(int level)
{
    if (const auto set = Bound().setVolumeLevel)
        set(level);
}

int GetVolume()
{
    const auto get = Bound().getVolume;
    return get ? get() : 0;
}

bool IsVolumeSupported()
{
    const auto get = Bound().isVolumeSupported;
    return get && get();
}

bool IsMuteSupported()
{
    const auto get = Bound().isMuteSupported;
    return get && get();
}

bool IsMute()
{
    const auto get = Bound().isMute;
    return get && get();
}

void Mute()
{
    if (const auto mute = Bound().mute)
        mute();
}

void UnMute()
{
    if (const auto unMute = Bound().unMute)
        unMute();
}

int CloseDevice()
{
    const auto close = Bound().closeDevice;
    return close ? close() : 0;
}

void Bind()
{
    if (g_tried.load(std::memory_order_acquire))
        return;
    platform::AssertMayBlock(platform::BlockingKind::LibraryLoad, "Pelmora load");
    std::lock_guard held(g_lock);
    // A second check under the lock stops two threads that both passed the first check from
    // loading twice.
    if (g_tried.load(std::memory_order_relaxed))
        return;
    BindLocked();
    g_tried.store(true, std::memory_order_release);
}

void Release()
{
    std::lock_guard held(g_lock);
    if (g_functions.library)
    {
        // The device is closed while its function is still mapped; after dlclose the pointer is no
        // longer usable.
        if (g_functions.closeDevice)
            g_functions.closeDevice();
        platform::AssertMayBlock(platform::BlockingKind::LibraryLoad, "Pelmora unload");
        dlclose(g_functions.library);
    }
    g_functions = {};
    g_tried.store(false, std::memory_order_release);
}
} // namespace miravoc::pelmora

/*
 * Provides a small in-process COM runtime over the dynamic loader and the registry.
 * CoGetClassObject looks a class id up first among the classes given to RegisterBuiltinClass. It
 * then looks under HKEY_CLASSES_ROOT\CLSID\{id}\InprocServer32, loads that path with dlopen and
 * asks its DllGetClassObject. CoCreateInstance gets that factory and calls CreateInstance on it.
 * The built-in table, the factories and the loaded plug-ins are process-wide, each guarded by its
 * own mutex, while apartment initialisation is only a per-thread count. RegisterInprocServer and
 * UnregisterInprocServer write and remove the keys this look-up reads.
 */
#include "Com.h"

#include "platform/registry/Registry.h"
#include "platform/win/Blocking.h"
#include "platform/win/LastError.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
// Counts the CoInitializeEx calls on this thread not yet matched by CoUninitialize; only whether
// it is zero changes the answer.
thread_local int t_initCount = 0;

// Function-local statics are built on first use, so a registration made from another static
// initialiser still finds them ready.
std::mutex& BuiltinMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<GUID, platform::com::BuiltinCreateFunction>& BuiltinClasses()
{
    static std::map<GUID, platform::com::BuiltinCreateFunction> classes;
    return classes;
}

// Copies the function pointer out under the lock so the caller can use it after the lock is gone;
// null when the class was never registered.
platform::com::BuiltinCreateFunction FindBuiltin(REFCLSID classId)
{
    std::lock_guard lock(BuiltinMutex());
    const auto it = BuiltinClasses().find(classId);
    return it == BuiltinClasses().end() ? nullptr : it->second;
}

/// A class factory over a built-in creation function; it lives as long as the process.
class BuiltinFactory final : public IClassFactory
{
public:
    explicit BuiltinFactory(platform::com::BuiltinCreateFunction create) : m_create(create) {}
    virtual ~BuiltinFactory() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory)
        {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Each factory is owned by the map in FactoryOf and never freed, so reference counting does
    // nothing and the constant 1 carries no meaning.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        return m_create(outer, iid, object);
    }
    // Nothing is ever unloaded, so locking the server has nothing to hold.
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    platform::com::BuiltinCreateFunction m_create;
};

// Keeps one factory per creation function in a map that never erases, so the returned pointer
// stays valid for the process; classes sharing a function share one factory.
BuiltinFactory* FactoryOf(platform::com::BuiltinCreateFunction create)
{
    static std::mutex mutex;
    static std::map<platform::com::BuiltinCreateFunction, std::unique_ptr<BuiltinFactory>> factories;
    std::lock_guard lock(mutex);
    auto& factory = factories[create];
    if (!factory)
        factory = std::make_unique<BuiltinFactory>(create);
    return factory.get();
}

/// A loaded plug-in's DllGetClassObject, or null when it has none.
struct Plugin
{
    void* module = nullptr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
};

/// The plug-ins loaded so far, by path; they are never unloaded, so that objects and factories handed
/// out stay valid until the process ends. Their entry point is looked up as they load: a look-up waits for
/// the dynamic loader as a load does.
Plugin LoadPlugin(const std::string& path)
{
    static std::mutex mutex;
    static std::map<std::string, Plugin> loaded;
    {
        std::lock_guard lock(mutex);
        if (const auto it = loaded.find(path); it != loaded.end())
            return it->second;
    }
    // Not under the lock: a caller whose plug-in is loaded already never waits for another one's load.
    platform::AssertMayBlock(platform::BlockingKind::LibraryLoad, "COM server load");
    Plugin plugin;
    // RTLD_NOW resolves every symbol during this call, so an unresolved one fails the load here;
    // RTLD_LOCAL keeps the plug-in's symbols from serving later loads.
    plugin.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A failed load is not recorded, so a later call tries the same path again.
    if (!plugin.module)
        return plugin;
    // Null when the plug-in lacks the export; that is cached with the module and becomes
    // CO_E_ERRORINDLL in CoGetClassObject.
    plugin.getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(plugin.module, "DllGetClassObject"));
    std::lock_guard lock(mutex);
    // Loaded twice at once: the second reference stays with the first, as neither is ever let go.
    return loaded.emplace(path, plugin).first->second;
}

/// The registered server path of a class, or empty.
std::string InprocServerPath(REFCLSID classId)
{
    // The path is the default (unnamed) value of this key.
    const std::string subKey = "CLSID\\" + platform::com::GuidToString(classId) + "\\InprocServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    std::string path;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, "", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
        size > 0)
    {
        // One zeroed byte beyond the reported size keeps the string terminated even when the
        // stored value has no NUL of its own.
        std::vector<char> buffer(size + 1, '\0');
        if (RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
            ERROR_SUCCESS)
            path = buffer.data();
    }
    RegCloseKey(key);
    return path;
}

HRESULT SetText(HKEY key, const char* name, const std::string& value)
{
    // The length includes the terminating NUL, as a REG_SZ value is stored with it.
    const LONG rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>(value.size() + 1));
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}
} // namespace

HRESULT CoInitialize(void* reserved)
{
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(void*, DWORD)
{
    // The first call on a thread answers S_OK and each later one S_FALSE; both arguments are
    // ignored, so the threading model asked for changes nothing.
    return t_initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    // Unmatched calls leave the count at zero rather than below it.
    if (t_initCount > 0)
        --t_initCount;
}

HRESULT CoGetClassObject(REFCLSID classId, DWORD context, void*, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Only in-process servers exist here, so a context without CLSCTX_INPROC_SERVER finds no
    // class.
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    // A built-in class takes precedence over a registered server with the same id.
    if (const auto create = FindBuiltin(classId))
        return FactoryOf(create)->QueryInterface(iid, object);
    const std::string path = InprocServerPath(classId);
    if (path.empty())
        return REGDB_E_CLASSNOTREG;
    const Plugin plugin = LoadPlugin(path);
    if (!plugin.module)
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    if (!plugin.getClassObject)
        return CO_E_ERRORINDLL;
    // The plug-in's answer, failure codes included, is passed through unchanged.
    return plugin.getClassObject(classId, iid, object);
}

HRESULT CoCreateInstance(REFCLSID classId, IUnknown* outer, DWORD context, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr =
        CoGetClassObject(classId, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(outer, iid, object);
    // Drops the reference taken by CoGetClassObject; for a built-in factory this does nothing.
    factory->Release();
    return hr;
}

void* CoTaskMemAlloc(std::size_t size)
{
    // A zero size asks for one byte, so a success never returns null for an empty block.
    return std::malloc(size ? size : 1);
}

void* CoTaskMemRealloc(void* block, std::size_t size)
{
    // A zero size becomes one byte, which keeps realloc out of its zero-size case, whose behaviour
    // the C library leaves to the implementation.
    return std::realloc(block, size ? size : 1);
}

void CoTaskMemFree(void* block)
{
    std::free(block);
}

namespace platform::com
{
void RegisterBuiltinClass(REFCLSID classId, BuiltinCreateFunction create)
{
    std::lock_guard lock(BuiltinMutex());
    // Registering the same id again replaces the earlier function.
    BuiltinClasses()[classId] = create;
}

// Returns the file of the loaded module holding `address`, resolved by realpath when it can be;
// otherwise the name the loader recorded; empty when the address lies in no module.
std::string ModulePathOf(const void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved))
        return resolved;
    return info.dli_fname;
}

HRESULT RegisterInprocServer(REFCLSID classId, const std::string& name, const std::string& modulePath,
                             const std::string& threadingModel)
{
    const std::string classKey = "CLSID\\" + GuidToString(classId);
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, classKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    // The class key's default value holds the display name.
    HRESULT hr = SetText(key, "", name);
    RegCloseKey(key);
    if (FAILED(hr))
        return hr;
    rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, (classKey + "\\InprocServer32").c_str(), 0, nullptr,
                         REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    hr = SetText(key, "", modulePath);
    // ThreadingModel is written only once the module path was stored.
    if (SUCCEEDED(hr))
        hr = SetText(key, "ThreadingModel", threadingModel);
    RegCloseKey(key);
    return hr;
}

HRESULT UnregisterInprocServer(REFCLSID classId)
{
    const LONG rc = DeleteKeyTree(HKEY_CLASSES_ROOT, "CLSID\\" + GuidToString(classId));
    // A class that was never registered counts as removed.
    return rc == ERROR_SUCCESS || rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND)
               ? S_OK
               : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}

// Works bottom-up: gathers the child names, closes the key, removes each child's tree and only
// then deletes the key itself, once it has no children.
LONG DeleteKeyTree(HKEY root, const std::string& subKey)
{
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::string> children;
    for (DWORD index = 0;; ++index)
    {
        // Room for a key name of up to 255 characters plus its NUL; on return, size holds the
        // length without the NUL.
        char name[256];
        DWORD size = sizeof(name);
        rc = RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS)
            break;
        children.emplace_back(name, size);
    }
    RegCloseKey(key);
    // Enumeration must end with ERROR_NO_MORE_ITEMS; any other error stops before anything is
    // deleted.
    if (rc != static_cast<LONG>(ERROR_NO_MORE_ITEMS))
        return rc;
    for (const auto& child : children)
    {
        rc = DeleteKeyTree(root, subKey + "\\" + child);
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    return RegDeleteKeyA(root, subKey.c_str());
}
} // namespace platform::com

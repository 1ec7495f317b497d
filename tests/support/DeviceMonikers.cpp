/*
 * Finds DirectShow devices through the system device enumerator. EachDevice walks a category's
 * monikers and reads each one's key property. FindMoniker stops at a matching key, AwaitMoniker
 * retries that search every 50 ms, and DeviceKeys collects every key for failure messages.
 */
#include "DeviceMonikers.h"

#include "platform/win/CString.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace testing_support
{
using platform::com::ComPtr;

namespace
{
const wchar_t* KeyProperty(REFCLSID category)
{
    // Video devices are matched by device path, all others by friendly name.
    return category == CLSID_VideoInputDeviceCategory ? L"DevicePath" : L"FriendlyName";
}

/// Calls `visit` with each device's moniker and key until it returns true; that moniker, or empty.
template <class Visit> ComPtr<IMoniker> EachDevice(REFCLSID category, Visit visit)
{
    ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devices.PutVoid())))
        return {};
    ComPtr<IEnumMoniker> list;
    // An empty category gives S_FALSE and no enumerator, so anything but S_OK ends the search.
    if (devices->CreateClassEnumerator(category, list.Put(), 0) != S_OK)
        return {};
    IMoniker* moniker = nullptr;
    while (list->Next(1, &moniker, nullptr) == S_OK)
    {
        // Adopt takes over the reference Next returned, so each moniker that is passed over is
        // released this round.
        auto held = ComPtr<IMoniker>::Adopt(moniker);
        if (visit(ReadProperty(held.Get(), KeyProperty(category))))
            return held;
    }
    return {};
}
} // namespace

ComPtr<IMoniker> FindMoniker(REFCLSID category, const std::string& key)
{
    return EachDevice(category, [&](const std::string& listed) { return listed == key; });
}

ComPtr<IMoniker> AwaitMoniker(REFCLSID category, const std::string& key, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        if (auto found = FindMoniker(category, key))
            return found;
        // The deadline is checked after a search, so a zero timeout still searches once.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no device \"" << key << "\" within " << timeoutMs
                  << " ms; listed: " << testing::PrintToString(DeviceKeys(category));
    return {};
}

std::vector<std::string> DeviceKeys(REFCLSID category)
{
    std::vector<std::string> keys;
    EachDevice(category,
               [&](const std::string& listed)
               {
                   keys.push_back(listed);
                   // Never stopping makes EachDevice visit every device.
                   return false;
               });
    return keys;
}

std::string ReadProperty(IMoniker* moniker, const wchar_t* name)
{
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid())))
        return {};
    VARIANT value;
    VariantInit(&value);
    // Asks the bag for a string; the type is checked again after Read before bstrVal is used.
    value.vt = VT_BSTR;
    std::string text;
    if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal)
        text = platform::WideToUtf8(value.bstrVal);
    VariantClear(&value);
    return text;
}
} // namespace testing_support

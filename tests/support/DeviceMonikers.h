#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/DShow.h"

#include <string>
#include <vector>

namespace testing_support
{
/// The device moniker whose "DevicePath" (video) or "FriendlyName" (audio) is `key`; empty when none.
platform::com::ComPtr<IMoniker> FindMoniker(REFCLSID category, const std::string& key);
/// The same, asked again until the device is listed or `timeoutMs` passed (a sound server's microphones are
/// listed a little after it answers, later on a busy machine). When it is not, the failure names the keys
/// listed last.
platform::com::ComPtr<IMoniker> AwaitMoniker(REFCLSID category, const std::string& key,
                                             int timeoutMs = 15000);
/// The keys ("DevicePath" or "FriendlyName") of the devices of a category, in the enumerator's order.
std::vector<std::string> DeviceKeys(REFCLSID category);
/// A property of a moniker's bag as UTF-8 text; empty when it cannot be read.
std::string ReadProperty(IMoniker* moniker, const wchar_t* name);
} // namespace testing_support

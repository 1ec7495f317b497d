#pragma once

#include "platform/win/Export.h"

#include <functional>
#include <string>

/// The arrivals and removals of capture devices, without the GStreamer types of Devices.h, so that the
/// capture graph's device lists can follow them.
namespace platform::dshow
{
enum class DeviceKind
{
    Video,
    Audio
};

struct DeviceRecord;

/// Device arrival and removal, by device path, for graphs that hold a device's filter and for the lists of
/// devices. Listeners are called on the thread that noticed the change and must not block. Subscribe returns
/// at once: the watch of each kind starts on a thread of its own; the last Unsubscribe stops it. When the
/// devices of a kind are listed after a caller was answered without them (the watch or a look came late),
/// the difference to what that caller got is announced as arrivals and removals.
class PLATFORM_API DeviceWatch
{
public:
    using Listener = std::function<void(DeviceKind kind, const std::string& devicePath, bool arrived)>;
    static int Subscribe(Listener listener);
    static void Unsubscribe(int id);
    static void Announce(DeviceKind kind, const std::string& devicePath, bool arrived);
    /// Whether the device is still there (its node exists, or the virtual device is plugged).
    static bool IsPresent(const DeviceRecord& device);
};
} // namespace platform::dshow

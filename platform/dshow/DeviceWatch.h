#pragma once

#include "platform/win/Export.h"

#include <chrono>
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
/// the difference to what that caller got is announced as arrivals and removals. A sound server that does not
/// answer while the watch starts is waited for, however late it answers.
class PLATFORM_API DeviceWatch
{
public:
    using Listener = std::function<void(DeviceKind kind, const std::string& devicePath, bool arrived)>;
    static int Subscribe(Listener listener);
    static void Unsubscribe(int id);
    static void Announce(DeviceKind kind, const std::string& devicePath, bool arrived);
    /// Whether the device is still there (its node exists, or the virtual device is plugged).
    static bool IsPresent(const DeviceRecord& device);
    /// How long a watch's start may wait for its providers' servers (10 s): a start that took longer and
    /// found no device, one that found no microphone, or one that failed, is made again, every few seconds,
    /// until one finds them. For tests, which shorten it; any thread; starts from then on use it.
    static void SetStartBound(std::chrono::milliseconds bound);
};
} // namespace platform::dshow

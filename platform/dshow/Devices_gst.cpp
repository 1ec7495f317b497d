#include "CameraButton.h"
#include "Devices.h"
#include "Gst.h"
#include "MicrophoneSource_gst.h"
#include "VirtualCamera.h"

#include "platform/wave/PulseBackend.h"
#include "platform/win/AsciiCase.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/OneAnswer.h"
#include "platform/window/Extras.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace platform::dshow
{
namespace
{
/// What a microphone's capture pin carries (see the audio capture filter's type).
constexpr int kMicrophoneRate = 44100;
constexpr int kMicrophoneChannels = 2;
constexpr const char* kVideoCategoryGuid = "{65e8773d-8f56-11d0-a3b9-00a0c9223196}";

std::string ReadLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool ParseHex(const std::string& text, unsigned* value)
{
    if (text.empty() || text.size() > 8)
        return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (!end || *end)
        return false;
    *value = static_cast<unsigned>(v);
    return true;
}

void AddRate(std::vector<Fraction>& rates, Fraction rate)
{
    if (rate.num <= 0 || rate.den <= 0)
        return;
    if (std::find(rates.begin(), rates.end(), rate) == rates.end())
        rates.push_back(rate);
}

void CollectRates(const GValue* value, std::vector<Fraction>& rates)
{
    if (!value)
    {
        // A source that does not say delivers what it is given; the usual rate is offered.
        AddRate(rates, {30, 1});
        return;
    }
    if (GST_VALUE_HOLDS_FRACTION(value))
        AddRate(rates, {gst_value_get_fraction_numerator(value), gst_value_get_fraction_denominator(value)});
    else if (GST_VALUE_HOLDS_LIST(value))
    {
        for (guint i = 0; i < gst_value_list_get_size(value); ++i)
            CollectRates(gst_value_list_get_value(value, i), rates);
    }
    else if (GST_VALUE_HOLDS_FRACTION_RANGE(value))
    {
        const GValue* min = gst_value_get_fraction_range_min(value);
        const GValue* max = gst_value_get_fraction_range_max(value);
        Fraction lo{gst_value_get_fraction_numerator(min), gst_value_get_fraction_denominator(min)};
        Fraction hi{gst_value_get_fraction_numerator(max), gst_value_get_fraction_denominator(max)};
        for (int fps : {60, 30, 25, 20, 15, 10, 5})
        {
            double v = fps;
            if (v >= lo.Value() && v <= hi.Value())
                AddRate(rates, {fps, 1});
        }
        if (hi.Value() <= 120.0)
            AddRate(rates, hi);
        else if (rates.empty())
            AddRate(rates, {30, 1});
    }
}

void CollectInts(const GValue* value, std::vector<int>& out, bool width)
{
    if (!value)
        return;
    if (G_VALUE_HOLDS_INT(value))
        out.push_back(g_value_get_int(value));
    else if (GST_VALUE_HOLDS_LIST(value))
    {
        for (guint i = 0; i < gst_value_list_get_size(value); ++i)
            CollectInts(gst_value_list_get_value(value, i), out, width);
    }
    else if (GST_VALUE_HOLDS_INT_RANGE(value))
    {
        int lo = gst_value_get_int_range_min(value);
        int hi = gst_value_get_int_range_max(value);
        // Sources with free sizes (loopback devices) get the common sizes they can take.
        static const int widths[] = {320, 640, 800, 1024, 1280, 1920};
        static const int heights[] = {240, 480, 600, 768, 720, 1080};
        for (int v : width ? widths : heights)
            if (v >= lo && v <= hi)
                out.push_back(v);
    }
}

void CollectFormats(const GValue* value, std::vector<std::string>& out)
{
    if (!value)
        return;
    if (G_VALUE_HOLDS_STRING(value))
        out.emplace_back(g_value_get_string(value));
    else if (GST_VALUE_HOLDS_LIST(value))
        for (guint i = 0; i < gst_value_list_get_size(value); ++i)
            CollectFormats(gst_value_list_get_value(value, i), out);
}

std::string PropertyString(const GstStructure* props, const char* name)
{
    const gchar* value = props ? gst_structure_get_string(props, name) : nullptr;
    return value ? value : "";
}

bool UsbIdsFromProperties(const GstStructure* props, UsbIds* ids)
{
    if (!props)
        return false;
    std::string bus = PropertyString(props, "device.bus");
    if (!bus.empty() && bus != "usb")
        return false;
    unsigned vid = 0;
    unsigned pid = 0;
    if (!ParseHex(PropertyString(props, "device.vendor.id"), &vid) ||
        !ParseHex(PropertyString(props, "device.product.id"), &pid))
        return false;
    ids->vendorId = vid;
    ids->productId = pid;
    ids->interfaceNumber = 0;
    std::string sysfs = PropertyString(props, "sysfs.path");
    // sysfs.path ends in .../<usbdev>/<usbdev>:<config>.<interface>/video4linux/videoN.
    auto cut = sysfs.rfind("/video4linux/");
    if (cut != std::string::npos)
    {
        std::string iface = sysfs.substr(0, cut);
        unsigned n = 0;
        if (ParseHex(ReadLine(iface + "/bInterfaceNumber"), &n))
            ids->interfaceNumber = n;
        auto slash = iface.rfind('/');
        std::string name = slash == std::string::npos ? iface : iface.substr(slash + 1);
        ids->instance = name.substr(0, name.find(':'));
    }
    if (ids->instance.empty())
        ids->instance = PropertyString(props, "device.bus_path");
    return true;
}

std::string SanitizeInstance(std::string text)
{
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '&';
    // Built afresh rather than assigned: GCC 12 warns falsely (-Wrestrict) on a short literal assigned
    // into a string here.
    if (text.empty())
        return std::string(1, '0');
    return platform::AsciiLowered(std::move(text));
}

std::string NodeName(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool RecordFromVideoDevice(GstDevice* device, DeviceRecord* record)
{
    gst::CapsPtr caps(gst_device_get_caps(device));
    auto modes = ModesFromCaps(caps.get());
    // UVC metadata nodes and output-only nodes deliver no pictures.
    if (modes.empty())
        return false;
    GstStructure* props = gst_device_get_properties(device);
    std::string node = PropertyString(props, "device.path");
    if (node.empty())
        node = PropertyString(props, "api.v4l2.path");
    gst::CharPtr name(gst_device_get_display_name(device));
    UsbIds ids;
    bool usb =
        UsbIdsFromProperties(props, &ids) || (!node.empty() && UsbIdsFromSysfs("/sys", NodeName(node), &ids));
    if (props)
        gst_structure_free(props);

    record->kind = DeviceKind::Video;
    record->friendlyName = name ? name.get() : NodeName(node);
    record->node = node;
    record->modes = std::move(modes);
    if (!node.empty())
        record->buttonNode = CameraButtonNode("/sys", NodeName(node));
    record->stillButton = !record->buttonNode.empty();
    if (usb)
        record->devicePath = UsbVideoDevicePath(ids.vendorId, ids.productId, ids.interfaceNumber,
                                                SanitizeInstance(ids.instance));
    else
        record->devicePath = std::string("\\\\?\\v4l#") + SanitizeInstance(NodeName(node)) + "#" +
                             kVideoCategoryGuid + "\\global";
    gst_object_ref(device);
    record->device.reset(device, [](GstDevice* d) { gst_object_unref(d); });
    return true;
}

bool RecordFromAudioDevice(GstDevice* device, DeviceRecord* record)
{
    GstStructure* props = gst_device_get_properties(device);
    std::string deviceClass = PropertyString(props, "device.class");
    std::string api = PropertyString(props, "device.api");
    if (props)
        gst_structure_free(props);
    // Monitor sources only echo what is played; they are no microphones.
    if (deviceClass == "monitor")
        return false;
    std::string internal;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name"))
    {
        gchar* value = nullptr;
        g_object_get(device, "internal-name", &value, nullptr);
        if (value)
            internal = value;
        g_free(value);
    }
    gst::CharPtr name(gst_device_get_display_name(device));
    record->kind = DeviceKind::Audio;
    record->friendlyName = name ? name.get() : internal;
    record->node = internal;
    record->devicePath = (api.empty() ? std::string("audio") : api) + ":" +
                         (internal.empty() ? record->friendlyName : internal);
    gst_object_ref(device);
    record->device.reset(device, [](GstDevice* d) { gst_object_unref(d); });
    return true;
}

/// The devices of a kind as the device watch or a look of its own finds them (WatchState below).
std::vector<DeviceRecord> WatchedDevices(DeviceKind kind);

/// The records of the devices of a kind in a monitor's list; frees the list.
std::vector<DeviceRecord> RecordsOf(GList* devices, DeviceKind kind)
{
    const char* deviceClass = kind == DeviceKind::Video ? "Video/Source" : "Audio/Source";
    std::vector<DeviceRecord> result;
    for (GList* it = devices; it; it = it->next)
    {
        auto* device = GST_DEVICE(it->data);
        if (!gst_device_has_classes(device, deviceClass))
            continue;
        DeviceRecord record;
        bool ok = kind == DeviceKind::Video ? RecordFromVideoDevice(device, &record)
                                            : RecordFromAudioDevice(device, &record);
        if (ok)
            result.push_back(std::move(record));
    }
    g_list_free_full(devices, gst_object_unref);
    return result;
}

std::vector<DeviceRecord> RealDevices(DeviceKind kind)
{
    if (kind == DeviceKind::Video && !gst::FirstMissingFactory({"v4l2src"}).empty())
        return {};
    if (kind == DeviceKind::Audio && !gst::FirstMissingFactory({"pulsesrc"}).empty())
        return {};
    return WatchedDevices(kind);
}
} // namespace

std::vector<VideoMode> ModesFromCaps(const GstCaps* caps)
{
    std::vector<VideoMode> modes;
    if (!caps || gst_caps_is_any(caps))
        return modes;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i)
    {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        std::vector<std::string> formats;
        if (gst_structure_has_name(s, "image/jpeg"))
            formats.emplace_back("MJPG");
        else if (gst_structure_has_name(s, "video/x-raw"))
        {
            GstCapsFeatures* features = gst_caps_get_features(caps, i);
            if (features && !gst_caps_features_is_any(features) &&
                !gst_caps_features_contains(features, GST_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY))
                continue;
            CollectFormats(gst_structure_get_value(s, "format"), formats);
        }
        else
            continue;
        std::vector<int> widths;
        std::vector<int> heights;
        CollectInts(gst_structure_get_value(s, "width"), widths, true);
        CollectInts(gst_structure_get_value(s, "height"), heights, false);
        if (widths.empty() || heights.empty())
            continue;
        bool ranged = GST_VALUE_HOLDS_INT_RANGE(gst_structure_get_value(s, "width"));
        std::vector<Fraction> rates;
        CollectRates(gst_structure_get_value(s, "framerate"), rates);
        std::sort(rates.begin(), rates.end(),
                  [](const Fraction& a, const Fraction& b) { return a.Value() > b.Value(); });
        if (rates.empty())
            continue;
        for (const auto& format : formats)
            for (size_t w = 0; w < widths.size(); ++w)
                for (size_t h = 0; h < heights.size(); ++h)
                {
                    // A range pairs each common width with its own height; fixed lists are crossed.
                    if (ranged && w != h)
                        continue;
                    auto same = std::find_if(modes.begin(), modes.end(),
                                             [&](const VideoMode& m) {
                                                 return m.format == format && m.width == widths[w] &&
                                                        m.height == heights[h];
                                             });
                    if (same == modes.end())
                        modes.push_back({format, widths[w], heights[h], rates});
                    else
                        for (const auto& r : rates)
                            AddRate(same->rates, r);
                }
    }
    return modes;
}

GstCaps* CapsForMode(const VideoMode& mode, Fraction rate)
{
    if (mode.format == "MJPG")
        return gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, mode.width, "height", G_TYPE_INT,
                                   mode.height, "framerate", GST_TYPE_FRACTION, rate.num, rate.den, nullptr);
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, mode.format.c_str(), "width",
                               G_TYPE_INT, mode.width, "height", G_TYPE_INT, mode.height, "framerate",
                               GST_TYPE_FRACTION, rate.num, rate.den, nullptr);
}

std::string UsbVideoDevicePath(unsigned vendorId, unsigned productId, unsigned interfaceNumber,
                               const std::string& instance)
{
    char head[64];
    std::snprintf(head, sizeof head, "\\\\?\\usb#vid_%04x&pid_%04x&mi_%02x#", vendorId & 0xFFFF,
                  productId & 0xFFFF, interfaceNumber & 0xFF);
    return std::string(head) + instance + "#" + kVideoCategoryGuid + "\\global";
}

bool UsbIdsFromSysfs(const std::string& sysfsRoot, const std::string& videoNodeName, UsbIds* ids)
{
    std::string iface = sysfsRoot + "/class/video4linux/" + videoNodeName + "/device";
    std::string usbDevice = iface + "/..";
    unsigned vid = 0;
    unsigned pid = 0;
    if (!ParseHex(ReadLine(usbDevice + "/idVendor"), &vid) ||
        !ParseHex(ReadLine(usbDevice + "/idProduct"), &pid))
        return false;
    ids->vendorId = vid;
    ids->productId = pid;
    unsigned n = 0;
    ids->interfaceNumber = ParseHex(ReadLine(iface + "/bInterfaceNumber"), &n) ? n : 0;
    std::string devpath = ReadLine(usbDevice + "/devpath");
    std::string busnum = ReadLine(usbDevice + "/busnum");
    ids->instance = busnum.empty() ? devpath : busnum + "-" + devpath;
    if (ids->instance.empty())
        ids->instance = videoNodeName;
    return true;
}

GstElement* CreateVideoSource(const DeviceRecord& device, const VideoMode& mode, Fraction rate,
                              std::string* missing)
{
    gst::EnsureInit();
    std::string absent = gst::FirstMissingFactory({"capsfilter", "queue"});
    if (absent.empty() && mode.format == "MJPG")
        absent = gst::FirstMissingFactory({"jpegdec"});
    if (absent.empty() && !device.virtualCamera)
        absent = gst::FirstMissingFactory({"v4l2src"});
    if (!absent.empty())
    {
        if (missing)
            *missing = absent;
        return nullptr;
    }
    GstElement* source = nullptr;
    if (device.virtualCamera)
        source = device.virtualCamera->CreateSource(mode.format, mode.width, mode.height, rate.num, rate.den);
    else if (device.device)
        source = gst_device_create_element(device.device.get(), "device");
    if (!source)
    {
        source = gst::MakeElement("v4l2src", "device");
        if (source)
            g_object_set(source, "device", device.node.c_str(), nullptr);
    }
    if (!source)
    {
        if (missing)
            *missing = device.virtualCamera ? "videotestsrc" : "v4l2src";
        return nullptr;
    }
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* filter = gst::MakeElement("capsfilter");
    gst::CapsPtr caps(CapsForMode(mode, rate));
    g_object_set(filter, "caps", caps.get(), nullptr);
    gst_bin_add_many(GST_BIN(bin), source, filter, nullptr);
    gst_element_link(source, filter);
    GstElement* last = filter;
    if (mode.format == "MJPG")
    {
        GstElement* decoder = gst::MakeElement("jpegdec");
        // A camera's own frames are the driver's few buffers; the decoded ones are the program's.
        gst::PadPtr decoded(gst_element_get_static_pad(decoder, "src"));
        gst::KeepFewSpareFrames(decoded.get());
        gst_bin_add(GST_BIN(bin), decoder);
        gst_element_link(last, decoder);
        last = decoder;
    }
    gst::PadPtr pad(gst_element_get_static_pad(last, "src"));
    gst_element_add_pad(bin, gst_ghost_pad_new("src", pad.get()));
    return bin;
}

GstElement* CreateAudioSource(const DeviceRecord& device, std::string* missing)
{
    gst::EnsureInit();
    if (device.virtualMicrophone)
    {
        GstElement* source = device.virtualMicrophone->CreateSource();
        if (!source && missing)
            *missing = "audiotestsrc";
        return source;
    }
    // The sound comes from a record stream bound to the chosen source, never moved by the server to another
    // microphone, into a source element that waits on nothing: a sound server that stops answering holds
    // neither the pipeline's state changes nor its end.
    return CreateMicrophoneSource(device.node, kMicrophoneRate, kMicrophoneChannels, missing);
}
} // namespace platform::dshow

namespace platform::dshow
{
std::vector<DeviceRecord> EnumerateDevices(DeviceKind kind)
{
    gst::EnsureInit();
    VirtualCamera::EnableFromEnvironment();
    std::vector<DeviceRecord> result = RealDevices(kind);
    if (kind == DeviceKind::Video)
    {
        for (auto& camera : PluggedVirtualCameras())
        {
            DeviceRecord record;
            record.kind = DeviceKind::Video;
            record.friendlyName = camera->Config().name;
            record.devicePath = camera->DevicePath();
            record.stillButton = camera->Config().stillButton;
            for (const auto& size : camera->Config().sizes)
            {
                std::vector<Fraction> rates{{camera->Config().framesPerSecond, 1}};
                if (camera->Config().framesPerSecond % 2 == 0)
                    rates.push_back({camera->Config().framesPerSecond / 2, 1});
                if (camera->Config().offerYuy2)
                    record.modes.push_back(
                        {"YUY2", static_cast<int>(size.cx), static_cast<int>(size.cy), rates});
                if (camera->Config().offerMjpeg)
                    record.modes.push_back(
                        {"MJPG", static_cast<int>(size.cx), static_cast<int>(size.cy), rates});
            }
            record.virtualCamera = camera;
            result.push_back(std::move(record));
        }
    }
    else
    {
        for (auto& microphone : PluggedVirtualMicrophones())
        {
            DeviceRecord record;
            record.kind = DeviceKind::Audio;
            record.friendlyName = microphone->Name();
            record.devicePath = microphone->DevicePath();
            record.virtualMicrophone = microphone;
            result.push_back(std::move(record));
        }
    }
    return result;
}

namespace
{
/// How long a caller waits for the device providers of a kind to start before it is answered without their
/// devices. A sound server that does not answer holds the PulseAudio provider's start for half a minute;
/// the caller may be the user-interface thread. Devices found later are announced as arrivals.
constexpr auto kDeviceAnswerBound = std::chrono::seconds(3);

/// The device watch of one kind: a monitor of that kind's providers alone, so that providers of one kind
/// that hang never hold the other kind's. The monitor starts on a thread of its own.
struct KindWatch
{
    DeviceKind kind = DeviceKind::Video;
    const char* deviceClass = "";
    // Guarded by WatchState::monitorLock.
    gst::ObjectPtr<GstDeviceMonitor> monitor; ///< running
    bool starting = false;
    unsigned generation = 0; ///< a start of an older generation was given up
    std::chrono::steady_clock::time_point startedAt;
    std::chrono::steady_clock::time_point answerBy;
    /// The last list the watch or a look gave: what a caller is answered with while the providers start.
    std::vector<DeviceRecord> known;
    bool answeredWithout = false; ///< a caller was answered from `known` while the watch started
    bool slow = false;            ///< the last start outlived its bound: a new one is not waited for
    bool retrying = false;        ///< the start is being made again: it is not waited for
    bool lookPending = false;     ///< a look without the watch still runs
};

struct WatchState
{
    std::mutex lock;
    std::map<int, DeviceWatch::Listener> listeners;
    int nextId = 1;
    /// Microphones that arrived before the audio layer listed them, by device path: the number of the wait
    /// that looks for each. Guarded by `lock`.
    std::map<std::string, unsigned> awaitedMicrophones;
    unsigned nextAwait = 1;
    std::condition_variable awaitDone; ///< an awaited microphone went, or the last listener
    // Starting and stopping the monitors happen outside `lock`: providers announce the devices they find
    // while they start, on their own threads, and those announcements take `lock`. Lock order: monitorLock,
    // then lock.
    std::mutex monitorLock;
    std::condition_variable monitorChanged;
    KindWatch kinds[2];

    WatchState()
    {
        kinds[0].kind = DeviceKind::Video;
        kinds[0].deviceClass = "Video/Source";
        kinds[1].kind = DeviceKind::Audio;
        kinds[1].deviceClass = "Audio/Source";
    }
    KindWatch& Of(DeviceKind kind) { return kinds[kind == DeviceKind::Video ? 0 : 1]; }
    bool HasListeners()
    {
        std::lock_guard guard(lock);
        return !listeners.empty();
    }
};

WatchState& Watch()
{
    static auto* state = new WatchState;
    return *state;
}

bool KindAvailable(DeviceKind kind)
{
    return gst::FirstMissingFactory({kind == DeviceKind::Video ? "v4l2src" : "pulsesrc"}).empty();
}

/// How often a microphone that arrived is looked for in the audio layer's list.
constexpr auto kAudioLayerPeriod = std::chrono::milliseconds(250);

/// Tells of a device's arrival, or of its removal. A microphone is told of once the audio layer lists it
/// too: the lists that follow an arrival keep only the microphones that layer lists, and it hears of a source
/// on a connection of its own, sometimes later (a sound server that answers again after a stall). Told of
/// before, the microphone would be left out of the lists, with nothing to make them look again.
void AnnounceChange(const DeviceRecord& record, bool arrived)
{
    auto& state = Watch();
    const bool awaited = arrived && record.kind == DeviceKind::Audio && !record.virtualMicrophone &&
                         !record.node.empty() && !wave::FindCaptureSource(record.node);
    unsigned number = 0;
    {
        std::lock_guard guard(state.lock);
        state.awaitedMicrophones.erase(record.devicePath);
        if (awaited)
            state.awaitedMicrophones[record.devicePath] = number = state.nextAwait++;
        state.awaitDone.notify_all();
    }
    if (!awaited)
    {
        DeviceWatch::Announce(record.kind, record.devicePath, arrived);
        return;
    }
    const bool started = platform::RunDetached(
        [&state, path = record.devicePath, node = record.node, number]
        {
            // Until the audio layer lists it, or it goes again, or nobody listens any more.
            for (;;)
            {
                {
                    std::unique_lock guard(state.lock);
                    if (state.awaitDone.wait_for(guard, kAudioLayerPeriod,
                                                 [&]
                                                 {
                                                     auto it = state.awaitedMicrophones.find(path);
                                                     return it == state.awaitedMicrophones.end() ||
                                                            it->second != number || state.listeners.empty();
                                                 }))
                    {
                        auto it = state.awaitedMicrophones.find(path);
                        if (it != state.awaitedMicrophones.end() && it->second == number)
                            state.awaitedMicrophones.erase(it);
                        return;
                    }
                }
                if (!wave::FindCaptureSource(node))
                    continue;
                {
                    std::lock_guard guard(state.lock);
                    auto it = state.awaitedMicrophones.find(path);
                    if (it == state.awaitedMicrophones.end() || it->second != number)
                        return;
                    state.awaitedMicrophones.erase(it);
                }
                DeviceWatch::Announce(DeviceKind::Audio, path, true);
                return;
            }
        });
    if (!started)
        DeviceWatch::Announce(record.kind, record.devicePath, arrived);
}

/// Set while a monitor starts: the devices its providers find then were there before, no arrivals.
struct StartFlag
{
    std::atomic<bool> starting{true};
};

GstBusSyncReply OnMonitorMessage(GstBus*, GstMessage* message, gpointer data)
{
    const auto* flag = static_cast<const StartFlag*>(data);
    GstDevice* device = nullptr;
    bool arrived = false;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_ADDED)
    {
        gst_message_parse_device_added(message, &device);
        arrived = true;
    }
    else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_REMOVED)
        gst_message_parse_device_removed(message, &device);
    if (device && !(arrived && flag->starting))
    {
        DeviceRecord record;
        bool ok = gst_device_has_classes(device, "Video/Source") ? RecordFromVideoDevice(device, &record)
                                                                 : RecordFromAudioDevice(device, &record);
        if (ok)
            AnnounceChange(record, arrived);
    }
    if (device)
        gst_object_unref(device);
    gst_message_unref(message);
    return GST_BUS_DROP;
}

/// A monitor of one device class, not started, whose bus announces arrivals and removals once `flag` is
/// cleared; the bus owns the flag.
gst::ObjectPtr<GstDeviceMonitor> MakeMonitor(const char* deviceClass, StartFlag** flag)
{
    gst::ObjectPtr<GstDeviceMonitor> monitor(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), deviceClass, nullptr);
    *flag = new StartFlag;
    gst::BusPtr bus(gst_device_monitor_get_bus(monitor.get()));
    gst_bus_set_sync_handler(bus.get(), OnMonitorMessage, *flag,
                             [](gpointer data) { delete static_cast<StartFlag*>(data); });
    return monitor;
}

/// Tells those answered with `given` while the list was not known of `found`: what went as removals, and
/// every device found as an arrival. A device they were given may not have been usable then (a sound server
/// that was still stalled lists no microphone to the audio layer), and a list of the same names, kept from an
/// earlier watch, is no news of the devices: only an arrival makes them look again.
void AnnounceFound(const std::vector<DeviceRecord>& given, const std::vector<DeviceRecord>& found)
{
    for (const DeviceRecord& record : given)
        if (std::none_of(found.begin(), found.end(),
                         [&](const DeviceRecord& other) { return other.devicePath == record.devicePath; }))
            AnnounceChange(record, false);
    for (const DeviceRecord& record : found)
        AnnounceChange(record, true);
}

/// How long a provider's start may take before the list it gives is doubted. A sound server that does not
/// answer holds the PulseAudio provider's start, and its client gives up after half a minute: a provider
/// that gave up has started "successfully" and never lists a device.
std::atomic<long long> g_startBoundMs{10000};

/// The pauses between the starts of a watch whose start failed or was doubted: short at first, so that a
/// server that answers again is heard soon, then every few seconds.
constexpr auto kFirstRetryPause = std::chrono::milliseconds(500);
constexpr auto kLongestRetryPause = std::chrono::seconds(5);

/// Starts the watch of a kind on a thread of its own. Called with monitorLock held, while nothing of the
/// kind runs or starts.
void StartKindWatch(WatchState& state, KindWatch& watch)
{
    const unsigned generation = ++watch.generation;
    watch.starting = true;
    watch.retrying = false;
    watch.startedAt = std::chrono::steady_clock::now();
    watch.answerBy = watch.slow ? watch.startedAt : watch.startedAt + kDeviceAnswerBound;
    const DeviceKind kind = watch.kind;
    const char* deviceClass = watch.deviceClass;
    // Detached: a provider may hang in its start for as long as its server does not answer; the callers do
    // not wait for it, and the end of the program only within a bound (a provider still loading its plug-ins
    // as the libraries are unloaded would break the type system).
    const bool launched = platform::RunDetached(
        [&state, kind, deviceClass, generation]
        {
            auto pause = kFirstRetryPause;
            bool retried = false;
            for (;;)
            {
                StartFlag* flag = nullptr;
                gst::ObjectPtr<GstDeviceMonitor> monitor = MakeMonitor(deviceClass, &flag);
                const auto began = std::chrono::steady_clock::now();
                const bool started = gst_device_monitor_start(monitor.get());
                flag->starting = false;
                const bool outlived = std::chrono::steady_clock::now() - began >
                                      std::chrono::milliseconds(g_startBoundMs.load());
                // Outside the lock: the list of a provider whose server stalls waits for the server.
                std::vector<DeviceRecord> found;
                if (started)
                    found = RecordsOf(gst_device_monitor_get_devices(monitor.get()), kind);
                // A start that failed, or that waited on its server past the bound and then found nothing, is
                // made again until one answers: otherwise nothing would look again while the window, answered
                // without devices, waits for them to arrive. So is one that found no microphone: a provider
                // whose client gave up on its server, or connected as it came back, lists none, and never
                // will; a fresh one lists what the server has.
                const bool again = !started || (found.empty() && (outlived || kind == DeviceKind::Audio));
                std::vector<DeviceRecord> given;
                bool late = false;
                bool current = false;
                {
                    std::unique_lock guard(state.monitorLock);
                    KindWatch& watch = state.Of(kind);
                    current = watch.generation == generation;
                    if (current && !again)
                    {
                        watch.starting = false;
                        watch.retrying = false;
                        watch.slow = std::chrono::steady_clock::now() - watch.startedAt > kDeviceAnswerBound;
                        // Found on a start made again: some may have come while no monitor ran.
                        late = watch.answeredWithout || retried;
                        if (late)
                            given = std::exchange(watch.known, found);
                        watch.answeredWithout = false;
                        watch.monitor = std::move(monitor);
                        state.monitorChanged.notify_all();
                    }
                    else if (current)
                    {
                        // Callers meanwhile are answered at once, with what is known.
                        watch.retrying = true;
                        state.monitorChanged.notify_all();
                    }
                }
                // Given up meanwhile (the last listener went), or to be made again: this start's monitor is
                // not kept.
                if (monitor && started)
                    gst_device_monitor_stop(monitor.get());
                // Those answered without the list learn of it as a device change.
                if (late)
                    AnnounceFound(given, found);
                if (!current || !again)
                    return;
                std::unique_lock guard(state.monitorLock);
                if (state.monitorChanged.wait_for(guard, pause,
                                                  [&] { return state.Of(kind).generation != generation; }))
                    return;
                pause = std::min<std::chrono::milliseconds>(pause * 2, kLongestRetryPause);
                retried = true;
            }
        });
    if (!launched)
        watch.starting = false;
}

/// The devices a look of its own finds, for callers without a running watch. A worker waits for it a bounded
/// time; the user-interface thread, and a worker whose wait ran out, is answered with the last list known,
/// and the look's list comes as a device change.
std::vector<DeviceRecord> LookForDevices(WatchState& state, KindWatch& watch,
                                         std::unique_lock<std::mutex>& monitorGuard, bool mayWait)
{
    // A look that still runs hangs in its providers: another would hang beside it.
    if (watch.lookPending)
        return watch.known;
    using Records = std::vector<DeviceRecord>;
    auto look = platform::OneAnswer<Records>::Make();
    const DeviceKind kind = watch.kind;
    const char* deviceClass = watch.deviceClass;
    const bool started = platform::RunDetached(
        [&state, look, kind, deviceClass]
        {
            gst::ObjectPtr<GstDeviceMonitor> monitor(gst_device_monitor_new());
            gst_device_monitor_add_filter(monitor.get(), deviceClass, nullptr);
            Records found;
            if (gst_device_monitor_start(monitor.get()))
            {
                found = RecordsOf(gst_device_monitor_get_devices(monitor.get()), kind);
                gst_device_monitor_stop(monitor.get());
            }
            Records given;
            bool late = false;
            {
                std::lock_guard guard(state.monitorLock);
                KindWatch& watch = state.Of(kind);
                watch.lookPending = false;
                given = std::exchange(watch.known, found);
                late = !look->Give(found);
            }
            if (late)
                AnnounceFound(given, found);
        });
    if (!started)
        return watch.known;
    watch.lookPending = true;
    if (!mayWait)
    {
        look->Abandon();
        return watch.known;
    }
    monitorGuard.unlock();
    if (auto found = look->TakeWithin(kDeviceAnswerBound))
        return std::move(*found);
    // The caller goes on with what was known; the look tells of its list when it comes.
    monitorGuard.lock();
    return watch.known;
}

std::vector<DeviceRecord> WatchedDevices(DeviceKind kind)
{
    auto& state = Watch();
    const bool listened = state.HasListeners();
    // The window's thread never waits for a provider: it shows what is known and is told of the rest.
    const bool mayWait = !platform::window::IsUserInterfaceThread();
    std::unique_lock guard(state.monitorLock);
    KindWatch& watch = state.Of(kind);
    if (!watch.monitor && !watch.starting)
    {
        // Without listeners nothing keeps a watch running: a look of its own lists the devices once.
        if (!listened)
            return LookForDevices(state, watch, guard, mayWait);
        // A watch whose start failed is tried again.
        StartKindWatch(state, watch);
    }
    if (watch.starting && mayWait)
        state.monitorChanged.wait_until(guard, watch.answerBy,
                                        [&] { return !watch.starting || watch.retrying; });
    if (!watch.monitor)
    {
        watch.answeredWithout = true;
        return watch.known;
    }
    // A running monitor answers from the lists its providers keep: nothing waits on a server here.
    gst::ObjectPtr<GstDeviceMonitor> monitor(GST_DEVICE_MONITOR(gst_object_ref(watch.monitor.get())));
    guard.unlock();
    std::vector<DeviceRecord> found = RecordsOf(gst_device_monitor_get_devices(monitor.get()), kind);
    guard.lock();
    watch.known = found;
    return found;
}
} // namespace

int DeviceWatch::Subscribe(Listener listener)
{
    gst::EnsureInit();
    auto& state = Watch();
    int id;
    {
        std::lock_guard lock(state.lock);
        id = state.nextId++;
        state.listeners.emplace(id, std::move(listener));
    }
    std::lock_guard monitorLock(state.monitorLock);
    for (KindWatch& watch : state.kinds)
        if (!watch.monitor && !watch.starting && KindAvailable(watch.kind))
            StartKindWatch(state, watch);
    return id;
}

void DeviceWatch::Unsubscribe(int id)
{
    auto& state = Watch();
    {
        std::lock_guard lock(state.lock);
        state.listeners.erase(id);
        if (!state.listeners.empty())
            return;
        state.awaitDone.notify_all();
    }
    std::vector<gst::ObjectPtr<GstDeviceMonitor>> stopping;
    {
        std::lock_guard monitorLock(state.monitorLock);
        {
            std::lock_guard lock(state.lock);
            if (!state.listeners.empty())
                return;
        }
        for (KindWatch& watch : state.kinds)
        {
            // A start still under way is given up; its thread stops its monitor when it returns.
            ++watch.generation;
            watch.starting = false;
            if (watch.monitor)
                stopping.push_back(std::move(watch.monitor));
        }
        state.monitorChanged.notify_all();
    }
    // A running monitor stops without asking its servers anything.
    for (auto& monitor : stopping)
        gst_device_monitor_stop(monitor.get());
}

void DeviceWatch::Announce(DeviceKind kind, const std::string& devicePath, bool arrived)
{
    auto& state = Watch();
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(state.lock);
        for (auto& [id, listener] : state.listeners)
            listeners.push_back(listener);
    }
    for (auto& listener : listeners)
        listener(kind, devicePath, arrived);
}

void DeviceWatch::SetStartBound(std::chrono::milliseconds bound)
{
    g_startBoundMs = bound.count();
}

bool DeviceWatch::IsPresent(const DeviceRecord& device)
{
    if (device.virtualCamera)
        return device.virtualCamera->IsPlugged();
    if (device.virtualMicrophone)
        return device.virtualMicrophone->IsPlugged();
    if (device.kind == DeviceKind::Video && !device.node.empty())
        return g_file_test(device.node.c_str(), G_FILE_TEST_EXISTS);
    return true;
}
} // namespace platform::dshow

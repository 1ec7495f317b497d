/*
 * Simulates a camera and a microphone for the capture layer as live GStreamer test sources. Each
 * CreateSource builds a bin around a test source and hangs a buffer probe on the source's pad; the
 * probe turns the shared State flags (busy, plugged, error generation) into GStreamer error
 * messages, so a running graph sees them as device failures. The camera's bin is its own GstBin
 * subclass whose NULL-to-READY change waits while HoldStart(true) is set. Create registers every
 * object weakly under g_registryLock, and PluggedVirtualCameras/PluggedVirtualMicrophones prune
 * dead entries and hand out the plugged ones.
 */
#include "VirtualCamera.h"

#include "Devices.h"
#include "Gst.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

namespace platform
{
// Shared through shared_ptr by the camera, every probe and every camera bin made from it, so a bin
// or stream that outlives the VirtualCamera still reads valid state.
struct VirtualCamera::State
{
    // Guards holdStart and heldStarts; `released` is notified both when HoldStart changes the flag
    // and when a bin enters the hold, so one condition variable serves both waits.
    std::mutex holdLock;
    std::condition_variable released;
    bool holdStart = false; ///< under holdLock
    int heldStarts = 0;     ///< under holdLock

    // Read only at a stream's first buffer: a camera made busy while already streaming keeps
    // streaming.
    std::atomic<bool> busy{false};
    std::atomic<bool> plugged{true};
    // Bumped by InjectStreamError; a probe keeps the value seen at CreateSource and fails its
    // stream once the two differ.
    std::atomic<int> errorGeneration{0};
    std::mutex lock;
    // Keyed by ids from nextListener, so PressStillButton calls listeners in the order they were
    // added.
    std::map<int, std::function<void()>> stillListeners;
    // Property to value; a property never set is absent, and ControlValue then returns the
    // caller's fallback.
    std::map<long, long> controls;
    int nextListener = 1;
    std::mutex framesLock;
    std::deque<std::chrono::steady_clock::time_point> framesTaken; ///< under framesLock, oldest first
};

namespace
{
using platform::dshow::DeviceKind;
using platform::dshow::DeviceWatch;
namespace gst = platform::dshow::gst;

// Guards the two weak registries and g_serial. The serial is shared by cameras and microphones, so
// numbers are unique across both kinds, starting at 1.
std::mutex g_registryLock;
std::vector<std::weak_ptr<VirtualCamera>> g_cameras;
std::vector<std::weak_ptr<VirtualMicrophone>> g_microphones;
int g_serial = 0;

// Per running source: what the camera looked like when the stream started.
struct SourceProbe
{
    // `state` is set for cameras and `plugged` for microphones; the other stays null and is never
    // read by that kind's callback.
    std::shared_ptr<VirtualCamera::State> state;
    std::shared_ptr<std::atomic<bool>> plugged;
    GstElement* poster = nullptr;
    // Snapshot of State::errorGeneration when the source was created, not when it started.
    int errorGeneration = 0;
    bool started = false;
    // Once set, every later buffer is dropped, so each stream posts at most one error.
    bool failed = false;
};

// Posts an error on the element's bus, which the graph reports as a failure; the message copies
// the GError, so it is freed here.
void PostError(GstElement* element, GQuark domain, int code, const char* text)
{
    GError* error = g_error_new_literal(domain, code, text);
    gst_element_post_message(element, gst_message_new_error(GST_OBJECT(element), error, text));
    g_error_free(error);
}

/// A camera stamps each frame with the moment it was taken. The test pattern generator stamps frames with
/// its own schedule instead, which falls ever further behind on a starved processor; recorded frames would
/// then carry times from before the recording began.
void StampWithCaptureTime(GstElement* source, GstPadProbeInfo* info)
{
    // Without a clock (element not yet in a running pipeline) frames keep their own timestamps.
    gst::ObjectPtr<GstClock> clock{gst_element_get_clock(source)};
    if (!clock)
        return;
    const GstClockTime now = gst_clock_get_time(clock.get());
    const GstClockTime base = gst_element_get_base_time(source);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    // Only moves timestamps later. Example: base 10 s, clock 12.5 s, buffer PTS 2.3 s gives PTS
    // 2.5 s; a PTS already at 2.5 s or beyond is left alone.
    if (now <= base || !GST_BUFFER_PTS_IS_VALID(buffer) || GST_BUFFER_PTS(buffer) >= now - base)
        return;
    // Making the buffer writable may give a copy, so it is stored back into the probe info;
    // otherwise the change would be lost.
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_PTS(buffer) = now - base;
    // DTS is cleared so it cannot lag behind the rewritten PTS.
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
}

/// Ten minutes of frames at 30 a second.
constexpr std::size_t kFramesKept = 18000;

// Check order matters: busy applies to the first buffer only (a device opening busy), unplugging
// and injected errors to every buffer. Only passing buffers are stamped and counted in
// framesTaken.
GstPadProbeReturn OnCameraBuffer(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* probe = static_cast<SourceProbe*>(data);
    if (probe->failed)
        return GST_PAD_PROBE_DROP;
    auto& state = *probe->state;
    if (!probe->started)
    {
        probe->started = true;
        if (state.busy)
        {
            probe->failed = true;
            PostError(probe->poster, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY,
                      "Device is busy: another program uses the camera.");
            return GST_PAD_PROBE_DROP;
        }
    }
    if (!state.plugged)
    {
        probe->failed = true;
        PostError(probe->poster, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND,
                  "The camera was unplugged.");
        return GST_PAD_PROBE_DROP;
    }
    if (state.errorGeneration != probe->errorGeneration)
    {
        probe->failed = true;
        PostError(probe->poster, GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "The camera stopped streaming.");
        return GST_PAD_PROBE_DROP;
    }
    StampWithCaptureTime(probe->poster, info);
    {
        std::lock_guard lock(state.framesLock);
        state.framesTaken.push_back(std::chrono::steady_clock::now());
        // Keeps the newest kFramesKept times: the 18001st frame pushes out the oldest.
        if (state.framesTaken.size() > kFramesKept)
            state.framesTaken.pop_front();
    }
    return GST_PAD_PROBE_OK;
}

// A microphone can only fail by being unplugged; it has no busy or stream-error simulation.
GstPadProbeReturn OnMicrophoneBuffer(GstPad*, GstPadProbeInfo*, gpointer data)
{
    auto* probe = static_cast<SourceProbe*>(data);
    if (probe->failed)
        return GST_PAD_PROBE_DROP;
    if (!*probe->plugged)
    {
        probe->failed = true;
        PostError(probe->poster, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND,
                  "The microphone was unplugged.");
        return GST_PAD_PROBE_DROP;
    }
    return GST_PAD_PROBE_OK;
}

// The camera's own bin, whose opening (its change from NULL to READY, where a driver opens the device) may be
// held by the camera's fault.
struct CameraBin
{
    // The parent instance must come first for the GObject type system; sizeof(CameraBin) is the
    // instance size registered below.
    GstBin parent;
};
struct CameraBinClass
{
    GstBinClass parent;
};

// Data key under which a camera bin holds a heap-allocated shared_ptr to its State.
constexpr const char* kCameraStateKey = "brevicam-virtual-camera-state";
// The GstBin class, set when the type's class is initialised; every transition is chained to it.
GstElementClass* g_binClass = nullptr;

// Runs in whichever thread changes the bin's state, so a held start blocks that caller (such as
// Run) until HoldStart(false). heldStarts counts bins waiting here and wakes AwaitHeldStart. Plain
// bins (no state data) pass straight through.
GstStateChangeReturn ChangeCameraBinState(GstElement* element, GstStateChange transition)
{
    if (transition == GST_STATE_CHANGE_NULL_TO_READY)
    {
        auto* state = static_cast<std::shared_ptr<VirtualCamera::State>*>(
            g_object_get_data(G_OBJECT(element), kCameraStateKey));
        if (state)
        {
            VirtualCamera::State& camera = **state;
            std::unique_lock lock(camera.holdLock);
            ++camera.heldStarts;
            camera.released.notify_all();
            camera.released.wait(lock, [&] { return !camera.holdStart; });
            --camera.heldStarts;
        }
    }
    return g_binClass->change_state(element, transition);
}

GType CameraBinType()
{
    // Registered once through the function-local static; the capture-free class-init lambda
    // converts to a plain function pointer.
    static const GType type = []
    {
        const GTypeInfo info{sizeof(CameraBinClass),
                             nullptr,
                             nullptr,
                             [](gpointer klass, gpointer)
                             {
                                 g_binClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
                                 GST_ELEMENT_CLASS(klass)->change_state = &ChangeCameraBinState;
                             },
                             nullptr,
                             nullptr,
                             sizeof(CameraBin),
                             0,
                             nullptr,
                             nullptr};
        return g_type_register_static(GST_TYPE_BIN, "BrevicamVirtualCameraBin", &info, GTypeFlags(0));
    }();
    return type;
}

// With a camera, makes a CameraBin carrying its own shared_ptr to the State, deleted by the
// destroy notify when the bin is finalised. Elements are linked in the given order and the last
// one's src pad becomes the bin's "src" ghost pad, so `chain` must not be empty.
GstElement* MakeBin(std::initializer_list<GstElement*> chain,
                    const std::shared_ptr<VirtualCamera::State>& camera = nullptr)
{
    GstElement* bin = nullptr;
    if (camera)
    {
        bin = GST_ELEMENT(g_object_new(CameraBinType(), nullptr));
        g_object_set_data_full(
            G_OBJECT(bin), kCameraStateKey, new std::shared_ptr<VirtualCamera::State>(camera),
            [](gpointer state) { delete static_cast<std::shared_ptr<VirtualCamera::State>*>(state); });
    }
    else
        bin = gst_bin_new(nullptr);
    GstElement* previous = nullptr;
    for (GstElement* element : chain)
    {
        gst_bin_add(GST_BIN(bin), element);
        if (previous)
            gst_element_link(previous, element);
        previous = element;
    }
    gst::PadPtr pad(gst_element_get_static_pad(previous, "src"));
    gst_element_add_pad(bin, gst_ghost_pad_new("src", pad.get()));
    return bin;
}

// Takes ownership of `caps`: setting the property keeps its own reference, so the caller's is
// dropped here.
GstElement* CapsFilter(GstCaps* caps)
{
    GstElement* filter = gst::MakeElement("capsfilter");
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    return filter;
}
} // namespace

// The serial makes the device path unique even when several cameras share vendor and product ids.
VirtualCamera::VirtualCamera(VirtualCameraConfig config, int serial)
    : m_config(std::move(config)), m_state(std::make_shared<State>())
{
    m_devicePath = dshow::UsbVideoDevicePath(m_config.vendorId, m_config.productId, 0,
                                             "virtual&" + std::to_string(serial));
}

// A bin waiting in ChangeCameraBinState holds its own State reference, so the notification still
// reaches it as the camera goes.
VirtualCamera::~VirtualCamera()
{
    // A start still held would stay inside the camera for good.
    HoldStart(false);
}

// The serial is taken under the registry lock, so concurrent Creates get distinct serials. The
// registry holds only a weak reference: the returned pointer alone keeps the camera alive.
std::shared_ptr<VirtualCamera> VirtualCamera::Create(VirtualCameraConfig config)
{
    std::lock_guard lock(g_registryLock);
    std::shared_ptr<VirtualCamera> camera(new VirtualCamera(std::move(config), ++g_serial));
    g_cameras.push_back(camera);
    return camera;
}

// Runs at most once per process. Unset, empty or "0" makes no camera; "raw" makes one without
// Motion JPEG; any other value one with it. The static pointer keeps that camera registered for
// the life of the process.
void VirtualCamera::EnableFromEnvironment()
{
    static std::once_flag once;
    static std::shared_ptr<VirtualCamera> camera;
    std::call_once(once,
                   []
                   {
                       const char* value = std::getenv("BREVICAM_VIRTUAL_CAMERA");
                       if (!value || !*value || std::string(value) == "0")
                           return;
                       // "raw" offers uncompressed frames only, as a camera without Motion JPEG does.
                       VirtualCameraConfig config;
                       config.offerMjpeg = std::string(value) != "raw";
                       camera = Create(config);
                   });
}

void VirtualCamera::SetBusy(bool busy)
{
    m_state->busy = busy;
}

bool VirtualCamera::IsBusy() const
{
    return m_state->busy;
}

// exchange makes the announcement happen only on a real change: a second Unplug announces nothing.
void VirtualCamera::Unplug()
{
    if (m_state->plugged.exchange(false))
        DeviceWatch::Announce(DeviceKind::Video, m_devicePath, false);
}

void VirtualCamera::Plug()
{
    if (!m_state->plugged.exchange(true))
        DeviceWatch::Announce(DeviceKind::Video, m_devicePath, true);
}

bool VirtualCamera::IsPlugged() const
{
    return m_state->plugged;
}

// A copy, so the caller reads it without holding framesLock.
std::vector<std::chrono::steady_clock::time_point> VirtualCamera::FramesTaken() const
{
    std::lock_guard lock(m_state->framesLock);
    return {m_state->framesTaken.begin(), m_state->framesTaken.end()};
}

// Fails streams created before the call at their next buffer; sources created afterwards take the
// new generation and run on.
void VirtualCamera::InjectStreamError()
{
    ++m_state->errorGeneration;
}

// hold true affects only starts that reach NULL-to-READY afterwards; hold false releases every
// waiting bin. The notify comes after the lock is released.
void VirtualCamera::HoldStart(bool hold)
{
    {
        std::lock_guard lock(m_state->holdLock);
        m_state->holdStart = hold;
    }
    m_state->released.notify_all();
}

int VirtualCamera::HeldStarts() const
{
    std::lock_guard lock(m_state->holdLock);
    return m_state->heldStarts;
}

// True as soon as at least one start waits in the hold, false when `timeoutMs` passes first.
bool VirtualCamera::AwaitHeldStart(int timeoutMs) const
{
    std::unique_lock lock(m_state->holdLock);
    return m_state->released.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [this] { return m_state->heldStarts > 0; });
}

// Listeners are copied under the lock and called outside it, on the caller's thread, so a listener
// may add or remove listeners without deadlocking on the non-recursive mutex.
void VirtualCamera::PressStillButton()
{
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(m_state->lock);
        for (auto& [id, listener] : m_state->stillListeners)
            listeners.push_back(listener);
    }
    for (auto& listener : listeners)
        listener();
}

long VirtualCamera::ControlValue(long property, long fallback) const
{
    std::lock_guard lock(m_state->lock);
    auto it = m_state->controls.find(property);
    return it == m_state->controls.end() ? fallback : it->second;
}

void VirtualCamera::SetControlValue(long property, long value)
{
    std::lock_guard lock(m_state->lock);
    m_state->controls[property] = value;
}

// Ids start at 1 and only grow, so a removed id is never given out again.
int VirtualCamera::AddStillListener(std::function<void()> listener)
{
    std::lock_guard lock(m_state->lock);
    int id = m_state->nextListener++;
    m_state->stillListeners.emplace(id, std::move(listener));
    return id;
}

void VirtualCamera::RemoveStillListener(int id)
{
    std::lock_guard lock(m_state->lock);
    m_state->stillListeners.erase(id);
}

// Returns nullptr when a needed factory is missing: videotestsrc and capsfilter always,
// clockoverlay when configured, jpegenc for "MJPG". Any other format string is passed as the raw
// format. Example: "MJPG" 640x480 at 30/1 gives I420 640x480 30/1, optionally the clock, jpegenc,
// then image/jpeg caps at 640x480 30/1.
GstElement* VirtualCamera::CreateSource(const std::string& format, int width, int height, int rateNum,
                                        int rateDen)
{
    gst::EnsureInit();
    bool mjpeg = format == "MJPG";
    if (!gst::FirstMissingFactory({"videotestsrc", "capsfilter"}).empty() ||
        (m_config.clockOverlay && !gst::FirstMissingFactory({"clockoverlay"}).empty()) ||
        (mjpeg && !gst::FirstMissingFactory({"jpegenc"}).empty()))
        return nullptr;
    GstElement* source = gst::MakeElement("videotestsrc");
    // Live, so frames come at the configured rate in real time, as from a device.
    g_object_set(source, "is-live", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(source), "pattern", m_config.pattern.c_str());
    // The pattern is drawn in the format delivered (I420 for the JPEG encoder), so that no conversion
    // follows; the clock is drawn in any of them.
    GstElement* raw = CapsFilter(gst_caps_new_simple(
        "video/x-raw", "format", G_TYPE_STRING, mjpeg ? "I420" : format.c_str(), "width", G_TYPE_INT, width,
        "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, rateNum, rateDen, nullptr));
    GstElement* overlay = nullptr;
    if (m_config.clockOverlay)
    {
        overlay = gst::MakeElement("clockoverlay");
        g_object_set(overlay, "time-format", "%H:%M:%S", "font-desc", "Sans 10", nullptr);
        gst_util_set_object_arg(G_OBJECT(overlay), "halignment", "right");
        gst_util_set_object_arg(G_OBJECT(overlay), "valignment", "bottom");
    }
    GstElement* bin = nullptr;
    if (mjpeg)
    {
        GstElement* encoder = gst::MakeElement("jpegenc");
        GstElement* out = CapsFilter(gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, width, "height",
                                                         G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION,
                                                         rateNum, rateDen, nullptr));
        bin = overlay ? MakeBin({source, raw, overlay, encoder, out}, m_state)
                      : MakeBin({source, raw, encoder, out}, m_state);
    }
    else
        bin = overlay ? MakeBin({source, raw, overlay}, m_state) : MakeBin({source, raw}, m_state);
    // The probe sits on the test source's own pad inside the bin and posts from the source; the
    // pad's destroy notify frees it.
    auto* probe = new SourceProbe;
    probe->state = m_state;
    probe->poster = source;
    probe->errorGeneration = m_state->errorGeneration;
    gst::PadPtr pad(gst_element_get_static_pad(source, "src"));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, OnCameraBuffer, probe,
                      [](gpointer p) { delete static_cast<SourceProbe*>(p); });
    gst::KeepFewSpareFrames(pad.get());
    return bin;
}

VirtualMicrophone::VirtualMicrophone(std::string name, int sampleRate, int channels, int serial)
    : m_name(std::move(name)), m_sampleRate(sampleRate), m_channels(channels),
      m_plugged(std::make_shared<std::atomic<bool>>(true))
{
    // m_plugged is shared, so probes of running streams still see Unplug after the microphone is
    // gone.
    m_devicePath = "virtual:microphone&" + std::to_string(serial);
}

VirtualMicrophone::~VirtualMicrophone() = default;

std::shared_ptr<VirtualMicrophone> VirtualMicrophone::Create(std::string name, int sampleRate, int channels)
{
    std::lock_guard lock(g_registryLock);
    std::shared_ptr<VirtualMicrophone> microphone(
        new VirtualMicrophone(std::move(name), sampleRate, channels, ++g_serial));
    g_microphones.push_back(microphone);
    return microphone;
}

void VirtualMicrophone::Unplug()
{
    if (m_plugged->exchange(false))
        DeviceWatch::Announce(DeviceKind::Audio, m_devicePath, false);
}

void VirtualMicrophone::Plug()
{
    if (!m_plugged->exchange(true))
        DeviceWatch::Announce(DeviceKind::Audio, m_devicePath, true);
}

bool VirtualMicrophone::IsPlugged() const
{
    return *m_plugged;
}

// A 440 Hz tone at volume 0.3 as interleaved S16LE at the configured rate and channel count. The
// bin is a plain one, so HoldStart has no counterpart here, and the probe gets only the plugged
// flag.
GstElement* VirtualMicrophone::CreateSource()
{
    gst::EnsureInit();
    if (!gst::FirstMissingFactory({"audiotestsrc", "capsfilter"}).empty())
        return nullptr;
    GstElement* source = gst::MakeElement("audiotestsrc");
    g_object_set(source, "is-live", TRUE, "freq", 440.0, "volume", 0.3, nullptr);
    GstElement* caps = CapsFilter(gst_caps_new_simple(
        "audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, m_sampleRate, "channels",
        G_TYPE_INT, m_channels, "layout", G_TYPE_STRING, "interleaved", nullptr));
    GstElement* bin = MakeBin({source, caps});
    auto* probe = new SourceProbe;
    probe->plugged = m_plugged;
    probe->poster = source;
    gst::PadPtr pad(gst_element_get_static_pad(source, "src"));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, OnMicrophoneBuffer, probe,
                      [](gpointer p) { delete static_cast<SourceProbe*>(p); });
    return bin;
}
} // namespace platform

namespace platform::dshow
{
// Prunes expired entries first, then returns strong references to plugged cameras, which stay
// alive while the caller holds the result.
std::vector<std::shared_ptr<VirtualCamera>> PluggedVirtualCameras()
{
    std::lock_guard lock(g_registryLock);
    std::vector<std::shared_ptr<VirtualCamera>> result;
    std::erase_if(g_cameras, [](const auto& weak) { return weak.expired(); });
    for (auto& weak : g_cameras)
        if (auto camera = weak.lock(); camera && camera->IsPlugged())
            result.push_back(camera);
    return result;
}

// Same as PluggedVirtualCameras, for microphones.
std::vector<std::shared_ptr<VirtualMicrophone>> PluggedVirtualMicrophones()
{
    std::lock_guard lock(g_registryLock);
    std::vector<std::shared_ptr<VirtualMicrophone>> result;
    std::erase_if(g_microphones, [](const auto& weak) { return weak.expired(); });
    for (auto& weak : g_microphones)
        if (auto microphone = weak.lock(); microphone && microphone->IsPlugged())
            result.push_back(microphone);
    return result;
}
} // namespace platform::dshow

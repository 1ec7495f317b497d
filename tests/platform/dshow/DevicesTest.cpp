/*
 * Tests the device layer against virtual cameras and hand-made inputs. A plugged virtual camera
 * must appear in EnumerateDevices under a USB-style path built from its ids and vanish when
 * unplugged or destroyed, and DeviceWatch must report each change once. ModesFromCaps must turn
 * caps into one mode per format and size, and UsbIdsFromSysfs must read ids from a sysfs tree. The
 * last test runs a camera source into a fakesink, with FrameWatch probes at the pattern source and
 * at the sink. It checks that held frames do not stall the camera, that frames arrive in the order
 * made, and that all buffers are freed afterwards.
 */
#include "platform/dshow/Devices.h"

#include "platform/dshow/Gst.h"
#include "platform/dshow/VirtualCamera.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace platform::dshow;
namespace gst = platform::dshow::gst;
using platform::VirtualCamera;
using platform::VirtualCameraConfig;

namespace
{
// Returns a pointer into devices, so the vector must outlive it; nullptr when no record has that
// path.
const DeviceRecord* FindByPath(const std::vector<DeviceRecord>& devices, const std::string& path)
{
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const DeviceRecord& d) { return d.devicePath == path; });
    return it == devices.end() ? nullptr : &*it;
}
} // namespace

TEST(DevicesTest, VirtualCameraIsListedWithItsUsbIdsWhilePlugged)
{
    VirtualCameraConfig config;
    config.name = "Desk Camera";
    config.vendorId = 0x046D;
    config.productId = 0x0825;
    config.sizes = {{640, 480}, {1280, 720}};
    config.offerMjpeg = false;
    auto camera = VirtualCamera::Create(config);
    // The path must start with the config's vendor and product ids in lowercase hex, followed by
    // interface 00.
    EXPECT_EQ(camera->DevicePath().rfind("\\\\?\\usb#vid_046d&pid_0825&mi_00#", 0), 0u)
        << camera->DevicePath();
    EXPECT_NE(camera->DevicePath().find("#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global"),
              std::string::npos);

    auto devices = EnumerateDevices(DeviceKind::Video);
    const DeviceRecord* record = FindByPath(devices, camera->DevicePath());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->friendlyName, "Desk Camera");
    // With offerMjpeg off, each of the two configured sizes gives one YUY2 mode, the 1280x720 one
    // second, with 30/1 as its first rate.
    ASSERT_EQ(record->modes.size(), 2u);
    EXPECT_EQ(record->modes[1].format, "YUY2");
    EXPECT_EQ(record->modes[1].width, 1280);
    EXPECT_EQ(record->modes[1].rates.front(), (Fraction{30, 1}));

    camera->Unplug();
    // Unplugging and plugging keep the same path, which each fresh enumeration must drop and then
    // list again.
    EXPECT_EQ(FindByPath(EnumerateDevices(DeviceKind::Video), camera->DevicePath()), nullptr);
    camera->Plug();
    EXPECT_NE(FindByPath(EnumerateDevices(DeviceKind::Video), camera->DevicePath()), nullptr);
}

TEST(DevicesTest, DestroyedVirtualCameraLeavesTheList)
{
    std::string path;
    {
        auto camera = VirtualCamera::Create();
        path = camera->DevicePath();
        ASSERT_NE(FindByPath(EnumerateDevices(DeviceKind::Video), path), nullptr);
    }
    // The camera left scope at the closing brace, so its path must be gone from the list.
    EXPECT_EQ(FindByPath(EnumerateDevices(DeviceKind::Video), path), nullptr);
}

TEST(DevicesTest, WatchHearsUnplugAndReturn)
{
    auto camera = VirtualCamera::Create();
    std::vector<std::pair<std::string, bool>> heard;
    int id = DeviceWatch::Subscribe([&](DeviceKind, const std::string& path, bool arrived)
                                    { heard.emplace_back(path, arrived); });
    camera->Unplug();
    // The second Unplug of an already unplugged camera must produce no notice, so only two are
    // heard.
    camera->Unplug();
    camera->Plug();
    DeviceWatch::Unsubscribe(id);
    // Unsubscribed, so this unplug must not reach heard; the counts are checked right after the
    // calls, so the notices must arrive before Unplug and Plug return.
    camera->Unplug();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], std::make_pair(camera->DevicePath(), false));
    EXPECT_EQ(heard[1], std::make_pair(camera->DevicePath(), true));
}

struct CapsCase
{
    const char* name;
    const char* caps;
    std::vector<VideoMode> modes;
};

class ModesFromCapsTest : public testing::TestWithParam<CapsCase>
{
};

TEST_P(ModesFromCapsTest, ListsEachFormatAndSizeWithRatesFastestFirst)
{
    gst::EnsureInit();
    // Each case's caps string is parsed into real caps, so the cases test lists, ranges and
    // fractions as GStreamer reads them.
    GstCaps* caps = gst_caps_from_string(GetParam().caps);
    ASSERT_NE(caps, nullptr);
    auto modes = ModesFromCaps(caps);
    gst_caps_unref(caps);
    ASSERT_EQ(modes.size(), GetParam().modes.size());
    for (size_t i = 0; i < modes.size(); ++i)
    {
        EXPECT_EQ(modes[i].format, GetParam().modes[i].format) << i;
        EXPECT_EQ(modes[i].width, GetParam().modes[i].width) << i;
        EXPECT_EQ(modes[i].height, GetParam().modes[i].height) << i;
        EXPECT_EQ(modes[i].rates, GetParam().modes[i].rates) << i;
    }
}

// In UvcCamera the two YUY2 640x480 structures merge into one mode with rates 30, 15 and 10, and
// image/jpeg is listed as MJPG. RateRange expands 5/1 to 20/1 into 20, 15, 10 and 5, fastest
// first, and OddRate keeps 1499/100 unrounded. Metadata and DMABuf-only caps give no mode.
INSTANTIATE_TEST_SUITE_P(
    Caps, ModesFromCapsTest,
    testing::Values(CapsCase{"UvcCamera",
                             "video/x-raw, format=YUY2, width=640, height=480, framerate={ 30/1, 15/1 }; "
                             "image/jpeg, width=1280, height=720, framerate=30/1; "
                             "video/x-raw, format=YUY2, width=640, height=480, framerate=10/1",
                             {{"YUY2", 640, 480, {{30, 1}, {15, 1}, {10, 1}}},
                              {"MJPG", 1280, 720, {{30, 1}}}}},
                    CapsCase{"OddRate",
                             "video/x-raw, format=NV12, width=320, height=240, framerate=1499/100",
                             {{"NV12", 320, 240, {{1499, 100}}}}},
                    CapsCase{"RateRange",
                             "video/x-raw, format=YUY2, width=800, height=600, framerate=[ 5/1, 20/1 ]",
                             {{"YUY2", 800, 600, {{20, 1}, {15, 1}, {10, 1}, {5, 1}}}}},
                    CapsCase{"MetadataNode", "application/x-uvc-meta", {}},
                    CapsCase{"GpuMemoryOnly",
                             "video/x-raw(memory:DMABuf), format=NV12, width=640, height=480, framerate=30/1",
                             {}}),
    [](const testing::TestParamInfo<CapsCase>& info) { return info.param.name; });

TEST(DevicesTest, UsbIdsAreReadFromSysfs)
{
    testing_support::TempDir sys;
    // A fake sysfs root: the ids live in the USB device directory, the interface number in its
    // interface subdirectory, and class/video4linux/video2/device links to the interface.
    auto usb = sys.Path() / "devices" / "usb1" / "1-1";
    auto iface = usb / "1-1:1.0";
    std::filesystem::create_directories(iface);
    sys.WriteFile("devices/usb1/1-1/idVendor", "0c45\n");
    sys.WriteFile("devices/usb1/1-1/idProduct", "636b\n");
    sys.WriteFile("devices/usb1/1-1/busnum", "1\n");
    sys.WriteFile("devices/usb1/1-1/devpath", "1\n");
    sys.WriteFile("devices/usb1/1-1/1-1:1.0/bInterfaceNumber", "00\n");
    std::filesystem::create_directories(sys.Path() / "class" / "video4linux" / "video2");
    std::filesystem::create_directory_symlink(iface,
                                              sys.Path() / "class" / "video4linux" / "video2" / "device");

    UsbIds ids;
    ASSERT_TRUE(UsbIdsFromSysfs(sys.Path().string(), "video2", &ids));
    EXPECT_EQ(ids.vendorId, 0x0C45u);
    EXPECT_EQ(ids.productId, 0x636Bu);
    EXPECT_EQ(ids.interfaceNumber, 0u);
    // "1&1" is passed as the instance part and appears unchanged between the interface and the
    // class GUID.
    EXPECT_EQ(UsbVideoDevicePath(ids.vendorId, ids.productId, ids.interfaceNumber, "1&1"),
              "\\\\?\\usb#vid_0c45&pid_636b&mi_00#1&1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
    // The tree has no video9 node, so the lookup fails.
    EXPECT_FALSE(UsbIdsFromSysfs(sys.Path().string(), "video9", &ids));
}

namespace
{
/// Follows the camera's frames from where they are made to a sink: holds the first ones back at the sink
/// until told, notes the time of every frame made and of every frame delivered, and counts the frames that
/// exist (in the pipeline, held, or kept by a pool).
struct FrameWatch
{
    // Guards held, holdCount, made and numbers; existing is atomic because it also changes in the
    // buffer's destroy callback.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<GstBuffer*> held;
    // How many delivered buffers to keep referenced; the sink probe holds buffers until held
    // reaches this count.
    std::size_t holdCount = 0;
    std::vector<GstClockTime> made;
    std::vector<GstClockTime> numbers;
    // Buffers counted and not yet finalized, whether held, in flight or waiting in a pool.
    std::atomic<int> existing{0};

    static GstPadProbeReturn OnMade(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto* watch = static_cast<FrameWatch*>(data);
        std::lock_guard guard(watch->lock);
        // Notes the PTS of each buffer in order as it leaves the pattern source.
        watch->made.push_back(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)));
        return GST_PAD_PROBE_OK;
    }

    static GstPadProbeReturn OnBuffer(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto* watch = static_cast<FrameWatch*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        static const GQuark counted = g_quark_from_static_string("brevicam-test-counted");
        auto* mini = GST_MINI_OBJECT_CAST(buffer);
        // The qdata marks a buffer as already counted, so a pooled buffer that comes round again
        // is counted once; the destroy callback decrements the count when the buffer is finally
        // freed.
        if (!gst_mini_object_get_qdata(mini, counted))
        {
            ++watch->existing;
            gst_mini_object_set_qdata(mini, counted, watch,
                                      [](gpointer w) { --static_cast<FrameWatch*>(w)->existing; });
        }
        std::lock_guard guard(watch->lock);
        watch->numbers.push_back(GST_BUFFER_PTS(buffer));
        // The extra reference keeps the buffer from going back to its pool, so the source must
        // make new ones.
        if (watch->held.size() < watch->holdCount)
            watch->held.push_back(gst_buffer_ref(buffer));
        watch->changed.notify_all();
        return GST_PAD_PROBE_OK;
    }

    template <typename Condition> bool WaitFor(Condition condition)
    {
        std::unique_lock guard(lock);
        // Waits at most 20 seconds and returns the condition's value, which is false if it never
        // held.
        return changed.wait_for(guard, std::chrono::seconds(20), condition);
    }
};
} // namespace

struct FramesCase
{
    const char* name;
    /// The camera's format; Motion JPEG is decoded in the source.
    const char* format;
};

class CameraFramesTest : public testing::TestWithParam<FramesCase>
{
};

TEST_P(CameraFramesTest, FramesHeldBackAreAllDeliveredAndTheSurplusIsFreedOnceBack)
{
    VirtualCameraConfig config;
    config.sizes = {{320, 240}};
    auto camera = VirtualCamera::Create(config);
    const std::vector<DeviceRecord> devices = EnumerateDevices(DeviceKind::Video);
    const DeviceRecord* record = FindByPath(devices, camera->DevicePath());
    ASSERT_NE(record, nullptr);
    VideoMode mode;
    mode.format = GetParam().format;
    mode.width = 320;
    mode.height = 240;
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* source = CreateVideoSource(*record, mode, Fraction{30, 1}, nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(sink, nullptr);
    // Without clock sync the sink takes frames as fast as they come, which keeps the test short.
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
    ASSERT_TRUE(gst_element_link(source, sink));
    FrameWatch watch;
    // Set before the probe is added and the pipeline plays, so the first eight frames delivered
    // are held.
    watch.holdCount = 8;
    {
        gst::PadPtr pad(gst_element_get_static_pad(sink, "sink"));
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &FrameWatch::OnBuffer, &watch, nullptr);
    }
    {
        // Where the camera makes its frames: the pattern source inside the source's bins.
        GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(source));
        GValue item = G_VALUE_INIT;
        GstElement* camera = nullptr;
        // Stops at the first videotestsrc, or as soon as the iterator reports anything but OK.
        while (!camera && gst_iterator_next(elements, &item) == GST_ITERATOR_OK)
        {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory* factory = gst_element_get_factory(element);
            if (factory && std::string(GST_OBJECT_NAME(factory)) == "videotestsrc")
                camera = element;
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(elements);
        ASSERT_NE(camera, nullptr);
        gst::PadPtr pad(gst_element_get_static_pad(camera, "src"));
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &FrameWatch::OnMade, &watch, nullptr);
    }
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    // Eight frames held at once: the camera goes on with frames of new memory.
    ASSERT_TRUE(watch.WaitFor([&] { return watch.held.size() == 8 && watch.numbers.size() >= 12; }));
    // Eight held buffers plus at least one more in circulation.
    EXPECT_GE(watch.existing, 9);
    std::size_t seen = 0;
    {
        std::lock_guard guard(watch.lock);
        for (GstBuffer* buffer : watch.held)
            gst_buffer_unref(buffer);
        watch.held.clear();
        // Zeroed under the lock so the probe holds nothing after the release.
        watch.holdCount = 0;
        seen = watch.numbers.size();
    }
    // Once they are back, the pool keeps only a couple of spare frames.
    ASSERT_TRUE(watch.WaitFor([&] { return watch.numbers.size() >= seen + 30; }));
    // After 30 more frames, at most five buffers may still exist.
    EXPECT_LE(watch.existing, 5);

    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    // Setting NULL and dropping the pipeline must free every counted buffer, the pool's included.
    EXPECT_EQ(watch.existing, 0);
    std::lock_guard guard(watch.lock);
    ASSERT_LE(watch.numbers.size(), watch.made.size());
    // The delivered PTS must match the made PTS index by index, so no frame is dropped, reordered
    // or repeated up to the last one delivered.
    for (std::size_t i = 0; i < watch.numbers.size(); ++i)
        ASSERT_EQ(watch.numbers[i], watch.made[i]) << "frame " << i << " made is not the one delivered";
}

INSTANTIATE_TEST_SUITE_P(Formats, CameraFramesTest,
                         testing::Values(FramesCase{"Raw", "YUY2"}, FramesCase{"MotionJpeg", "MJPG"}),
                         [](const auto& info) { return std::string(info.param.name); });

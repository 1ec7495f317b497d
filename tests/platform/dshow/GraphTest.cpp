/*
 * Tests a DirectShow-style graph layer built on GStreamer, using a virtual camera that can be
 * unplugged, made busy, held inside its opening or made to fail its stream. Each GraphTest gets a
 * fresh camera from SetUp, and its TearDown removes the filters of the fixture's PreviewGraph. A
 * typical test follows one order: Build the preview graph, change the format while the graph is
 * stopped, RunUntilPlaying, then WaitForImage or read events. SetVideoFrameSink and
 * SetMessagePoster install process-wide callbacks, so the tests that set them clear them again
 * before the state those callbacks reach goes away. The background-run tests follow the outcome of
 * a state change through a callback that the pipeline's thread calls.
 */
#include "GraphFixture.h"

#include "platform/dshow/FilterGraph_gst.h"
#include "platform/dshow/Gst.h"
#include "platform/win/CString.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/Kernel.h"
#include "platform/win/LastError.h"
#include "platform/win/OneAnswer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

using namespace dshow_testing;
using platform::VirtualCamera;
using platform::VirtualCameraConfig;

namespace
{
// Counts the threads of the process as the entries of /proc/self/task, one directory per thread;
// skipping names that begin with '.' drops "." and "..". Gives 0 if the directory cannot be
// opened.
int ThreadCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count;
}

// Fixture shared by most tests: a camera offering four sizes, created fresh for each test, plus
// the preview graph that TearDown empties even when a test ends early on a failed assertion.
class GraphTest : public testing::Test
{
protected:
    void SetUp() override
    {
        VirtualCameraConfig config;
        config.name = "Test Camera";
        config.vendorId = 0x046D;
        config.productId = 0x0825;
        // 330 x 250 gives a 24-bit row of 990 bytes, which is not a multiple of 4, so it exercises
        // the padding of DIB rows; the four sizes appear in this order in the stream caps.
        config.sizes = {{320, 240}, {640, 480}, {1280, 720}, {330, 250}};
        m_camera = VirtualCamera::Create(config);
    }
    void TearDown() override { m_preview.TearDown(); }

    std::shared_ptr<VirtualCamera> m_camera;
    PreviewGraph m_preview;
};

// Channel values in the order the 24-bit DIB and the sink's frames store them: blue, green, red.
// The fields are int so that differences between two pixels can be negative.
struct Pixel
{
    int b;
    int g;
    int r;
};

/// The pixel at (x, y) of the picture, counted from its top left corner.
Pixel At(const BYTE* dib, int x, int y)
{
    // The header is copied out rather than cast, so the read does not depend on the alignment of
    // the buffer; the pixel data is taken to follow the header directly, with no colour table.
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib, sizeof header);
    // Rows of a 24-bit DIB are padded to a multiple of 4 bytes: width 330 gives 990 + 3 = 993,
    // masked down to 992.
    size_t row = (static_cast<size_t>(header.biWidth) * 3 + 3) & ~static_cast<size_t>(3);
    // The DIB is bottom-up, so row y counted from the top is stored as row biHeight - 1 - y: for a
    // height of 480 and y = 20, that is stored row 459.
    const BYTE* p =
        dib + sizeof header + row * static_cast<size_t>(header.biHeight - 1 - y) + static_cast<size_t>(x) * 3;
    return {p[0], p[1], p[2]};
}
} // namespace

// The camera's moniker carries the configured name, and a device path that holds the vendor and
// product ids from SetUp in lower-case hex.
TEST_F(GraphTest, EnumeratorListsTheCameraWithNameAndUsbPath)
{
    ComPtr<IMoniker> moniker = FindMoniker(CLSID_VideoInputDeviceCategory, m_camera->DevicePath());
    ASSERT_TRUE(moniker);
    EXPECT_EQ(ReadProperty(moniker.Get(), L"FriendlyName"), "Test Camera");
    std::string path = ReadProperty(moniker.Get(), L"DevicePath");
    EXPECT_NE(path.find("vid_046d&pid_0825"), std::string::npos) << path;

    // A second enumeration yields a moniker that IsEqual to the first, so callers can match
    // devices across enumerations.
    ComPtr<IMoniker> again = FindMoniker(CLSID_VideoInputDeviceCategory, m_camera->DevicePath());
    EXPECT_EQ(moniker->IsEqual(again.Get()), S_OK);

    // Once the camera is unplugged it is no longer listed, and the old moniker answers
    // BindToObject with VFW_E_DEVICE_NOT_CONNECTED instead of a filter.
    m_camera->Unplug();
    EXPECT_FALSE(FindMoniker(CLSID_VideoInputDeviceCategory, m_camera->DevicePath()));
    // A device listed before it went cannot be bound any more.
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid()),
              VFW_E_DEVICE_NOT_CONNECTED);
}

// An empty category answers S_FALSE and leaves the enumerator null, so callers must test for S_OK
// and not only SUCCEEDED before using the enumerator.
TEST_F(GraphTest, EmptyCategoryGivesNoEnumerator)
{
    ComPtr<ICreateDevEnum> devices;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               devices.PutVoid()),
              S_OK);
    ComPtr<IEnumMoniker> list;
    EXPECT_EQ(devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, list.Put(), 0), S_FALSE);
    EXPECT_FALSE(list);
}

// One SetFormat case: the format to set, the HRESULT SetFormat must return, and the
// AvgTimePerFrame (in 100 ns units) that GetFormat must report afterwards when the format was
// accepted.
struct FormatCase
{
    const char* name;
    GUID subtype;
    int width;
    int height;
    REFERENCE_TIME frameTime;
    HRESULT result;
    REFERENCE_TIME resultingFrameTime;
};

class StreamConfigTest : public GraphTest, public testing::WithParamInterface<FormatCase>
{
};

TEST_P(StreamConfigTest, SetFormatTakesOfferedFormatsOnly)
{
    // The camera is bound straight from its moniker and is the only filter in the graph, so the
    // format is set on an unconnected pin.
    ComPtr<IBaseFilter> camera =
        BindFilter(FindMoniker(CLSID_VideoInputDeviceCategory, m_camera->DevicePath()).Get());
    ASSERT_TRUE(camera) << "the virtual camera is not listed";
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()),
              S_OK);
    Add(graph.Get(), camera.Get(), L"Camera");
    ComPtr<ICaptureGraphBuilder2> builder;
    // The capture graph builder is used here only to find the pin interface through FindInterface.
    CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                     builder.PutVoid());
    builder->SetFiltergraph(graph.Get());
    ComPtr<IAMStreamConfig> config;
    // Cameras have no interleaved pin; the video pin answers.
    EXPECT_FALSE(SUCCEEDED(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, camera.Get(),
                                                  IID_IAMStreamConfig, config.PutVoid())));
    // With MEDIATYPE_Video, FindInterface reaches the capture pin and gives its IAMStreamConfig.
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(),
                                     IID_IAMStreamConfig, config.PutVoid()),
              S_OK);

    // GetFormat allocates the media type, and each result is freed with DeleteMediaType; before
    // any SetFormat the camera reports 640 x 480 YUY2.
    AM_MEDIA_TYPE* current = nullptr;
    ASSERT_EQ(config->GetFormat(&current), S_OK);
    ASSERT_EQ(current->formattype, FORMAT_VideoInfo);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(current->pbFormat);
    EXPECT_EQ(current->subtype, MEDIASUBTYPE_YUY2);
    EXPECT_EQ(info->bmiHeader.biWidth, 640);

    const FormatCase& c = GetParam();
    // The current type is edited in place, so every field the case does not name stays as the
    // camera filled it.
    current->subtype = c.subtype;
    info->bmiHeader.biWidth = c.width;
    info->bmiHeader.biHeight = c.height;
    info->AvgTimePerFrame = c.frameTime;
    EXPECT_EQ(config->SetFormat(current), c.result);
    DeleteMediaType(current);

    ASSERT_EQ(config->GetFormat(&current), S_OK);
    info = reinterpret_cast<VIDEOINFOHEADER*>(current->pbFormat);
    // An accepted format comes back with a frame time snapped to the offered range: 667111 becomes
    // 666666. A refused format leaves the earlier 640 x 480 YUY2 in place.
    if (c.result == S_OK)
    {
        EXPECT_EQ(current->subtype, c.subtype);
        EXPECT_EQ(info->bmiHeader.biWidth, c.width);
        EXPECT_EQ(info->bmiHeader.biHeight, c.height);
        EXPECT_EQ(info->AvgTimePerFrame, c.resultingFrameTime);
    }
    else
    {
        EXPECT_EQ(current->subtype, MEDIASUBTYPE_YUY2);
        EXPECT_EQ(info->bmiHeader.biWidth, 640);
    }
    DeleteMediaType(current);
    graph->RemoveFilter(camera.Get());
}

// The lambda gives each case its name as the test's suffix. RGB24 and 1280 x 1024 are not among
// the offered formats and are refused; 667111 lies above the largest interval of 666666 and is
// snapped down to it.
INSTANTIATE_TEST_SUITE_P(
    Formats, StreamConfigTest,
    testing::Values(
        FormatCase{"SmallYuy2", MEDIASUBTYPE_YUY2, 320, 240, 333333, S_OK, 333333},
        FormatCase{"WideMotionJpeg", MEDIASUBTYPE_MJPG, 1280, 720, 333333, S_OK, 333333},
        FormatCase{"HalfRateSnapsToFifteen", MEDIASUBTYPE_YUY2, 640, 480, 667111, S_OK, 666666},
        FormatCase{"UnlistedRgb24Refused", MEDIASUBTYPE_RGB24, 640, 480, 333333, VFW_E_INVALIDMEDIATYPE, 0},
        FormatCase{"UnlistedSizeRefused", MEDIASUBTYPE_YUY2, 1280, 1024, 333333, VFW_E_INVALIDMEDIATYPE, 0}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// The capture pin reports eight capabilities, one per subtype for each of the four sizes, and
// GetStreamCaps fills a VIDEO_STREAM_CONFIG_CAPS buffer of the size GetNumberOfCapabilities
// reports.
TEST_F(GraphTest, StreamCapsListEverySizeAndFormat)
{
    ComPtr<IBaseFilter> camera =
        BindFilter(FindMoniker(CLSID_VideoInputDeviceCategory, m_camera->DevicePath()).Get());
    ASSERT_TRUE(camera) << "the virtual camera is not listed";
    auto config = Pin(camera.Get(), L"Capture").As<IAMStreamConfig>(IID_IAMStreamConfig);
    ASSERT_TRUE(config);
    int count = 0;
    int size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
    std::vector<std::string> seen;
    for (int i = 0; i < count; ++i)
    {
        AM_MEDIA_TYPE* type = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps{};
        ASSERT_EQ(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
        auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
        // Each capability's largest output equals the width of its format, and each allows frame
        // intervals from 333333 to 666666.
        EXPECT_EQ(caps.MaxOutputSize.cx, info->bmiHeader.biWidth);
        EXPECT_EQ(caps.MinFrameInterval, 333333);
        EXPECT_EQ(caps.MaxFrameInterval, 666666);
        seen.push_back((type->subtype == MEDIASUBTYPE_MJPG ? "MJPG " : "YUY2 ") +
                       std::to_string(info->bmiHeader.biWidth) + "x" +
                       std::to_string(info->bmiHeader.biHeight));
        DeleteMediaType(type);
    }
    // The expected order lists YUY2 then MJPG for each size, with the sizes in the order the
    // camera was configured.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"YUY2 320x240", "MJPG 320x240", "YUY2 640x480", "MJPG 640x480",
                                        "YUY2 1280x720", "MJPG 1280x720", "YUY2 330x250", "MJPG 330x250"}));
}

struct GrabCase
{
    const char* name;
    GUID subtype;
    int width;
    int height;
};

class FrameGrabTest : public GraphTest, public testing::WithParamInterface<GrabCase>
{
};

// The format is set after Build but before running, so the graph connected by Build has to follow
// the change; the frame that the windowless renderer returns must be a bottom-up 24-bit BGR DIB of
// the new size.
TEST_P(FrameGrabTest, FrameIsBottomUpBgrOfThePattern)
{
    const GrabCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(m_preview.Build(m_camera->DevicePath()));
    ASSERT_FALSE(HasFailure());
    auto config = Pin(m_preview.camera.Get(), L"Capture").As<IAMStreamConfig>(IID_IAMStreamConfig);
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(config->GetFormat(&type), S_OK);
    type->subtype = c.subtype;
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
    info->bmiHeader.biWidth = c.width;
    info->bmiHeader.biHeight = c.height;
    ASSERT_EQ(config->SetFormat(type), S_OK);
    DeleteMediaType(type);
    LONG nativeWidth = 0;
    LONG nativeHeight = 0;
    // The renderer's native size already follows the new format before the graph runs.
    ASSERT_EQ(m_preview.windowless->GetNativeVideoSize(&nativeWidth, &nativeHeight, nullptr, nullptr), S_OK);
    EXPECT_EQ(nativeWidth, c.width);
    EXPECT_EQ(nativeHeight, c.height);

    ASSERT_EQ(RunUntilPlaying(m_preview.control.Get()), S_OK);
    // WaitForImage polls for up to 5000 ms; a null result means no frame reached the renderer.
    BYTE* dib = WaitForImage(m_preview.windowless.Get(), 5000);
    ASSERT_NE(dib, nullptr);
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib, sizeof header);
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, c.width);
    EXPECT_EQ(header.biHeight, c.height);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
    // The image size counts padded rows: for 330 x 250 that is 992 x 250 = 248000 bytes.
    EXPECT_EQ(header.biSizeImage, static_cast<DWORD>(((c.width * 3 + 3) & ~3) * c.height));
    // The bars run white to blue along the top; the lower quarter holds other colours.
    Pixel white = At(dib, c.width / 28, c.height / 24);
    // For 640 x 480 the samples fall at x = 22, 137 and 617 on y = 20, and at x = 22 on y = 460
    // for the lower quarter.
    Pixel yellow = At(dib, c.width * 3 / 14, c.height / 24);
    Pixel blue = At(dib, c.width * 27 / 28, c.height / 24);
    Pixel bottomLeft = At(dib, c.width / 28, c.height * 23 / 24);
    // All four pixels are copied out as values, so the buffer can be freed before the checks.
    CoTaskMemFree(dib);
    EXPECT_GT(white.r, 180);
    EXPECT_NEAR(white.g, white.r, 10);
    EXPECT_NEAR(white.b, white.r, 10);
    EXPECT_GT(yellow.r, 150);
    EXPECT_GT(yellow.g, 150);
    EXPECT_LT(yellow.b, 50);
    EXPECT_GT(blue.b, 150);
    EXPECT_LT(blue.r, 50);
    EXPECT_LT(blue.g, 50);
    // The lower-left sample must differ from the white one by more than 90 in summed channel
    // distance, showing that the lower quarter is not the top bar.
    EXPECT_GT(std::abs(bottomLeft.r - white.r) + std::abs(bottomLeft.g - white.g) +
                  std::abs(bottomLeft.b - white.b),
              90);
}

// OddRowLength checks the padding through the whole path, from the camera to the DIB.
INSTANTIATE_TEST_SUITE_P(Formats, FrameGrabTest,
                         testing::Values(GrabCase{"Yuy2", MEDIASUBTYPE_YUY2, 640, 480},
                                         GrabCase{"MotionJpeg", MEDIASUBTYPE_MJPG, 1280, 720},
                                         GrabCase{"OddRowLength", MEDIASUBTYPE_YUY2, 330, 250}),
                         [](const testing::TestParamInfo<GrabCase>& info) { return info.param.name; });

// The frame sink gets each frame drawn for a clipping window, along with the window and the source
// and destination rectangles.
TEST_F(GraphTest, FramesReachTheSinkOfTheClippingWindow)
{
    std::mutex lock;
    HWND seenWindow = nullptr;
    int frames = 0;
    int width = 0;
    platform::dshow::SetVideoFrameSink(
        [&](HWND window, const platform::dshow::VideoFrame& frame, const RECT&, const RECT& destination)
        {
            std::lock_guard guard(lock);
            seenWindow = window;
            width = frame.width;
            ++frames;
            // The destination that reaches the sink is the one SetVideoPosition set.
            EXPECT_EQ(destination.right, 320);
        });
    ASSERT_NO_FATAL_FAILURE(m_preview.Build(m_camera->DevicePath()));
    // The handle is only passed through the graph and compared; the test never draws into it.
    auto window = reinterpret_cast<HWND>(0x1234);
    m_preview.windowless->SetVideoClippingWindow(window);
    RECT destination{0, 0, 320, 240};
    m_preview.windowless->SetVideoPosition(nullptr, &destination);
    ASSERT_EQ(RunUntilPlaying(m_preview.control.Get()), S_OK);
    BYTE* dib = WaitForImage(m_preview.windowless.Get(), 5000);
    CoTaskMemFree(dib);
    // Gives the sink a further 200 ms of frames before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    m_preview.control->Stop();
    // The sink captures locals by reference, so it is cleared after the stop and before they go
    // out of scope.
    platform::dshow::SetVideoFrameSink({});
    std::lock_guard guard(lock);
    EXPECT_EQ(seenWindow, window);
    EXPECT_GT(frames, 0);
    // The width of 320 is that of the destination, not the camera's 640: frames reach the sink
    // already scaled.
    EXPECT_EQ(width, 320);
}

/// What the frame sink saw last: the frame's size, the source rectangle in it, and a few pixels.
struct ShownFrame
{
    int width = 0;
    int height = 0;
    RECT source{};
    Pixel yellow{};
    Pixel blue{};
};

// SetUp installs a sink that records the last frame shown and wakes any waiter; TearDown empties
// the graph before clearing the sink, because the sink captures this.
class ScaledPreviewTest : public GraphTest
{
protected:
    void SetUp() override
    {
        GraphTest::SetUp();
        platform::dshow::SetVideoFrameSink(
            [this](HWND, const platform::dshow::VideoFrame& frame, const RECT& source, const RECT&)
            {
                ShownFrame shown;
                shown.width = frame.width;
                shown.height = frame.height;
                shown.source = source;
                // The bars along the top: yellow second from the left, blue at the right edge.
                auto pixel = [&frame](int x, int y)
                {
                    // Sink frames are top-down, at 4 bytes per pixel and `stride` bytes per row,
                    // unlike the bottom-up 24-bit DIB that At reads.
                    const BYTE* p =
                        frame.pixels + static_cast<size_t>(y) * frame.stride + static_cast<size_t>(x) * 4;
                    return Pixel{p[0], p[1], p[2]};
                };
                shown.yellow = pixel(frame.width * 3 / 14, frame.height / 24);
                shown.blue = pixel(frame.width * 27 / 28, frame.height / 24);
                // The frame is sampled outside the lock; only the copy into m_shown and the notify
                // are done under it.
                std::lock_guard guard(m_lock);
                m_shown = shown;
                m_changed.notify_all();
            });
    }
    void TearDown() override
    {
        GraphTest::TearDown();
        platform::dshow::SetVideoFrameSink({});
    }

    /// Waits (bounded) for a frame of `width` x `height`; the last frame seen either way.
    ShownFrame WaitForFrameOf(int width, int height)
    {
        std::unique_lock guard(m_lock);
        // Waits up to 10 s for the size; on timeout it still returns the last frame, so the
        // caller's checks show what arrived.
        m_changed.wait_for(guard, std::chrono::seconds(10),
                           [&] { return m_shown.width == width && m_shown.height == height; });
        return m_shown;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    ShownFrame m_shown;
};

/// The preview is scaled to the size shown by the renderer's pipeline (never up), follows changes of that
/// size while it runs, and the photo still gets the camera's whole frame.
TEST_F(ScaledPreviewTest, PreviewFollowsTheSizeShownWhileThePhotoKeepsTheCameraSize)
{
    ASSERT_NO_FATAL_FAILURE(m_preview.Build(m_camera->DevicePath()));
    ASSERT_FALSE(HasFailure());
    m_preview.windowless->SetVideoClippingWindow(reinterpret_cast<HWND>(0x1234));
    RECT first{0, 0, 320, 240};
    m_preview.windowless->SetVideoPosition(nullptr, &first);
    ASSERT_EQ(RunUntilPlaying(m_preview.control.Get()), S_OK);

    struct SizeCase
    {
        const char* name;
        RECT destination;
        int width;
        int height;
    };
    // The shown size is the destination's size, capped at the camera's 640 x 480: {10,5,223,165}
    // gives 213 x 160, and 1280 x 960 stays at 640 x 480.
    const SizeCase cases[] = {{"half", {0, 0, 320, 240}, 320, 240},
                              {"odd width, not 2:1", {10, 5, 223, 165}, 213, 160},
                              {"larger than the camera", {0, 0, 1280, 960}, 640, 480},
                              {"quarter", {40, 30, 200, 150}, 160, 120}};
    for (const SizeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_preview.windowless->SetVideoPosition(nullptr, &c.destination);
        const ShownFrame shown = WaitForFrameOf(c.width, c.height);
        EXPECT_EQ(shown.width, c.width);
        EXPECT_EQ(shown.height, c.height);
        // The source rectangle covers the whole scaled frame, starting at 0, 0.
        EXPECT_EQ(shown.source.left, 0);
        EXPECT_EQ(shown.source.top, 0);
        EXPECT_EQ(shown.source.right, c.width);
        EXPECT_EQ(shown.source.bottom, c.height);
        EXPECT_GT(shown.yellow.r, 150);
        EXPECT_GT(shown.yellow.g, 150);
        EXPECT_LT(shown.yellow.b, 50);
        EXPECT_GT(shown.blue.b, 150);
        EXPECT_LT(shown.blue.r, 50);

        // Whatever the preview size, the renderer's current image keeps the camera's full 640 x
        // 480 frame.
        BYTE* dib = WaitForImage(m_preview.windowless.Get(), 5000);
        ASSERT_NE(dib, nullptr);
        BITMAPINFOHEADER header;
        std::memcpy(&header, dib, sizeof header);
        // 640 * 3 / 14 = 137 and 480 / 24 = 20 place the sample in the yellow bar of the full
        // frame.
        const Pixel yellow = At(dib, 640 * 3 / 14, 480 / 24);
        CoTaskMemFree(dib);
        EXPECT_EQ(header.biWidth, 640);
        EXPECT_EQ(header.biHeight, 480);
        EXPECT_GT(yellow.r, 150);
        EXPECT_GT(yellow.g, 150);
        EXPECT_LT(yellow.b, 50);
    }
    m_preview.control->Stop();
}

TEST_F(GraphTest, RepeatedBuildRunStopTeardownLeavesNothingBehind)
{
    // One cycle first, so that GStreamer's own lasting threads exist before counting.
    ASSERT_NO_FATAL_FAILURE(m_preview.Build(m_camera->DevicePath()));
    ASSERT_EQ(RunUntilPlaying(m_preview.control.Get()), S_OK);
    m_preview.TearDown();
    // Assigning an empty graph releases the first cycle's interfaces, so they are not counted with
    // the threads.
    m_preview = PreviewGraph();
    // The baseline includes the threads GStreamer keeps after its first use.
    int threads = ThreadCount();
    for (int cycle = 0; cycle < 20; ++cycle)
    {
        // A local graph per cycle, torn down and released at the end of each pass.
        PreviewGraph preview;
        ASSERT_NO_FATAL_FAILURE(preview.Build(m_camera->DevicePath()));
        ASSERT_FALSE(HasFailure()) << cycle;
        ASSERT_EQ(RunUntilPlaying(preview.control.Get()), S_OK) << cycle;
        BYTE* dib = WaitForImage(preview.windowless.Get(), 5000);
        ASSERT_NE(dib, nullptr) << cycle;
        CoTaskMemFree(dib);
        ASSERT_EQ(preview.control->Stop(), S_OK);
        preview.TearDown();
    }
    // The last graph's threads end by themselves after its teardown, later on a busy machine; a graph that
    // left one behind each time would stay 20 above.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 10 ms for up to 10 s, allowing two threads over the baseline.
    while (ThreadCount() > threads + 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(ThreadCount(), threads + 2);
}

TEST_F(GraphTest, ReleasingAConnectedGraphDisconnectsAndFreesItsFilters)
{
    ASSERT_NO_FATAL_FAILURE(m_preview.Build(m_camera->DevicePath()));
    ASSERT_EQ(RunUntilPlaying(m_preview.control.Get()), S_OK);
    ASSERT_EQ(m_preview.control->Stop(), S_OK);
    // The test keeps its own references, so the filters outlive the graph and can be inspected
    // after it.
    ComPtr<IBaseFilter> camera = m_preview.camera;
    ComPtr<IBaseFilter> renderer = m_preview.renderer;
    // The graph goes away with its filters still connected, as when its owner drops it without a teardown.
    m_preview = PreviewGraph();

    // Every pin of both filters must report VFW_E_NOT_CONNECTED once the graph has gone.
    for (IBaseFilter* filter : {camera.Get(), renderer.Get()})
    {
        ComPtr<IEnumPins> pins;
        ASSERT_EQ(filter->EnumPins(pins.Put()), S_OK);
        IPin* pin = nullptr;
        while (pins->Next(1, &pin, nullptr) == S_OK)
        {
            IPin* peer = nullptr;
            EXPECT_EQ(pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
            // A peer is released if one is returned anyway, so a failing check leaks nothing.
            if (peer)
                peer->Release();
            pin->Release();
        }
        // The pin enumerator is released first, so that it does not count as a holder of the
        // filter.
        pins.Reset();
        // AddRef then Release gives back the count: 1 means only the test's ComPtr still holds the
        // filter.
        filter->AddRef();
        EXPECT_EQ(filter->Release(), 1u) << "someone besides the test still holds the filter";
    }
}

// A busy camera fails Run at once with VFW_E_DEVICE_IN_USE, and the graph stays stopped.
TEST_F(GraphTest, BusyCameraFailsRunAndRunsOnceFree)
{
    ASSERT_NO_FATAL_FAILURE(m_preview.Build(m_camera->DevicePath()));
    m_camera->SetBusy(true);
    EXPECT_EQ(m_preview.control->Run(), VFW_E_DEVICE_IN_USE);
    OAFilterState state = -1;
    EXPECT_EQ(m_preview.control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    // The failure of Run is not repeated as an event.
    long code = 0;
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    // GetEvent with a timeout of 0 answers E_ABORT when the queue is empty.
    EXPECT_EQ(m_preview.events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
    m_camera->SetBusy(false);
    // Once the camera is free again, the same graph runs without being rebuilt.
    EXPECT_EQ(RunUntilPlaying(m_preview.control.Get()), S_OK);
}

namespace
{
/// The outcomes of the changes of state begun in the background, as their pipeline thread tells them.
class ChangeOutcomes
{
public:
    // The returned callback records each outcome under the lock and wakes Next; it is called on
    // the pipeline's thread and captures this, so the ChangeOutcomes must outlive every change it
    // was given to.
    platform::dshow::StateChangeEnded Teller()
    {
        return [this](HRESULT hr, FILTER_STATE reached)
        {
            std::lock_guard lock(m_lock);
            m_told.emplace_back(hr, reached);
            m_changed.notify_all();
        };
    }
    /// The next outcome, waited for at most `ms`.
    std::optional<std::pair<HRESULT, FILTER_STATE>> Next(int ms)
    {
        // Outcomes are handed out in the order they were told, with m_taken counting those already
        // taken; 0 ms checks without waiting, and a timeout gives nullopt.
        std::unique_lock lock(m_lock);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                [this] { return m_taken < m_told.size(); }))
            return std::nullopt;
        return m_told[m_taken++];
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::pair<HRESULT, FILTER_STATE>> m_told;
    std::size_t m_taken = 0;
};

// The wall-clock time of `call`, in seconds, measured with the steady clock.
double SecondsOf(const std::function<void()>& call)
{
    const auto began = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}
} // namespace

// A camera held inside its opening (a driver that does not answer): the run begun in the background returns
// at once, the graph answers meanwhile without waiting for the camera and refuses a second change, and once
// the camera is let go the graph runs, shows its picture and stops in the background too.
TEST_F(GraphTest, ABackgroundRunOfAHeldCameraReturnsAtOnceAndRunsOnceLetGo)
{
    using namespace platform::dshow;
    m_preview.Build(m_camera->DevicePath());
    // From here on, the camera's opening blocks until HoldStart(false).
    m_camera->HoldStart(true);
    ChangeOutcomes outcomes;
    HRESULT begun = E_FAIL;
    // The call must return within 0.5 s, and S_FALSE means the run goes on in the background.
    EXPECT_LT(SecondsOf([&] { begun = RunInBackground(m_preview.graph.Get(), outcomes.Teller()); }), 0.5);
    ASSERT_EQ(begun, S_FALSE);
    // Waits up to 20 s until the run has reached the camera and is held there.
    ASSERT_TRUE(m_camera->AwaitHeldStart(20000)) << "the run never reached the camera";
    EXPECT_TRUE(IsChangingState(m_preview.graph.Get()));
    OAFilterState state = -1;
    HRESULT asked = E_FAIL;
    // GetState with a 100 ms timeout still returns within 0.5 s, with VFW_S_STATE_INTERMEDIATE
    // while the change is under way.
    EXPECT_LT(SecondsOf([&] { asked = m_preview.control->GetState(100, &state); }), 0.5);
    EXPECT_EQ(asked, VFW_S_STATE_INTERMEDIATE);
    // A second change is refused with VFW_E_WRONG_STATE, and its callback is never called, so
    // Next(0) finds nothing.
    EXPECT_EQ(StopInBackground(m_preview.graph.Get(), outcomes.Teller()), VFW_E_WRONG_STATE);
    EXPECT_FALSE(outcomes.Next(0));

    m_camera->HoldStart(false);
    const auto ran = outcomes.Next(20000);
    ASSERT_TRUE(ran) << "the run never ended";
    EXPECT_EQ(ran->first, S_OK);
    EXPECT_EQ(ran->second, State_Running);
    EXPECT_FALSE(IsChangingState(m_preview.graph.Get()));
    BYTE* dib = WaitForImage(m_preview.windowless.Get(), 10000);
    EXPECT_NE(dib, nullptr);
    CoTaskMemFree(dib);

    // A background stop also answers S_FALSE and later reports S_OK with State_Stopped.
    ASSERT_EQ(StopInBackground(m_preview.graph.Get(), outcomes.Teller()), S_FALSE);
    const auto stopped = outcomes.Next(20000);
    ASSERT_TRUE(stopped) << "the stop never ended";
    EXPECT_EQ(stopped->first, S_OK);
    EXPECT_EQ(stopped->second, State_Stopped);
    EXPECT_EQ(m_preview.control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

// A busy camera's background run ends as Run would: the busy device is its outcome, and the graph is stopped.
TEST_F(GraphTest, ABackgroundRunOfABusyCameraTellsTheCameraInUse)
{
    using namespace platform::dshow;
    m_preview.Build(m_camera->DevicePath());
    m_camera->SetBusy(true);
    ChangeOutcomes outcomes;
    // The busy camera is reported through the callback, not through the call's return value.
    ASSERT_EQ(RunInBackground(m_preview.graph.Get(), outcomes.Teller()), S_FALSE);
    const auto ran = outcomes.Next(20000);
    ASSERT_TRUE(ran) << "the run never ended";
    EXPECT_EQ(ran->first, VFW_E_DEVICE_IN_USE);
    EXPECT_EQ(ran->second, State_Stopped);
}

// A graph dropped while its background run is held inside the camera's opening goes at once: the run keeps
// the graph until it has ended and been told of, then the graph goes on its pipeline's thread, which ends by
// itself and leaves the camera's filter out of the graph and free.
TEST_F(GraphTest, AGraphDroppedDuringABackgroundRunGoesAtOnceAndEndsAfterTheRun)
{
    using namespace platform::dshow;
    ASSERT_NO_FATAL_FAILURE(m_preview.Build(m_camera->DevicePath()));
    m_camera->HoldStart(true);
    ChangeOutcomes outcomes;
    ASSERT_EQ(RunInBackground(m_preview.graph.Get(), outcomes.Teller()), S_FALSE);
    ASSERT_TRUE(m_camera->AwaitHeldStart(20000)) << "the run never reached the camera";
    // The test keeps the camera's filter and the graph, then empties the preview so that `graph`
    // holds the last reference.
    ComPtr<IBaseFilter> camera = m_preview.camera;
    ComPtr<IGraphBuilder> graph = m_preview.graph;
    m_preview = PreviewGraph();

    // The last reference goes on a thread of its own: a graph that waits for the camera holds only it.
    platform::OneAnswer<bool> dropped;
    // The release runs on its own thread, so a release that blocked on the held camera would not
    // hang the test.
    std::thread dropper(
        [&]
        {
            graph.Reset();
            dropped.Give(true);
        });
    // has_value means the release returned within 5 s.
    const bool droppedAtOnce = dropped.TakeWithin(std::chrono::seconds(5)).has_value();
    // The camera has been entered exactly once: dropping the graph neither started a second
    // opening nor let go of the first.
    EXPECT_EQ(m_camera->HeldStarts(), 1);
    m_camera->HoldStart(false);
    // Joined only after the hold is lifted, so the thread ends even if the release was waiting on
    // it.
    dropper.join();
    EXPECT_TRUE(droppedAtOnce) << "dropping the graph waited for the camera";

    const auto ran = outcomes.Next(20000);
    ASSERT_TRUE(ran) << "the run never ended";
    EXPECT_EQ(ran->first, S_OK);
    EXPECT_EQ(ran->second, State_Running);
    // DetachedWorkEnded waits up to 20 s for the pipeline's thread, which disposes of the graph
    // after the run was told of.
    ASSERT_TRUE(platform::DetachedWorkEnded(20000)) << "the pipeline's thread never ended";
    FILTER_INFO info{};
    // QueryFilterInfo adds a reference to pGraph, so one that is returned is released.
    ASSERT_EQ(camera->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr) << "the graph never went";
    if (info.pGraph)
        info.pGraph->Release();
    camera->AddRef();
    EXPECT_EQ(camera->Release(), 1u) << "someone besides the test still holds the camera's filter";
}

TEST_F(GraphTest, StreamErrorIsReportedOnceAndPostedToTheWindow)
{
    // The poster is a captureless lambda converted to a function pointer, so it can only reach
    // static state.
    static std::atomic<int> posts{0};
    static HWND postedWindow = nullptr;
    static UINT postedMessage = 0;
    static LPARAM postedParam = 0;
    platform::dshow::SetMessagePoster(
        [](HWND window, UINT message, WPARAM, LPARAM lParam) -> BOOL
        {
            postedWindow = window;
            postedMessage = message;
            postedParam = lParam;
            ++posts;
            return TRUE;
        });
    ASSERT_NO_FATAL_FAILURE(m_preview.Build(m_camera->DevicePath()));
    // The window, message and lParam given here are the values the poster must receive.
    m_preview.events->SetNotifyWindow(static_cast<OAHWND>(0x4321), 0x8100, 7);
    ASSERT_EQ(RunUntilPlaying(m_preview.control.Get()), S_OK);
    m_camera->InjectStreamError();
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    ASSERT_TRUE(WaitForEvent(m_preview.events.Get(), EC_ERRORABORT, 5000, &p1, &p2));
    // p1 must be a failing HRESULT other than the disk-full result.
    EXPECT_TRUE(FAILED(static_cast<HRESULT>(p1)));
    EXPECT_NE(static_cast<HRESULT>(p1), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    // Frees the parameters of the event taken by WaitForEvent.
    m_preview.events->FreeEventParams(EC_ERRORABORT, p1, p2);
    // No second EC_ERRORABORT may follow within 500 ms.
    EXPECT_FALSE(WaitForEvent(m_preview.events.Get(), EC_ERRORABORT, 500, &p1, &p2));
    // The poster is cleared before its statics are read.
    platform::dshow::SetMessagePoster(nullptr);
    EXPECT_GE(posts.load(), 1);
    EXPECT_EQ(postedWindow, reinterpret_cast<HWND>(0x4321));
    EXPECT_EQ(postedMessage, 0x8100u);
    EXPECT_EQ(postedParam, 7);
}

// Each message to the window takes one event: events queued before the window was named, or before the
// program could post, get their messages as soon as it can, or every later event would be taken one message
// late (a recording's end would never be seen).
struct LateNoticeCase
{
    // The case name, used for the test name and by PrintTo in gtest's output.
    const char* name;
    bool posterFirst; // the poster is there before the event; the window is named after it
    friend void PrintTo(const LateNoticeCase& c, std::ostream* os) { *os << c.name; }
};

class GraphLateNoticeTest : public GraphTest, public testing::WithParamInterface<LateNoticeCase>
{
};

TEST_P(GraphLateNoticeTest, EveryQueuedEventGetsOneMessage)
{
    static std::atomic<int> posts{0};
    // posts is static, so it is reset for each parameter.
    posts = 0;
    const auto poster = [](HWND, UINT, WPARAM, LPARAM) -> BOOL
    {
        ++posts;
        return TRUE;
    };
    // The unary plus turns the captureless lambda into a function pointer, giving both branches
    // one type with nullptr.
    platform::dshow::SetMessagePoster(GetParam().posterFirst ? +poster : nullptr);
    ASSERT_NO_FATAL_FAILURE(m_preview.Build(m_camera->DevicePath()));
    ASSERT_EQ(RunUntilPlaying(m_preview.control.Get()), S_OK);
    OAEVENT queued = 0;
    // The handle is signalled while events are queued, which lets the test wait without taking the
    // event.
    ASSERT_EQ(m_preview.events->GetEventHandle(&queued), S_OK);
    m_camera->Unplug();
    // The unplug queues an event; no window has been named yet, so nothing may be posted.
    ASSERT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(queued), 5000), WAIT_OBJECT_0);
    EXPECT_EQ(posts.load(), 0);
    // In the poster-first case, naming the window posts for the event already queued.
    m_preview.events->SetNotifyWindow(static_cast<OAHWND>(0x4321), 0x8100, 7);
    if (!GetParam().posterFirst)
    {
        // The program's poster comes with its first capture window; the next event brings both messages.
        platform::dshow::SetMessagePoster(+poster);
        // Plugging the camera back queues another event, and both it and the earlier event must
        // now be posted; the loop waits up to 5 s for the first post.
        m_camera->Plug();
        for (int i = 0; i < 500 && posts.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_preview.control->Stop();
    int taken = 0;
    long code = 0;
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    // Drains the queue with a timeout of 0, freeing each event's parameters.
    while (m_preview.events->GetEvent(&code, &p1, &p2, 0) == S_OK)
    {
        ++taken;
        m_preview.events->FreeEventParams(code, p1, p2);
    }
    platform::dshow::SetMessagePoster(nullptr);
    EXPECT_GE(taken, GetParam().posterFirst ? 1 : 2);
    // Exactly one message per event taken: none lost and none extra.
    EXPECT_EQ(posts.load(), taken);
    // Leaves the camera plugged in for the fixture's teardown.
    m_camera->Plug();
}

INSTANTIATE_TEST_SUITE_P(Notices, GraphLateNoticeTest,
                         testing::Values(LateNoticeCase{"WindowNamedLate", true},
                                         LateNoticeCase{"PosterSetLate", false}),
                         [](const testing::TestParamInfo<LateNoticeCase>& info) { return info.param.name; });

TEST_F(GraphTest, UnplugAndReturnArriveAsDeviceLostEvents)
{
    ASSERT_NO_FATAL_FAILURE(m_preview.Build(m_camera->DevicePath()));
    ASSERT_EQ(RunUntilPlaying(m_preview.control.Get()), S_OK);
    // COM identity is compared through IUnknown pointers obtained by QueryInterface, so interface
    // pointers of the same object match.
    ComPtr<IUnknown> cameraIdentity = m_preview.camera.As<IUnknown>(IID_IUnknown);
    m_camera->Unplug();
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    ASSERT_TRUE(WaitForEvent(m_preview.events.Get(), EC_DEVICE_LOST, 5000, &p1, &p2));
    ComPtr<IUnknown> reported = ComPtr<IUnknown>(reinterpret_cast<IUnknown*>(p1)).As<IUnknown>(IID_IUnknown);
    EXPECT_EQ(reported.Get(), cameraIdentity.Get());
    // p2 is 0 for a removal and 1 for an arrival.
    EXPECT_EQ(p2, 0);
    m_preview.events->FreeEventParams(EC_DEVICE_LOST, p1, p2);
    // The stream's own failure after the unplug is no second report.
    EXPECT_FALSE(WaitForEvent(m_preview.events.Get(), EC_ERRORABORT, 500, &p1, &p2));
    m_preview.control->Stop();
    // Started again while it is away, the camera fails the run as missing.
    EXPECT_EQ(m_preview.control->Run(), VFW_E_DEVICE_NOT_CONNECTED);

    m_camera->Plug();
    ASSERT_TRUE(WaitForEvent(m_preview.events.Get(), EC_DEVICE_LOST, 5000, &p1, &p2));
    EXPECT_EQ(p2, 1);
    m_preview.events->FreeEventParams(EC_DEVICE_LOST, p1, p2);
}

namespace
{
// Lives on the test's stack: AddRef and Release return constants and never delete it. SampleCB
// counts each sample that has data; BufferCB is not used, since SetCallback is given 0, which
// selects SampleCB.
class CountingCallback final : public ISampleGrabberCB
{
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_ISampleGrabberCB)
        {
            *object = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double, IMediaSample* sample) override
    {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        if (data && sample->GetSize() > 0)
            ++samples;
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }
    std::atomic<int> samples{0};
};
} // namespace

TEST_F(GraphTest, StillButtonDeliversOneSamplePerPress)
{
    // A second camera with a still button, separate from the fixture's camera.
    VirtualCameraConfig config;
    config.stillButton = true;
    auto camera = VirtualCamera::Create(config);
    ASSERT_NO_FATAL_FAILURE(m_preview.Build(camera->DevicePath()));
    ASSERT_TRUE(Pin(m_preview.camera.Get(), L"Still"));
    ComPtr<IBaseFilter> grabber = MakeFilter(CLSID_SampleGrabber);
    Add(m_preview.graph.Get(), grabber.Get(), L"SampleGrab");
    ComPtr<IBaseFilter> sink = MakeFilter(CLSID_NullRenderer);
    Add(m_preview.graph.Get(), sink.Get(), L"NullRender");
    auto grab = grabber.As<ISampleGrabber>(IID_ISampleGrabber);
    grab->SetOneShot(FALSE);
    grab->SetBufferSamples(TRUE);
    // Connects the still pin through the grabber to a null renderer.
    ASSERT_EQ(m_preview.builder->RenderStream(&PIN_CATEGORY_STILL, &MEDIATYPE_Video, m_preview.camera.Get(),
                                              grabber.Get(), sink.Get()),
              S_OK);
    CountingCallback callback;
    grab->SetCallback(&callback, 0);
    // An assertion that ends the test leaves the grabber to the fixture's graph, which outlives the callback.
    struct Forget
    {
        ISampleGrabber* grab;
        // Unsets the callback on every exit from the scope, so the grabber never calls a destroyed
        // object.
        ~Forget() { grab->SetCallback(nullptr, 0); }
    } forget{grab.Get()};
    ASSERT_EQ(RunUntilPlaying(m_preview.control.Get()), S_OK);
    // A preview frame shows the graph is running before the button is pressed.
    CoTaskMemFree(WaitForImage(m_preview.windowless.Get(), 5000));
    EXPECT_EQ(callback.samples.load(), 0);
    camera->PressStillButton();
    // Waits up to 2 s for the press to arrive.
    for (int i = 0; i < 100 && callback.samples.load() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(callback.samples.load(), 1);
    long size = 0;
    EXPECT_EQ(grab->GetCurrentBuffer(&size, nullptr), S_OK);
    // One YUY2 frame at the default 640 x 480, at 2 bytes per pixel: 614400 bytes.
    EXPECT_EQ(size, 640 * 480 * 2);
    m_preview.TearDown();

    // A camera without a button has no still pin to render.
    PreviewGraph other;
    ASSERT_NO_FATAL_FAILURE(other.Build(m_camera->DevicePath()));
    ComPtr<IBaseFilter> unused = MakeFilter(CLSID_NullRenderer);
    Add(other.graph.Get(), unused.Get(), L"NullRender");
    // The fixture's camera has no still button, so rendering the still category fails.
    EXPECT_TRUE(FAILED(other.builder->RenderStream(&PIN_CATEGORY_STILL, &MEDIATYPE_Video, other.camera.Get(),
                                                   nullptr, unused.Get())));
    other.TearDown();
}

TEST_F(GraphTest, PictureControlsKeepTheirValuesWithTheCamera)
{
    ComPtr<IMoniker> moniker = FindMoniker(CLSID_VideoInputDeviceCategory, m_camera->DevicePath());
    auto amp = BindFilter(moniker.Get()).As<IAMVideoProcAmp>(IID_IAMVideoProcAmp);
    ASSERT_TRUE(amp);
    long min = 0, max = 0, step = 0, defaultValue = 0, caps = 0;
    ASSERT_EQ(amp->GetRange(VideoProcAmp_Brightness, &min, &max, &step, &defaultValue, &caps), S_OK);
    EXPECT_LT(min, max);
    EXPECT_EQ(caps, VideoProcAmp_Flags_Manual);
    // Values above the maximum are refused with E_INVALIDARG, and so is the Auto flag for
    // brightness, whose caps offer only Manual.
    EXPECT_EQ(amp->Set(VideoProcAmp_Brightness, max + 1, VideoProcAmp_Flags_Manual), E_INVALIDARG);
    EXPECT_EQ(amp->Set(VideoProcAmp_Brightness, min + step, VideoProcAmp_Flags_Auto), E_INVALIDARG);
    ASSERT_EQ(amp->Set(VideoProcAmp_Brightness, min + step, VideoProcAmp_Flags_Manual), S_OK);
    EXPECT_EQ(amp->GetRange(VideoProcAmp_ColorEnable, &min, &max, &step, &defaultValue, &caps),
              E_PROP_ID_UNSUPPORTED);
    ASSERT_EQ(amp->GetRange(VideoProcAmp_WhiteBalance, &min, &max, &step, &defaultValue, &caps), S_OK);
    EXPECT_TRUE(caps & VideoProcAmp_Flags_Auto);
    ASSERT_EQ(amp->Set(VideoProcAmp_WhiteBalance, 0, VideoProcAmp_Flags_Auto), S_OK);

    // A new filter of the same camera sees what was set.
    auto again = BindFilter(moniker.Get()).As<IAMVideoProcAmp>(IID_IAMVideoProcAmp);
    long value = 0;
    long flags = 0;
    ASSERT_EQ(again->Get(VideoProcAmp_Brightness, &value, &flags), S_OK);
    // The new filter reads min + step, which the test expects to be 1.
    EXPECT_EQ(value, 1);
    EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
    ASSERT_EQ(again->Get(VideoProcAmp_WhiteBalance, &value, &flags), S_OK);
    EXPECT_EQ(flags, VideoProcAmp_Flags_Auto);
}

TEST(MissingElementTest, FilterOfAMissingElementIsNotMadeAndTheElementIsNamed)
{
    // Removing the muxer's factory from the registry makes the ASF writer fail to be created.
    platform::dshow::gst::EnsureInit();
    GstRegistry* registry = gst_registry_get();
    GstPluginFeature* muxer = gst_registry_lookup_feature(registry, "avmux_asf");
    ASSERT_NE(muxer, nullptr);
    gst_registry_remove_feature(registry, muxer);

    ComPtr<IBaseFilter> writer;
    EXPECT_EQ(
        CoCreateInstance(CLSID_WMAsfWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, writer.PutVoid()),
        REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(writer);
    std::string missing;
    // CheckElementFactories reports failure and names the missing factory.
    EXPECT_FALSE(platform::dshow::CheckElementFactories(&missing));
    EXPECT_EQ(missing, "avmux_asf");

    // Puts the factory back so that the ASF writer can be created again, including in later tests.
    gst_registry_add_feature(registry, muxer);
    gst_object_unref(muxer);
    EXPECT_EQ(
        CoCreateInstance(CLSID_WMAsfWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, writer.PutVoid()),
        S_OK);
}

TEST_F(GraphTest, PauseOfALiveGraphCannotCueAndRunsOnAgain)
{
    ASSERT_NO_FATAL_FAILURE(m_preview.Build(m_camera->DevicePath()));
    OAFilterState state = -1;
    EXPECT_EQ(m_preview.control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    ASSERT_EQ(RunUntilPlaying(m_preview.control.Get()), S_OK);
    EXPECT_EQ(m_preview.control->GetState(100, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ASSERT_EQ(m_preview.control->Pause(), S_OK);
    // Pausing a live graph gives VFW_S_CANT_CUE from GetState while the state reads Paused, and an
    // EC_PAUSED event follows.
    EXPECT_EQ(m_preview.control->GetState(100, &state), VFW_S_CANT_CUE);
    EXPECT_EQ(state, State_Paused);
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    EXPECT_TRUE(WaitForEvent(m_preview.events.Get(), EC_PAUSED, 1000, &p1, &p2));
    ASSERT_EQ(RunUntilPlaying(m_preview.control.Get()), S_OK);
    // Frames flow again after the pause.
    BYTE* first = WaitForImage(m_preview.windowless.Get(), 5000);
    ASSERT_NE(first, nullptr);
    CoTaskMemFree(first);
    EXPECT_EQ(m_preview.control->GetState(100, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    // Filters cannot be added or connected while the graph runs.
    ComPtr<IBaseFilter> late = MakeFilter(CLSID_NullRenderer);
    // While the graph runs, AddFilter is refused with VFW_E_NOT_STOPPED.
    EXPECT_EQ(m_preview.graph->AddFilter(late.Get(), L"Late"), VFW_E_NOT_STOPPED);
}

/*
 * Exercises CCaptureGraph against a virtual camera: each test plugs a camera, builds a preview
 * (mode 0) or recording (mode 1) graph through the fixture, runs it and checks the filters,
 * grabbed frames, on-screen placement, capture formats, graph events or recorded files. SetUp
 * resets the shared g_params and the application's settings and points the video folder at a
 * temporary directory. TearDown stops and tears down any graph and clears the file-write hook.
 * Graph() must follow Plug() so that model detection sees the camera, and a recording build needs
 * GiveRecordFolder before SetGraphMode. Helpers read pixels from packed DIBs and window client
 * areas, and poll for images and graph events.
 */
#include "brevicam/capture/CaptureGraph.h"

#include "CaptureTestSupport.h"

#include "brevicam/capture/CaptureFormat.h"
#include "brevicam/capture/CaptureMessages.h"
#include "brevicam/capture/ComErrors.h"
#include "brevicam/core/Params.h"
#include "platform/dshow/FileWriteHook.h"
#include "platform/win/Dib.h"
#include "platform/window/WinApp.h"
#include "platform/window/WinGdi.h"
#include "platform/window/WinUser.h"
#include "platform/zorneth/Zorneth.h"
#include "shared/exceptions/Exceptions.h"
#include "tests/platform/dshow/MediaProbe.h"
#include "tests/support/ScaledPicture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <unistd.h>

using namespace capture_testing;
using platform::VirtualCamera;
using platform::VirtualCameraConfig;

namespace
{
using testing_support::FilesIn;
using testing_support::Today;
// Channel values in the byte order a 24-bit DIB stores them, blue first.
struct Pixel
{
    int b;
    int g;
    int r;
};

/// The pixel at (x, y) of a packed DIB, counted from the picture's top left corner.
Pixel At(const BYTE* dib, int x, int y)
{
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib, sizeof header);
    // Rows of a 24-bit DIB are padded to a multiple of four bytes: width 640 gives 1920, while
    // width 641 gives 1923 + 3 = 1926, masked down to 1924.
    size_t row = (static_cast<size_t>(header.biWidth) * 3 + 3) & ~static_cast<size_t>(3);
    // With a positive biHeight the rows run bottom-up, so y 0 maps to row biHeight - 1; the pixels
    // are taken to start right after the header, with no colour table between.
    const BYTE* p =
        dib + sizeof header + row * static_cast<size_t>(header.biHeight - 1 - y) + static_cast<size_t>(x) * 3;
    return {p[0], p[1], p[2]};
}

/// What a window shows in its client area, read back through a DIB section.
struct WindowPixels
{
    // Copies the window's current client area into a top-down DIB section and keeps it as COLORREF
    // values, so a test can compare many pixels without a GetPixel call for each.
    explicit WindowPixels(HWND window)
    {
        RECT client{};
        GetClientRect(window, &client);
        width = client.right;
        height = client.bottom;
        // A negative height makes the DIB top-down, so pixel (x, y) sits at index y * width + x,
        // the layout At relies on.
        BITMAPINFO info = Dib32Info(width, -height);
        void* bits = nullptr;
        HDC memory = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(memory, bitmap);
        HDC dc = GetDC(window);
        BitBlt(memory, 0, 0, width, height, dc, 0, 0, SRCCOPY);
        ReleaseDC(window, dc);
        const auto* p = static_cast<const BYTE*>(bits);
        for (int i = 0; i < width * height; ++i, p += 4)
            pixels.push_back(RGB(p[2], p[1], p[0]));
        // The old bitmap is selected back before the DIB section is deleted, because a bitmap
        // still selected into a DC is not freed.
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
    }
    // No bounds check: x and y must lie inside the client area that was read.
    COLORREF At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;
};

// Polls the graph's event queue until an event with the given code arrives or the timeout passes;
// on success the event's first parameter is written to param1, on timeout param1 is left
// untouched.
bool WaitForEvent(IGraphBuilder* graph, long code, long timeoutMs, LONG_PTR* param1)
{
    ComPtr<IMediaEventEx> events;
    graph->QueryInterface(IID_IMediaEventEx, events.PutVoid());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        long got = 0;
        LONG_PTR p1 = 0;
        LONG_PTR p2 = 0;
        {
            // GetEvent may block for up to 100 ms, so it runs inside a blocking permission; any
            // result but S_OK, such as a timeout, just retries until the deadline.
            const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
            if (events->GetEvent(&got, &p1, &p2, 100) != S_OK)
                continue;
        }
        // Every event taken out has its parameters freed, matching or not; events with another
        // code are dropped, so a later wait will not see them.
        events->FreeEventParams(got, p1, p2);
        if (got == code)
        {
            *param1 = p1;
            return true;
        }
    }
    return false;
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

class CaptureGraphTest : public testing::Test
{
protected:
    // Gives each test a fresh application object and the same starting settings, so nothing stored
    // by an earlier test steers a build.
    void SetUp() override
    {
        m_app.emplace("QPX_SE");
        m_app->SetRegistryKey("Tavisk");
        // Per-model settings are forgotten so a size or mode stored by another test cannot change
        // what the first build of this one picks.
        capture_testing::ForgetCameraSettings();
        // g_params is shared, so its fields are reset under its own critical section.
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_VideoDevice = "";
        g_params.m_AudioDevice = "";
        g_params.m_CamMode = 0;
        g_params.m_VideoQuality = 0;
        // What the settings hold after loading, before a camera's own sizes are read.
        g_params.m_VideoResolution = "640 x 480";
        g_params.m_PhotoResolution = "640 x 480";
        // Recordings go into the temporary directory; the trailing slash is kept because the path
        // is stored as a folder prefix.
        g_params.m_VideoPath = (m_dir.Path().string() + "/").c_str();
        g_params.m_CaptureFileName = "";
        // Cleared so GetWebcamModel reflects only the detection done by this test's Graph() call.
        g_webcamModel = 0;
    }
    void TearDown() override
    {
        // Stopping a running graph can block, hence the permission; the graph is torn down and
        // released before the application object it may use.
        if (m_graph)
        {
            const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
            m_graph->Stop();
            m_graph->TearDown();
            m_graph.reset();
        }
        // An empty hook restores plain file writes, so a hook that captured a test's local budget
        // by reference does not outlive that test.
        platform::dshow::SetFileWriteHook({});
        m_app.reset();
        g_webcamModel = 0;
    }

    /// The per-model settings a first build reads.
    void StoreCameraSettings(int model, const char* photo, const char* video, int mode)
    {
        // Keys carry the model number as a suffix: model 17 writes PhotoResolution_17,
        // VideoResolution_17 and CamMode_17.
        const std::string id = std::to_string(model);
        m_app->WriteProfileString("Settings", ("PhotoResolution_" + id).c_str(), photo);
        m_app->WriteProfileString("Settings", ("VideoResolution_" + id).c_str(), video);
        m_app->WriteProfileInt("Settings", ("CamMode_" + id).c_str(), mode);
    }

    std::shared_ptr<VirtualCamera> Plug(VirtualCameraConfig config)
    {
        // The fixture keeps the camera so tests can unplug it, make it busy, press its button or
        // count its frames.
        m_camera = VirtualCamera::Create(config);
        return m_camera;
    }

    CCaptureGraph& Graph()
    {
        // Replaces any earlier graph; DetectWebcamModel reads whichever camera is plugged at this
        // moment, so Plug must come first.
        m_graph = std::make_unique<CCaptureGraph>();
        m_graph->DetectWebcamModel();
        return *m_graph;
    }

    std::vector<std::string> Filters() { return FilterNames(m_graph->GetGraph()); }

    HRESULT RunGraph() { return capture_testing::RunOwnGraph(*m_graph); }
    bool StopGraph() { return capture_testing::StopOwnGraph(*m_graph); }

    BYTE* WaitForImage(int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline)
        {
            // Returns the first image the renderer hands out; the caller must call
            // FreeCurrentImage afterwards. Messages are pumped for 20 ms between tries so
            // window-thread work can go on.
            if (BYTE* dib = m_graph->GetRenderer()->GetCurrentImage())
                return dib;
            PumpMessages(20);
        }
        return nullptr;
    }

    // Members are destroyed in reverse order: the graph first, then the camera, the windows and
    // the application, and the temporary directory last, after anything that may hold files in it.
    testing_support::TempDir m_dir;
    std::optional<CWinApp> m_app;
    VideoWindows m_windows;
    std::shared_ptr<VirtualCamera> m_camera;
    std::unique_ptr<CCaptureGraph> m_graph;
};
} // namespace

TEST_F(CaptureGraphTest, PreviewAndRecordingBuildAndTearDownRepeatedly)
{
    Plug({});
    CCaptureGraph& graph = Graph();
    // The default virtual camera is detected as model 25.
    EXPECT_EQ(GetWebcamModel(), 25);
    EXPECT_EQ(graph.GetVideoDevices().GetSelectedName(), "Brevicam Virtual Camera");
    // Three rounds of both modes show that a torn-down graph leaves nothing behind that stops the
    // next build.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        for (int mode : {0, 1})
        {
            // A recording build needs its folder handed over first; the preview build does not.
            if (mode == 1)
                GiveRecordFolder(graph);
            ASSERT_TRUE(graph.SetGraphMode(mode));
            EXPECT_TRUE(graph.IsBuilt());
            std::vector<std::string> filters = Filters();
            EXPECT_TRUE(Contains(filters, "Brevicam Virtual Camera"));
            EXPECT_TRUE(Contains(filters, "Video Renderer"));
            EXPECT_TRUE(Contains(filters, "Color Space Converter"));
            // Only the preview graph holds a null renderer, and only the recording graph the ASF
            // writer and its encoder; neither has the grabber used for a still button.
            EXPECT_EQ(Contains(filters, "Null renderer"), mode == 0);
            EXPECT_EQ(Contains(filters, "ASF Writer"), mode == 1);
            EXPECT_EQ(Contains(filters, "WMV8DMO Encoder"), mode == 1);
            EXPECT_FALSE(Contains(filters, "SampleGrab"));
            EXPECT_FALSE(Contains(filters, "Dummy Filter"));
            ASSERT_EQ(RunGraph(), S_OK);
            BYTE* image = WaitForImage(5000);
            EXPECT_NE(image, nullptr);
            // The image block is given back before the graph stops, so no grab stays outstanding
            // across a teardown.
            graph.GetRenderer()->FreeCurrentImage();
            // The controller lets a graph settle before it stops it again.
            PumpMessages(300);
            EXPECT_TRUE(StopGraph());
            EXPECT_TRUE(graph.TearDown());
            EXPECT_FALSE(graph.IsBuilt());
            EXPECT_TRUE(Filters().empty());
        }
    }
}

TEST_F(CaptureGraphTest, SettingTheBuiltModeAgainChangesNothing)
{
    Plug({});
    CCaptureGraph& graph = Graph();
    ASSERT_TRUE(graph.SetGraphMode(0));
    CWindowlessRenderer* renderer = graph.GetRenderer();
    ASSERT_EQ(RunGraph(), S_OK);
    EXPECT_TRUE(graph.SetGraphMode(0));
    // Setting the mode that is already built does not rebuild: the renderer object is the same and
    // the graph keeps running.
    EXPECT_EQ(graph.GetRenderer(), renderer);
    EXPECT_TRUE(graph.IsRunning());
    // Another mode stops the graph, tears it down and builds the recording graph.
    GiveRecordFolder(graph);
    {
        // Switching modes stops the running graph, which may block, so the call runs inside the
        // permission.
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        EXPECT_TRUE(graph.SetGraphMode(1));
    }
    EXPECT_FALSE(graph.IsRunning());
    EXPECT_EQ(graph.GetGraphMode(), 1);
    EXPECT_TRUE(Contains(Filters(), "ASF Writer"));
}

TEST_F(CaptureGraphTest, FrameGrabShowsTheCamerasBars)
{
    Plug({});
    CCaptureGraph& graph = Graph();
    ASSERT_TRUE(graph.SetGraphMode(0));
    ASSERT_EQ(RunGraph(), S_OK);
    BYTE* dib = WaitForImage(5000);
    ASSERT_NE(dib, nullptr);
    // A second grab without a free in between gives the first block back itself.
    BYTE* again = WaitForImage(5000);
    ASSERT_NE(again, nullptr);
    BITMAPINFOHEADER header;
    std::memcpy(&header, again, sizeof header);
    EXPECT_EQ(header.biWidth, 640);
    EXPECT_EQ(header.biHeight, 480);
    EXPECT_EQ(header.biBitCount, 24);
    // Sample points lie at x 22, 137 and 617 on row 20, near the top of the 640 x 480 frame; At
    // counts y from the top.
    Pixel white = At(again, 640 / 28, 480 / 24);
    Pixel yellow = At(again, 640 * 3 / 14, 480 / 24);
    Pixel blue = At(again, 640 * 27 / 28, 480 / 24);
    // `again` points into the renderer's block, so all pixels are read before it is freed.
    graph.GetRenderer()->FreeCurrentImage();
    EXPECT_GT(white.r, 180);
    EXPECT_NEAR(white.g, white.r, 10);
    EXPECT_NEAR(white.b, white.r, 10);
    EXPECT_GT(yellow.g, 150);
    EXPECT_LT(yellow.b, 50);
    EXPECT_GT(blue.b, 150);
    EXPECT_LT(blue.r, 50);
}

TEST_F(CaptureGraphTest, LivePictureIsDrawnIntoTheSurfaceInProportion)
{
    Plug({});
    // A 400 x 240 surface is wider than 4:3: height 240 gives width 320, centred with (400 - 320)
    // / 2 = 40 on each side.
    m_windows.ResizeSurface(400, 240);
    CCaptureGraph& graph = Graph();
    ASSERT_TRUE(graph.SetGraphMode(0));
    RECT source{};
    RECT destination{};
    ASSERT_EQ(graph.GetRenderer()->GetVideoPosition(&source, &destination), S_OK);
    EXPECT_EQ(destination.left, 40);
    EXPECT_EQ(destination.right, 360);
    EXPECT_EQ(destination.bottom, 240);
    ASSERT_EQ(RunGraph(), S_OK);
    // Gives the running graph time to get frames onto the screen before the window is read.
    PumpMessages(1500);
    HDC dc = GetDC(m_windows.Surface());
    // x 10 lies in the left band beside the picture, which must be black.
    COLORREF border = GetPixel(dc, 10, 120);
    // x 51 and 348 are the frame test's sample points scaled to the 320-wide picture and moved
    // right by the 40-pixel band.
    COLORREF white = GetPixel(dc, 40 + 320 / 28, 10);
    COLORREF blue = GetPixel(dc, 40 + 320 * 27 / 28, 10);
    ReleaseDC(m_windows.Surface(), dc);
    EXPECT_EQ(border, RGB(0, 0, 0));
    EXPECT_GT(GetRValue(white), 180);
    EXPECT_GT(GetBValue(white), 180);
    EXPECT_GT(GetBValue(blue), 150);
    EXPECT_LT(GetRValue(blue), 50);
}

TEST_F(CaptureGraphTest, PartOfThePictureAtAnOddSizeKeepsItsPlaceAndFramesRepaintOnlyIt)
{
    Plug({});
    m_windows.ResizeSurface(530, 330);
    CCaptureGraph& graph = Graph();
    ASSERT_TRUE(graph.SetGraphMode(0));
    // A part of the frame, away from the clock in its lower right corner, at a size that is no simple
    // ratio of it.
    const RECT from{48, 40, 600, 420};
    // The source part is 552 x 380 and the destination 500 x 290, so the horizontal scale 500 /
    // 552 differs from the vertical 290 / 380.
    const RECT to{13, 9, 513, 299};
    ComPtr<IVMRWindowlessControl9> control;
    ASSERT_EQ(graph.GetRenderer()->GetFilter()->QueryInterface(IID_IVMRWindowlessControl9, control.PutVoid()),
              S_OK);
    ASSERT_EQ(control->SetVideoPosition(&from, &to), S_OK);
    // The bands must stay as they are painted below until the test repaints.
    KillTimer(m_windows.Main(), IDT_RENDERER_REPAINT);
    ASSERT_EQ(RunGraph(), S_OK);
    BYTE* dib = WaitForImage(5000);
    ASSERT_NE(dib, nullptr);
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib, sizeof header);
    ASSERT_EQ(header.biWidth, 640);
    ASSERT_EQ(header.biHeight, 480);
    // The test pattern stands still outside the clock: the frame on screen is this one.
    std::vector<COLORREF> frame;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
        {
            const Pixel p = At(dib, x, y);
            frame.push_back(RGB(p.r, p.g, p.b));
        }
    graph.GetRenderer()->FreeCurrentImage();
    const auto picture = [&](int x, int y)
    { return x < 0 || y < 0 || x >= 640 || y >= 480 ? testing_support::kNoPixel : frame[y * 640 + x]; };
    const auto shows = [&](COLORREF bands)
    {
        // Each call reads the window afresh, so repeated calls see newly drawn frames.
        const WindowPixels shown(m_windows.Surface());
        return testing_support::CompareScaledPicture([&](int x, int y) { return shown.At(x, y); },
                                                     shown.width, shown.height, picture, from, to, bands);
    };
    const auto waitFor = [&](COLORREF bands)
    {
        // The bound only ends a run that hangs; a loaded machine may take long for a frame.
        testing_support::ScaledPictureCheck check;
        // Up to 600 tries with 50 ms of pumping each, stopping at the first check with no wrong
        // pixel.
        for (int i = 0; i < 600; ++i)
        {
            check = shows(bands);
            if (check.wrong == 0)
                break;
            PumpMessages(50);
        }
        return check;
    };
    auto check = waitFor(RGB(0, 0, 0));
    EXPECT_EQ(check.wrong, 0) << check.firstWrong;
    // At least 48333 pixels, a third of the 500 x 290 destination, must have been compared, so a
    // nearly empty comparison cannot pass.
    EXPECT_GT(check.compared, 500 * 290 / 3);

    // A frame draws the picture alone: the bands keep what was painted over them ...
    RECT client{0, 0, 530, 330};
    HDC dc = GetDC(m_windows.Surface());
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &client, red);
    DeleteObject(red);
    ReleaseDC(m_windows.Surface(), dc);
    check = waitFor(RGB(255, 0, 0));
    EXPECT_EQ(check.wrong, 0) << "a frame painted beside the picture: " << check.firstWrong;
    // ... until the renderer repaints, as it does after the window's own paint.
    graph.GetRenderer()->Repaint();
    check = waitFor(RGB(0, 0, 0));
    EXPECT_EQ(check.wrong, 0) << check.firstWrong;
}

struct PositionCase
{
    const char* name;
    int width;
    int height;
    // When set, the picture fills the window's height and may spill past its sides instead of
    // fitting inside.
    bool fillHeight;
    RECT expected;
};

class VideoPositionTest : public CaptureGraphTest, public testing::WithParamInterface<PositionCase>
{
};

TEST_P(VideoPositionTest, PictureIsFittedAndCentred)
{
    const PositionCase& c = GetParam();
    Plug({});
    CCaptureGraph& graph = Graph();
    ASSERT_TRUE(graph.SetGraphMode(0));
    m_windows.ResizeSurface(c.width, c.height);
    // The surface is resized after the build, so UpdateVideoPosition must read the window's new
    // size to place the picture.
    EXPECT_TRUE(graph.GetRenderer()->UpdateVideoPosition(c.fillHeight));
    RECT source{};
    RECT destination{};
    ASSERT_EQ(graph.GetRenderer()->GetVideoPosition(&source, &destination), S_OK);
    EXPECT_EQ(source.right, 640);
    EXPECT_EQ(source.bottom, 480);
    EXPECT_EQ(destination.left, c.expected.left);
    EXPECT_EQ(destination.top, c.expected.top);
    EXPECT_EQ(destination.right, c.expected.right);
    EXPECT_EQ(destination.bottom, c.expected.bottom);
}

// Each case fits 640 x 480 into the window: 300 x 300 fitted gives 300 x 225 with top (300 - 225)
// / 2 = 37; filling the height gives 400 x 300 with left -50; 720 x 540 keeps 640 x 480, centred
// at 40 and 30.
INSTANTIATE_TEST_SUITE_P(
    Windows, VideoPositionTest,
    testing::Values(PositionCase{"SmallerWindowScalesDown", 320, 240, false, {0, 0, 320, 240}},
                    PositionCase{"WiderWindowLetterboxesTheSides", 400, 240, false, {40, 0, 360, 240}},
                    PositionCase{"LargerWindowKeepsTheSizeCentred", 720, 540, false, {40, 30, 680, 510}},
                    PositionCase{"FillHeightOverflowsTheSides", 300, 300, true, {-50, 0, 350, 300}},
                    PositionCase{"SquareWindowLetterboxesTopAndBottom", 300, 300, false, {0, 37, 300, 262}}),
    [](const testing::TestParamInfo<PositionCase>& info) { return std::string(info.param.name); });

TEST_F(CaptureGraphTest, WindowOrPictureWithoutAreaLeavesThePosition)
{
    Plug({});
    CCaptureGraph& graph = Graph();
    ASSERT_TRUE(graph.SetGraphMode(0));
    RECT before{};
    RECT source{};
    graph.GetRenderer()->GetVideoPosition(&source, &before);
    // A window with no area gives nothing to fit into, so both fitting modes report false and keep
    // the old position.
    m_windows.ResizeSurface(0, 0);
    EXPECT_FALSE(graph.GetRenderer()->UpdateVideoPosition(false));
    EXPECT_FALSE(graph.GetRenderer()->UpdateVideoPosition(true));
    RECT after{};
    graph.GetRenderer()->GetVideoPosition(&source, &after);
    EXPECT_EQ(after.right, before.right);
    // A renderer whose window is gone does nothing either.
    DestroyWindow(m_windows.Surface());
    EXPECT_FALSE(graph.GetRenderer()->UpdateVideoPosition(false));
}

TEST_F(CaptureGraphTest, NoCameraOrAVanishedOneIsAMissingVideo)
{
    Plug({});
    CCaptureGraph& graph = Graph();
    // The camera is unplugged after detection but before the build, so the build finds no video.
    m_camera->Unplug();
    EXPECT_THROW(graph.SetGraphMode(0), CMissingVideoException);
    EXPECT_FALSE(graph.IsBuilt());
    // Tearing down a graph that never got built still reports success and leaves no filters.
    EXPECT_TRUE(graph.TearDown());
    EXPECT_TRUE(Filters().empty());

    // The old graph is released before a new one is made with no camera plugged at all.
    m_graph.reset();
    CCaptureGraph& empty = Graph();
    // With no camera there is no selected device (-1) and the detected model is 0.
    EXPECT_EQ(empty.GetSelectedIndex(CDeviceGraph::kVideo), -1);
    EXPECT_EQ(GetWebcamModel(), 0);
    EXPECT_THROW(empty.SetGraphMode(0), CMissingVideoException);
}

TEST_F(CaptureGraphTest, BusyCameraFailsWhenTheGraphRuns)
{
    Plug({});
    CCaptureGraph& graph = Graph();
    ASSERT_TRUE(graph.SetGraphMode(0));
    // A busy camera lets the graph build; the failure only shows when the graph runs.
    m_camera->SetBusy(true);
    EXPECT_EQ(RunGraph(), VFW_E_DEVICE_IN_USE);
    // Cleared so the fixture's teardown stops the graph against an idle camera.
    m_camera->SetBusy(false);
}

TEST_F(CaptureGraphTest, StoredSizeOfAlwaysInterpolatedModelCapturesTheLargestNativeSize)
{
    VirtualCameraConfig config;
    // The vendor and product ids decide the detected model, named beside each product id.
    config.vendorId = 0x046D;
    config.productId = 0x0819; // model 17
    config.sizes = {{352, 288}, {640, 480}};
    Plug(config);
    StoreCameraSettings(17, "1280 x 1024", "640 x 480", 0);
    CCaptureGraph& graph = Graph();
    ASSERT_TRUE(graph.SetGraphMode(0));
    // The stored 1280 x 1024 is reported as the resolution, compares equal to the value built with
    // false, and its m_interpolated field reads 1.
    EXPECT_EQ(graph.GetResolution(), CResolution(1280, 1024, false));
    EXPECT_EQ(graph.GetResolution().m_interpolated, 1);
    EXPECT_EQ(graph.GetLargestNativeResolution(), CResolution(640, 480, false));
    ComPtr<IBaseFilter> camera;
    ASSERT_EQ(graph.GetGraph()->FindFilterByName(L"Brevicam Virtual Camera", camera.Put()), S_OK);
    CMediaType format = GetStreamFormat(graph.GetGraph(), camera.Get());
    // The camera's pin is set to 640 wide, the largest size the camera lists, not the stored 1280.
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(format.Format())->bmiHeader.biWidth, 640);
}

TEST_F(CaptureGraphTest, BurstModeOffersNothingAboveVgaButKeepsANativeCurrentSize)
{
    VirtualCameraConfig config;
    config.vendorId = 0x046D;
    config.productId = 0x081B; // model 2
    config.sizes = {{640, 480}, {1280, 720}, {1280, 960}};
    Plug(config);
    // The stored mode is 1 and the stored photo size is 1280 x 960, one of the camera's own sizes.
    StoreCameraSettings(2, "1280 x 960", "640 x 480", 1);
    CCaptureGraph& graph = Graph();
    ASSERT_TRUE(graph.SetGraphMode(0));
    EXPECT_EQ(graph.GetResolution(), CResolution(1280, 960, false));
    // Under CResolution's operator<, no size on offer is larger than 640 x 480, while the current
    // size stays 1280 x 960.
    for (const CResolution& size : graph.GetResolutions())
        EXPECT_FALSE(CResolution(640, 480, false) < size) << size.m_width << "x" << size.m_height;
}

TEST_F(CaptureGraphTest, ReducedRateSizesRunTheCapturePinAtFifteenFrames)
{
    VirtualCameraConfig config;
    config.vendorId = 0x046D;
    config.productId = 0x080A; // model 18
    config.sizes = {{640, 480}, {1280, 720}};
    Plug(config);
    StoreCameraSettings(18, "1280 x 720", "640 x 480", 0);
    CCaptureGraph& graph = Graph();
    ASSERT_TRUE(graph.SetGraphMode(0));
    ComPtr<IBaseFilter> camera;
    ASSERT_EQ(graph.GetGraph()->FindFilterByName(L"Brevicam Virtual Camera", camera.Put()), S_OK);
    CMediaType format = GetStreamFormat(graph.GetGraph(), camera.Get());
    // AvgTimePerFrame counts 100 ns units: 666666 is about 66.7 ms a frame, fifteen frames a
    // second.
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(format.Format())->AvgTimePerFrame, 666666);

    // The graph must be stopped and torn down before the resolution changes and the graph is
    // rebuilt.
    StopGraph();
    graph.TearDown();
    graph.SetResolution(CResolution(640, 480, false));
    ASSERT_TRUE(graph.SetGraphMode(0));
    // The old reference is released before Put hands the pointer out again.
    camera = nullptr;
    ASSERT_EQ(graph.GetGraph()->FindFilterByName(L"Brevicam Virtual Camera", camera.Put()), S_OK);
    format = GetStreamFormat(graph.GetGraph(), camera.Get());
    // 333333 is about 33.3 ms a frame, thirty frames a second, for the 640 x 480 size.
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(format.Format())->AvgTimePerFrame, 333333);
}

TEST_F(CaptureGraphTest, StillButtonOfModel24PostsTheSnapshotMessage)
{
    VirtualCameraConfig config;
    config.vendorId = 0x046D;
    config.productId = 0x0990; // model 24
    config.sizes = {{640, 480}};
    config.stillButton = true;
    Plug(config);
    CCaptureGraph& graph = Graph();
    // The owner window is set before the build; the snapshot message is expected to arrive in it.
    graph.SetOwnerWindow(m_windows.Main());
    for (int mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        if (mode == 1)
            GiveRecordFolder(graph);
        ASSERT_TRUE(graph.SetGraphMode(mode));
        // This model's graphs hold a sample grabber and a null renderer, unlike the default
        // camera's graphs in the first test.
        EXPECT_TRUE(Contains(Filters(), "SampleGrab"));
        EXPECT_TRUE(Contains(Filters(), "NullRender"));
        ASSERT_EQ(RunGraph(), S_OK);
        // Lets the graph settle before the button is pressed.
        PumpMessages(300);
        m_camera->PressStillButton();
        // Exactly one snapshot message must reach the main window within a second.
        EXPECT_EQ(PumpMessages(1000, m_windows.Main(), WM_CAMERA_SNAPSHOT), 1);
        StopGraph();
        graph.TearDown();
        EXPECT_TRUE(Filters().empty());
    }
}

TEST_F(CaptureGraphTest, RecordingIsAPlayableWmvOfTheRecordedTime)
{
    Plug({});
    CCaptureGraph& graph = Graph();
    GiveRecordFolder(graph);
    ASSERT_TRUE(graph.SetGraphMode(1));
    const std::string file = g_params.GetCaptureFileName().Str();
    // rfind with position 0 only matches at the start, so this checks the file name begins with
    // the folder, "Vid-", today's date and a dash.
    EXPECT_EQ(file.rfind(m_dir.Path().string() + "/Vid-" + Today() + "-", 0), 0u) << file;
    HRESULT ran = E_FAIL;
    // Timing the run and stop calls brackets the span the recording can cover, which DurationFits
    // checks the file's duration against, along with the frames the camera took.
    const auto start = testing_support::Timed([&] { ran = RunGraph(); });
    ASSERT_EQ(ran, S_OK);
    PumpMessages(3000);
    bool stopped = false;
    const auto stop = testing_support::Timed([&] { stopped = StopGraph(); });
    ASSERT_TRUE(stopped);
    auto info = testing_support::ProbeMedia(file);
    ASSERT_TRUE(info.readable);
    const auto* video = info.Stream("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codec, "wmv2");
    EXPECT_EQ(video->width, 640);
    EXPECT_EQ(video->height, 480);
    EXPECT_NEAR(video->frameRate, 29.97, 0.01);
    EXPECT_TRUE(testing_support::DurationFits(info, start, stop, m_camera->FramesTaken()));
    int frames = 0;
    std::string errors;
    EXPECT_TRUE(testing_support::DecodesCleanly(file, &frames, &errors)) << errors;
}

TEST_F(CaptureGraphTest, VideoNamesSkipFilesThatExist)
{
    Plug({});
    CCaptureGraph& graph = Graph();
    GiveRecordFolder(graph);
    ASSERT_TRUE(graph.SetGraphMode(1));
    const std::string first = g_params.GetCaptureFileName().Str();
    // The name ends in three digits and ".wmv", seven characters: a name ending "-004.wmv" gives
    // 4.
    const int number = std::stoi(first.substr(first.size() - 7, 3));
    // The graph is torn down before the next three numbers are taken by files.
    graph.TearDown();
    for (int n = number + 1; n <= number + 3; ++n)
    {
        char name[64];
        // %.3d pads to three digits, so 5 gives "005", matching the graph's own names.
        std::snprintf(name, sizeof name, "Vid-%s-%.3d.wmv", Today().c_str(), n);
        std::ofstream(m_dir / name) << "taken";
    }
    GiveRecordFolder(graph);
    ASSERT_TRUE(graph.SetGraphMode(1));
    const std::string next = g_params.GetCaptureFileName().Str();
    // Numbers number + 1 to number + 3 exist, so the next free one is number + 4.
    EXPECT_EQ(std::stoi(next.substr(next.size() - 7, 3)), number + 4) << next;
}

TEST_F(CaptureGraphTest, UnpluggedCameraRaisesDeviceLostAndLeavesAPlayableFile)
{
    Plug({});
    CCaptureGraph& graph = Graph();
    GiveRecordFolder(graph);
    ASSERT_TRUE(graph.SetGraphMode(1));
    const std::string file = g_params.GetCaptureFileName().Str();
    HRESULT ran = E_FAIL;
    const auto start = testing_support::Timed([&] { ran = RunGraph(); });
    ASSERT_EQ(ran, S_OK);
    PumpMessages(2000);
    LONG_PTR param = 0;
    bool lost = false;
    // The file ends with the camera: between the unplugging and the news of it.
    const auto end = testing_support::Timed(
        [&]
        {
            m_camera->Unplug();
            lost = WaitForEvent(graph.GetGraph(), EC_DEVICE_LOST, 5000, &param);
        });
    ASSERT_TRUE(lost);
    ASSERT_TRUE(StopGraph());
    auto info = testing_support::ProbeMedia(file);
    ASSERT_TRUE(info.readable);
    EXPECT_TRUE(testing_support::DurationFits(info, start, end, m_camera->FramesTaken()));
    int frames = 0;
    std::string errors;
    EXPECT_TRUE(testing_support::DecodesCleanly(file, &frames, &errors)) << errors;
}

TEST_F(CaptureGraphTest, FullDiskAbortsTheRecordingOnceAndKeepsWhatWasWritten)
{
    // The hook lets through 150000 bytes in all, then fails every write.
    std::atomic<long> budget{150000};
    platform::dshow::SetFileWriteHook(
        [&](int fd, const void* data, size_t size) -> ssize_t
        {
            long left = budget.load();
            if (left <= 0)
            {
                errno = ENOSPC;
                return -1;
            }
            // A write larger than what is left is cut short: 200000 bytes with 150000 left writes
            // 150000 and leaves 0, and the next write fails with ENOSPC.
            ssize_t written = ::write(fd, data, std::min<size_t>(size, static_cast<size_t>(left)));
            if (written > 0)
                budget -= written;
            return written;
        });
    Plug({});
    CCaptureGraph& graph = Graph();
    GiveRecordFolder(graph);
    ASSERT_TRUE(graph.SetGraphMode(1));
    const std::string file = g_params.GetCaptureFileName().Str();
    ASSERT_EQ(RunGraph(), S_OK);
    LONG_PTR param = 0;
    ASSERT_TRUE(WaitForEvent(graph.GetGraph(), EC_ERRORABORT, 10000, &param));
    // The ENOSPC failure must arrive as the disk-full HRESULT in the abort event's parameter.
    EXPECT_EQ(static_cast<HRESULT>(param), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    // A further second brings no second abort, so the failure is reported once.
    EXPECT_FALSE(WaitForEvent(graph.GetGraph(), EC_ERRORABORT, 1000, &param));
    ASSERT_TRUE(StopGraph());
    int frames = 0;
    std::string errors;
    // The cut-off file may decode with errors, so only the count of frames decoded from what was
    // written is checked.
    testing_support::DecodesCleanly(file, &frames, &errors);
    EXPECT_GT(frames, 3) << errors;
}

// The build asks nothing: the recording's start offers a missing folder to be made before it (see
// CaptureControllerTest), and one that was not made refuses the recording.
TEST_F(CaptureGraphTest, MissingVideoFolderThatWasNotMadeRefusesTheRecording)
{
    {
        // The video folder is set to a path inside the temporary directory that does not exist.
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_VideoPath = (m_dir.Path().string() + "/Not there/").c_str();
    }
    Plug({});
    CCaptureGraph& graph = Graph();
    // An answer of yes is queued for any message box; that it is never used shows the build asks
    // nothing.
    platform::zorneth::SetScriptedAnswers({IDYES});
    GiveRecordFolder(graph);
    EXPECT_THROW(graph.SetGraphMode(1), CFolderMissing);
    auto boxes = platform::zorneth::ScriptedBoxes();
    // Cleared so the unused answer is not left for later tests.
    platform::zorneth::ClearScriptedAnswers();
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(graph.IsBuilt());
    // The missing folder is not created by the build.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "Not there"));
}

TEST_F(CaptureGraphTest, ProfileThatDoesNotLoadFailsTheRecordingInsteadOfAnEmptyFile)
{
    Plug({});
    CCaptureGraph& graph = Graph();
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        // A resolution text that does not parse keeps the recording profile from loading.
        g_params.m_VideoResolution = "unreadable";
    }
    GiveRecordFolder(graph);
    EXPECT_THROW(graph.SetGraphMode(1), CVideoCaptureException);
    EXPECT_FALSE(graph.IsBuilt());
    EXPECT_TRUE(graph.TearDown());
    EXPECT_TRUE(Filters().empty());
    // The temporary directory is still empty, so no file was created for the refused recording.
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.Path()));
}

struct FolderNameCase
{
    const char* name;
    // The name is a byte string, joined to the test's temporary directory.
    std::string folder; // the video folder's name, made in the test's folder
    // gtest prints the case by its name rather than by its raw folder bytes.
    friend void PrintTo(const FolderNameCase& c, std::ostream* os) { *os << c.name; }
};

class VideoFolderNameTest : public CaptureGraphTest, public testing::WithParamInterface<FolderNameCase>
{
};

TEST_P(VideoFolderNameTest, RecordingLandsPlayableInTheFolderOfThoseBytes)
{
    const std::filesystem::path folder = m_dir / GetParam().folder;
    // The folder exists before the build, so the missing-folder path is not taken.
    std::filesystem::create_directories(folder);
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_VideoPath = (folder.string() + "/").c_str();
    }
    Plug({});
    CCaptureGraph& graph = Graph();
    GiveRecordFolder(graph);
    ASSERT_TRUE(graph.SetGraphMode(1));
    ASSERT_EQ(RunGraph(), S_OK);
    PumpMessages(2000);
    LONG_PTR param = 0;
    // A write failure would have raised an abort by now, so none within 100 ms means the file
    // could be written.
    EXPECT_FALSE(WaitForEvent(graph.GetGraph(), EC_ERRORABORT, 100, &param))
        << "the file could not be written";
    ASSERT_TRUE(StopGraph());

    const std::vector<std::string> files = FilesIn(folder);
    // Exactly one file, the recording, must be in the folder.
    ASSERT_EQ(files.size(), 1u) << "the recording is not in the folder";
    EXPECT_EQ((folder / files[0]).string(), g_params.GetCaptureFileName().Str());
    std::vector<std::string> besides = FilesIn(m_dir.Path());
    // The temporary directory must hold only the folder itself, so the recording did not go to a
    // folder of some other spelling.
    EXPECT_EQ(besides, std::vector<std::string>{GetParam().folder}) << "no look-alike folder";
    int frames = 0;
    std::string errors;
    EXPECT_TRUE(testing_support::DecodesCleanly(folder / files[0], &frames, &errors)) << errors;
    // Two seconds of recording must decode to more than ten frames.
    EXPECT_GT(frames, 10);
}

// Each case's name gives its test name, as gtest needs plain names that the folder bytes cannot
// give.
INSTANTIATE_TEST_SUITE_P(Names, VideoFolderNameTest,
                         testing::Values(FolderNameCase{"Utf8Folder", "Vid\xC3\xA9os"},
                                         FolderNameCase{"Latin1Folder", "Vid\xE9os"},
                                         FolderNameCase{"CutUtf8Folder", "Vid\xC3os \xF0\x9F"}),
                         [](const testing::TestParamInfo<FolderNameCase>& info)
                         { return std::string(info.param.name); });

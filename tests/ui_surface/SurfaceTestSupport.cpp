/*
 * Backs the surface tests with a host window, a message pump and a fixture that points the
 * program's settings and home folders at a scratch directory. HostProc keeps its notice and paint
 * counts in file-level counters, so every HostWindow shares them and each new window zeroes them.
 * Previewing depends on SetUp having made the host window: it plugs a camera, makes the
 * controller, starts the preview, waits for the graph change and then for a first picture.
 * TearDown stops any preview before it drops the host, the cameras and the application object.
 */
#include "SurfaceTestSupport.h"

#include "brevicam/capture/CaptureController.h"
#include "brevicam/capture/DeviceGraph.h"
#include "brevicam/capture/WindowlessRenderer.h"
#include "brevicam/core/Params.h"
#include "brevicam/ui/LiveVideo.h"
#include "platform/win/Blocking.h"
#include "platform/window/Extras.h"
#include "platform/window/WinUser.h"
#include "platform/zorneth/Zorneth.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace surface_test
{
namespace
{
/// Ends the run as the application object ends the program, so that the audio library's engine closes
/// its window while the window system is still there.
class ProgramEnd : public testing::Environment
{
public:
    void TearDown() override { platform::window::BeginShutdown(); }
};

// Registered once, during static initialisation; gtest runs this TearDown after every test has
// ended.
[[maybe_unused]] testing::Environment* const g_programEnd = testing::AddGlobalTestEnvironment(new ProgramEnd);

// Process-wide, not per window: the newest window's ResetCounts decides what the counts cover.
int g_notices = 0;
int g_paints = 0;

LRESULT HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_LIVE_VIDEO_PAINTED:
        ++g_notices;
        // Invalidating with erase makes each notice lead to a WM_PAINT, which lets the two counts
        // be compared.
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_PAINT:
    {
        ++g_paints;
        // BeginPaint validates the update region; without it Windows would keep sending WM_PAINT.
        PAINTSTRUCT paint;
        BeginPaint(hwnd, &paint);
        EndPaint(hwnd, &paint);
        return 0;
    }
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

const char* HostClass()
{
    // The static initialiser runs once, so the class is registered only on the first call.
    static const char* name = []
    {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &HostProc;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
        wc.lpszClassName = "SurfaceTestHost";
        RegisterClassEx(&wc);
        return "SurfaceTestHost";
    }();
    return name;
}
} // namespace

HostWindow::HostWindow(int x, int y, int width, int height)
{
    m_hwnd = CreateWindowEx(0, HostClass(), "Host", WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr,
                            nullptr, nullptr, nullptr);
    ResetCounts();
}

HostWindow::~HostWindow()
{
    DestroyWindow(m_hwnd);
}

int HostWindow::Notices() const
{
    return g_notices;
}

int HostWindow::Paints() const
{
    return g_paints;
}

void HostWindow::ResetCounts()
{
    g_notices = 0;
    g_paints = 0;
}

void PumpFor(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
        if (platform::window::PumpPendingMessages() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void ControllerFixture::SetUp()
{
    namespace fs = std::filesystem;
    fs::create_directories(m_dir.Path() / "home");
    fs::create_directories(m_dir.Path() / "photos");
    fs::create_directories(m_dir.Path() / "videos");
    // Anything the program writes under the user's home or config folder lands in the scratch
    // directory.
    setenv("HOME", (m_dir.Path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_dir.Path() / "home" / ".config").c_str(), 1);
    m_app.emplace("QPX_SE");
    m_app->SetRegistryKey("Tavisk");
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_VideoDevice = "";
        g_params.m_AudioDevice = "";
        g_params.m_CamMode = 0;
        g_params.m_VideoResolution = "640 x 480";
        g_params.m_PhotoResolution = "640 x 480";
        // The paths end in a separator, and the tests count the files found in these folders.
        g_params.m_PhotoPath = ((m_dir.Path() / "photos").string() + "/").c_str();
        g_params.m_VideoPath = ((m_dir.Path() / "videos").string() + "/").c_str();
        g_params.m_CameraSound = 0;
    }
    g_webcamModel = 0;
    platform::zorneth::SetScriptedAnswers({});
    m_host = std::make_unique<HostWindow>(0, 0, 446, 394);
    g_params.SetMainWnd(m_host->Handle());
}

void ControllerFixture::TearDown()
{
    // Only a test that made a controller has one; stopping it may block, which this scope permits
    // as at program end.
    if (m_controller)
    {
        // As the program's end does once its windows are gone.
        const platform::ScopedAllowBlocking end(platform::BlockingScope::ProgramEnd);
        m_controller->StopPreview();
        m_controller.reset();
    }
    // The main window is cleared from the settings before the host is destroyed, so they never
    // hold a dead handle.
    g_params.SetMainWnd(nullptr);
    m_host.reset();
    m_cameras.clear();
    platform::zorneth::ClearScriptedAnswers();
    m_app.reset();
    g_webcamModel = 0;
}

std::shared_ptr<platform::VirtualCamera> ControllerFixture::Plug(platform::VirtualCameraConfig config)
{
    // The fixture keeps each camera alive until TearDown, whatever the caller does with the
    // returned pointer.
    m_cameras.push_back(platform::VirtualCamera::Create(config));
    return m_cameras.back();
}

CCaptureController& ControllerFixture::MakeController()
{
    m_controller = std::make_unique<CCaptureController>();
    m_controller->m_graph.DetectWebcamModel();
    return *m_controller;
}

bool AwaitGraphChange(CCaptureController& controller, int ms)
{
    // With the default 30000 ms this is up to 3000 rounds of 10 ms pumping; the result is whether
    // the change has ended.
    for (int waited = 0; waited < ms && controller.IsChangingGraph(); waited += 10)
        PumpFor(10);
    return !controller.IsChangingGraph();
}

CCaptureController& ControllerFixture::Previewing()
{
    Plug();
    CCaptureController& controller = MakeController();
    controller.StartPreview();
    EXPECT_TRUE(AwaitGraphChange(controller));
    controller.SetMainWindow(m_host->Handle());
    // Waits up to 200 × 50 ms, ten seconds, for a first picture and frees it; if none comes, the
    // controller is returned anyway.
    for (int i = 0; i < 200; ++i)
    {
        CWindowlessRenderer* renderer = controller.m_graph.GetRenderer();
        if (renderer && renderer->GetCurrentImage())
        {
            renderer->FreeCurrentImage();
            break;
        }
        PumpFor(50);
    }
    return controller;
}
} // namespace surface_test

/*
 * Helpers for capture tests that point HOME and the config folder at a scratch root and reset the
 * shared g_params settings under its lock. They also make test windows registered as g_params'
 * main window and pump this thread's message queue while polling a controller or graph. Other
 * helpers make writes fail with a full disk or create virtual cameras. PrepareCaptureSettings sets
 * the photo and video folders that later helpers such as ChooseRecordingSettings and
 * GiveRecordFolder read back through g_params. A global test environment begins the window
 * system's shutdown when the whole run ends.
 */
#include "CaptureTestSupport.h"

#include "brevicam/capture/CaptureController.h"
#include "brevicam/capture/CaptureGraph.h"
#include "brevicam/capture/CaptureMessages.h"
#include "brevicam/capture/FilterGraph.h"
#include "brevicam/capture/WebcamModels.h"
#include "brevicam/core/Params.h"
#include "miravoc/Miravoc.h"
#include "platform/dshow/FileWriteHook.h"
#include "platform/registry/Registry.h"
#include "platform/window/Extras.h"
#include "platform/window/WinUser.h"
#include "platform/zorneth/Zorneth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace capture_testing
{
CaptureFolders PrepareCaptureSettings(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    fs::create_directories(root / "home");
    // The third argument 1 overwrites any existing value, so code reading HOME or XDG_CONFIG_HOME
    // afterwards sees the scratch home under root.
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
    CaptureFolders folders{root / "photos", root / "videos"};
    fs::create_directories(folders.photos);
    fs::create_directories(folders.videos);
    {
        // Every field is written while holding g_params.m_cs, so another thread never sees a
        // half-reset mix of old and new settings.
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_VideoDevice = "";
        g_params.m_AudioDevice = "";
        g_params.m_CamMode = 0;
        g_params.m_VideoQuality = 0;
        g_params.m_VideoResolution = "640 x 480";
        g_params.m_PhotoResolution = "640 x 480";
        // Paths get a trailing slash, e.g. root /tmp/t gives "/tmp/t/photos/".
        g_params.m_PhotoPath = (folders.photos.string() + "/").c_str();
        g_params.m_VideoPath = (folders.videos.string() + "/").c_str();
        g_params.m_CaptureFileName = "";
        g_params.m_PhotoFormat = 3;
        g_params.m_NbPictures = 3;
        g_params.m_ImagesPerSecond = 5;
        g_params.m_CameraSound = 0;
    }
    // Last-file records and scripted answers are cleared so a test does not see ones left by an
    // earlier test.
    g_params.ClearLastFiles();
    platform::zorneth::SetScriptedAnswers({});
    return folders;
}

// Only devices, mode, quality, resolutions and the video path change; photo format, count and path
// keep what PrepareCaptureSettings set.
void ChooseRecordingSettings(const char* camera, const char* microphone, const std::filesystem::path& videos)
{
    CSingleLock lock(&g_params.m_cs, TRUE);
    g_params.m_VideoDevice = camera;
    g_params.m_AudioDevice = microphone;
    g_params.m_CamMode = 0;
    g_params.m_VideoQuality = 0;
    g_params.m_VideoResolution = "640 x 480";
    g_params.m_PhotoResolution = "640 x 480";
    g_params.m_VideoPath = (videos.string() + "/").c_str();
}

void ForgetCameraSettings()
{
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_CamMode = 0;
        g_params.m_VideoResolution = "640 x 480";
        g_params.m_PhotoResolution = "640 x 480";
    }
    // The batch is held across every SaveCameraSettings call, and the loop saves the reset mode
    // and resolutions under each model number from 0 through kWebcamModelCount inclusive.
    platform::registry::WriteBatch batch;
    for (int model = 0; model <= kWebcamModelCount; ++model)
        g_params.SaveCameraSettings(CString(std::to_string(model).c_str()));
}

// Returns filter names in enumeration order, or an empty vector if the graph cannot enumerate.
std::vector<std::string> FilterNames(IGraphBuilder* graph)
{
    std::vector<std::string> names;
    ComPtr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.Put())))
        return names;
    IBaseFilter* filter = nullptr;
    // Next gives S_OK only when it fetched a filter, so S_FALSE at the end stops the loop; each
    // filter and any graph pointer in FILTER_INFO hold a reference released below.
    while (filters->Next(1, &filter, nullptr) == S_OK)
    {
        FILTER_INFO info{};
        if (SUCCEEDED(filter->QueryFilterInfo(&info)))
        {
            names.push_back(platform::WideToUtf8(info.achName));
            if (info.pGraph)
                info.pGraph->Release();
        }
        filter->Release();
    }
    return names;
}

namespace
{
/// Ends the run as the application object ends the program, so that the audio library's engine, built by
/// the device enumeration, closes its window while the window system is still there.
class ProgramEnd : public testing::Environment
{
public:
    void TearDown() override { platform::window::BeginShutdown(); }
};

// Registered during static initialisation, so gtest runs TearDown once after all tests.
[[maybe_unused]] testing::Environment* const g_programEnd = testing::AddGlobalTestEnvironment(new ProgramEnd);

LRESULT PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProc(hwnd, message, wParam, lParam);
}

const char* WindowClass()
{
    // The class is registered only on the first call, through the static local's one-time
    // initialisation.
    static const char* name = []
    {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &PlainProc;
        wc.lpszClassName = "CaptureTestWindow";
        RegisterClassEx(&wc);
        return "CaptureTestWindow";
    }();
    return name;
}
} // namespace

VideoWindows::VideoWindows(int width, int height)
{
    // The main window is 40 px larger each way so the surface at (10,10) fits inside it; the
    // surface carries the IDC_LIVE_VIDEO child ID.
    m_main = CreateWindowEx(0, WindowClass(), "Main", WS_POPUP | WS_VISIBLE, 0, 0, width + 40, height + 40,
                            nullptr, nullptr, nullptr, nullptr);
    m_surface =
        CreateWindowEx(0, WindowClass(), "", WS_CHILD | WS_VISIBLE, 10, 10, width, height, m_main,
                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_LIVE_VIDEO)), nullptr, nullptr);
    g_params.SetMainWnd(m_main);
}

VideoWindows::~VideoWindows()
{
    // g_params drops the window before it is destroyed; destroying the parent also destroys the
    // child surface.
    g_params.SetMainWnd(nullptr);
    DestroyWindow(m_main);
}

void VideoWindows::ResizeSurface(int width, int height)
{
    MoveWindow(m_surface, 10, 10, width, height, TRUE);
}

bool AwaitGraphChange(CCaptureController& controller, int ms)
{
    // Polls in 10 ms pump rounds, so ms=100 allows at most 10 rounds, each taking at least 10 ms.
    for (int waited = 0; waited < ms && controller.IsChangingGraph(); waited += 10)
        PumpMessages(10);
    return !controller.IsChangingGraph();
}

int PumpMessages(int ms, HWND window, UINT message)
{
    // Counts only messages equal to message, and to window when it is non-null; with message 0
    // nothing is counted, but everything is still dispatched.
    int seen = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do
    {
        MSG msg;
        // A steady flow of messages (paints, timers, graph events) must not hold the pump past its time.
        while (std::chrono::steady_clock::now() < deadline && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            if (message && msg.message == message && (!window || msg.hwnd == window))
                ++seen;
            DispatchMessage(&msg);
        }
        // Runs at least once, so even ms=0 sleeps about 5 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return seen;
}

bool AwaitMicrophones(CCaptureGraph& graph, int ms)
{
    for (int waited = 0; waited < ms && graph.GetAudioDevices().GetCount() == 0; waited += 20)
        PumpMessages(20);
    // The graph told of the arrivals as microphones that came back; a test that waits for a return must not
    // find these.
    IMediaEventEx* events = nullptr;
    if (SUCCEEDED(graph.GetGraph()->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events))))
    {
        long code = 0;
        LONG_PTR param1 = 0;
        LONG_PTR param2 = 0;
        // A zero timeout drains only events already queued and never waits.
        while (events->GetEvent(&code, &param1, &param2, 0) == S_OK)
            events->FreeEventParams(code, param1, param2);
        events->Release();
    }
    return graph.GetAudioDevices().GetCount() > 0;
}

bool AwaitListedMicrophone(const std::string& name, int ms)
{
    // The device enumerator and the audio library follow the sound server on connections of their own,
    // each told of a new source in its own time; a graph lists only the microphones both know.
    auto listed = [&]
    {
        const auto names = testing_support::DeviceKeys(CLSID_AudioInputDeviceCategory);
        // A copy is made because CheckDevice takes a non-const char pointer.
        std::string known = name;
        return std::find(names.begin(), names.end(), name) != names.end() && CheckDevice(known.data()) >= 0;
    };
    for (int waited = 0; waited < ms && !listed(); waited += 20)
        PumpMessages(20);
    return listed();
}

void FillDiskAfter(long bytes)
{
    // The budget lives in a shared atomic so every copy of the hook counts down the same total.
    auto budget = std::make_shared<std::atomic<long>>(bytes);
    platform::dshow::SetFileWriteHook(
        [budget](int fd, const void* data, size_t size) -> ssize_t
        {
            const long left = budget->load();
            if (left <= 0)
            {
                errno = ENOSPC;
                return -1;
            }
            // A write is cut to the bytes left: with budget 100, a 150-byte write writes at most
            // 100, and the next write fails with ENOSPC.
            const ssize_t written = ::write(fd, data, std::min<size_t>(size, static_cast<size_t>(left)));
            if (written > 0)
                *budget -= written;
            return written;
        });
}

std::shared_ptr<platform::VirtualCamera> MakeCamera(const std::string& name, unsigned short vendorId,
                                                    unsigned short productId, std::vector<SIZE> sizes)
{
    platform::VirtualCameraConfig config;
    config.name = name;
    config.vendorId = vendorId;
    config.productId = productId;
    // An empty list keeps the config's default sizes.
    if (!sizes.empty())
        config.sizes = std::move(sizes);
    return platform::VirtualCamera::Create(config);
}
void GiveRecordFolder(CCaptureGraph& graph)
{
    // The folder is chosen from the video path in g_params and the next video file number at the
    // moment of the call.
    graph.SetRecordFolder(
        CCaptureGraph::LookAtRecordFolderNow(g_params.GetVideoPath(), CCaptureGraph::NextVideoFileNumber()));
}

} // namespace capture_testing

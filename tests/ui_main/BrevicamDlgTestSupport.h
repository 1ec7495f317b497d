#pragma once

// The main window against the real capture controller with the virtual camera, in real windows of the
// offscreen platform: the fixture and helpers its test files share.

#include "brevicam/capture/CameraControlsDialog.h"
#include "brevicam/capture/CaptureController.h"
#include "brevicam/capture/CaptureMessages.h"
#include "brevicam/core/Params.h"
#include "brevicam/media/GIFConversionTask.h"
#include "brevicam/ui/BrevicamDlg.h"
#include "miravoc/Miravoc.h"
#include "platform/commctrl2/ComboBox.h"
#include "platform/menu/SystemMenu.h"
#include "platform/ostrago/Ostrago.h"
#include "platform/registry/Registry.h"
#include "platform/resources/Resources.h"
#include "platform/win/Blocking.h"
#include "platform/window/QtHost.h"
#include "platform/window/WinApp.h"
#include "platform/zorneth/Zorneth.h"
#include "resources/brevicam/resource.h"
#include "tests/capture/CaptureTestSupport.h"
#include "tests/controls/ControlsTestSupport.h"
#include "tests/media/WindowFinder.h"
#include "tests/support/AppLoopSupport.h"
#include "tests/support/FtpServer.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using capture_testing::AwaitGraphChange;
using capture_testing::CaptureFolders;
using capture_testing::PrepareCaptureSettings;
using capture_testing::PumpMessages;
using platform::VirtualCamera;

// Qt's own entry for input from the window system (what its test library calls).
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);

/// The dialog's private parts the tests look at.
class CBrevicamDlgTestAccess
{
public:
    static int MicWaitRetries(const CBrevicamDlg& dlg) { return dlg.m_nMicWaitRetries; }
};

namespace main_window_test
{
using testing_support::FilesIn;
using testing_support::PumpAppUntil;
using testing_support::Today;
namespace fs = std::filesystem;

/// Bounds on waits for something that must come; they only matter when it never does. The modal bound
/// covers a whole run of the main window (its creation, a click and the close) on a heavily loaded
/// machine, and stays below the per-test time limit so that a hang fails the test instead of killing it.
constexpr int kModalLimitMs = 180000;
constexpr int kEventLimitMs = 60000;

inline std::string Text(HWND hwnd)
{
    char text[512] = {};
    ::GetWindowText(hwnd, text, sizeof text);
    return text;
}

/// Handles messages one at a time until `window` has been handed `message` (with `wParam`, when one is
/// given); `before` sees each message ahead of its dispatch. False when none came within the bound.
inline bool PumpUntilHandled(HWND window, UINT message, std::optional<WPARAM> wParam = std::nullopt,
                             const std::function<void(const MSG&)>& before = {})
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventLimitMs);
    while (std::chrono::steady_clock::now() < end)
    {
        MSG msg;
        if (!::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (before)
            before(msg);
        ::TranslateMessage(&msg);
        ::DispatchMessage(&msg);
        if (msg.hwnd == window && msg.message == message && (!wParam || msg.wParam == *wParam))
            return true;
    }
    return false;
}

class BrevicamDlgTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const CaptureFolders folders = PrepareCaptureSettings(m_dir.Path());
        m_photos = folders.photos;
        m_videos = folders.videos;
        m_app.emplace("QPX_SE");
        m_app->SetRegistryKey("Tavisk");
        // Update checks stay on this machine, with a lock and downloads of this test's own.
        setenv("XDG_RUNTIME_DIR", (m_dir.Path() / "run").c_str(), 1);
        setenv("XDG_CACHE_HOME", (m_dir.Path() / "cache").c_str(), 1);
        fs::create_directories(m_dir.Path() / "run");
        fs::permissions(m_dir.Path() / "run", fs::perms::owner_all);
        SetUpdateServer("127.0.0.1:1", "updates");
        {
            CSingleLock lock(&g_params.m_cs, TRUE);
            g_params.m_UpdateAtStart = 0;
            g_params.m_NoUpdateIndex = 0;
            g_params.m_LastUpdateDate = "";
        }
        CGIFConversionTask::SetFileOpener([](const CString&) {});
        m_cameras.push_back(VirtualCamera::Create({}));
    }

    void TearDown() override
    {
        m_dlg.reset();
        if (m_controller)
        {
            // The end of what the test made, as the program's end does it once its windows are gone.
            const platform::ScopedAllowBlocking end(platform::BlockingScope::ProgramEnd);
            m_controller->StopPreview();
            m_controller.reset();
        }
        g_params.SetMainWnd(nullptr);
        platform::zorneth::ClearScriptedAnswers();
        CGIFConversionTask::SetFileOpener(nullptr);
        m_cameras.clear();
        m_app.reset();
    }

    /// The camera stopped by the test itself while the window is open, to set up what the window shows
    /// without one: the test's own call, on its one thread.
    void StopCameraForTheTest()
    {
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        Controller().StopPreview();
    }

    /// The camera stopped once the test's window is gone, as the program's end does it.
    void StopCameraAfterTheWindow()
    {
        const platform::ScopedAllowBlocking end(platform::BlockingScope::ProgramEnd);
        Controller().StopPreview();
    }

    CCaptureController& Controller()
    {
        if (!m_controller)
        {
            m_controller = std::make_unique<CCaptureController>();
            m_controller->m_graph.DetectWebcamModel();
        }
        return *m_controller;
    }

    /// The main window, created modelessly and shown, with the preview's start ended.
    CBrevicamDlg& Dialog()
    {
        m_dlg = std::make_unique<CBrevicamDlg>(&Controller());
        EXPECT_TRUE(m_dlg->Create(CBrevicamDlg::IDD, nullptr));
        m_dlg->ShowWindow(SW_SHOW);
        PumpMessages(100);
        EXPECT_TRUE(AwaitGraphChange(Controller())) << "the camera's start never ended";
        return *m_dlg;
    }

    HWND Item(int id) const { return ::GetDlgItem(m_dlg->GetHwnd(), id); }
    bool Visible(int id) const { return (::GetWindowLong(Item(id), GWL_STYLE) & WS_VISIBLE) != 0; }
    bool Enabled(int id) const { return ::IsWindowEnabled(Item(id)) != FALSE; }
    RECT PlaceOf(int id) const
    {
        RECT rect{};
        ::GetWindowRect(Item(id), &rect);
        ::MapWindowPoints(nullptr, m_dlg->GetHwnd(), reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    }

    /// Runs the dialog modally; `action` runs inside its loop once its window is shown and its camera's start
    /// has ended, and the capture ends
    /// after the window as at the program's end. Returns DoModal's result.
    INT_PTR RunModal(std::function<void(CBrevicamDlg&)> action)
    {
        m_dlg = std::make_unique<CBrevicamDlg>(&Controller());
        CBrevicamDlg* dlg = m_dlg.get();
        bool done = false;
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout,
                         [&]
                         {
                             // The camera's start, which the window began, has ended too.
                             if (done || !dlg->GetHwnd() || !::IsWindowVisible(dlg->GetHwnd()) ||
                                 Controller().IsChangingGraph())
                                 return;
                             done = true;
                             poll.stop();
                             action(*dlg);
                             // A failed step must not leave the loop running.
                             if (testing::Test::HasFatalFailure() && dlg->GetHwnd())
                                 dlg->EndDialog(-1);
                         });
        poll.start();
        // A dialog that never ends would hold the whole suite; it fails the test instead.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout,
                         [dlg]
                         {
                             ADD_FAILURE() << "the modal run did not end";
                             // Ending the main window does not end a dialog it opened, whose own loop
                             // runs inside the main window's.
                             if (HWND controls = GetOpenCameraControls())
                                 ::EndDialog(controls, IDCANCEL);
                             if (dlg->GetHwnd())
                                 dlg->EndDialog(-1);
                         });
        watchdog.start(kModalLimitMs);
        const INT_PTR result = m_dlg->DoModal();
        // As the program's end does once the windows are gone, in its scope.
        const platform::ScopedAllowBlocking end(platform::BlockingScope::ProgramEnd);
        CBrevicamDlg::EndCaptureAfterWindows(Controller());
        return result;
    }

    /// The installation's update key, which the program's update requests read.
    static void SetUpdateServer(const std::string& server, const std::string& folder)
    {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, CParams::GetUpdateKeyName(), 0, nullptr, 0, KEY_WRITE,
                                    nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ::RegSetValueExA(key, "FtpServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                         static_cast<DWORD>(server.size() + 1));
        ::RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                         static_cast<DWORD>(folder.size() + 1));
        ::RegCloseKey(key);
    }

    void SetCamMode(int mode)
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_CamMode = mode;
    }

    fs::path GifFolder() const { return m_dir.Path() / "home" / "Documents" / "Tavisk webcam" / "GIF"; }

    testing_support::TempDir m_dir;
    fs::path m_photos;
    fs::path m_videos;
    std::optional<CWinApp> m_app;
    std::vector<std::shared_ptr<VirtualCamera>> m_cameras;
    std::unique_ptr<CCaptureController> m_controller;
    std::unique_ptr<CBrevicamDlg> m_dlg;
};
/// Waits until a recording's held-back file stream has been released.
inline bool RecordingRuns(CCaptureController& controller)
{
    return controls_test::PumpUntil([&] { return controller.m_pProgState->GetState() == PS_RECORDING; });
}

/// Waits until a stopped recording's file is finished and its outcome announced.
inline bool RecordingFinished(CCaptureController& controller)
{
    return controls_test::PumpUntil([&] { return controller.m_pProgState->GetState() == PS_READY; }, 30000);
}

/// Waits until the running recording's file holds written frames.
inline bool RecordingHasFrames(const fs::path& folder)
{
    return controls_test::PumpUntil(
        [&]
        {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(folder, error))
                if (entry.is_regular_file(error) && entry.file_size(error) > 0)
                    return true;
            return false;
        },
        60000);
}

/// What a timer saw of the About box the main window ran, which it then closed.
struct AboutSighting
{
    HWND main = nullptr;
    bool shown = false;
    bool mainDisabled = false;
};
inline AboutSighting g_aboutSighting;

inline void CALLBACK SightAndCloseAbout(HWND, UINT, UINT_PTR id, DWORD)
{
    const HWND about = media_test::ShownWindowWithControl(IDC_ABOUT_CAPTION);
    if (!about)
        return;
    g_aboutSighting.shown = true;
    g_aboutSighting.mainDisabled = !::IsWindowEnabled(g_aboutSighting.main);
    ::PostMessage(about, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ::KillTimer(nullptr, id);
}
} // namespace main_window_test

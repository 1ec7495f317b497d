#pragma once

// The capture panel against the real capture controller with the virtual camera, in real windows of the
// offscreen platform: the fixture and helpers its test files share.

#include "brevicam/capture/CaptureController.h"
#include "brevicam/capture/WebcamModels.h"
#include "brevicam/core/Params.h"
#include "brevicam/explorer/ShellList.h"
#include "brevicam/media/AskOverWriteDlg.h"
#include "brevicam/media/DllAccessor.h"
#include "brevicam/media/GIFConversionTask.h"
#include "brevicam/ui/BrevicamDlg.h"
#include "brevicam/ui/CaptureDlg.h"
#include "brevicam/ui/ResolutionLabels.h"
#include "platform/dshow/FileWriteHook.h"
#include "platform/listview/TreeView.h"
#include "platform/ostrago/Ostrago.h"
#include "platform/session/WtsApi.h"
#include "platform/window/QtHost.h"
#include "platform/window/WinApp.h"
#include "platform/zorneth/Zorneth.h"
#include "resources/brevicam/resource.h"
#include "tests/capture/CaptureTestSupport.h"
#include "tests/controls/ControlsTestSupport.h"
#include "tests/media/WindowFinder.h"
#include "tests/support/MailStandIn.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/StalledMount.h"
#include "tests/support/TempDir.h"
#include "tests/ui_panel/PixelCount.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

/// What the panel's file list keeps to itself, for the tests that must wait for its thumbnails.
class ShellListCtrlTestAccess
{
public:
    /// No thumbnail is queued or being made.
    static bool ThumbnailsDone(CShellListCtrl& list) { return list.m_jobs.empty() && list.ThumbnailsIdle(); }
};

using capture_testing::PrepareCaptureSettings;
using capture_testing::PumpMessages;
using controls_test::ComboItems;
using controls_test::PumpUntil;
using platform::VirtualCamera;
using testing_support::FilesIn;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::ScopedLocale;
using testing_support::Today;
using testing_support::WriteScript;
namespace fs = std::filesystem;

/// The panel's private parts the tests look at.
class CCaptureDlgTestAccess
{
public:
    static int SelectedRecordingCount(const CCaptureDlg& panel) { return panel.m_nSelectedRecordingCount; }
    /// Paints the elapsed-time label's idle burst text for the current settings.
    static void PaintIdleBurstText(CCaptureDlg& panel) { panel.m_chrono.Display(0); }
};

// Qt's own entry for input from the window system (what its test library calls).
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);

namespace capture_panel_test
{
/// Bounds on waits for something that must come; they only matter when it never does.
constexpr int kEventLimitMs = 60000;

inline std::string Text(HWND hwnd)
{
    char text[512] = {};
    ::GetWindowText(hwnd, text, sizeof text);
    return text;
}

/// The output of a command, empty when it could not run.
inline std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

/// Distinct colours of an image, up to `limit`.
inline int DistinctColours(const QImage& image, int limit = 16)
{
    std::set<QRgb> seen;
    for (int y = 0; y < image.height() && static_cast<int>(seen.size()) < limit; y += 7)
        for (int x = 0; x < image.width() && static_cast<int>(seen.size()) < limit; x += 7)
            seen.insert(image.pixel(x, y));
    return static_cast<int>(seen.size());
}

class CaptureDlgTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const capture_testing::CaptureFolders folders = PrepareCaptureSettings(m_dir.Path());
        m_photos = folders.photos;
        m_videos = folders.videos;
        m_app.emplace("QPX_SE");
        m_app->SetRegistryKey("Tavisk");
        {
            CSingleLock lock(&g_params.m_cs, TRUE);
            g_params.m_UpdateAtStart = 0;
            g_params.m_ResWarning = 0;
            g_params.m_BMResWarning = 0;
        }
        CGIFConversionTask::SetFileOpener([](const CString&) {});
        // The settings of each camera outlive a test in the process's settings store: every test starts
        // from photo mode at 640 x 480.
        for (int model : {2, 5, 24, 25})
        {
            const std::string id = std::to_string(model);
            m_app->WriteProfileString("Settings", ("PhotoResolution_" + id).c_str(), "640 x 480");
            m_app->WriteProfileString("Settings", ("VideoResolution_" + id).c_str(), "640 x 480");
            m_app->WriteProfileInt("Settings", ("CamMode_" + id).c_str(), 0);
        }
    }

    void TearDown() override
    {
        m_dlg.reset();
        if (m_controller)
        {
            // The test's own end of what it made, as the program's end does it.
            const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
            m_controller->StopPreview();
            m_controller.reset();
        }
        g_params.SetMainWnd(nullptr);
        platform::zorneth::ClearScriptedAnswers();
        platform::SetAvailableSpace(-1);
        platform::dshow::SetFileWriteHook(nullptr);
        CGIFConversionTask::SetFileOpener(nullptr);
        m_camera.reset();
        m_app.reset();
    }

    void Plug(platform::VirtualCameraConfig config = {})
    {
        m_camera = VirtualCamera::Create(std::move(config));
    }

    /// The main window, shown, with the preview running and the panel opened by its start-up message.
    CCaptureDlg& OpenPanel()
    {
        if (!m_camera)
            Plug();
        m_controller = std::make_unique<CCaptureController>();
        m_controller->m_graph.DetectWebcamModel();
        m_dlg = std::make_unique<CBrevicamDlg>(m_controller.get());
        EXPECT_TRUE(m_dlg->Create(CBrevicamDlg::IDD, nullptr));
        m_dlg->ShowWindow(SW_SHOW);
        EXPECT_TRUE(capture_testing::AwaitGraphChange(*m_controller)) << "the camera's start never ended";
        EXPECT_TRUE(
            PumpUntil([this] { return ::IsWindowVisible(Panel().GetSafeHwnd()) != FALSE; }, kEventLimitMs));
        PumpMessages(100);
        return Panel();
    }

    CCaptureDlg& Panel() { return m_dlg->GetCaptureDlg(); }
    CRect SettingsOpenedWithMainAt(CPoint mainAt);
    HWND Item(int id) { return ::GetDlgItem(Panel().GetSafeHwnd(), id); }

    void Command(int id)
    {
        ::SendMessage(Panel().GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                      reinterpret_cast<LPARAM>(Item(id)));
    }

    void ChooseMode(int modeButton)
    {
        Command(modeButton);
        PumpMessages(50);
    }

    void SetSetting(int CParams::*field, int value)
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.*field = value;
    }

    /// Picks the resolution list's item with `label` as the user would.
    void ChooseResolution(const std::string& label)
    {
        const HWND combo = Item(IDC_PANEL_RESOLUTION);
        const std::vector<std::string> items = ComboItems(combo);
        const auto at = std::find(items.begin(), items.end(), label);
        ASSERT_NE(at, items.end()) << label;
        ::SendMessage(combo, CB_SETCURSEL, static_cast<WPARAM>(at - items.begin()), 0);
        ::SendMessage(Panel().GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(IDC_PANEL_RESOLUTION, CBN_SELCHANGE),
                      reinterpret_cast<LPARAM>(combo));
        PumpMessages(50);
    }

    bool CaptureEnabled() { return ::IsWindowEnabled(Item(IDC_PANEL_CAPTURE)) != FALSE; }

    /// What the panel shows, its controls drawn over its skin, where `control` lies (all of it for null).
    QImage Shown(HWND control = nullptr)
    {
        const HWND panel = Panel().GetSafeHwnd();
        ::RedrawWindow(panel, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        PumpMessages(20);
        QWidget* host = platform::window::HostWidgetOf(panel);
        if (!control)
            return host->grab().toImage();
        RECT r;
        ::GetWindowRect(control, &r);
        POINT at{r.left, r.top};
        ::ScreenToClient(panel, &at);
        return host->grab(QRect(at.x, at.y, r.right - r.left, r.bottom - r.top)).toImage();
    }

    /// What the program's message loop does: the filters of the message's window and its parents see
    /// each message first.
    static bool PumpFiltered(const std::function<bool()>& done, int limitMs = kEventLimitMs)
    {
        // The condition and the bound are looked at after every message: live frames keep the queue from
        // running dry.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;)
        {
            MSG msg;
            const bool got = ::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE;
            if (got && !AfxPreTranslateMessage(&msg))
            {
                ::TranslateMessage(&msg);
                ::DispatchMessage(&msg);
            }
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (!got)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    /// A left click on `hwnd`'s middle handed to Qt as the window system would, stamped `timestampMs`:
    /// Qt itself decides from the stamps whether it is the second click of a double click.
    static void SystemClick(HWND hwnd, ulong timestampMs)
    {
        HWND top = ::GetAncestor(hwnd, GA_ROOT);
        QWindow* window = platform::window::HostWidgetOf(top)->windowHandle();
        ASSERT_NE(window, nullptr);
        RECT rect;
        ::GetWindowRect(hwnd, &rect);
        RECT topRect;
        ::GetWindowRect(top, &topRect);
        const QPointF local((rect.left + rect.right) / 2 - topRect.left,
                            (rect.top + rect.bottom) / 2 - topRect.top);
        const QPointF global = window->mapToGlobal(local);
        qt_handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress,
                            Qt::NoModifier, static_cast<int>(timestampMs));
        qt_handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease,
                            Qt::NoModifier, static_cast<int>(timestampMs + 10));
    }

    /// The photos the folder shows: one being written lies under a hidden temporary name until it is whole.
    std::vector<std::string> Photos() const
    {
        std::vector<std::string> names = FilesIn(m_photos);
        std::erase_if(names, [](const std::string& name) { return name.starts_with('.'); });
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path GifFolder() const { return m_dir.Path() / "home" / "Documents" / "Tavisk webcam" / "GIF"; }

    testing_support::TempDir m_dir;
    fs::path m_photos;
    fs::path m_videos;
    std::optional<CWinApp> m_app;
    std::shared_ptr<VirtualCamera> m_camera;
    std::unique_ptr<CCaptureController> m_controller;
    std::unique_ptr<CBrevicamDlg> m_dlg;
};

/// The panel over a folder of files, on a desktop whose mail programs are stand-ins: xdg-settings names
/// the mail client and xdg-email records the arguments of every run.
class PanelMailTest : public CaptureDlgTest
{
protected:
    using Arguments = std::vector<std::string>;

    void SetUp() override
    {
        CaptureDlgTest::SetUp();
        fs::create_directories(Records());
        fs::create_directories(m_dir.Path() / "share" / "applications");
        std::ofstream(m_dir.Path() / "share" / "applications" / "thunder-mail.desktop")
            << "[Desktop Entry]\nName=Thunder Mail\n";
        WriteScript(Bin() / "xdg-settings", "echo thunder-mail.desktop\n");
        testing_support::WriteMailHandOffStandIn(Bin(), Records());
        const char* path = std::getenv("PATH");
        m_path.emplace("PATH", Bin().string() + ":" + (path ? path : "/usr/bin:/bin"));
        m_dataHome.emplace("XDG_DATA_HOME", (m_dir.Path() / "share").string());
        m_dataDirs.emplace("XDG_DATA_DIRS", (m_dir.Path() / "nothing").string());
    }

    void TearDown() override
    {
        CaptureDlgTest::TearDown();
        CAskOverWriteDlg::ClearScriptedAnswers();
        SetTranscoderLibraryPath(CString());
    }

    fs::path Bin() const { return m_dir.Path() / "bin"; }
    fs::path Records() const { return m_dir.Path() / "mail"; }
    fs::path Emails() const { return m_dir.Path() / "home" / "Documents" / "Tavisk webcam" / "Emails"; }

    /// Opens the panel on the photo folder and waits until its list shows `count` files.
    CCaptureDlg& OpenOnFiles(std::size_t count)
    {
        CCaptureDlg& panel = OpenPanel();
        EXPECT_TRUE(PumpUntil([&] { return panel.GetList()->GetItemCount() == static_cast<int>(count); },
                              kEventLimitMs))
            << "the list shows " << panel.GetList()->GetItemCount() << " files of \""
            << panel.GetList()->GetCurrentFolderPath().GetString() << "\"";
        return panel;
    }

    /// Selects every file of the list and presses Copy to e-mail, the boxes' answers scripted.
    void EmailAll(std::vector<int> answers)
    {
        Panel().GetList()->SelectAll(TRUE);
        PumpMessages(20);
        platform::zorneth::SetScriptedAnswers(std::move(answers));
        Command(IDC_PANEL_COPY_TO_EMAIL);
    }

    /// The argument lists of the mail hand-offs so far.
    std::vector<Arguments> Mails() const { return testing_support::RecordedMailRuns(Records()); }

    /// The attachments of the one mail handed off, waited for.
    std::vector<std::string> MailedFiles()
    {
        EXPECT_TRUE(PumpUntil([&] { return Mails().size() == 1; }, kEventLimitMs));
        std::vector<std::string> files;
        const std::vector<Arguments> mails = Mails();
        if (mails.size() != 1)
            return files;
        for (std::size_t i = 0; i + 1 < mails[0].size(); ++i)
            if (mails[0][i] == "--attach")
                files.push_back(mails[0][i + 1]);
        return files;
    }

    std::optional<ScopedEnv> m_path;
    std::optional<ScopedEnv> m_dataHome;
    std::optional<ScopedEnv> m_dataDirs;
};
} // namespace capture_panel_test

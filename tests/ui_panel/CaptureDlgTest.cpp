#include "brevicam/ui/CaptureDlg.h"

#include "brevicam/capture/CaptureController.h"
#include "brevicam/capture/WebcamModels.h"
#include "brevicam/core/Params.h"
#include "brevicam/explorer/ShellList.h"
#include "brevicam/media/AskOverWriteDlg.h"
#include "brevicam/media/DllAccessor.h"
#include "brevicam/media/GIFConversionTask.h"
#include "brevicam/ui/BrevicamDlg.h"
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

namespace
{
/// Bounds on waits for something that must come; they only matter when it never does.
constexpr int kEventLimitMs = 60000;

std::string Text(HWND hwnd)
{
    char text[512] = {};
    ::GetWindowText(hwnd, text, sizeof text);
    return text;
}

/// The output of a command, empty when it could not run.
std::string Output(const std::string& command)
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
int DistinctColours(const QImage& image, int limit = 16)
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

    std::vector<std::string> Photos() const
    {
        std::vector<std::string> names = FilesIn(m_photos);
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
} // namespace

// Construction and docking ----------------------------------------------------------------------------

TEST_F(CaptureDlgTest, OpensDockedAtTheMainWindowsRightEdgeAndFollowsItsMoves)
{
    CCaptureDlg& panel = OpenPanel();
    CRect main;
    ::GetWindowRect(m_dlg->GetHwnd(), &main);
    CRect docked;
    panel.GetWindowRect(&docked);
    EXPECT_EQ(docked.left, main.right - CCaptureDlg::kDockOverlap);
    EXPECT_EQ(docked.top, main.top + CCaptureDlg::kDockTopOffset);
    EXPECT_EQ(docked.Width(), 300);
    EXPECT_EQ(docked.Height(), 543);
    EXPECT_EQ(::SendDlgItemMessage(m_dlg->GetHwnd(), IDC_CAPTURE_WINDOW, BM_GETCHECK, 0, 0), 1);

    // The main window moves (a display change docks the panel again after 100 ms).
    m_dlg->CTransparentDialogBase::MoveWindow(CRect(40, 60, 40 + main.Width(), 60 + main.Height()), TRUE);
    ::SendMessage(m_dlg->GetHwnd(), WM_DISPLAYCHANGE, 32, 0);
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            panel.GetWindowRect(&docked);
            return docked.left == 40 + main.Width() - CCaptureDlg::kDockOverlap;
        },
        kEventLimitMs));
    EXPECT_EQ(docked.top, 60 + CCaptureDlg::kDockTopOffset);

    // Its button closes the panel and opens it again.
    Command(IDC_PANEL_CLOSE);
    EXPECT_FALSE(::IsWindow(panel.GetSafeHwnd()));
    EXPECT_EQ(::SendDlgItemMessage(m_dlg->GetHwnd(), IDC_CAPTURE_WINDOW, BM_GETCHECK, 0, 0), 0);
    ::SendMessage(m_dlg->GetHwnd(), WM_COMMAND, MAKEWPARAM(IDC_CAPTURE_WINDOW, BN_CLICKED),
                  reinterpret_cast<LPARAM>(::GetDlgItem(m_dlg->GetHwnd(), IDC_CAPTURE_WINDOW)));
    EXPECT_TRUE(::IsWindowVisible(panel.GetSafeHwnd()));
    EXPECT_EQ(::SendDlgItemMessage(m_dlg->GetHwnd(), IDC_CAPTURE_WINDOW, BM_GETCHECK, 0, 0), 1);
}

TEST_F(CaptureDlgTest, WithTheArabicLibraryThePanelDocksAtTheMainWindowsLeftEdge)
{
    const auto path = testing_support::BinaryDir() / "bin" / "brevicam-ARA.so";
    HMODULE arabic = ::LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(arabic, nullptr) << path;
    const HINSTANCE own = AfxGetResourceHandle();
    AfxSetResourceHandle(arabic);
    CCaptureDlg& panel = OpenPanel();
    AfxSetResourceHandle(own);
    ASSERT_TRUE(panel.GetExStyle() & WS_EX_LAYOUTRTL);
    CRect main;
    ::GetWindowRect(m_dlg->GetHwnd(), &main);
    CRect docked;
    panel.GetWindowRect(&docked);
    EXPECT_EQ(docked.right, main.left + CCaptureDlg::kDockOverlap);
    EXPECT_EQ(docked.top, main.top + CCaptureDlg::kDockTopOffset);
    m_dlg.reset();
    ::FreeLibrary(arabic);
}

// Modes and resolutions -------------------------------------------------------------------------------

struct ModelCase
{
    const char* name;
    WORD vendorId;
    WORD productId;
    std::vector<SIZE> sizes;
    int model;
    std::vector<std::string> photo;
    std::vector<std::string> video;
};

class ResolutionListTest : public CaptureDlgTest, public testing::WithParamInterface<ModelCase>
{
};

TEST_P(ResolutionListTest, ModeButtonsAndResolutionListFollowTheCameraModel)
{
    const ModelCase& c = GetParam();
    Plug({.name = c.name, .vendorId = c.vendorId, .productId = c.productId, .sizes = c.sizes});
    CCaptureDlg& panel = OpenPanel();
    ASSERT_EQ(GetWebcamModel(), c.model);
    const HWND combo = Item(IDC_PANEL_RESOLUTION);
    EXPECT_EQ(ComboItems(combo), c.photo);
    EXPECT_EQ(::SendMessage(combo, CB_GETCURSEL, 0, 0), 0) << "640 x 480 is the current size";
    EXPECT_TRUE(::IsWindowEnabled(combo));
    EXPECT_EQ(::SendMessage(Item(IDC_PANEL_PHOTO_MODE), BM_GETCHECK, 0, 0), 1);
    EXPECT_FALSE(::IsWindowVisible(Item(IDC_PANEL_REC_LABEL)));

    ChooseMode(IDC_PANEL_VIDEO_MODE);
    EXPECT_EQ(g_params.GetCamMode(), 3);
    EXPECT_EQ(ComboItems(combo), c.video);
    EXPECT_EQ(::SendMessage(Item(IDC_PANEL_VIDEO_MODE), BM_GETCHECK, 0, 0), 1);
    EXPECT_EQ(::SendMessage(Item(IDC_PANEL_PHOTO_MODE), BM_GETCHECK, 0, 0), 0);
    EXPECT_TRUE(::IsWindowVisible(Item(IDC_PANEL_REC_LABEL)));
    EXPECT_EQ(Text(Item(IDC_PANEL_REC_LABEL)), "PAUSE");

    ChooseMode(IDC_PANEL_BURST_MODE);
    EXPECT_EQ(g_params.GetCamMode(), 1);
    EXPECT_EQ(ComboItems(combo), std::vector<std::string>{"Standard - SD 480p"})
        << "a burst stays at 640 x 480";
    EXPECT_FALSE(::IsWindowVisible(Item(IDC_PANEL_REC_LABEL)));
    EXPECT_TRUE(::IsWindowVisible(panel.GetSafeHwnd()));
}

INSTANTIATE_TEST_SUITE_P(
    Models, ResolutionListTest,
    testing::Values(ModelCase{"Virtual",
                              0x1D6B,
                              0x0104,
                              {{640, 480}, {320, 240}, {1280, 720}},
                              25,
                              {"Standard - SD 480p", "High - HD 720p"},
                              {"Standard - SD 480p", "High - HD 720p"}},
                    ModelCase{"Model Two",
                              0x046D,
                              0x081B,
                              {{640, 480}, {800, 600}, {1280, 720}, {1280, 960}},
                              2,
                              {"Standard - SD 480p", "High - HD 720p", "High - HD (1280x960)"},
                              {"Standard - SD 480p", "Medium - SD (800x600)", "High - HD 720p"}},
                    ModelCase{"Model Five",
                              0x046D,
                              0x0804,
                              {{640, 480}, {320, 240}},
                              5,
                              {"Standard - SD 480p", "Medium - SD (800x600)", "High - HD (1.3 MP)"},
                              {"Standard - SD 480p", "Medium - SD (800x600)"}}),
    [](const testing::TestParamInfo<ModelCase>& info)
    { return std::to_string(info.param.model) + "_model"; });

/// The labels of the string table and the sizes each may stand for (two of them by webcam model).
const std::multimap<UINT, std::pair<int, int>> kLabelSizes = {
    {IDS_RES_SD_480P, {640, 480}},    {IDS_RES_SD_800X600, {800, 600}},
    {IDS_RES_HD_720P, {1280, 720}},   {IDS_RES_HD_1280X960, {1280, 960}},
    {IDS_RES_HD_1_3MP, {1280, 1024}}, {IDS_RES_HD_1280X1024, {1280, 1024}},
    {IDS_RES_HD_2MP, {1600, 1280}},   {IDS_RES_HD_1600X1280, {1600, 1280}},
    {IDS_RES_HD_3MP, {1920, 1536}},   {IDS_RES_HD_3MP, {2304, 1296}},
    {IDS_RES_HD_5MP, {2560, 2048}},   {IDS_RES_HD_5MP, {2816, 1760}},
    {IDS_RES_HD_5MP, {3072, 1728}},   {IDS_RES_HD_7_6MP, {3200, 2400}},
    {IDS_RES_HD_8MP, {3584, 2240}},
};

bool SomeLabelStandsFor(int width, int height)
{
    return std::any_of(kLabelSizes.begin(), kLabelSizes.end(),
                       [&](const auto& entry) {
                           return entry.second == std::pair{width, height};
                       });
}

// Each size the capture engine offers a model in a mode has its label in the model's row, as far as the
// string table has a label for that size; and each labelled size of the row is one the engine offers,
// under a label that stands for it.
TEST(ResolutionLabelTable, EveryLabelledSizeIsOneTheModelOffers)
{
    for (int model = 1; model <= kWebcamModelCount; ++model)
        for (bool video : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "model " << model << (video ? ", video" : ", photo"));
            std::set<CResolution> offered;
            if (video)
                ApplyVideoSizeRow(model, offered);
            else
                ApplyPhotoSizeRow(model, offered);
            const auto row = ResolutionLabelRow(model, video);
            if (offered.empty())
            {
                // Models that record at the sizes of their photo list have no sizes of their own, and no
                // labels.
                EXPECT_TRUE(row.empty());
                continue;
            }
            ASSERT_FALSE(row.empty());
            EXPECT_EQ(row.front().width, 640);
            EXPECT_EQ(row.front().height, 480);
            EXPECT_EQ(row.front().label, static_cast<UINT>(IDS_RES_SD_480P));
            for (std::size_t i = 1; i < row.size(); ++i)
                EXPECT_LT(row[i - 1].width * row[i - 1].height, row[i].width * row[i].height);
            for (const tagResolutionLabel& entry : row)
            {
                EXPECT_TRUE(offered.count(CResolution(entry.width, entry.height, false)) != 0)
                    << entry.width << " x " << entry.height << " is labelled but not offered";
                const auto [first, last] = kLabelSizes.equal_range(entry.label);
                EXPECT_TRUE(std::any_of(first, last,
                                        [&](const auto& label) {
                                            return label.second == std::pair{entry.width, entry.height};
                                        }))
                    << "label " << entry.label << " does not stand for " << entry.width << " x "
                    << entry.height;
            }
            for (const CResolution& size : offered)
            {
                if (SomeLabelStandsFor(size.m_width, size.m_height))
                {
                    EXPECT_NE(ResolutionLabelOf(model, video, size.m_width, size.m_height), 0u)
                        << size.m_width << " x " << size.m_height << " is offered without its label";
                }
            }
        }
    // Model numbers without sizes of their own get the default rows.
    for (int model : {0, kWebcamModelCount + 1})
    {
        EXPECT_EQ(ResolutionLabelOf(model, false, 1280, 1024), static_cast<UINT>(IDS_RES_HD_1_3MP));
        EXPECT_EQ(ResolutionLabelOf(model, true, 800, 600), static_cast<UINT>(IDS_RES_SD_800X600));
    }
}

// Clicks that came while a capture held the thread are dropped when the capture button is released,
// except a press on the main window's close button: the program closes (its panel goes with it).
TEST_F(CaptureDlgTest, ACloseClickThatCameWhileACaptureHeldTheThreadStillCloses)
{
    const HWND panel = OpenPanel().GetSafeHwnd();
    const HWND close = ::GetDlgItem(m_dlg->GetHwnd(), IDC_CLOSE_APP);
    RECT client{};
    ::GetClientRect(close, &client);
    const QPoint centre(client.right / 2, client.bottom / 2);
    // The release is queued first, as at the end of a capture; the press waits behind it.
    ::PostMessage(panel, CCaptureDlg::WM_RELEASE_CAPTURE_BUTTON, 0, 0);
    controls_test::Mouse(close, QEvent::MouseButtonPress, centre, Qt::LeftButton);
    controls_test::Mouse(close, QEvent::MouseButtonRelease, centre, Qt::NoButton);
    EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(panel); }, kEventLimitMs)) << "the close click was lost";
}

// The closed resolution list shows the chosen size's label: its face differs, in many pixels, from the same
// face with nothing chosen.
TEST_F(CaptureDlgTest, TheClosedResolutionListShowsTheChosenLabel)
{
    OpenPanel();
    const HWND combo = Item(IDC_PANEL_RESOLUTION);
    ASSERT_GE(::SendMessage(combo, CB_GETCURSEL, 0, 0), 0);
    ::InvalidateRect(combo, nullptr, TRUE);
    const QImage chosen = controls_test::Grab(combo);
    ::SendMessage(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    ::InvalidateRect(combo, nullptr, TRUE);
    const QImage empty = controls_test::Grab(combo);
    ASSERT_EQ(chosen.size(), empty.size());
    int differing = 0;
    for (int y = 0; y < chosen.height(); ++y)
        for (int x = 0; x < chosen.width(); ++x)
        {
            const QRgb a = chosen.pixel(x, y);
            const QRgb b = empty.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                    std::abs(qBlue(a) - qBlue(b)) >
                60)
                ++differing;
        }
    EXPECT_GT(differing, 40) << "no label on the closed list's face";
}

// A click opens the resolution list, and the list stays open: the click's own focus report comes after
// the list has taken the activation.
TEST_F(CaptureDlgTest, AClickOpensTheResolutionListAndItStaysOpen)
{
    OpenPanel();
    const HWND combo = Item(IDC_PANEL_RESOLUTION);
    ASSERT_TRUE(::IsWindowEnabled(combo));
    controls_test::Click(combo, QPoint(20, 12));
    ASSERT_TRUE(
        PumpUntil([&] { return ::SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0) != 0; }, kEventLimitMs));
    PumpMessages(300);
    EXPECT_NE(::SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), 0) << "the list closed by itself";
    ::SendMessage(combo, CB_SHOWDROPDOWN, FALSE, 0);
}

TEST_F(CaptureDlgTest, TheVideoSizeChosenInThePanelIsTheSizeOfTheRecording)
{
    CCaptureDlg& panel = OpenPanel();
    ChooseMode(IDC_PANEL_VIDEO_MODE);
    ChooseResolution("High - HD 720p");
    EXPECT_EQ(std::string(g_params.GetVideoResolution().GetString()), "1280 x 720");
    EXPECT_EQ(m_controller->m_graph.GetResolution(), CResolution(1280, 720, false));

    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    panel.OnCapture();
    ASSERT_TRUE(PumpUntil([&] { return panel.GetRecordStartTick() != 0; }, kEventLimitMs));
    PumpMessages(1200);
    panel.OnCapture();
    ASSERT_TRUE(PumpUntil([&] { return m_controller->m_graph.GetGraphMode() == 0; }, kEventLimitMs));
    const std::vector<std::string> videos = FilesIn(m_videos);
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(Output("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                     (m_videos / videos[0]).string() + "'"),
              "1280,720");
}

// Capture actions -------------------------------------------------------------------------------------

struct PhotoFormatCase
{
    const char* name;
    int format;
    const char* extension;
};

class PhotoTest : public CaptureDlgTest, public testing::WithParamInterface<PhotoFormatCase>
{
};

TEST_P(PhotoTest, TheCaptureButtonTakesNumberedPhotos)
{
    const PhotoFormatCase& c = GetParam();
    SetSetting(&CParams::m_PhotoFormat, c.format);
    OpenPanel();
    for (int shot = 1; shot <= 2; ++shot)
    {
        ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs)) << shot;
        Command(IDC_PANEL_CAPTURE);
        ASSERT_TRUE(PumpUntil([&] { return static_cast<int>(Photos().size()) == shot; }, kEventLimitMs));
    }
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs)) << "the button comes back";
    const std::string stem = "Pic-" + Today() + "-00";
    EXPECT_EQ(Photos(), (std::vector<std::string>{stem + "1" + c.extension, stem + "2" + c.extension}));
    for (const std::string& name : Photos())
    {
        QImage photo;
        ASSERT_TRUE(PumpUntil([&] { return photo.load(QString::fromStdString((m_photos / name).string())); },
                              kEventLimitMs))
            << name;
        EXPECT_EQ(photo.size(), QSize(640, 480)) << name;
        EXPECT_GT(DistinctColours(photo), 4) << name << " is not one flat colour";
    }
    EXPECT_EQ(::SendMessage(Item(IDC_PANEL_CAPTURE), BM_GETCHECK, 0, 0), 0);
    EXPECT_TRUE(::IsWindowEnabled(Item(IDC_PANEL_BURST_MODE)));
    // The new photo is the one selected in the list.
    const fs::path newest = m_photos / Photos().back();
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            const std::vector<CString> selected = Panel().GetList()->GetSelectedPaths();
            return selected.size() == 1 && fs::path(selected[0].GetString()) == newest;
        },
        kEventLimitMs));
}

INSTANTIATE_TEST_SUITE_P(Formats, PhotoTest,
                         testing::Values(PhotoFormatCase{"Jpeg", 3, ".jpg"},
                                         PhotoFormatCase{"Bitmap", 1, ".bmp"}),
                         [](const testing::TestParamInfo<PhotoFormatCase>& info) { return info.param.name; });

TEST_F(CaptureDlgTest, UnderATurkishLocaleTheWindowsOpenAndTakeAPhoto)
{
    // Turkish folds 'I' to a dotless 'ı': the names of window classes and file kinds must match all the same.
    ScopedLocale turkish("tr_TR.UTF-8");
    ASSERT_TRUE(turkish.Set()) << "scripts/packages.sh installs the Turkish locale";
    OpenPanel();
    ASSERT_TRUE(::IsWindow(Item(IDC_PANEL_CAPTURE)));
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return Photos().size() == 1; }, kEventLimitMs));
    const fs::path photo = m_photos / Photos().front();
    QImage picture;
    ASSERT_TRUE(
        PumpUntil([&] { return picture.load(QString::fromStdString(photo.string())); }, kEventLimitMs));
    EXPECT_EQ(picture.size(), QSize(640, 480));
    EXPECT_GT(DistinctColours(picture), 4) << "the photo is not one flat colour";
    // The list knows the new file as a photo and selects it.
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            const std::vector<CString> selected = Panel().GetList()->GetSelectedPaths();
            return selected.size() == 1 && fs::path(selected[0].GetString()) == photo;
        },
        kEventLimitMs));
}

TEST_F(CaptureDlgTest, ADoubleClickOnTheCaptureButtonTakesOnePhoto)
{
    OpenPanel();
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    const HWND button = Item(IDC_PANEL_CAPTURE);
    const LPARAM middle = MAKELPARAM(28, 28);
    // The first click of the pair is handled as it comes; the second arrives while the photo is taken.
    ::PostMessage(button, WM_LBUTTONDOWN, MK_LBUTTON, middle);
    ASSERT_TRUE(PumpFiltered(
        [&]
        {
            MSG queued;
            return !::PeekMessage(&queued, button, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_NOREMOVE);
        }));
    ::PostMessage(button, WM_LBUTTONUP, 0, middle);
    ::PostMessage(button, WM_LBUTTONDBLCLK, MK_LBUTTON, middle);
    ::PostMessage(button, WM_LBUTTONUP, 0, middle);
    ASSERT_TRUE(PumpFiltered([&] { return Photos().size() == 1; }));
    ASSERT_TRUE(PumpFiltered([&] { return CaptureEnabled(); }));
    PumpFiltered([] { return false; }, 500);
    EXPECT_EQ(Photos().size(), 1u);

    // A quick click, whose release is queued behind its press before either is handled, is one press.
    ::PostMessage(button, WM_LBUTTONDOWN, MK_LBUTTON, middle);
    ::PostMessage(button, WM_LBUTTONUP, 0, middle);
    ASSERT_TRUE(PumpFiltered([&] { return Photos().size() == 2; }));
    EXPECT_EQ(::GetCapture(), nullptr) << "the button let go of the mouse";
}

// The pair as the window system delivers it, with the first photo taken before the second click comes.
TEST_F(CaptureDlgTest, ADoubleClickFromTheWindowSystemIsOnePress)
{
    OpenPanel();
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    const HWND button = Item(IDC_PANEL_CAPTURE);
    static ulong stamp = 100000;
    stamp += 10000;
    SystemClick(button, stamp);
    ASSERT_TRUE(PumpFiltered([&] { return Photos().size() == 1 && CaptureEnabled(); }));
    SystemClick(button, stamp + 150);
    PumpFiltered([] { return false; }, 500);
    ASSERT_TRUE(PumpFiltered([&] { return CaptureEnabled(); }));
    EXPECT_EQ(Photos().size(), 1u);

    // Clicks further apart than a double click are two presses.
    SystemClick(button, stamp + 5000);
    EXPECT_TRUE(PumpFiltered([&] { return Photos().size() == 2; }));
}

TEST_F(CaptureDlgTest, ClosingThePanelDuringTheSelfTimerEndsTheCountdown)
{
    SetSetting(&CParams::m_NbSeconds, 3);
    OpenPanel();
    ChooseMode(IDC_PANEL_SELF_TIMER_MODE);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return Panel().GetElapsed() >= 500; }, kEventLimitMs));
    m_dlg->CloseCaptureWindow();
    PumpMessages(300);
    EXPECT_TRUE(Photos().empty()) << "the shot goes with the panel";
    EXPECT_NE(m_controller->m_pProgState->GetState(), PS_SHOT_STARTED);

    m_dlg->OpenCaptureWindow();
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs))
        << "the capture button stayed off";
    EXPECT_EQ(Panel().GetElapsed(), 0);
    EXPECT_FALSE(Panel().m_bSeriesTimerRunning);
    EXPECT_TRUE(::IsWindowEnabled(Item(IDC_PANEL_PHOTO_MODE)));
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return Photos().size() == 1; }, kEventLimitMs)) << "a new countdown shoots";
}

TEST_F(CaptureDlgTest, SelfTimerTakesItsPhotoOnlyWhenTheCountdownEnds)
{
    SetSetting(&CParams::m_NbSeconds, 2);
    CCaptureDlg& panel = OpenPanel();
    ChooseMode(IDC_PANEL_SELF_TIMER_MODE);
    SetSetting(&CParams::m_NbSeconds, 2);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    Command(IDC_PANEL_CAPTURE);
    // The countdown starts once the photo folder has answered.
    ASSERT_TRUE(PumpUntil([&] { return panel.m_bSeriesTimerRunning; }, kEventLimitMs));
    EXPECT_FALSE(CaptureEnabled()) << "the button waits for the countdown";
    // Until the timer has counted the delay, no photo exists.
    ASSERT_TRUE(PumpUntil([&] { return panel.GetElapsed() >= 1000 || !Photos().empty(); }, kEventLimitMs));
    EXPECT_TRUE(Photos().empty());
    ASSERT_TRUE(PumpUntil([&] { return Photos().size() == 1; }, kEventLimitMs));
    ASSERT_TRUE(PumpUntil([&] { return !panel.m_bSeriesTimerRunning && CaptureEnabled(); }, kEventLimitMs));
    PumpMessages(300);
    EXPECT_EQ(Photos().size(), 1u);
    EXPECT_EQ(panel.GetElapsed(), 0);
}

struct BurstCase
{
    const char* name;
    /// 0: the series runs to its end; otherwise the button is pressed again after this many frames.
    int stopAfter;
    size_t photos;
};

class BurstTest : public CaptureDlgTest, public testing::WithParamInterface<BurstCase>
{
};

TEST_P(BurstTest, ABurstSavesItsFramesAndAnAnimationOfThem)
{
    const BurstCase& c = GetParam();
    CCaptureDlg& panel = OpenPanel();
    ChooseMode(IDC_PANEL_BURST_MODE);
    SetSetting(&CParams::m_NbPictures, 4);
    SetSetting(&CParams::m_ImagesPerSecond, 4);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return panel.m_bSeriesTimerRunning; }, kEventLimitMs));
    if (c.stopAfter)
    {
        ASSERT_TRUE(
            PumpUntil([&] { return m_controller->GetBurstImageCount() >= c.stopAfter; }, kEventLimitMs));
        Command(IDC_PANEL_CAPTURE);
    }
    ASSERT_TRUE(PumpUntil([&] { return Photos().size() == c.photos && !FilesIn(GifFolder()).empty(); },
                          kEventLimitMs));
    ASSERT_TRUE(PumpUntil([&] { return !panel.m_bSeriesTimerRunning; }, kEventLimitMs));
    PumpMessages(300);
    EXPECT_EQ(Photos().size(), c.photos);
    const std::vector<std::string> gifs = FilesIn(GifFolder());
    ASSERT_EQ(gifs.size(), 1u);
    QImageReader reader(QString::fromStdString((GifFolder() / gifs[0]).string()));
    EXPECT_EQ(reader.imageCount(), static_cast<int>(c.photos));
    EXPECT_EQ(panel.GetElapsed(), 0);
}

INSTANTIATE_TEST_SUITE_P(Series, BurstTest,
                         testing::Values(BurstCase{"ToItsEnd", 0, 4}, BurstCase{"EndedAfterTwoFrames", 2, 2}),
                         [](const testing::TestParamInfo<BurstCase>& info) { return info.param.name; });

TEST_F(CaptureDlgTest, ARecordingOfThreeSecondsShowsItsClockAndPlays)
{
    CCaptureDlg& panel = OpenPanel();
    ChooseMode(IDC_PANEL_VIDEO_MODE);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    Command(IDC_PANEL_CAPTURE);
    // The clock is fed the recording's elapsed time on every tick: from 3000 ms it reads "00:00:03" (its
    // texts are checked with the clock's own tests).
    ASSERT_TRUE(PumpUntil([&] { return panel.GetElapsed() >= 3000; }, kEventLimitMs));
    EXPECT_LT(panel.GetElapsed(), 4000);
    EXPECT_TRUE(::GetWindowLong(Item(IDC_CHRONO), GWL_STYLE) & WS_VISIBLE);
    // The REC indicator: the red dot shows (the label's text flashes).
    EXPECT_NE(::SendMessage(Item(IDC_PANEL_REC_DOT), STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
    EXPECT_FALSE(::IsWindowEnabled(Item(IDC_PANEL_PHOTO_MODE)));
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return m_controller->m_graph.GetGraphMode() == 0; }, kEventLimitMs));
    EXPECT_EQ(panel.GetRecordStartTick(), 0u);
    EXPECT_TRUE(::IsWindowEnabled(Item(IDC_PANEL_PHOTO_MODE)));
    const std::vector<std::string> videos = FilesIn(m_videos);
    ASSERT_EQ(videos.size(), 1u);
    const std::string duration = Output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                        (m_videos / videos[0]).string() + "'");
    ASSERT_FALSE(duration.empty());
    EXPECT_GE(std::stod(duration), 2.5);
    EXPECT_LT(std::stod(duration), 30.0);
    EXPECT_EQ(Output("ffmpeg -v error -i '" + (m_videos / videos[0]).string() + "' -f null - 2>&1"), "");
}

TEST_F(CaptureDlgTest, TheRecordDotShowsOnlyWhileRecordingAndLeavesTheSkinBareOtherwise)
{
    CCaptureDlg& panel = OpenPanel();
    ChooseMode(IDC_PANEL_VIDEO_MODE);
    const HWND dot = Item(IDC_PANEL_REC_DOT);
    ASSERT_TRUE(::IsWindowVisible(dot));
    panel.ShowRecordIndicator(false);
    const QImage paused = Shown(dot);
    ::ShowWindow(dot, SW_HIDE);
    const QImage skin = Shown(dot);
    ASSERT_FALSE(skin.isNull());
    EXPECT_EQ(ui_panel_test::CountNear(skin, RGB(0xFF, 0xFF, 0xFF), 0x30), 0) << "the skin is dark there";
    EXPECT_TRUE(paused == skin) << "before PAUSE the dot's place shows the skin";

    ::ShowWindow(dot, SW_SHOW);
    panel.ShowRecordIndicator(true);
    EXPECT_FALSE(Shown(dot) == skin) << "the red dot shows while recording";
    panel.ShowRecordIndicator(false);
    EXPECT_TRUE(Shown(dot) == skin) << "the dot goes with the recording";
}

TEST_F(CaptureDlgTest, AFullDiskRefusesThePhotoWithItsMessage)
{
    // Less room than a photo needs.
    if (!testing_support::MountSmallTmpfs(m_photos, 1200))
        GTEST_SKIP() << "no mount namespace available for a small disk";
    OpenPanel();
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    platform::zorneth::SetScriptedAnswers({IDOK});
    Command(IDC_PANEL_CAPTURE);
    PumpMessages(300);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "You don't have enough free space on your hard drive.");
    EXPECT_EQ(boxes[0].Owner, Panel().GetSafeHwnd());
    EXPECT_TRUE(Photos().empty());
    EXPECT_TRUE(CaptureEnabled());
    EXPECT_EQ(::SendMessage(Item(IDC_PANEL_CAPTURE), BM_GETCHECK, 0, 0), 0);
    m_dlg.reset();
    umount2(m_photos.c_str(), MNT_DETACH);
}

TEST_F(CaptureDlgTest, ADiskThatFillsWhileRecordingStopsItWithOneBoxAndNoRestart)
{
    // The recording's writes fail for want of space once a little has been written.
    capture_testing::FillDiskAfter(200000);
    CCaptureDlg& panel = OpenPanel();
    ChooseMode(IDC_PANEL_VIDEO_MODE);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    platform::zorneth::SetScriptedAnswers({IDOK});
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return !platform::zorneth::ScriptedBoxes().empty(); }, kEventLimitMs));
    ASSERT_TRUE(PumpUntil([&] { return !m_controller->IsFinishingRecording(); }, kEventLimitMs));
    PumpMessages(1500);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "You don't have enough free space on your hard drive. The capture will stop.");
    EXPECT_EQ(m_controller->m_graph.GetGraphMode(), 0) << "no recording started again";
    EXPECT_EQ(panel.GetRecordStartTick(), 0u);
    EXPECT_EQ(FilesIn(m_videos).size(), 1u);
}

TEST_F(CaptureDlgTest, ARecordingIntoAFolderThatCannotBeWrittenSaysSoOnce)
{
    // A folder with room that refuses every write (the test runs as root, whom permissions do not stop).
    if (!testing_support::MountSmallTmpfs(m_videos, 500000) ||
        ::mount(nullptr, m_videos.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace available for a read-only folder";
    OpenPanel();
    ChooseMode(IDC_PANEL_VIDEO_MODE);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    platform::zorneth::SetScriptedAnswers({IDOK, IDOK});
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return !platform::zorneth::ScriptedBoxes().empty(); }, kEventLimitMs));
    PumpMessages(1500);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "An error occurred when saving to the file.");
    umount2(m_videos.c_str(), MNT_DETACH);
}

TEST_F(CaptureDlgTest, TheCamerasOwnButtonAndTheSpaceKeyTakePhotosLikeTheCaptureButton)
{
    platform::VirtualCameraConfig config;
    config.vendorId = 0x046D;
    config.productId = 0x0990;
    config.sizes = {{640, 480}};
    config.stillButton = true;
    Plug(config);
    OpenPanel();
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    m_camera->PressStillButton();
    ASSERT_TRUE(PumpUntil([&] { return Photos().size() == 1; }, kEventLimitMs));
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    // Space is the accelerator's capture command.
    ::SendMessage(Panel().GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(ID_CAPTURE_ACCELERATOR, 1), 0);
    ASSERT_TRUE(PumpUntil([&] { return Photos().size() == 2; }, kEventLimitMs));
}

TEST_F(CaptureDlgTest, LockingTheSessionStopsARecordingAndUnlockingWithABusyCameraGivesUp)
{
    CCaptureDlg& panel = OpenPanel();
    ChooseMode(IDC_PANEL_VIDEO_MODE);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return panel.GetRecordStartTick() != 0; }, kEventLimitMs));
    // The device check gives the button back a few seconds after the recording graph started.
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));

    // Session changes reach the panel through its message filter.
    MSG lock{panel.GetSafeHwnd(), WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0, 0, {}};
    panel.PreTranslateMessage(&lock);
    // The file is finished in the background; the preview and the outcome follow.
    ASSERT_TRUE(PumpUntil([&] { return !m_controller->IsFinishingRecording(); }, kEventLimitMs));
    EXPECT_EQ(m_controller->m_graph.GetGraphMode(), 0) << "the recording ended";
    EXPECT_EQ(m_controller->m_pProgState->GetState(), PS_READY);
    EXPECT_EQ(panel.GetElapsed(), 0);
    EXPECT_TRUE(::IsWindowEnabled(Item(IDC_PANEL_PHOTO_MODE)));
    EXPECT_TRUE(panel.m_bRestartPending);
    ASSERT_EQ(FilesIn(m_videos).size(), 1u);

    // The camera went to another program meanwhile: the rebuild tries a bounded number of times, one try
    // per message, and the busy camera closes the panel.
    m_controller->StopPreview();
    m_camera->SetBusy(true);
    const HWND window = panel.GetSafeHwnd();
    MSG unlock{window, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 0, 0, {}};
    panel.PreTranslateMessage(&unlock);
    EXPECT_FALSE(panel.m_bRestartPending);
    const int tries = PumpMessages(3000, window, CCaptureDlg::WM_PANEL_REBUILD_PREVIEW);
    EXPECT_GE(tries, 1);
    EXPECT_LE(tries, CCaptureDlg::kPreviewRebuildTries);
    EXPECT_EQ(PumpMessages(500, window, CCaptureDlg::WM_PANEL_REBUILD_PREVIEW), 0);
    EXPECT_NE(m_controller->m_pVideoState->GetState(), VS_RUNNING);
}

// Reactions to the capture states ---------------------------------------------------------------------

TEST_F(CaptureDlgTest, ALostCameraClosesThePanelUnlessAFileActionRuns)
{
    CCaptureDlg& panel = OpenPanel();
    panel.m_bFileActionBusy = true;
    m_controller->m_pVideoState->SetState(VS_LOST);
    PumpMessages(100);
    ASSERT_TRUE(::IsWindow(panel.GetSafeHwnd())) << "the file action closes the panel when it ends";
    EXPECT_TRUE(panel.m_bFileActionBusy);
    EXPECT_EQ(panel.m_nCloseRequested, 1);
    EXPECT_FALSE(::IsWindowEnabled(m_dlg->GetHwnd()));
    EXPECT_FALSE(CaptureEnabled());

    panel.m_bFileActionBusy = false;
    ::EnableWindow(m_dlg->GetHwnd(), TRUE);
    m_controller->m_pVideoState->SetState(VS_LOST);
    PumpMessages(100);
    EXPECT_FALSE(::IsWindow(panel.GetSafeHwnd()));
}

TEST_F(CaptureDlgTest, APanelOpenedWhileTheCameraIsBusyLeavesNoObserverBehind)
{
    CCaptureDlg& panel = OpenPanel();
    const auto refresh = [&]
    {
        ::SendMessage(m_dlg->GetHwnd(), WM_COMMAND, MAKEWPARAM(IDC_REFRESH_DEVICES, BN_CLICKED),
                      reinterpret_cast<LPARAM>(::GetDlgItem(m_dlg->GetHwnd(), IDC_REFRESH_DEVICES)));
    };
    // The camera went to another program: the panel opened meanwhile closes itself as it starts.
    m_controller->StopPreview();
    m_camera->SetBusy(true);
    refresh();
    ASSERT_EQ(m_controller->m_pVideoState->GetState(), VS_IN_USE);
    m_dlg->OpenCaptureWindow();
    PumpMessages(50);
    ASSERT_FALSE(::IsWindow(panel.GetSafeHwnd()));

    // Back with the camera, the next panel hears each program state once.
    m_camera->SetBusy(false);
    refresh();
    ASSERT_EQ(m_controller->m_pVideoState->GetState(), VS_RUNNING);
    if (!::IsWindow(panel.GetSafeHwnd()))
        m_dlg->OpenCaptureWindow();
    ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(panel.GetSafeHwnd()) != FALSE; }, kEventLimitMs));
    platform::zorneth::SetScriptedAnswers({IDOK, IDOK});
    m_controller->m_pProgState->SetState(PS_RECORD_ERROR);
    ASSERT_TRUE(PumpUntil([&] { return !platform::zorneth::ScriptedBoxes().empty(); }, kEventLimitMs));
    PumpMessages(300);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "An error occurred when saving to the file.");
}

TEST_F(CaptureDlgTest, TheBurstNoticeIsShownAfterTheNotificationAndItsBoxTurnsItOff)
{
    SetSetting(&CParams::m_BMResWarning, 1);
    OpenPanel();
    ChooseResolution("High - HD 720p");
    ASSERT_EQ(m_controller->m_graph.GetResolution(), CResolution(1280, 720, false));
    bool shownInsideTheNotification = false;
    bool ticked = false;
    // The notice runs its own loop; this timer answers it: the box ticked, then OK.
    static std::function<void()> s_answer;
    s_answer = [&]
    {
        const HWND notice = media_test::ShownWindowWithControl(IDC_RES_CHANGE_MESSAGE);
        if (!notice)
            return;
        ticked = true;
        ::SendDlgItemMessage(notice, IDC_RES_CHANGE_CHECK, BM_SETCHECK, BST_CHECKED, 0);
        ::SendMessage(notice, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                      reinterpret_cast<LPARAM>(::GetDlgItem(notice, IDOK)));
    };
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) { s_answer(); });
    Command(IDC_PANEL_BURST_MODE);
    shownInsideTheNotification = ticked;
    ASSERT_TRUE(PumpUntil([&] { return ticked; }, kEventLimitMs));
    PumpMessages(100);
    ::KillTimer(nullptr, timer);
    s_answer = nullptr;
    EXPECT_FALSE(shownInsideTheNotification) << "the notice waits until the mode change has returned";
    CSingleLock lock(&g_params.m_cs, TRUE);
    EXPECT_EQ(g_params.m_BMResWarning, 0);
}

struct SettingsEndCase
{
    const char* name;
    /// The button that takes the new count over; the dialog is closed afterwards when it stays open.
    int button;
};

class BurstCountSettingTest : public CaptureDlgTest, public testing::WithParamInterface<SettingsEndCase>
{
};

TEST_P(BurstCountSettingTest, TheNewNumberOfPhotosShowsUnderTheCaptureButton)
{
    SetSetting(&CParams::m_NbPictures, 4);
    // Opened in burst mode, the panel shows the number of photos a series takes.
    for (int model : {2, 5, 24, 25})
        m_app->WriteProfileInt("Settings", ("CamMode_" + std::to_string(model)).c_str(), 1);
    CCaptureDlg& panel = OpenPanel();
    ASSERT_EQ(g_params.GetCamMode(), 1);
    const HWND chrono = Item(IDC_CHRONO);
    ASSERT_TRUE(::IsWindowVisible(chrono));
    const QImage before = controls_test::Grab(chrono);
    static std::function<void()> s_change;
    bool changed = false;
    s_change = [&]
    {
        const HWND settings = media_test::ShownWindowWithControl(IDC_SETTINGS_PHOTOS_COUNT);
        if (!settings || changed)
            return;
        changed = true;
        ::SetDlgItemText(settings, IDC_SETTINGS_PHOTOS_COUNT, "7");
        const int button = GetParam().button;
        ::SendMessage(settings, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                      reinterpret_cast<LPARAM>(::GetDlgItem(settings, button)));
        if (::IsWindow(settings))
            ::PostMessage(settings, WM_CLOSE, 0, 0);
    };
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) { s_change(); });
    Command(IDC_PANEL_SETTINGS);
    ::KillTimer(nullptr, timer);
    s_change = nullptr;
    ASSERT_TRUE(changed);
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        EXPECT_EQ(g_params.m_NbPictures, 7);
    }
    const QImage shown = controls_test::Grab(chrono);
    CCaptureDlgTestAccess::PaintIdleBurstText(panel);
    EXPECT_EQ(shown, controls_test::Grab(chrono)) << "the label shows the new number";
    EXPECT_NE(shown, before);
}

INSTANTIATE_TEST_SUITE_P(Buttons, BurstCountSettingTest,
                         testing::Values(SettingsEndCase{"Ok", IDOK},
                                         SettingsEndCase{"Apply", IDC_SETTINGS_APPLY}),
                         [](const testing::TestParamInfo<SettingsEndCase>& info) { return info.param.name; });

TEST_F(CaptureDlgTest, APhotoNeedsItsRoomOnTheDisk)
{
    struct SpaceCase
    {
        ULONGLONG bytes;
        bool taken;
    };
    OpenPanel();
    for (const SpaceCase c : {SpaceCase{CCaptureController::kMinPhotoSpace - 1, false},
                              SpaceCase{CCaptureController::kMinPhotoSpace, true}})
    {
        SCOPED_TRACE(c.bytes);
        const std::size_t before = Photos().size();
        platform::SetAvailableSpace(static_cast<long long>(c.bytes));
        ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
        platform::zorneth::SetScriptedAnswers({IDOK});
        Command(IDC_PANEL_CAPTURE);
        if (c.taken)
            ASSERT_TRUE(PumpUntil([&] { return Photos().size() == before + 1; }, kEventLimitMs));
        else
            PumpMessages(300);
        const auto boxes = platform::zorneth::ScriptedBoxes();
        EXPECT_EQ(boxes.size(), c.taken ? 0u : 1u);
        EXPECT_EQ(Photos().size(), before + (c.taken ? 1 : 0));
    }
}

// A press whose folder lies on a share or disk that stops answering (a FUSE mount whose daemon is stopped).
struct StalledFolderCase
{
    const char* name;
    int modeButton; // 0: photo mode as the panel opens
    bool photosStalled;
    const char* message; // null: the capture goes on, the other kind's folder does not matter
};

class StalledFolderTest : public CaptureDlgTest, public testing::WithParamInterface<StalledFolderCase>
{
};

TEST_P(StalledFolderTest, TheCapturePressReturnsAtOnceAndTheFolderCountsAsMissingAfterTheBound)
{
    const StalledFolderCase& c = GetParam();
    CCaptureDlg& panel = OpenPanel();
    if (c.modeButton)
        ChooseMode(c.modeButton);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), c.photosStalled ? m_photos : m_videos);
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    mount.Stop();
    platform::zorneth::SetScriptedAnswers({IDOK});
    ::SendMessage(Item(IDC_PANEL_CAPTURE), BM_SETCHECK, BST_CHECKED, 0);
    ASSERT_TRUE(mount.RunsWithin(std::chrono::seconds(20), [&] { Command(IDC_PANEL_CAPTURE); }))
        << "the press waited on the folder";
    if (c.message)
    {
        ASSERT_TRUE(PumpUntil([&] { return !platform::zorneth::ScriptedBoxes().empty(); }, kEventLimitMs));
        const auto boxes = platform::zorneth::ScriptedBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Text, c.message);
        EXPECT_EQ(boxes[0].Owner, Panel().GetSafeHwnd());
        EXPECT_EQ(::SendMessage(Item(IDC_PANEL_CAPTURE), BM_GETCHECK, 0, 0), 0);
        EXPECT_TRUE(CaptureEnabled());
        EXPECT_EQ(m_controller->m_graph.GetGraphMode(), 0) << "no recording started";
        EXPECT_NE(m_controller->m_pProgState->GetState(), PS_SHOT_STARTED) << "no shot started";
        // What the stopped folder holds, read beside the mount.
        EXPECT_TRUE(FilesIn(source.Path()).empty());
        return;
    }
    ASSERT_TRUE(PumpUntil([&] { return panel.GetRecordStartTick() != 0; }, kEventLimitMs));
    panel.OnCapture();
    ASSERT_TRUE(PumpUntil([&] { return m_controller->m_graph.GetGraphMode() == 0; }, kEventLimitMs));
    EXPECT_TRUE(platform::zorneth::ScriptedBoxes().empty());
    EXPECT_EQ(FilesIn(m_videos).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, StalledFolderTest,
    testing::Values(StalledFolderCase{"PhotoInAStalledPhotoFolder", 0, true,
                                      "The photo destination folder is invalid.\nPlease correct it in the "
                                      "\"Options/Capture Settings\" menu."},
                    StalledFolderCase{"SelfTimerInAStalledPhotoFolder", IDC_PANEL_SELF_TIMER_MODE, true,
                                      "The photo destination folder is invalid.\nPlease correct it in the "
                                      "\"Options/Capture Settings\" menu."},
                    StalledFolderCase{"RecordingInAStalledVideoFolder", IDC_PANEL_VIDEO_MODE, false,
                                      "The video destination folder is invalid.\nPlease correct it in the "
                                      "\"Options/Capture Settings\" menu."},
                    StalledFolderCase{"RecordingBesideAStalledPhotoFolder", IDC_PANEL_VIDEO_MODE, true,
                                      nullptr}),
    [](const testing::TestParamInfo<StalledFolderCase>& info) { return std::string(info.param.name); });

// Opening the panel looks at the capture folders on workers: a missing one is reset to its default and the
// panel follows it; one that does not answer keeps its setting and holds neither the window nor the opening.
TEST_F(CaptureDlgTest, AMissingPhotoFolderIsResetToItsDefaultWhereTheNextPhotoGoes)
{
    fs::remove_all(m_photos);
    const fs::path defaults = m_dir.Path() / "home" / "Documents" / "Tavisk webcam" / "Photos";
    OpenPanel();
    ASSERT_TRUE(
        PumpUntil([&] { return g_params.GetPhotoPath().Str() == defaults.string() + "/"; }, kEventLimitMs));
    EXPECT_TRUE(fs::is_directory(defaults));
    EXPECT_EQ(g_params.GetVideoPath().Str(), m_videos.string() + "/") << "the video folder was there";
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return FilesIn(defaults).size() == 1; }, kEventLimitMs));
    EXPECT_TRUE(platform::zorneth::ScriptedBoxes().empty());
    EXPECT_FALSE(fs::exists(m_photos));
}

TEST_F(CaptureDlgTest, APhotoFolderThatDoesNotAnswerHoldsNeitherTheOpeningNorItsSetting)
{
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), m_photos);
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    mount.Stop();
    platform::zorneth::SetScriptedAnswers({IDOK});
    ASSERT_TRUE(
        mount.RunsWithin(std::chrono::seconds(30),
                         [&]
                         {
                             OpenPanel();
                             ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
                             ::SendMessage(Item(IDC_PANEL_CAPTURE), BM_SETCHECK, BST_CHECKED, 0);
                             Command(IDC_PANEL_CAPTURE);
                             ASSERT_TRUE(PumpUntil(
                                 [&] { return !platform::zorneth::ScriptedBoxes().empty(); }, kEventLimitMs));
                         }))
        << "the window waited on the stopped folder";
    // The capture press says that the folder is missing; the setting stays for when the folder answers.
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "The photo destination folder is invalid.\nPlease correct it in the "
                             "\"Options/Capture Settings\" menu.");
    EXPECT_EQ(g_params.GetPhotoPath().Str(), m_photos.string() + "/");
}

// File actions ----------------------------------------------------------------------------------------

namespace
{
using Arguments = std::vector<std::string>;

/// The panel over a folder of files, on a desktop whose mail programs are stand-ins: xdg-settings names
/// the mail client and xdg-email records the arguments of every run. The trash lies in the test's folder.
class PanelFilesTest : public CaptureDlgTest
{
protected:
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
    fs::path Trash() const { return m_dir.Path() / "share" / "Trash" / "files"; }
    fs::path Emails() const { return m_dir.Path() / "home" / "Documents" / "Tavisk webcam" / "Emails"; }

    static void WritePicture(const fs::path& path, int width, int height)
    {
        QImage picture(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x ^ y) & 0xff));
        ASSERT_TRUE(picture.save(QString::fromStdString(path.string())));
    }

    static void WriteVideo(const fs::path& path, int seconds)
    {
        ASSERT_EQ(Output("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=15 -t " +
                         std::to_string(seconds) + " -c:v wmv2 -f asf '" + path.string() + "' 2>&1"),
                  "");
    }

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

    /// Presses Copy to e-mail while something the action needs is held, and tells whether the panel's thread
    /// handled its queue while it was held: `held` says when it is, `release` lets it go.
    bool EmailAnswersWhileHeld(const std::function<bool()>& held, const std::function<void()>& release)
    {
        bool answered = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout,
                         [&]
                         {
                             if (answered || !held())
                                 return;
                             answered = true;
                             release();
                         });
        poll.start();
        Command(IDC_PANEL_COPY_TO_EMAIL);
        return answered;
    }

    /// Selects exactly these files in the list.
    void Select(const std::vector<fs::path>& files)
    {
        CShellListCtrl* list = Panel().GetList();
        list->SelectAll(FALSE);
        for (const fs::path& file : files)
        {
            const int index = list->FindItem(file.c_str());
            ASSERT_GE(index, 0) << file;
            list->SetItemState(index, LVIS_SELECTED, LVIS_SELECTED);
        }
        PumpMessages(20);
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

    /// The ffmpeg children of this process, as the converter checks see them.
    struct FfmpegProcesses
    {
        /// Those that run with the Emails folder on their command line.
        std::size_t running = 0;
        /// Those that ended and are not reaped yet, converters and thumbnail grabs alike.
        std::vector<pid_t> ended;
    };

    /// The ffmpeg children of this process.
    FfmpegProcesses FfmpegChildren() const
    {
        FfmpegProcesses found;
        for (const auto& entry : fs::directory_iterator("/proc"))
        {
            const std::string stat = ReadFile(entry.path() / "stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos || stat.find("(ffmpeg)") == std::string::npos)
                continue;
            std::istringstream rest(stat.substr(close + 2));
            std::string state;
            int parent = 0;
            rest >> state >> parent;
            if (parent != ::getpid())
                continue;
            // A child not reaped yet has no command line left.
            const std::string command = ReadFile(entry.path() / "cmdline");
            if (state == "Z" || command.empty())
                found.ended.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
            else if (command.find(Emails().string()) != std::string::npos)
                ++found.running;
        }
        return found;
    }

    /// Converters started by this process that run and write into the Emails folder.
    int RunningConverters() const { return static_cast<int>(FfmpegChildren().running); }

    /// Converters left behind: still running, or ended and never reaped. The list's thumbnail grabs run
    /// ffmpeg too, and one that has just ended has no command line left to tell it from a converter: an
    /// ended child counts only while it stays unreaped after its owner had time to reap it.
    int LeftConverters() const
    {
        const FfmpegProcesses now = FfmpegChildren();
        const auto unreaped = [&]
        {
            const std::vector<pid_t> ended = FfmpegChildren().ended;
            return std::count_if(now.ended.begin(), now.ended.end(),
                                 [&](pid_t pid)
                                 { return std::find(ended.begin(), ended.end(), pid) != ended.end(); });
        };
        PumpUntil([&] { return unreaped() == 0; }, kEventLimitMs);
        return static_cast<int>(now.running + static_cast<std::size_t>(unreaped()));
    }

    /// Presses the button whose caption reads `caption` (without its mnemonic) on the modal box shown.
    static bool PressOnBox(const QString& caption)
    {
        QWidget* box = QApplication::activeModalWidget();
        if (!box)
            return false;
        for (auto* button : box->findChildren<QPushButton*>())
            if (button->text().remove('&') == caption)
            {
                button->click();
                return true;
            }
        return false;
    }

    std::optional<ScopedEnv> m_path;
    std::optional<ScopedEnv> m_dataHome;
    std::optional<ScopedEnv> m_dataDirs;
};
} // namespace

TEST_F(PanelFilesTest, APhotoFolderMovedAwayAndBackIsListedAgainWhenItsTreeItemIsClicked)
{
    for (int i = 0; i < 3; ++i)
        WritePicture(m_photos / ("Pic-" + std::to_string(i) + ".jpg"), 64, 48);
    CCaptureDlg& panel = OpenOnFiles(3);
    CShellListCtrl* list = panel.GetList();
    const auto selectAllOn = [&] { return ::IsWindowEnabled(Item(IDC_PANEL_SELECT_ALL)) != FALSE; };
    ASSERT_TRUE(selectAllOn());

    const fs::path away = m_dir.Path() / "elsewhere";
    fs::rename(m_photos, away);
    ASSERT_TRUE(PumpUntil([&] { return list->GetItemCount() == 0; }, kEventLimitMs)) << "the files went";
    EXPECT_TRUE(PumpUntil([&] { return !selectAllOn(); }, kEventLimitMs)) << "nothing is left to select";
    fs::rename(away, m_photos);
    PumpMessages(300);

    // The user clicks the folder's item, which is still the tree's selected item.
    const HWND tree = Item(IDC_PANEL_TREE);
    HTREEITEM selected = reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    ASSERT_NE(selected, nullptr);
    RECT label{};
    std::memcpy(&label, &selected, sizeof selected);
    ASSERT_TRUE(::SendMessage(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&label)));
    const LPARAM at = MAKELPARAM((label.left + label.right) / 2, (label.top + label.bottom) / 2);
    ::PostMessage(tree, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessage(tree, WM_LBUTTONUP, 0, at);
    EXPECT_TRUE(PumpUntil([&] { return list->GetItemCount() == 3; }, kEventLimitMs)) << "the files came back";
    EXPECT_TRUE(PumpUntil([&] { return selectAllOn(); }, kEventLimitMs));
}

TEST_F(PanelFilesTest, DeleteAsksFirstAndTrashesOnlyTheConfirmedFiles)
{
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        WritePicture(m_photos / name, 64, 48);
    CCaptureDlg& panel = OpenOnFiles(3);
    Select({m_photos / "a.jpg", m_photos / "b.jpg"});
    EXPECT_TRUE(::IsWindowEnabled(Item(IDC_PANEL_DELETE)));

    platform::zorneth::SetScriptedAnswers({IDNO});
    Command(IDC_PANEL_DELETE);
    PumpMessages(100);
    auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Are you sure you want to delete this (these) file(s)?");
    EXPECT_EQ(boxes[0].Owner, panel.GetSafeHwnd());
    EXPECT_EQ(boxes[0].Style & MB_TYPEMASK, static_cast<UINT>(MB_YESNO));
    EXPECT_EQ(FilesIn(m_photos).size(), 3u);
    EXPECT_FALSE(panel.m_bFileActionBusy);

    // The Delete key is the same command.
    platform::zorneth::SetScriptedAnswers({IDYES});
    ::SendMessage(panel.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(ID_EDIT_CLEAR, 1), 0);
    ASSERT_TRUE(PumpUntil([&] { return FilesIn(m_photos).size() == 1; }, kEventLimitMs));
    EXPECT_EQ(FilesIn(m_photos), std::vector<std::string>{"c.jpg"});
    std::vector<std::string> trashed = FilesIn(Trash());
    std::sort(trashed.begin(), trashed.end());
    EXPECT_EQ(trashed, (std::vector<std::string>{"a.jpg", "b.jpg"}));
    ASSERT_TRUE(PumpUntil([&] { return !panel.m_bFileActionBusy && panel.GetList()->GetItemCount() == 1; },
                          kEventLimitMs));
    EXPECT_EQ(platform::zorneth::ScriptedBoxes().size(), 1u) << "no error";
    // The selection went with the files: nothing is left for the buttons to act on.
    auto expectNothingToActOn = [&]
    {
        EXPECT_EQ(panel.GetList()->GetSelectedCount(), 0u);
        for (int button : {IDC_PANEL_DELETE, IDC_PANEL_OPEN})
            EXPECT_FALSE(::IsWindowEnabled(Item(button))) << button;
    };
    expectNothingToActOn();
    EXPECT_TRUE(::IsWindowEnabled(Item(IDC_PANEL_SELECT_ALL))) << "c.jpg is left to select";

    // The last file too, which empties the list.
    Select({m_photos / "c.jpg"});
    platform::zorneth::SetScriptedAnswers({IDYES});
    Command(IDC_PANEL_DELETE);
    ASSERT_TRUE(PumpUntil([&] { return !panel.m_bFileActionBusy && panel.GetList()->GetItemCount() == 0; },
                          kEventLimitMs));
    EXPECT_TRUE(FilesIn(m_photos).empty());
    expectNothingToActOn();
    EXPECT_FALSE(::IsWindowEnabled(Item(IDC_PANEL_SELECT_ALL))) << "nothing is left to select";
}

// The desktop's opener may take its time, or look at a file on a share that does not answer: Open hands the
// file over and returns at once, the window goes on, and a refusal is told when the opener gives it.
TEST_F(PanelFilesTest, OpenHandsTheFileOverWithoutWaitingAndTellsOfARefusalWhenItComes)
{
    WritePicture(m_photos / "a.jpg", 32, 32);
    OpenOnFiles(1);
    Select({m_photos / "a.jpg"});
    // The stand-in opener records what it got, waits until the test lets it go, and refuses the file.
    const fs::path got = m_dir.Path() / "opened";
    const fs::path release = m_dir.Path() / "release";
    WriteScript(Bin() / "xdg-open", "echo \"$1\" > '" + got.string() + "'\nwhile [ ! -e '" +
                                        release.string() + "' ]; do sleep 0.05; done\nexit 1\n");
    platform::zorneth::SetScriptedAnswers({IDOK});

    Command(IDC_PANEL_OPEN);
    // The opener is let go only once the press has returned: a press that waited for its answer could
    // only take it for a busy opener that accepted the file.
    ASSERT_TRUE(
        PumpUntil([&] { return ReadFile(got) == (m_photos / "a.jpg").string() + "\n"; }, kEventLimitMs));
    EXPECT_TRUE(platform::zorneth::ScriptedBoxes().empty());
    std::ofstream(release) << "go";
    ASSERT_TRUE(PumpUntil([&] { return !platform::zorneth::ScriptedBoxes().empty(); }, kEventLimitMs))
        << "the refusal was not told";
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Unable to open the selected file.");
    EXPECT_EQ(boxes[0].Owner, Panel().GetSafeHwnd());
}

TEST_F(PanelFilesTest, ThePanelKeepsItsPictureWhileTheDeleteQuestionIsUp)
{
    WritePicture(m_photos / "a.jpg", 32, 32);
    OpenOnFiles(1);
    Select({m_photos / "a.jpg"});
    // What the screen shows of the panel; the thumbnail comes in its own time, so the picture is taken
    // once it is made and two looks agree.
    auto onScreen = [&]
    {
        RECT r;
        ::GetWindowRect(Panel().GetSafeHwnd(), &r);
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(r.left, r.top, r.right - r.left,
                                                                              r.bottom - r.top);
    };
    ASSERT_TRUE(PumpUntil([&] { return ShellListCtrlTestAccess::ThumbnailsDone(*Panel().GetList()); },
                          kEventLimitMs));
    QImage before = onScreen();
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            PumpMessages(50);
            const QImage now = onScreen();
            const bool settled = now == before;
            before = now;
            return settled;
        },
        kEventLimitMs));
    platform::zorneth::ClearScriptedAnswers();
    // Under the question the whole panel paints again, then the screen is looked at.
    QImage during;
    QImage last;
    int same = 0;
    QRect box;
    int ticks = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout,
                     [&]
                     {
                         QWidget* modal = QApplication::activeModalWidget();
                         if (!modal || !during.isNull())
                             return;
                         if (ticks++ == 0)
                         {
                             ::RedrawWindow(Panel().GetSafeHwnd(), nullptr, nullptr,
                                            RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
                             return;
                         }
                         // The repaint has ended once the screen stays the same for a few looks; a busy
                         // machine may take many.
                         const QImage now = onScreen();
                         same = now == last ? same + 1 : 0;
                         last = now;
                         if (same < 3)
                             return;
                         user.stop();
                         RECT r;
                         ::GetWindowRect(Panel().GetSafeHwnd(), &r);
                         box = modal->frameGeometry().translated(-r.left, -r.top);
                         during = now;
                         PressOnBox("No");
                     });
    user.start(20);
    Command(IDC_PANEL_DELETE);
    ASSERT_TRUE(
        PumpUntil([&] { return !during.isNull() && !QApplication::activeModalWidget(); }, kEventLimitMs));
    EXPECT_TRUE(fs::exists(m_photos / "a.jpg"));
    ASSERT_EQ(during.size(), before.size());
    int changed = 0;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (!box.contains(x, y) && during.pixel(x, y) != before.pixel(x, y))
                ++changed;
    EXPECT_EQ(changed, 0) << "the panel around the box no longer looks as before it";
    EXPECT_LT(box.width() * box.height(), before.width() * before.height() / 2) << "the box hides little";
}

TEST_F(PanelFilesTest, FilesThatCannotBeDeletedAreReported)
{
    struct FailureCase
    {
        std::vector<std::string> names;
        const char* message;
    };
    for (const FailureCase& c : {FailureCase{{"a.jpg"}, "Unable to delete the file."},
                                 FailureCase{{"b.jpg", "c.jpg"}, "Unable to delete the files."}})
        for (const std::string& name : c.names)
            WritePicture(m_photos / name, 32, 32);
    CCaptureDlg& panel = OpenOnFiles(3);
    for (const FailureCase& c : {FailureCase{{"a.jpg"}, "Unable to delete the file."},
                                 FailureCase{{"b.jpg", "c.jpg"}, "Unable to delete the files."}})
    {
        std::vector<fs::path> files;
        for (const std::string& name : c.names)
            files.push_back(m_photos / name);
        Select(files);
        // The files go behind the list's back before it hears of it.
        for (const fs::path& file : files)
            fs::remove(file);
        platform::zorneth::SetScriptedAnswers({IDYES, IDOK});
        Command(IDC_PANEL_DELETE);
        ASSERT_TRUE(PumpUntil([&] { return platform::zorneth::ScriptedBoxes().size() == 2; }, kEventLimitMs));
        EXPECT_EQ(platform::zorneth::ScriptedBoxes()[1].Text, c.message);
        ASSERT_TRUE(PumpUntil([&] { return !panel.m_bFileActionBusy; }, kEventLimitMs));
    }
}

TEST_F(PanelFilesTest, TheFileBeingRecordedCannotBeDeletedOpenedOrCopied)
{
    CCaptureDlg& panel = OpenPanel();
    ChooseMode(IDC_PANEL_VIDEO_MODE);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return panel.GetRecordStartTick() != 0; }, kEventLimitMs));
    const fs::path recording = g_params.GetCaptureFileName().GetString();
    ASSERT_TRUE(PumpUntil([&] { return panel.GetList()->FindItem(recording.c_str()) >= 0; }, kEventLimitMs));
    Select({recording});
    EXPECT_EQ(CCaptureDlgTestAccess::SelectedRecordingCount(panel), 1);
    for (int button : {IDC_PANEL_DELETE, IDC_PANEL_OPEN, IDC_PANEL_COPY_TO_FOLDER, IDC_PANEL_COPY_TO_EMAIL})
        EXPECT_FALSE(::IsWindowEnabled(Item(button))) << button;

    platform::zorneth::SetScriptedAnswers({IDYES});
    ::SendMessage(panel.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(ID_EDIT_CLEAR, 1), 0);
    Command(IDC_PANEL_DELETE);
    PumpMessages(200);
    EXPECT_TRUE(platform::zorneth::ScriptedBoxes().empty()) << "not even the question";
    EXPECT_TRUE(fs::exists(recording));

    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return !m_controller->IsFinishingRecording(); }, kEventLimitMs));
    EXPECT_TRUE(fs::exists(recording));
}

TEST_F(PanelFilesTest, UnpluggingTheCameraDuringTheDeleteQuestionKeepsThePanelUntilTheDeleteEnds)
{
    WritePicture(m_photos / "a.jpg", 32, 32);
    CCaptureDlg& panel = OpenOnFiles(1);
    const HWND window = panel.GetSafeHwnd();
    Select({m_photos / "a.jpg"});
    platform::zorneth::ClearScriptedAnswers();
    // Inside the question's own loop: the camera goes, and once the panel has heard of it, Yes.
    bool unplugged = false;
    bool stillThere = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout,
                     [&]
                     {
                         if (!QApplication::activeModalWidget())
                             return;
                         if (!unplugged)
                         {
                             unplugged = true;
                             m_camera->Unplug();
                         }
                         else if (panel.m_nCloseRequested)
                         {
                             stillThere = ::IsWindow(window) != FALSE;
                             PressOnBox("Yes");
                         }
                     });
    user.start(20);
    Command(IDC_PANEL_DELETE);
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(window); }, kEventLimitMs))
        << "the panel closes at the end";
    user.stop();
    EXPECT_TRUE(stillThere);
    EXPECT_TRUE(fs::exists(Trash() / "a.jpg"));
    EXPECT_TRUE(::IsWindowEnabled(m_dlg->GetHwnd()));
}

TEST_F(PanelFilesTest, EmailShrinksPicturesIntoJpegCopiesAndHandsThemToTheMailClient)
{
    struct SizeCase
    {
        const char* name;
        QSize source;
        QSize sent;
    };
    const std::vector<SizeCase> cases{{"wide.bmp", {1600, 900}, {640, 360}},
                                      {"large.bmp", {1600, 1200}, {640, 480}},
                                      {"tall.png", {600, 800}, {360, 480}},
                                      {"small.bmp", {640, 480}, {640, 480}}};
    std::map<std::string, std::string> before;
    for (const SizeCase& c : cases)
    {
        WritePicture(m_photos / c.name, c.source.width(), c.source.height());
        before[c.name] = ReadFile(m_photos / c.name);
    }
    CCaptureDlg& panel = OpenOnFiles(cases.size());
    EmailAll({IDYES});
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text,
              "The default software detected by Windows for handling your emails is Thunder Mail. "
              "Is that correct?");
    EXPECT_EQ(boxes[0].Style & MB_TYPEMASK, static_cast<UINT>(MB_YESNOCANCEL));

    std::vector<std::string> mailed = MailedFiles();
    std::sort(mailed.begin(), mailed.end());
    std::vector<std::string> expected;
    for (const SizeCase& c : cases)
        expected.push_back((Emails() / fs::path(c.name).replace_extension(".jpg")).string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(mailed, expected);
    for (const SizeCase& c : cases)
    {
        QImageReader copy(
            QString::fromStdString((Emails() / fs::path(c.name).replace_extension(".jpg")).string()));
        EXPECT_EQ(copy.format(), "jpeg") << c.name;
        EXPECT_EQ(copy.size(), c.sent) << c.name;
        EXPECT_EQ(ReadFile(m_photos / c.name), before[c.name])
            << "the source of " << c.name << " is untouched";
    }
    EXPECT_FALSE(panel.m_bFileActionBusy);
}

TEST_F(PanelFilesTest, EmailConvertsAVideoIntoASmallAviAndNeverTouchesItsSource)
{
    WriteVideo(m_photos / "clip.wmv", 2);
    const std::string before = ReadFile(m_photos / "clip.wmv");
    OpenOnFiles(1);
    Select({m_photos / "clip.wmv"});
    platform::zorneth::SetScriptedAnswers({IDYES});
    Command(IDC_PANEL_COPY_TO_EMAIL);
    const fs::path copy = Emails() / "clip.avi";
    EXPECT_EQ(MailedFiles(), std::vector<std::string>{copy.string()});
    EXPECT_EQ(Output("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                     copy.string() + "'"),
              "320,240");
    EXPECT_EQ(ReadFile(m_photos / "clip.wmv"), before);
    EXPECT_EQ(LeftConverters(), 0);
}

TEST_F(PanelFilesTest, FilesOfTheSameNameEachGetACopyOfTheirOwn)
{
    // Two pictures and two videos, each pair turning into copies of one name.
    WritePicture(m_photos / "a.bmp", 100, 60);
    WritePicture(m_photos / "a.png", 200, 80);
    WriteVideo(m_photos / "clip.wmv", 1);
    ASSERT_EQ(Output("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=15 -t 3 -c:v mpeg4 '" +
                     (m_photos / "clip.avi").string() + "' 2>&1"),
              "");
    OpenOnFiles(4);
    CAskOverWriteDlg::SetScriptedAnswers({OVERWRITE_YES, OVERWRITE_YES});
    EmailAll({IDYES});
    EXPECT_TRUE(CAskOverWriteDlg::ScriptedPrompts().empty()) << "no copy of the action is written over";

    const std::vector<std::string> mailed = MailedFiles();
    ASSERT_EQ(mailed.size(), 4u);
    EXPECT_EQ(std::set<std::string>(mailed.begin(), mailed.end()).size(), 4u);
    std::multiset<std::string> pictures;
    std::multiset<std::string> seconds;
    for (const std::string& file : mailed)
    {
        ASSERT_EQ(fs::path(file).parent_path(), Emails());
        if (fs::path(file).extension() == ".jpg")
        {
            const QSize size = QImageReader(QString::fromStdString(file)).size();
            pictures.insert(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        }
        else
            seconds.insert(Output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file +
                                  "' | awk '{printf \"%.0f\", $1}'"));
    }
    EXPECT_EQ(pictures, (std::multiset<std::string>{"100x60", "200x80"}));
    EXPECT_EQ(seconds, (std::multiset<std::string>{"1", "3"}));
}

TEST_F(PanelFilesTest, FilesBeyondWhatOneEmailTakesAreLeftOutAndTheUserIsTold)
{
    const int selected = CCaptureDlg::kMaxEmailAttachments + 2;
    for (int i = 0; i < selected; ++i)
        WritePicture(m_photos / ("p" + std::to_string(i) + ".bmp"), 8, 6);
    OpenOnFiles(static_cast<std::size_t>(selected));
    EmailAll({IDOK, IDYES});
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Text, "Only the first 256 selected files can be sent in one email. The other files "
                             "were left out.");
    EXPECT_EQ(MailedFiles().size(), static_cast<std::size_t>(CCaptureDlg::kMaxEmailAttachments));
}

TEST_F(PanelFilesTest, PicturesArePreparedBehindTheWaitWindowWhileTheProgramGoesOn)
{
    const int count = 30;
    for (int i = 0; i < count; ++i)
        WritePicture(m_photos / ("big" + std::to_string(i) + ".bmp"), 1600, 1200);
    OpenOnFiles(static_cast<std::size_t>(count));
    // The program's loop keeps running while the copies are written, with the wait window on the screen.
    bool waitShown = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout,
                     [&]
                     { waitShown = waitShown || media_test::ShownWindowWithControl(IDC_WAIT_ANIMATION); });
    user.start(5);
    EmailAll({IDYES});
    user.stop();
    EXPECT_TRUE(waitShown);
    const std::vector<std::string> mailed = MailedFiles();
    ASSERT_EQ(mailed.size(), static_cast<std::size_t>(count));
    for (const std::string& file : mailed)
        EXPECT_EQ(QImageReader(QString::fromStdString(file)).size(), QSize(640, 480)) << file;
}

TEST_F(PanelFilesTest, CancelAtTheMailQuestionRemovesOnlyTheCopiesTheActionWrote)
{
    // The list shows the Emails folder itself, where the user keeps a JPEG of their own.
    fs::create_directories(Emails());
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_PhotoPath = (Emails().string() + "/").c_str();
    }
    WritePicture(Emails() / "own.jpg", 800, 600);
    WritePicture(Emails() / "shot.bmp", 320, 240);
    const std::string own = ReadFile(Emails() / "own.jpg");
    OpenOnFiles(2);
    EmailAll({IDCANCEL});
    ASSERT_EQ(platform::zorneth::ScriptedBoxes().size(), 1u);
    PumpMessages(200);
    EXPECT_TRUE(Mails().empty());
    std::vector<std::string> left = FilesIn(Emails());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"own.jpg", "shot.bmp"}))
        << "own-Copy.jpg and shot.jpg were the action's own and are gone";
    EXPECT_EQ(ReadFile(Emails() / "own.jpg"), own);
}

TEST_F(PanelFilesTest, WithoutAMailClientTheCopiesStayAndTheNoticeSaysWhere)
{
    WriteScript(Bin() / "xdg-settings", "exit 1\n");
    WritePicture(m_photos / "a.bmp", 100, 100);
    OpenOnFiles(1);
    Select({m_photos / "a.bmp"});
    platform::zorneth::SetScriptedAnswers({IDOK});
    Command(IDC_PANEL_COPY_TO_EMAIL);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text,
              "Your file(s) has (have) been converted into a suitable format and copied to the "
              "folder \n" +
                  CParams::CompactPath(CParams::GetEmailsFolder(), 90).Str() +
                  ".\nYou can now attach it (them) manually to your email.");
    EXPECT_TRUE(fs::exists(Emails() / "a.jpg"));
    EXPECT_TRUE(Mails().empty());
}

// The Emails folder may lie on a share that stops answering, and the mail client's tool may stay until its
// message is written: the action waits for them, the panel never does.
TEST_F(PanelFilesTest, AnEmailsFolderThatStopsAnsweringHoldsTheActionButNeverThePanel)
{
    WritePicture(m_photos / "a.bmp", 320, 240);
    OpenOnFiles(1);
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), Emails());
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    Select({m_photos / "a.bmp"});
    platform::zorneth::SetScriptedAnswers({IDYES});
    mount.Stop();
    bool answered = false;
    ASSERT_TRUE(
        mount.RunsWithin(std::chrono::seconds(30), [&]
                         { answered = EmailAnswersWhileHeld([] { return true; }, [&] { mount.Resume(); }); }))
        << "the panel waited on the stopped folder";
    EXPECT_TRUE(answered);
    EXPECT_EQ(MailedFiles(), std::vector<std::string>{(Emails() / "a.jpg").string()});
    EXPECT_EQ(QImageReader(QString::fromStdString((source.Path() / "a.jpg").string())).size(),
              QSize(320, 240));
    EXPECT_FALSE(Panel().m_bFileActionBusy);
}

TEST_F(PanelFilesTest, ADesktopToolThatIsSlowToNameTheMailClientNeverHoldsThePanel)
{
    // xdg-settings says which program it is, then waits to be let go (it gives up after 30 s).
    const fs::path waiting = m_dir.Path() / "waiting";
    const fs::path release = m_dir.Path() / "release";
    WriteScript(Bin() / "xdg-settings",
                "echo $$ > '" + waiting.string() + ".new'\nmv '" + waiting.string() + ".new' '" +
                    waiting.string() + "'\nfor i in $(seq 600); do [ -e '" + release.string() +
                    "' ] && break; sleep 0.05; done\n" + "echo thunder-mail.desktop\n");
    // Held while that program runs; one ended or killed by its caller's bound holds nothing.
    const auto held = [&]
    {
        const std::string pid = ReadFile(waiting);
        const std::string stat =
            pid.empty() ? std::string() : ReadFile("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
        const auto close = stat.rfind(") ");
        return close != std::string::npos && stat[close + 2] != 'Z';
    };
    WritePicture(m_photos / "a.bmp", 100, 100);
    OpenOnFiles(1);
    Select({m_photos / "a.bmp"});
    platform::zorneth::SetScriptedAnswers({IDYES});
    EXPECT_TRUE(EmailAnswersWhileHeld(held, [&] { std::ofstream(release).put('\n'); }))
        << "the panel waited for the desktop's tool";
    EXPECT_EQ(MailedFiles(), std::vector<std::string>{(Emails() / "a.jpg").string()});
}

/// Files that cannot be converted, and a pipe among them.
class PanelUnconvertibleTest : public PanelFilesTest
{
protected:
    void WriteFiles()
    {
        WritePicture(m_photos / "a.bmp", 100, 100);
        std::string junk(5000, '\0');
        std::uint32_t state = 7;
        for (char& c : junk)
        {
            state = state * 1664525u + 1013904223u;
            c = static_cast<char>(state >> 24);
        }
        std::ofstream(m_photos / "junk.wmv", std::ios::binary) << junk;
        std::ofstream(m_photos / "empty.wmv").close();
        ASSERT_EQ(::mkfifo((m_photos / "pipe.wmv").c_str(), 0600), 0);
        OpenOnFiles(4);
    }
    static std::string PipeLeftOut()
    {
        return "These items are not files and cannot be attached to your email. They were left "
               "out:\npipe.wmv";
    }
};

TEST_F(PanelUnconvertibleTest, FilesThatCannotBeConvertedAreCopiedWhereTheNoticeSaysAndAPipeIsLeftOut)
{
    WriteScript(Bin() / "xdg-settings", "exit 1\n");
    WriteFiles();
    EmailAll({IDOK, IDOK});
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Text, PipeLeftOut());
    EXPECT_EQ(boxes[1].Text.find("Your file(s) has (have) been converted"), 0u) << boxes[1].Text;
    EXPECT_EQ(FilesIn(Emails()), (std::vector<std::string>{"a.jpg", "empty.wmv", "junk.wmv"}));
    EXPECT_TRUE(ReadFile(Emails() / "junk.wmv") == ReadFile(m_photos / "junk.wmv")) << "copied byte for byte";
    EXPECT_EQ(fs::file_size(Emails() / "empty.wmv"), 0u);
}

TEST_F(PanelUnconvertibleTest, FilesThatCannotBeConvertedAreMailedAsTheirCopies)
{
    WriteFiles();
    EmailAll({IDOK, IDYES});
    std::vector<std::string> mailed = MailedFiles();
    std::sort(mailed.begin(), mailed.end());
    EXPECT_EQ(mailed,
              (std::vector<std::string>{(Emails() / "a.jpg").string(), (Emails() / "empty.wmv").string(),
                                        (Emails() / "junk.wmv").string()}));
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].Text, PipeLeftOut());
    EXPECT_TRUE(ReadFile(Emails() / "junk.wmv") == ReadFile(m_photos / "junk.wmv")) << "copied byte for byte";
}

TEST_F(PanelFilesTest, WithoutTheTranscoderLibraryPicturesAreStillSent)
{
    SetTranscoderLibraryPath((m_dir.Path() / "missing" / "libkestavo.so").c_str());
    WritePicture(m_photos / "a.bmp", 100, 100);
    WriteVideo(m_photos / "clip.wmv", 1);
    OpenOnFiles(2);
    EmailAll({IDOK, IDYES});
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Text, "Some files could not be attached to your email. The process was interrupted.");
    EXPECT_EQ(MailedFiles(), std::vector<std::string>{(Emails() / "a.jpg").string()});
}

TEST_F(PanelFilesTest, UnpluggingTheCameraDuringAConversionSendsNothingAndLeavesNoConverter)
{
    WriteVideo(m_photos / "long.wmv", 40);
    CCaptureDlg& panel = OpenOnFiles(1);
    const HWND window = panel.GetSafeHwnd();
    Select({m_photos / "long.wmv"});
    platform::zorneth::SetScriptedAnswers({IDYES});
    bool unplugged = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout,
                     [&]
                     {
                         if (!unplugged && RunningConverters() > 0)
                         {
                             unplugged = true;
                             m_camera->Unplug();
                         }
                     });
    user.start(20);
    Command(IDC_PANEL_COPY_TO_EMAIL);
    user.stop();
    ASSERT_TRUE(unplugged) << "the conversion ended before the camera went";
    EXPECT_TRUE(platform::zorneth::ScriptedBoxes().empty()) << "no question, nothing sent";
    EXPECT_FALSE(fs::exists(Emails() / "long.avi"));
    EXPECT_EQ(LeftConverters(), 0);
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(window); }, kEventLimitMs))
        << "the panel closes at the end";
    PumpMessages(200);
    EXPECT_TRUE(Mails().empty());
}

TEST_F(PanelFilesTest, TheListShowsAWholeRowOfThumbnailsWithTheirNames)
{
    for (int i = 0; i < 3; ++i)
        WritePicture(m_photos / ("A rather long picture name " + std::to_string(i) + ".jpg"), 320, 240);
    CCaptureDlg& panel = OpenOnFiles(3);
    const HWND list = Item(IDC_PANEL_LIST);
    RECT client{};
    ::GetClientRect(list, &client);
    for (int index : {0, 1})
        for (int part : {LVIR_BOUNDS, LVIR_ICON, LVIR_LABEL})
        {
            RECT r{part, 0, 0, 0};
            ASSERT_TRUE(::SendMessage(list, LVM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r)));
            EXPECT_GE(r.top, client.top) << index << " " << part;
            EXPECT_LE(r.bottom, client.bottom) << index << " " << part;
            EXPECT_LE(r.right, client.right) << index << " " << part;
        }
    // The list lies inside the panel, above the file buttons.
    RECT listRect{};
    RECT buttons{};
    RECT window{};
    ::GetWindowRect(list, &listRect);
    ::GetWindowRect(Item(IDC_PANEL_SELECT_ALL), &buttons);
    panel.GetWindowRect(&window);
    EXPECT_LE(listRect.bottom, buttons.top);
    EXPECT_LE(buttons.bottom, window.bottom);
}

TEST_F(PanelFilesTest, TheTreeDrawsItsVerticalScrollBarWhenItsRowsExceedItsHeight)
{
    WritePicture(m_photos / "a.jpg", 64, 48);
    CCaptureDlg& panel = OpenOnFiles(1);
    const HWND tree = Item(IDC_PANEL_TREE);
    SCROLLINFO rows{sizeof rows, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(::GetScrollInfo(tree, SB_VERT, &rows));
    ASSERT_GT(rows.nMax + 1, static_cast<int>(rows.nPage)) << "the tree's rows exceed its height";

    // The skinned bar sits at the tree's right edge, as tall as the tree.
    RECT treeRect{};
    ::GetWindowRect(tree, &treeRect);
    HWND bar = nullptr;
    for (HWND child = ::GetWindow(panel.GetSafeHwnd(), GW_CHILD); child;
         child = ::GetWindow(child, GW_HWNDNEXT))
    {
        RECT r{};
        ::GetWindowRect(child, &r);
        if (r.left == treeRect.right && r.top == treeRect.top && r.bottom == treeRect.bottom)
            bar = child;
    }
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(::IsWindowVisible(bar));
    // Its arrows and box are drawn: more than the one colour of an empty window.
    EXPECT_GE(DistinctColours(controls_test::Grab(bar)), 3);
}

/// Where the settings dialog opens when its button is pressed with the program's windows at `mainAt`.
CRect CaptureDlgTest::SettingsOpenedWithMainAt(CPoint mainAt)
{
    CRect main;
    ::GetWindowRect(m_dlg->GetHwnd(), &main);
    m_dlg->CTransparentDialogBase::MoveWindow(CRect(mainAt, main.Size()), TRUE);
    // A display change docks the panel again beside the main window.
    ::SendMessage(m_dlg->GetHwnd(), WM_DISPLAYCHANGE, 32, 0);
    EXPECT_TRUE(PumpUntil(
        [&]
        {
            CRect docked;
            Panel().GetWindowRect(&docked);
            return docked.top == mainAt.y + CCaptureDlg::kDockTopOffset;
        },
        kEventLimitMs));
    CRect seen;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout,
                     [&]
                     {
                         HWND settings = media_test::ShownWindowWithControl(IDC_SETTINGS_DEFAULT);
                         if (!settings)
                             return;
                         ::GetWindowRect(settings, &seen);
                         look.stop();
                         ::PostMessage(settings, WM_COMMAND, IDCANCEL, 0);
                     });
    look.start(20);
    Command(IDC_PANEL_SETTINGS);
    return seen;
}

TEST_F(CaptureDlgTest, TheSettingsDialogOpensCentredOnTheMainWindowAndInsideTheWorkArea)
{
    OpenPanel();
    CRect main;
    ::GetWindowRect(m_dlg->GetHwnd(), &main);
    CRect work;
    ::SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);

    // With room around the main window, the dialog's centre is the main window's.
    const CPoint middle(work.left + (work.Width() - main.Width()) / 2,
                        work.top + (work.Height() - main.Height()) / 2);
    const CRect centred = SettingsOpenedWithMainAt(middle);
    ASSERT_FALSE(centred.IsRectEmpty());
    ASSERT_LE(centred.Width(), work.Width());
    ASSERT_LE(centred.Height(), work.Height());
    EXPECT_NEAR(centred.CenterPoint().x, middle.x + main.Width() / 2, 1);
    EXPECT_NEAR(centred.CenterPoint().y, middle.y + main.Height() / 2, 1);

    // At the work area's corner, where the program starts, the larger dialog is pulled onto the screen.
    const CRect cornered = SettingsOpenedWithMainAt(work.TopLeft());
    EXPECT_EQ(cornered.TopLeft(), work.TopLeft());
    EXPECT_EQ(cornered.Size(), centred.Size());
}

/*
 * Tests how the main window reacts to its timers and to system messages: a resolution change, a
 * display change, suspend, close, Enter and Escape, restoring, the startup update count and check,
 * the About box from its button and from the system menu, the About tooltip, and the update
 * library's WM_COPYDATA answer. Each test builds the window through the fixture, sends it messages
 * and pumps the queue until a chosen message has been handled. It then checks the controller's
 * states, the files written to m_videos, or g_params. Every read or write of g_params holds its
 * m_cs lock, because the window uses the same fields.
 */
#include "tests/support/WindowThreadWaits.h"
#include "tests/ui_main/BrevicamDlgTestSupport.h"

#include <gtest/gtest.h>

// The main window's timers, system messages, update checks and About box.

using namespace main_window_test;

// Timers and system messages ---------------------------------------------------------------------------

TEST_F(BrevicamDlgTest, ResolutionChangeParksTheSurfaceForASecond)
{
    CBrevicamDlg& dlg = Dialog();
    // The time is taken before the state change, so the elapsed check after the tick measures from
    // the moment the surface was parked.
    const auto parked = std::chrono::steady_clock::now();
    Controller().m_pVideoState->SetState(VS_RES_CHANGE);
    EXPECT_EQ(PlaceOf(IDC_LIVE_VIDEO).left, -30000);
    EXPECT_EQ(PlaceOf(IDC_LIVE_VIDEO).top, -30000);
    // Nothing before the resolution timer's tick brings the surface back, and the tick comes a second
    // after the change at the earliest.
    bool parkedUntilTheTick = true;
    // PumpUntilHandled dispatches queued messages until the window has handled the
    // kResolutionTimer tick. The callback runs for the pumped messages, so one early return of the
    // surface turns the flag false for good.
    ASSERT_TRUE(PumpUntilHandled(dlg.GetHwnd(), WM_TIMER, CBrevicamDlg::kResolutionTimer,
                                 [&](const MSG&)
                                 { parkedUntilTheTick &= PlaceOf(IDC_LIVE_VIDEO).left == -30000; }));
    EXPECT_GE(std::chrono::steady_clock::now() - parked, std::chrono::seconds(1));
    EXPECT_TRUE(parkedUntilTheTick);
    // After the tick the surface is back at 63,77 with width 320, the same place the layout test
    // expects.
    EXPECT_EQ(PlaceOf(IDC_LIVE_VIDEO).left, 63);
    EXPECT_EQ(PlaceOf(IDC_LIVE_VIDEO).top, 77);
    EXPECT_EQ(PlaceOf(IDC_LIVE_VIDEO).right - PlaceOf(IDC_LIVE_VIDEO).left, 320);
}

TEST_F(BrevicamDlgTest, DisplayChangeStopsARecording)
{
    Dialog();
    // A recording with frames already written, so the display change has a real file to stop and
    // finish.
    Controller().ToggleRecording(0);
    ASSERT_TRUE(RecordingRuns(Controller()));
    ASSERT_TRUE(RecordingHasFrames(m_videos));
    ::SendMessage(m_dlg->GetHwnd(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
    ASSERT_TRUE(RecordingFinished(Controller()));
    EXPECT_EQ(Controller().m_graph.GetGraphMode(), 0);
    EXPECT_EQ(Controller().m_pProgState->GetState(), PS_READY);
    // Exactly one file remains: the interrupted recording is kept, not deleted and not doubled.
    EXPECT_EQ(FilesIn(m_videos).size(), 1u);
}

TEST_F(BrevicamDlgTest, SuspendOnlyStopsARecording)
{
    CBrevicamDlg& dlg = Dialog();
    Controller().ToggleRecording(0);
    ASSERT_TRUE(RecordingRuns(Controller()));
    ASSERT_TRUE(RecordingHasFrames(m_videos));
    ::SendMessage(dlg.GetHwnd(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    ASSERT_TRUE(RecordingFinished(Controller()));
    EXPECT_EQ(Controller().m_pProgState->GetState(), PS_READY);
    EXPECT_EQ(Controller().m_graph.GetGraphMode(), 0);
    // Unlike the Vista profile below, the default profile only stops the recording and leaves the
    // window shown.
    EXPECT_TRUE(::IsWindowVisible(dlg.GetHwnd()));
    EXPECT_EQ(FilesIn(m_videos).size(), 1u);
}

TEST_F(BrevicamDlgTest, SuspendOnWindowsVistaEndsTheProgram)
{
    // The Vista profile changes what suspend does. It is put back to Linux after RunModal, and an
    // ASSERT failing inside the lambda only returns from the lambda, so the reset still runs.
    platform::SetOsProfile(platform::OsProfile::Vista);
    const INT_PTR result = RunModal(
        [this](CBrevicamDlg& dlg)
        {
            Controller().ToggleRecording(0);
            ASSERT_TRUE(RecordingRuns(Controller()));
            ASSERT_TRUE(RecordingHasFrames(m_videos));
            ::SendMessage(dlg.GetHwnd(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
        });
    platform::SetOsProfile(platform::OsProfile::Linux);
    // IDOK means the modal loop ended by itself after the suspend; the test never calls
    // CloseApplication.
    EXPECT_EQ(result, IDOK);
    // The recording has stopped; the outcome of its file's finishing may come after the window has gone.
    EXPECT_TRUE(Controller().m_pProgState->GetState() == PS_READY ||
                Controller().m_pProgState->GetState() == PS_RECORD_FINISHING);
    EXPECT_EQ(FilesIn(m_videos).size(), 1u);
}

TEST_F(BrevicamDlgTest, SuspendOnWindowsVistaStopsThePreviewWithoutWaitingForTheCamera)
{
    platform::SetOsProfile(platform::OsProfile::Vista);
    bool stopping = false;
    const INT_PTR result = RunModal(
        [&](CBrevicamDlg& dlg)
        {
            const testing_support::WaitsFailTheTest noWaits;
            ::SendMessage(dlg.GetHwnd(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
            // The camera closes on the pipeline's thread (nothing acts on it meanwhile), or has closed.
            stopping = Controller().IsChangingGraph() || !Controller().m_graph.IsBuilt();
        });
    platform::SetOsProfile(platform::OsProfile::Linux);
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(stopping);
    // Once the modal loop has ended, the camera's graph has been torn down.
    EXPECT_FALSE(Controller().m_graph.IsBuilt());
}

TEST_F(BrevicamDlgTest, CloseMessageEnterAndEscapeLeaveTheWindowOpen)
{
    CBrevicamDlg& dlg = Dialog();
    ::SendMessage(dlg.GetHwnd(), WM_CLOSE, 0, 0);
    ::SendMessage(dlg.GetHwnd(), WM_COMMAND, IDOK, 0);
    ::SendMessage(dlg.GetHwnd(), WM_COMMAND, IDCANCEL, 0);
    // Pumping lets any follow-up that the three messages posted run before the checks; the window
    // must still exist, be shown and keep its graph.
    PumpMessages(100);
    EXPECT_TRUE(::IsWindow(dlg.GetHwnd()));
    EXPECT_TRUE(::IsWindowVisible(dlg.GetHwnd()));
    EXPECT_TRUE(Controller().m_graph.IsBuilt());
}

class RestoredWindowTest : public BrevicamDlgTest, public testing::WithParamInterface<int>
{
};

// The parameter sets how far the window's left edge sits from the work area's left edge: left =
// work.left - 433 + overlap. The values 10 and 11 straddle the point where the window is brought
// back.
TEST_P(RestoredWindowTest, AWindowAlmostOutsideTheWorkAreaComesBack)
{
    CBrevicamDlg& dlg = Dialog();
    const int overlap = GetParam();
    RECT work{};
    // The work area of the primary monitor, so the expected positions follow the taskbar layout of
    // the machine running the test.
    ASSERT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0));
    ::SetWindowPos(dlg.GetHwnd(), nullptr, work.left - 433 + overlap, work.top + 50, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER);
    ::SendMessage(dlg.GetHwnd(), WM_SYSCOMMAND, SC_RESTORE, 0);
    // The restore is looked at once the system command has returned.
    ASSERT_TRUE(PumpUntilHandled(dlg.GetHwnd(), CBrevicamDlg::WM_BRING_BACK_RESTORED));
    RECT window{};
    ::GetWindowRect(dlg.GetHwnd(), &window);
    // Example: with overlap 10 the window is moved to work.left+10, work.top+100; with overlap 11
    // it stays at work.left-422, work.top+50.
    if (overlap <= 10)
    {
        EXPECT_EQ(window.left, work.left + 10);
        EXPECT_EQ(window.top, work.top + 100);
    }
    else
    {
        EXPECT_EQ(window.left, work.left - 433 + overlap);
        EXPECT_EQ(window.top, work.top + 50);
    }
}

INSTANTIATE_TEST_SUITE_P(Overlaps, RestoredWindowTest, testing::Values(10, 11));

// One case of the startup count: the stored count before the start, whether the stored date is
// today's, and the count expected afterwards.
struct UpdateCountCase
{
    const char* name;
    int index;
    bool dateToday;
    int indexAfter;
};

// Prints only the case name, so gtest failure messages name the case and do not dump the struct's
// bytes.
void PrintTo(const UpdateCountCase& value, std::ostream* os)
{
    *os << value.name;
}

class UpdateCountTest : public BrevicamDlgTest, public testing::WithParamInterface<UpdateCountCase>
{
};

TEST_P(UpdateCountTest, StartsAreCountedUntilACheckIsDue)
{
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_UpdateAtStart = 1;
        g_params.m_NoUpdateIndex = GetParam().index;
        // When dateToday is false the stored date is a string that is not today's date. The window
        // must replace it with today's date.
        g_params.m_LastUpdateDate = GetParam().dateToday ? Today().c_str() : "2026131";
    }
    Dialog();
    // The count is taken by a message the window posts itself once its creation has returned.
    controls_test::PumpUntil(
        [&]
        {
            CSingleLock lock(&g_params.m_cs, TRUE);
            return g_params.m_NoUpdateIndex == GetParam().indexAfter &&
                   std::string(g_params.m_LastUpdateDate.GetString()) == Today();
        },
        kEventLimitMs);
    CSingleLock lock(&g_params.m_cs, TRUE);
    EXPECT_EQ(g_params.m_NoUpdateIndex, GetParam().indexAfter);
    EXPECT_EQ(std::string(g_params.m_LastUpdateDate.GetString()), Today());
}

// Traced cases: 7 goes to 8; 9 triggers a check and resets to 0; INT_MAX resets to 0 instead of
// wrapping; 3 with a malformed date goes to 4 and today's date is stored; -5 is treated as 0 and
// becomes 1.
INSTANTIATE_TEST_SUITE_P(Counts, UpdateCountTest,
                         testing::Values(UpdateCountCase{"EighthStart", 7, true, 8},
                                         UpdateCountCase{"NinthCountedStartChecks", 9, true, 0},
                                         UpdateCountCase{"TopOfTheRangeChecksInsteadOfOverflowing", INT_MAX,
                                                         true, 0},
                                         UpdateCountCase{"MalformedDateIsReplacedByToday", 3, false, 4},
                                         UpdateCountCase{"NegativeCountCountsAsZero", -5, true, 1}),
                         [](const testing::TestParamInfo<UpdateCountCase>& info)
                         { return std::string(info.param.name); });

TEST_F(BrevicamDlgTest, ADueStartupCheckAsksTheServerOfTheUpdateKeyOutOfView)
{
    testing_support::FtpServer server(testing_support::FtpServer::Kind::Hostile);
    ASSERT_TRUE(server.Started());
    // The server's version is not newer: the check closes by itself.
    server.Put("updates/update", "1.0.0.0\r\nbrevicam-1\r\nbrevicam_1.0.0.0.deb\r\n");
    // Points the update check at the local server and its updates directory, so the check never
    // leaves the machine.
    SetUpdateServer(server.Address(), "updates");
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_UpdateAtStart = 1;
        // A count of 9 makes this start's check due, as the NinthCountedStartChecks case shows.
        g_params.m_NoUpdateIndex = 9;
        g_params.m_LastUpdateDate = Today().c_str();
    }
    Dialog();
    auto asked = [&]
    {
        const std::vector<std::string> commands = server.Commands();
        // The check asked for the update file when the server logged a RETR for it.
        return std::find(commands.begin(), commands.end(), "RETR update") != commands.end();
    };
    EXPECT_TRUE(controls_test::PumpUntil(asked, kEventLimitMs));
    EXPECT_TRUE(
        controls_test::PumpUntil([] { return !::FindWindow(nullptr, "Tavisk WebUpdate"); }, kEventLimitMs));
    CSingleLock lock(&g_params.m_cs, TRUE);
    // A check that ran resets the start count to 0.
    EXPECT_EQ(g_params.m_NoUpdateIndex, 0);
    EXPECT_EQ(std::string(g_params.m_LastUpdateDate.GetString()), Today());
}

TEST_F(BrevicamDlgTest, WithChecksOffTheStartNeitherCountsNorAsks)
{
    testing_support::FtpServer server(testing_support::FtpServer::Kind::Hostile);
    ASSERT_TRUE(server.Started());
    SetUpdateServer(server.Address(), "updates");
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_UpdateAtStart = 0;
        g_params.m_NoUpdateIndex = 9;
        g_params.m_LastUpdateDate = "20200101";
    }
    // The window is built here instead of through Dialog(), and the test then waits until the
    // startup-check message has been handled. The checks below therefore run after the window has
    // decided not to check.
    m_dlg = std::make_unique<CBrevicamDlg>(&Controller());
    ASSERT_TRUE(m_dlg->Create(CBrevicamDlg::IDD, nullptr));
    m_dlg->ShowWindow(SW_SHOW);
    EXPECT_TRUE(PumpUntilHandled(m_dlg->GetHwnd(), CBrevicamDlg::WM_STARTUP_UPDATE_CHECK));
    // With checks off, nothing reached the server, no update window opened, and neither the count
    // nor the date changed.
    EXPECT_TRUE(server.Commands().empty());
    EXPECT_FALSE(::FindWindow(nullptr, "Tavisk WebUpdate"));
    CSingleLock lock(&g_params.m_cs, TRUE);
    EXPECT_EQ(g_params.m_NoUpdateIndex, 9);
    EXPECT_EQ(std::string(g_params.m_LastUpdateDate.GetString()), "20200101");
}

TEST_F(BrevicamDlgTest, TheAboutButtonRunsTheAboutBoxWithTheWindowDisabledUnderIt)
{
    // SightAndCloseAbout runs from a 20 ms thread timer while the About box's loop pumps. It fills
    // in g_aboutSighting, which main identifies the main window for.
    g_aboutSighting = {};
    RunModal(
        [&](CBrevicamDlg& dlg)
        {
            const HWND hwnd = dlg.GetHwnd();
            g_aboutSighting.main = hwnd;
            ::SetTimer(nullptr, 0, 20, SightAndCloseAbout);
            ::SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDC_ABOUT, BN_CLICKED),
                          reinterpret_cast<LPARAM>(::GetDlgItem(hwnd, IDC_ABOUT)));
            // By the time the click's SendMessage has returned, the About box is gone and the main
            // window must be enabled again.
            EXPECT_TRUE(::IsWindowEnabled(hwnd));
            dlg.CloseApplication();
        });
    EXPECT_TRUE(g_aboutSighting.shown);
    EXPECT_TRUE(g_aboutSighting.mainDisabled);
}

namespace
{
/// The tooltip windows on the screen.
std::vector<HWND> ShownTips()
{
    // EnumWindows visits top-level windows only. Each one whose class is the tooltip class and
    // that is visible is appended through the LPARAM, which carries the vector's address.
    std::vector<HWND> tips;
    ::EnumWindows(
        [](HWND hwnd, LPARAM found) -> BOOL
        {
            char name[64] = {};
            ::GetClassName(hwnd, name, sizeof name);
            if (std::string(name) == TOOLTIPS_CLASS && ::IsWindowVisible(hwnd))
                reinterpret_cast<std::vector<HWND>*>(found)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tips));
    return tips;
}
} // namespace

// The About button has a tip of its own and one of the window's tooltip, which come after different
// delays; the pointer moved on the button between the two.
TEST_F(BrevicamDlgTest, HoveringTheAboutButtonShowsOneTipAtATime)
{
    CBrevicamDlg& dlg = Dialog();
    ::SetActiveWindow(dlg.GetHwnd());
    const HWND about = Item(IDC_ABOUT);
    QWindow* window = platform::window::HostWidgetOf(dlg.GetHwnd())->windowHandle();
    ASSERT_NE(window, nullptr);
    RECT mainRect, aboutRect;
    ::GetWindowRect(dlg.GetHwnd(), &mainRect);
    ::GetWindowRect(about, &aboutRect);
    auto hover = [&](int x, int y)
    {
        // Converts a point given relative to the About button into the main window's local
        // coordinates, then feeds Qt a synthetic move with no button pressed.
        const QPointF local(aboutRect.left + x - mainRect.left, aboutRect.top + y - mainRect.top);
        qt_handleMouseEvent(window, local, window->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                            QEvent::MouseMove, Qt::NoModifier, 0);
    };
    hover(6, 6);
    // The first move must bring up a tip before the second move is tried.
    ASSERT_TRUE(PumpAppUntil([] { return !ShownTips().empty(); }, kEventLimitMs));
    hover(18, 14);
    const QPoint last(aboutRect.left + 18, aboutRect.top + 14);
    auto tipAtLastPlace = [&]
    {
        for (HWND tip : ShownTips())
        {
            RECT r;
            ::GetWindowRect(tip, &r);
            // The pointer's tip is expected with its left edge at the pointer's x and its top 20
            // pixels below the pointer.
            if (r.left == last.x() && r.top == last.y() + 20)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(PumpAppUntil(tipAtLastPlace, kEventLimitMs));
    // Another 300 ms of pumping gives a later tip time to appear, so the count below catches a
    // second one.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    PumpAppUntil([&] { return std::chrono::steady_clock::now() > settled; });

    const std::vector<HWND> tips = ShownTips();
    ASSERT_EQ(tips.size(), 1u);
    RECT shown;
    ::GetWindowRect(tips[0], &shown);
    char text[128] = {};
    ::GetWindowText(tips[0], text, sizeof text);
    EXPECT_EQ(std::string(text), "About Brevicam");
    // On the screen: the tip's colour only inside its frame, and the frame where the tip is.
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    // The masks drop the alpha byte so only RGB is compared. Any pixel in the tooltip background
    // colour outside the tip's 1-pixel-inset interior counts as a second tip.
    const QRgb back = qRgb(GetRValue(::GetSysColor(COLOR_INFOBK)), GetGValue(::GetSysColor(COLOR_INFOBK)),
                           GetBValue(::GetSysColor(COLOR_INFOBK)));
    const QRect inside(shown.left + 1, shown.top + 1, shown.right - shown.left - 2,
                       shown.bottom - shown.top - 2);
    int outside = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if ((screen.pixel(x, y) & 0xFFFFFF) == (back & 0xFFFFFF) && !inside.contains(x, y))
                ++outside;
    EXPECT_EQ(outside, 0) << "a second tip shows beside the one at the pointer";
    EXPECT_EQ(screen.pixel(inside.left() + 1, inside.top() + 1) & 0xFFFFFF, back & 0xFFFFFF);
    const QRgb frame =
        qRgb(GetRValue(::GetSysColor(COLOR_WINDOWFRAME)), GetGValue(::GetSysColor(COLOR_WINDOWFRAME)),
             GetBValue(::GetSysColor(COLOR_WINDOWFRAME)));
    // The pixel on the tip's left edge, 4 down from the top, must be the frame colour, so the
    // frame sits where the window is.
    EXPECT_EQ(screen.pixel(shown.left, shown.top + 4) & 0xFFFFFF, frame & 0xFFFFFF);
}

// Alt+Space opens the main window's system menu, whose last item, after a separator, is About.
TEST_F(BrevicamDlgTest, TheSystemMenuEndsWithAboutWhichRunsTheAboutBox)
{
    g_aboutSighting = {};
    std::vector<std::string> labels;
    std::vector<UINT> ids;
    RunModal(
        [&](CBrevicamDlg& dlg)
        {
            const HWND hwnd = dlg.GetHwnd();
            g_aboutSighting.main = hwnd;
            // The hook replaces tracking of the system menu. It records every item's label and id,
            // schedules the About closer, and returns the About command as if the user had picked
            // it.
            platform::menu::SetTrackHook(
                [&](HMENU menu, QWidget*)
                {
                    for (int i = 0; i < GetMenuItemCount(menu); ++i)
                    {
                        char text[64] = {};
                        GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
                        labels.emplace_back(text);
                        ids.push_back(GetMenuItemID(menu, i));
                    }
                    ::SetTimer(nullptr, 0, 20, SightAndCloseAbout);
                    return UINT{CBrevicamDlg::kAboutSysCommand};
                });
            ::SetFocus(hwnd);
            // Alt+Space is sent as a press and a release to the Qt host widget, the way a keyboard
            // would deliver it.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::AltModifier);
            QApplication::sendEvent(platform::window::HostWidgetOf(hwnd), &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::AltModifier);
            QApplication::sendEvent(platform::window::HostWidgetOf(hwnd), &release);
            controls_test::PumpUntil([] { return g_aboutSighting.shown; }, 30000);
            // The hook captures labels and ids by reference, so it is removed before the lambda
            // returns and those locals go away.
            platform::menu::SetTrackHook(nullptr);
            dlg.CloseApplication();
        });
    EXPECT_TRUE(g_aboutSighting.shown);
    ASSERT_GE(ids.size(), 3u);
    EXPECT_EQ(ids.back(), CBrevicamDlg::kAboutSysCommand);
    EXPECT_EQ(labels.back(), "About Brevicam…");
    // A separator has id 0 in GetMenuItemID, so the item just before About must be one.
    EXPECT_EQ(ids[ids.size() - 2], 0u) << "a separator before About";
    // The standard move, minimise and close items are still present alongside the added About
    // item.
    for (const UINT command : {SC_MOVE, SC_MINIMIZE, SC_CLOSE})
        EXPECT_NE(std::find(ids.begin(), ids.end(), command), ids.end()) << command;
}

// The value the update library sends, and the m_UpdateAtStart value expected after it.
struct UpdateAnswerCase
{
    const char* name;
    ULONG_PTR answer;
    int stored;
};

void PrintTo(const UpdateAnswerCase& value, std::ostream* os)
{
    *os << value.name;
}

class UpdateAnswerTest : public BrevicamDlgTest, public testing::WithParamInterface<UpdateAnswerCase>
{
};

TEST_P(UpdateAnswerTest, TheLibrarysAnswerBecomesTheAutomaticCheckSetting)
{
    CBrevicamDlg& dlg = Dialog();
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        // None of the expected results is 7, so every case proves that the message changed the
        // setting.
        g_params.m_UpdateAtStart = 7;
    }
    COPYDATASTRUCT data{};
    data.dwData = 0x30;
    // The answer travels in the lpData pointer value itself, not in pointed-to data, and cbData
    // stays 0.
    data.lpData = reinterpret_cast<PVOID>(GetParam().answer);
    ::SendMessage(dlg.GetHwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    CSingleLock lock(&g_params.m_cs, TRUE);
    EXPECT_EQ(g_params.m_UpdateAtStart, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Answers, UpdateAnswerTest,
                         testing::Values(UpdateAnswerCase{"Off", 0, 0}, UpdateAnswerCase{"On", 1, 1},
                                         UpdateAnswerCase{"AnyOtherValueIsOn", 5, 1},
                                         UpdateAnswerCase{"HighBitsAloneAreOn", ULONG_PTR{1} << 32, 1}),
                         [](const testing::TestParamInfo<UpdateAnswerCase>& info)
                         { return std::string(info.param.name); });

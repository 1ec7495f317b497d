#include "platform/dshow/FilterGraph_gst.h"
#include "tests/platform/dshow/MediaProbe.h"
#include "tests/support/WindowThreadWaits.h"
#include "tests/ui_main/BrevicamDlgTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

// Closing the main window.

using namespace main_window_test;

// Closing -----------------------------------------------------------------------------------------------

enum class CloseRoute
{
    CloseButton,
    SystemMenuClose,
    WindowManagerClose,
    AltF4,
    EndOfSession,
};

void PrintTo(CloseRoute route, std::ostream* os)
{
    *os << static_cast<int>(route);
}

void RequestClose(CBrevicamDlg& dlg, CloseRoute route)
{
    const HWND hwnd = dlg.GetHwnd();
    switch (route)
    {
    case CloseRoute::CloseButton:
        ::SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDC_CLOSE_APP, BN_CLICKED),
                      reinterpret_cast<LPARAM>(::GetDlgItem(hwnd, IDC_CLOSE_APP)));
        break;
    case CloseRoute::SystemMenuClose:
        ::SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    case CloseRoute::WindowManagerClose:
        platform::window::HostWidgetOf(hwnd)->close();
        break;
    case CloseRoute::AltF4:
        ::PostMessage(hwnd, WM_SYSKEYDOWN, VK_F4, LPARAM{1} << 29);
        break;
    case CloseRoute::EndOfSession:
        ::SendMessage(hwnd, WM_ENDSESSION, TRUE, 0);
        break;
    }
}

std::string RouteName(const testing::TestParamInfo<CloseRoute>& info)
{
    static const char* const names[] = {"CloseButton", "SystemMenuClose", "WindowManagerClose", "AltF4",
                                        "EndOfSession"};
    return names[static_cast<int>(info.param)];
}

class CloseRouteTest : public BrevicamDlgTest, public testing::WithParamInterface<CloseRoute>
{
};

TEST_P(CloseRouteTest, ClosingStopsTheRecordingOnceAndEndsTheProgram)
{
    platform::zorneth::SetScriptedAnswers({IDYES});
    const INT_PTR result = RunModal(
        [this](CBrevicamDlg& dlg)
        {
            Controller().ToggleRecording(0);
            ASSERT_TRUE(RecordingRuns(Controller()));
            // A recording closed before its first frame leaves no file; this one has frames to keep.
            ASSERT_TRUE(RecordingHasFrames(m_videos));
            RequestClose(dlg, GetParam());
        });
    EXPECT_EQ(result, IDOK);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    // The end of the session asks nothing: nobody would be there to answer.
    if (GetParam() == CloseRoute::EndOfSession)
        EXPECT_TRUE(boxes.empty());
    else
    {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Text, "This will end your capture session.\nAre you sure you want to exit?");
    }
    // The recording has stopped; the outcome of its file's finishing may come after the window has gone.
    EXPECT_TRUE(Controller().m_pProgState->GetState() == PS_READY ||
                Controller().m_pProgState->GetState() == PS_RECORD_FINISHING);
    EXPECT_FALSE(Controller().m_graph.IsBuilt());
    const auto videos = FilesIn(m_videos);
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_GT(fs::file_size(m_videos / videos[0]), 0u);
}

INSTANTIATE_TEST_SUITE_P(Routes, CloseRouteTest,
                         testing::Values(CloseRoute::CloseButton, CloseRoute::SystemMenuClose,
                                         CloseRoute::WindowManagerClose, CloseRoute::AltF4,
                                         CloseRoute::EndOfSession),
                         RouteName);

// A close while recording with the sound server stopped, so that the recording's last sound does not come:
// the window goes at once, and the file, whose end waits for that sound only after the windows are gone,
// is finished with its picture and its sound.
TEST_F(BrevicamDlgTest, ClosingWhileRecordingEndsTheWindowAtOnceAndFinishesTheFile)
{
    testing_support::PulseDaemon daemon;
    const std::string microphone = testing_support::PulseDaemon::kSine440Description;
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_AudioDevice = microphone.c_str();
    }
    platform::zorneth::SetScriptedAnswers({IDYES});
    double closeSeconds = 0;
    bool graphRanAtClose = false;
    const INT_PTR result = RunModal(
        [&](CBrevicamDlg& dlg)
        {
            ASSERT_TRUE(controls_test::PumpUntil(
                [&] { return Controller().m_graph.GetAudioDevices().GetSelectedName().Str() == microphone; },
                60000));
            Controller().ToggleRecording(0);
            ASSERT_TRUE(RecordingRuns(Controller()));
            ASSERT_TRUE(RecordingHasFrames(m_videos));
            controls_test::PumpUntil([] { return false; }, 1500);
            daemon.Suspend();
            // The close with the window up waits for nothing; the end waits only after the windows went.
            const auto span = testing_support::Timed(
                [&]
                {
                    const testing_support::WaitsFailTheTest check;
                    RequestClose(dlg, CloseRoute::CloseButton);
                });
            closeSeconds = std::chrono::duration<double>(span.returned - span.began).count();
            // The modal loop ends with the next message; the graph still runs for the recording's sound.
            graphRanAtClose = Controller().m_graph.IsBuilt();
            daemon.Resume();
        });
    EXPECT_EQ(result, IDOK);
    EXPECT_LT(closeSeconds, 1.0) << "the close waited for the recording's last sound with the window up";
    EXPECT_TRUE(graphRanAtClose) << "the graph stopped before the windows went";
    EXPECT_EQ(m_dlg->GetHwnd(), nullptr);
    EXPECT_FALSE(Controller().m_graph.IsBuilt());
    {
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        ASSERT_TRUE(platform::dshow::WaitForFileStreamsFinished(30000)) << "the file was never finished";
    }
    const auto videos = FilesIn(m_videos);
    ASSERT_EQ(videos.size(), 1u);
    const auto info = testing_support::ProbeMedia(m_videos / videos[0]);
    ASSERT_TRUE(info.readable) << videos[0];
    EXPECT_GT(info.duration, 1.0);
    EXPECT_NE(info.Stream("video"), nullptr);
    EXPECT_NE(info.Stream("audio"), nullptr);
}

TEST_F(BrevicamDlgTest, DecliningTheQuestionKeepsTheRecordingRunning)
{
    platform::zorneth::SetScriptedAnswers({IDNO});
    bool stillRunning = false;
    bool recording = false;
    const INT_PTR result = RunModal(
        [&](CBrevicamDlg& dlg)
        {
            Controller().ToggleRecording(0);
            ASSERT_TRUE(RecordingRuns(Controller()));
            ASSERT_TRUE(RecordingHasFrames(m_videos));
            RequestClose(dlg, CloseRoute::WindowManagerClose);
            PumpMessages(200);
            stillRunning = ::IsWindowVisible(dlg.GetHwnd()) != FALSE;
            recording = Controller().m_pProgState->GetState() == PS_RECORDING;
            platform::zorneth::SetScriptedAnswers({IDYES});
            dlg.CloseApplication();
        });
    EXPECT_TRUE(stillRunning);
    EXPECT_TRUE(recording);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(FilesIn(m_videos).size(), 1u);
}

TEST_F(BrevicamDlgTest, ClosingDuringABurstAsksOnceAndSavesTheSeriesAsOneGif)
{
    platform::zorneth::SetScriptedAnswers({IDYES});
    const INT_PTR result = RunModal(
        [this](CBrevicamDlg& dlg)
        {
            // The camera's model settings were read with the controller.
            SetCamMode(1);
            Controller().Shoot();
            ASSERT_TRUE(Controller().IsBurstRunning());
            Controller().OnBurstTimer();
            Controller().OnBurstTimer();
            ASSERT_TRUE(Controller().IsBurstRunning());
            RequestClose(dlg, CloseRoute::SystemMenuClose);
        });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(platform::zorneth::ScriptedBoxes().size(), 1u);
    EXPECT_FALSE(Controller().IsBurstRunning());
    EXPECT_EQ(FilesIn(m_photos).size(), 2u);
    EXPECT_EQ(FilesIn(GifFolder()).size(), 1u);
}

/// The main window's close button, clicked from a timer once the burst's GIF is on the disk and its
/// maker still runs (the wait window is up), as a user clicks it when the animation shows up.
struct GifCloseClick
{
    HWND main = nullptr;
    std::atomic<bool> gifWritten{false};
    std::atomic<bool> clicked{false};
};
GifCloseClick* g_gifCloseClick = nullptr;

void CALLBACK ClickCloseWhileTheGifIsMade(HWND, UINT, UINT_PTR id, DWORD)
{
    if (!g_gifCloseClick || !g_gifCloseClick->gifWritten || g_gifCloseClick->clicked)
        return;
    ::KillTimer(nullptr, id);
    const HWND close = ::GetDlgItem(g_gifCloseClick->main, IDC_CLOSE_APP);
    RECT client{};
    ::GetClientRect(close, &client);
    controls_test::Click(close, QPoint(client.right / 2, client.bottom / 2));
    g_gifCloseClick->clicked = true;
}

// A click on the close button while the burst's animation is being made is not lost: the program ends
// (asking first while the series runs).
TEST_F(BrevicamDlgTest, ACloseClickWhileTheBurstsGifIsMadeEndsTheProgram)
{
    platform::zorneth::SetScriptedAnswers({IDYES});
    GifCloseClick click;
    g_gifCloseClick = &click;
    // The maker hands the written animation to the desktop's viewer last; it waits there for the click.
    CGIFConversionTask::SetFileOpener(
        [](const CString&)
        {
            g_gifCloseClick->gifWritten = true;
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventLimitMs);
            while (!g_gifCloseClick->clicked && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    bool endedByTheClick = false;
    const INT_PTR result = RunModal(
        [&](CBrevicamDlg& dlg)
        {
            click.main = dlg.GetHwnd();
            SetCamMode(1);
            const UINT_PTR timer = ::SetTimer(nullptr, 0, 10, &ClickCloseWhileTheGifIsMade);
            Controller().Shoot();
            ASSERT_TRUE(Controller().IsBurstRunning());
            // The series' frames are saved as their folder's answers come back as messages.
            while (Controller().IsBurstRunning())
            {
                Controller().OnBurstTimer();
                platform::window::PumpPendingMessages();
            }
            ::KillTimer(nullptr, timer);
            ASSERT_TRUE(click.clicked) << "the animation was never written";
            // The dialog's loop, which ends once this action returns, is told to end.
            endedByTheClick = controls_test::PumpUntil([&] { return !dlg.ContinueModal(); }, kEventLimitMs);
            if (!endedByTheClick)
                dlg.CloseApplication();
        });
    g_gifCloseClick = nullptr;
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(endedByTheClick) << "the click on the close button was lost";
    EXPECT_EQ(FilesIn(GifFolder()).size(), 1u);
}

TEST_F(BrevicamDlgTest, ClosingWithoutACaptureAsksNothing)
{
    const INT_PTR result = RunModal([](CBrevicamDlg& dlg) { RequestClose(dlg, CloseRoute::CloseButton); });
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(platform::zorneth::ScriptedBoxes().empty());
    EXPECT_FALSE(Controller().m_graph.IsBuilt());
}

TEST_F(BrevicamDlgTest, OnWindows7ThePlaceholderStripFollowsTheWindowsCorner)
{
    struct ProfileGuard
    {
        ProfileGuard() { platform::SetOsProfile(platform::OsProfile::Windows7); }
        ~ProfileGuard() { platform::SetOsProfile(platform::OsProfile::Linux); }
    } windows7;
    m_dlg = std::make_unique<CBrevicamDlg>(&Controller());
    m_app->m_pMainWnd = m_dlg.get();
    ASSERT_TRUE(m_dlg->Create(CBrevicamDlg::IDD, nullptr));
    m_dlg->ShowWindow(SW_SHOW);
    PumpMessages(100);

    HWND strip = nullptr;
    EnumWindows(
        [](HWND hwnd, LPARAM out) -> BOOL
        {
            RECT rect{};
            ::GetWindowRect(hwnd, &rect);
            if (::IsWindowVisible(hwnd) && rect.right - rect.left == 2 && rect.bottom - rect.top == 150 &&
                ::GetDlgItem(hwnd, IDOK))
                *reinterpret_cast<HWND*>(out) = hwnd;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&strip));
    ASSERT_NE(strip, nullptr);
    for (const POINT at : {POINT{120, 60}, POINT{300, 200}})
    {
        ::SetWindowPos(m_dlg->GetHwnd(), nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        RECT main{}, place{};
        ::GetWindowRect(m_dlg->GetHwnd(), &main);
        ::GetWindowRect(strip, &place);
        EXPECT_EQ(place.left, main.right - 430);
        EXPECT_EQ(place.bottom, main.bottom - 230);
    }
    m_dlg->DestroyWindow();
    m_app->m_pMainWnd = nullptr;
    EXPECT_FALSE(::IsWindow(strip));
}

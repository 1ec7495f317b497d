#include "tests/ui_main/BrevicamDlgTestSupport.h"

#include <gtest/gtest.h>

#include <map>

// The main window with its cameras and microphones: refresh, the microphone wait, the Arabic layout and
// the audio settings dialog.

using namespace main_window_test;

// Refresh and microphone ----------------------------------------------------------------------------

TEST_F(BrevicamDlgTest, RefreshWithoutAnyCameraLeavesTheWebcamMissing)
{
    Dialog();
    StopCameraForTheTest();
    m_cameras.clear();
    ::SendMessage(m_dlg->GetHwnd(), WM_COMMAND, MAKEWPARAM(IDC_REFRESH_DEVICES, BN_CLICKED),
                  reinterpret_cast<LPARAM>(Item(IDC_REFRESH_DEVICES)));
    EXPECT_EQ(Controller().m_pVideoState->GetState(), VS_MISSING);
    EXPECT_TRUE(Visible(IDC_REFRESH_DEVICES));
    EXPECT_FALSE(Enabled(IDC_CAPTURE_WINDOW));
    // The wait cursor went with the refresh.
    EXPECT_NE(GetCursor(), LoadCursor(nullptr, IDC_WAIT));
}

TEST_F(BrevicamDlgTest, RefreshFindsThePluggedCameraAgain)
{
    Dialog();
    StopCameraForTheTest();
    Controller().m_pVideoState->SetState(VS_MISSING);
    ::SendMessage(m_dlg->GetHwnd(), WM_COMMAND, MAKEWPARAM(IDC_REFRESH_DEVICES, BN_CLICKED),
                  reinterpret_cast<LPARAM>(Item(IDC_REFRESH_DEVICES)));
    // The preview restarts once the cameras have settled, in the background.
    ASSERT_TRUE(controls_test::PumpUntil(
        [&]
        { return Controller().m_pVideoState->GetState() == VS_RUNNING && !Controller().IsChangingGraph(); },
        30000));
    EXPECT_EQ(Controller().m_pProgState->GetState(), PS_READY);
    EXPECT_FALSE(Visible(IDC_REFRESH_DEVICES));
    EXPECT_EQ(Text(Item(IDC_STATUS_LINE)), "");
    EXPECT_EQ(::SendMessage(Item(IDC_CAPTURE_WINDOW), BM_GETCHECK, 0, 0), 1);
}

TEST_F(BrevicamDlgTest, AStartWhileTheSoundServerIsStoppedShowsTheCameraAndTakesTheMicrophoneOnceItAnswers)
{
    testing_support::PulseDaemon daemon;
    const std::string name = testing_support::PulseDaemon::kSine440Description;
    std::string chosen = name;
    ASSERT_EQ(SetDevice(chosen.data()), 0);
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_AudioDevice = name.c_str();
    }
    // A stopped server holds its device provider's start for as long as it is stopped; the window's start
    // does not wait for it and goes on without the microphone.
    daemon.Suspend();
    Dialog();
    EXPECT_TRUE(controls_test::PumpUntil([&] { return Controller().m_pVideoState->GetState() == VS_RUNNING; },
                                         120000))
        << "the camera did not come up while the server was stopped";
    // Once the server answers, its microphones arrive and the chosen one is taken up.
    daemon.Resume();
    EXPECT_TRUE(controls_test::PumpUntil(
        [&] { return Controller().m_graph.GetAudioDevices().GetSelectedName().Str() == name; }, 60000))
        << Controller().m_graph.GetAudioDevices().GetSelectedName().Str();
}

TEST_F(BrevicamDlgTest, RefreshWithTheCameraBusyShowsItInUse)
{
    Dialog();
    StopCameraForTheTest();
    for (auto& camera : m_cameras)
        camera->SetBusy(true);
    ::SendMessage(m_dlg->GetHwnd(), WM_COMMAND, MAKEWPARAM(IDC_REFRESH_DEVICES, BN_CLICKED),
                  reinterpret_cast<LPARAM>(Item(IDC_REFRESH_DEVICES)));
    ASSERT_TRUE(controls_test::PumpUntil(
        [&]
        { return Controller().m_pVideoState->GetState() == VS_IN_USE && !Controller().IsChangingGraph(); },
        30000));
    EXPECT_EQ(Controller().m_pProgState->GetState(), PS_READY);
    EXPECT_FALSE(Controller().m_graph.IsBuilt());
}

TEST_F(BrevicamDlgTest, MicrophoneWaitGivesUpAfterTenRetries)
{
    CBrevicamDlg& dlg = Dialog();
    // No microphone bears the brand word here: every tick but the last starts the timer again.
    for (int tick = 1; tick <= 11; ++tick)
        ::SendMessage(dlg.GetHwnd(), CBrevicamDlg::WM_MIC_WAIT_TICK, 0, 0);
    EXPECT_EQ(CBrevicamDlgTestAccess::MicWaitRetries(dlg), 10);
    ::SendMessage(dlg.GetHwnd(), CBrevicamDlg::WM_MIC_WAIT_TICK, 0, 0);
    EXPECT_EQ(CBrevicamDlgTestAccess::MicWaitRetries(dlg), 10);
}

struct WaitedMicrophoneCase
{
    const char* name;
    const char* description;
    bool taken;
};

void PrintTo(const WaitedMicrophoneCase& value, std::ostream* os)
{
    *os << value.name;
}

class MicrophoneWaitTest : public BrevicamDlgTest, public testing::WithParamInterface<WaitedMicrophoneCase>
{
};

TEST_P(MicrophoneWaitTest, AMicrophoneBearingTheBrandWordIsTaken)
{
    testing_support::PulseDaemon daemon;
    CBrevicamDlg& dlg = Dialog();
    const std::string arguments =
        std::string("source_name=waited_mic master=") + testing_support::PulseDaemon::kTone1000Sink +
        ".monitor rate=44100 channels=1 channel_map=mono master_channel_map=front-left"
        " remix=no source_properties='device.description=\"" +
        GetParam().description + "\"'";
    ASSERT_GE(daemon.LoadModule("module-remap-source", arguments), 0);
    PumpMessages(500);

    ::SendMessage(dlg.GetHwnd(), CBrevicamDlg::WM_MIC_WAIT_TICK, 0, 0);
    const CString chosen = Controller().m_graph.GetAudioDevices().GetSelectedName();
    if (GetParam().taken)
    {
        EXPECT_EQ(chosen.Str(), GetParam().description);
        EXPECT_EQ(CBrevicamDlgTestAccess::MicWaitRetries(dlg), 0);
        EXPECT_EQ(Controller().m_pVideoState->GetState(), VS_RUNNING);
    }
    else
    {
        EXPECT_NE(chosen.Str(), GetParam().description);
        EXPECT_EQ(CBrevicamDlgTestAccess::MicWaitRetries(dlg), 1);
    }
    m_dlg.reset();
    StopCameraAfterTheWindow();
}

INSTANTIATE_TEST_SUITE_P(Names, MicrophoneWaitTest,
                         testing::Values(WaitedMicrophoneCase{"BrandWord", "Tavisk Vistrel Microphone", true},
                                         WaitedMicrophoneCase{"OtherLetterCase", "tavisk vistrel microphone",
                                                              false}),
                         [](const testing::TestParamInfo<WaitedMicrophoneCase>& info)
                         { return std::string(info.param.name); });

// The level bar ------------------------------------------------------------------------------------------

namespace
{
/// The timer messages handed to `window` while messages are handled for `ms`.
int TimerMessagesFor(HWND window, int ms)
{
    int timers = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
    {
        MSG msg;
        if (!::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (msg.hwnd == window && msg.message == WM_TIMER)
            ++timers;
        ::TranslateMessage(&msg);
        ::DispatchMessage(&msg);
    }
    return timers;
}
} // namespace

// A window with nothing new to show sleeps: with no sound server, and so no microphone, the level bar's
// timer does not run while the picture does.
TEST_F(BrevicamDlgTest, WithoutAMicrophoneTheLevelBarsTimerDoesNotRun)
{
    Dialog();
    ASSERT_EQ(Controller().m_pVideoState->GetState(), VS_RUNNING);
    const HWND bar = Item(IDC_VOLUME_INDICATOR);
    ASSERT_TRUE(::IsWindowVisible(bar));
    EXPECT_EQ(TimerMessagesFor(bar, 1000), 0);
    EXPECT_FALSE(::KillTimer(bar, CVolumeIndicator::kMeterTimerId)) << "the level bar's timer runs";
}

TEST_F(BrevicamDlgTest, WithAMicrophoneTheLevelBarShowsItsLevel)
{
    // The audio library's engine is built by its first call, once this private sound server runs.
    testing_support::PulseDaemon daemon;
    std::string name = testing_support::PulseDaemon::kSine440Description;
    ASSERT_EQ(SetDevice(name.data()), 0);
    Dialog();
    const HWND bar = Item(IDC_VOLUME_INDICATOR);
    EXPECT_TRUE(
        controls_test::PumpUntil([&] { return ::SendMessage(bar, PBM_GETPOS, 0, 0) >= 60; }, kEventLimitMs))
        << ::SendMessage(bar, PBM_GETPOS, 0, 0);
    EXPECT_GE(TimerMessagesFor(bar, 500), 3);

    m_dlg.reset();
    StopCameraAfterTheWindow();
    CloseAudioDevice();
}

// The mute buttons -------------------------------------------------------------------------------------

namespace
{
/// The paints of the windows whose procedures this stands in for, while it lives.
class PaintCounter
{
public:
    explicit PaintCounter(std::initializer_list<HWND> windows)
    {
        s_paints.clear();
        for (HWND window : windows)
            s_original[window] = reinterpret_cast<WNDPROC>(
                ::SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Counting)));
    }
    ~PaintCounter()
    {
        for (const auto& [window, original] : s_original)
            ::SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
        s_original.clear();
    }
    PaintCounter(const PaintCounter&) = delete;
    PaintCounter& operator=(const PaintCounter&) = delete;
    int Paints(HWND window) const { return s_paints.contains(window) ? s_paints.at(window) : 0; }

private:
    static LRESULT Counting(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_PAINT)
            ++s_paints[window];
        return ::CallWindowProc(s_original.at(window), window, message, wParam, lParam);
    }
    static inline std::map<HWND, WNDPROC> s_original;
    static inline std::map<HWND, int> s_paints;
};
} // namespace

// The mute state is looked at twice a second; buttons showing the same state are not drawn again.
TEST_F(BrevicamDlgTest, WithoutAMicrophoneTheMuteButtonsAreNotRepaintedWhileNothingChanges)
{
    CBrevicamDlg& dlg = Dialog();
    ASSERT_EQ(Controller().m_pVideoState->GetState(), VS_RUNNING);
    const HWND mute = Item(IDC_MUTE);
    const HWND unmute = Item(IDC_UNMUTE);
    ASSERT_TRUE(::IsWindowVisible(unmute));
    ASSERT_FALSE(::IsWindowEnabled(unmute));
    // What the start left to draw is drawn first.
    ASSERT_TRUE(
        controls_test::PumpUntil([] { return platform::window::PumpPendingMessages() == 0; }, kEventLimitMs));
    PaintCounter counter{mute, unmute};
    // Three looks at the mute state.
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * CBrevicamDlg::kVolumePeriodMs + 100);
    while (std::chrono::steady_clock::now() < end)
        PumpMessages(50);
    EXPECT_EQ(counter.Paints(unmute), 0);
    EXPECT_EQ(counter.Paints(mute), 0);
    // The check a click leaves on a button still goes at the next look.
    ::SendMessage(unmute, BM_SETCHECK, 1, 0);
    ::SendMessage(dlg.GetHwnd(), WM_TIMER, CBrevicamDlg::kVolumeTimer, 0);
    EXPECT_EQ(::SendMessage(unmute, BM_GETCHECK, 0, 0), 0);
    EXPECT_TRUE(::IsWindowVisible(unmute));
    EXPECT_FALSE(::IsWindowVisible(mute));
}

// The Arabic language library ----------------------------------------------------------------------------

TEST_F(BrevicamDlgTest, WithTheArabicLibraryTheMainWindowIsLaidOutFromTheRight)
{
    // What the application object does for the language "ARA": every resource comes from its library.
    const auto path = testing_support::BinaryDir() / "bin" / "brevicam-ARA.so";
    HMODULE arabic = ::LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(arabic, nullptr) << path;
    const HINSTANCE own = AfxGetResourceHandle();
    CBrevicamDlg& plain = Dialog();
    EXPECT_FALSE(plain.GetExStyle() & WS_EX_LAYOUTRTL);
    const int ids[] = {IDC_MINIMIZE,       IDC_CLOSE_APP,        IDC_LIVE_VIDEO, IDC_CAPTURE_WINDOW,
                       IDC_AUDIO_SETTINGS, IDC_VOLUME_INDICATOR, IDC_VERSION};
    std::map<int, RECT> left;
    for (int id : ids)
        left[id] = PlaceOf(id);
    m_dlg.reset();

    AfxSetResourceHandle(arabic);
    CBrevicamDlg& mirrored = Dialog();
    AfxSetResourceHandle(own);
    EXPECT_TRUE(mirrored.GetExStyle() & WS_EX_LAYOUTRTL);
    RECT client;
    ::GetClientRect(mirrored.GetHwnd(), &client);
    for (int id : ids)
    {
        // The same places, counted from the right edge.
        const RECT place = PlaceOf(id);
        EXPECT_EQ(place.left, left[id].left) << id;
        EXPECT_EQ(place.top, left[id].top) << id;
        QWidget* shown = platform::window::HostWidgetOf(Item(id));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->x(), client.right - place.right) << id;
    }
    m_dlg.reset();
    ::FreeLibrary(arabic);
}

// The audio settings dialog ------------------------------------------------------------------------------

namespace
{
/// The audio library's settings dialog when one is on the screen: the window with its volume trackbar.
HWND AudioSettingsDialog()
{
    HWND found = nullptr;
    ::EnumWindows(
        [](HWND hwnd, LPARAM result) -> BOOL
        {
            HWND slider = ::GetDlgItem(hwnd, 1003);
            char cls[64] = {};
            if (slider && ::GetClassName(slider, cls, sizeof cls) &&
                std::string(cls) == "msctls_trackbar32" && ::IsWindowVisible(hwnd))
            {
                *reinterpret_cast<HWND*>(result) = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

/// What runs inside the audio settings dialog once it is on the screen (on a timer of this thread).
std::function<void(HWND)> g_audioDialogStep;

void RunAudioDialogStep(HWND, UINT, UINT_PTR id, DWORD)
{
    if (HWND dialog = AudioSettingsDialog())
    {
        ::KillTimer(nullptr, id);
        if (g_audioDialogStep)
            g_audioDialogStep(dialog);
    }
}

/// Clicks the main window's audio settings button; `step` runs inside the dialog once it is on the screen.
/// Returns once the dialog has ended.
void ClickAudioSettings(HWND mainWindow, std::function<void(HWND)> step)
{
    g_audioDialogStep = std::move(step);
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, &RunAudioDialogStep);
    ::SendMessage(mainWindow, WM_COMMAND, MAKEWPARAM(IDC_AUDIO_SETTINGS, BN_CLICKED),
                  reinterpret_cast<LPARAM>(::GetDlgItem(mainWindow, IDC_AUDIO_SETTINGS)));
    ::KillTimer(nullptr, timer);
    g_audioDialogStep = nullptr;
}
} // namespace

TEST_F(BrevicamDlgTest, AudioSettingsButtonOpensTheDialogAndTheChosenMicrophoneRecords)
{
    testing_support::PulseDaemon daemon;
    CBrevicamDlg& dlg = Dialog();
    CCaptureGraph& graph = Controller().m_graph;
    const CString before = graph.GetAudioDevices().GetSelectedName();
    ASSERT_FALSE(before.IsEmpty());
    std::string preselected;
    const std::string wanted = testing_support::PulseDaemon::kSine1000Description;
    ClickAudioSettings(dlg.GetHwnd(),
                       [&](HWND dialog)
                       {
                           // The microphone in use is preselected; the user picks another and confirms.
                           const HWND chooser = ::GetDlgItem(dialog, 1010);
                           char text[256] = {};
                           ::GetWindowText(chooser, text, sizeof text);
                           preselected = text;
                           const auto count = static_cast<int>(::SendMessage(chooser, CB_GETCOUNT, 0, 0));
                           for (int entry = 0; entry < count; ++entry)
                           {
                               char name[256] = {};
                               ::SendMessage(chooser, CB_GETLBTEXT, static_cast<WPARAM>(entry),
                                             reinterpret_cast<LPARAM>(name));
                               if (wanted == name)
                                   ::SendMessage(chooser, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
                           }
                           ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(1010, CBN_SELCHANGE),
                                         reinterpret_cast<LPARAM>(chooser));
                           ::SendMessage(dialog, WM_COMMAND, IDOK, 0);
                       });
    EXPECT_EQ(preselected, before.Str());
    EXPECT_EQ(graph.GetAudioDevices().GetSelectedName().Str(), wanted);
    m_dlg.reset();
    StopCameraAfterTheWindow();
    CloseAudioDevice();
}

TEST_F(BrevicamDlgTest, TheAudioSettingsDialogOpensWholeWithinTheWorkArea)
{
    testing_support::PulseDaemon daemon;
    CBrevicamDlg& dlg = Dialog();
    // The main window in the top-left corner of the screen.
    dlg.SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    CRect placed;
    ClickAudioSettings(dlg.GetHwnd(),
                       [&](HWND dialog)
                       {
                           ::GetWindowRect(dialog, &placed);
                           ::SendMessage(dialog, WM_COMMAND, IDCANCEL, 0);
                       });
    CRect work;
    ASSERT_TRUE(::SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0));
    ASSERT_FALSE(placed.IsRectEmpty());
    EXPECT_GE(placed.left, work.left);
    EXPECT_GE(placed.top, work.top);
    EXPECT_LE(placed.right, work.right);
    EXPECT_LE(placed.bottom, work.bottom);
    m_dlg.reset();
    StopCameraAfterTheWindow();
    CloseAudioDevice();
}

// The sound server stops answering: the microphone's controls grey once a look at them fails, and the
// audio settings dialog, opened meanwhile, shows no microphone ("None"). OK there keeps the microphone in
// use, and once the server answers again the controls come back with the state the server has.
TEST_F(BrevicamDlgTest, MicrophoneControlsComeBackOnceTheSoundServerAnswersAfterAudioSettingsOk)
{
    testing_support::PulseDaemon daemon;
    const std::string name = testing_support::PulseDaemon::kSine440Description;
    std::string chosen = name;
    ASSERT_EQ(SetDevice(chosen.data()), 0);
    CBrevicamDlg& dlg = Dialog();
    CCaptureGraph& graph = Controller().m_graph;
    ASSERT_EQ(graph.GetAudioDevices().GetSelectedName().Str(), name);
    ASSERT_EQ(daemon.Pactl({"set-source-mute", testing_support::PulseDaemon::kSine440, "1"}), 0);
    ASSERT_TRUE(
        controls_test::PumpUntil([&] { return Visible(IDC_UNMUTE) && Enabled(IDC_UNMUTE); }, kEventLimitMs));

    struct Resumer
    {
        testing_support::PulseDaemon& daemon;
        ~Resumer() { daemon.Resume(); }
    } resumer{daemon};
    daemon.Suspend();
    ASSERT_TRUE(controls_test::PumpUntil([&] { return !Enabled(IDC_UNMUTE) && !Visible(IDC_MUTE); }, 30000))
        << "the controls stayed as they were while the server did not answer";
    std::string shown;
    bool chooserEnabled = true;
    ClickAudioSettings(dlg.GetHwnd(),
                       [&](HWND dialog)
                       {
                           const HWND chooser = ::GetDlgItem(dialog, 1010);
                           char text[256] = {};
                           ::GetWindowText(chooser, text, sizeof text);
                           shown = text;
                           chooserEnabled = ::IsWindowEnabled(chooser) != FALSE;
                           ::SendMessage(dialog, WM_COMMAND, IDOK, 0);
                       });
    EXPECT_EQ(shown, "None");
    EXPECT_FALSE(chooserEnabled);
    EXPECT_EQ(g_params.GetAudioDevice().Str(), name);

    daemon.Resume();
    EXPECT_TRUE(controls_test::PumpUntil(
        [&] { return Enabled(IDC_UNMUTE) && Visible(IDC_UNMUTE) && !Visible(IDC_MUTE); }, 30000))
        << "the controls did not come back once the server answered";
    char open[64] = {};
    EXPECT_EQ(GetCurrentDevice(open, sizeof open), 0);
    EXPECT_EQ(std::string(open), name);
    // The window's choice of microphone comes back too, and stays the one the user had.
    EXPECT_TRUE(controls_test::PumpUntil(
        [&] { return graph.GetAudioDevices().GetSelectedName().Str() == name; }, kEventLimitMs))
        << graph.GetAudioDevices().GetSelectedName().Str();
    EXPECT_EQ(g_params.GetAudioDevice().Str(), name);
    // They work again: the click reaches the server.
    ::SendMessage(dlg.GetHwnd(), WM_COMMAND, MAKEWPARAM(IDC_UNMUTE, BN_CLICKED),
                  reinterpret_cast<LPARAM>(Item(IDC_UNMUTE)));
    EXPECT_TRUE(controls_test::PumpUntil(
        [&] { return !daemon.SourceMuted(testing_support::PulseDaemon::kSine440) && Visible(IDC_MUTE); },
        kEventLimitMs));
    m_dlg.reset();
    StopCameraAfterTheWindow();
    SetVolumeMute(0);
    CloseAudioDevice();
}

TEST_F(BrevicamDlgTest, LosingTheCameraClosesTheAudioSettingsDialog)
{
    testing_support::PulseDaemon daemon;
    CBrevicamDlg& dlg = Dialog();
    bool shown = false;
    ClickAudioSettings(dlg.GetHwnd(),
                       [&](HWND)
                       {
                           shown = true;
                           Controller().m_pVideoState->SetState(VS_LOST);
                       });
    EXPECT_TRUE(shown);
    EXPECT_EQ(AudioSettingsDialog(), nullptr);
    EXPECT_FALSE(Enabled(IDC_AUDIO_SETTINGS));
    m_dlg.reset();
    StopCameraAfterTheWindow();
    CloseAudioDevice();
}

namespace
{
/// The audio settings dialog that should have ended, and whether it had to be closed by the test.
HWND g_dialogToEnd = nullptr;
bool g_dialogLeftOpen = false;

void CloseDialogLeftOpen(HWND, UINT, UINT_PTR id, DWORD)
{
    ::KillTimer(nullptr, id);
    if (::IsWindow(g_dialogToEnd))
    {
        g_dialogLeftOpen = true;
        ::PostMessage(g_dialogToEnd, WM_COMMAND, IDCANCEL, 0);
    }
}
} // namespace

TEST_F(BrevicamDlgTest, EndOfSessionClosesTheAudioSettingsDialog)
{
    testing_support::PulseDaemon daemon;
    CBrevicamDlg& dlg = Dialog();
    g_dialogLeftOpen = false;
    UINT_PTR fallback = 0;
    ClickAudioSettings(dlg.GetHwnd(),
                       [&](HWND dialog)
                       {
                           g_dialogToEnd = dialog;
                           ::SendMessage(dlg.GetHwnd(), WM_ENDSESSION, TRUE, 0);
                           // Left open, the program would never end: the test closes it after a while to
                           // report that instead of hanging.
                           fallback = ::SetTimer(nullptr, 0, 10000, &CloseDialogLeftOpen);
                       });
    if (fallback)
        ::KillTimer(nullptr, fallback);
    EXPECT_NE(g_dialogToEnd, nullptr);
    EXPECT_FALSE(g_dialogLeftOpen);
    EXPECT_EQ(AudioSettingsDialog(), nullptr);
    g_dialogToEnd = nullptr;
    m_dlg.reset();
    StopCameraAfterTheWindow();
    CloseAudioDevice();
}

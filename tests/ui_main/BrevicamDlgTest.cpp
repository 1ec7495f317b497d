/*
 * Tests the main window's construction and layout, its program icon, overlapping controls and the
 * live picture. Also tests the status line per program state, the buttons per video state,
 * repainting, the disk-full box, handler errors, observers leaving, muting, and the results of
 * clicking each button. Tests that need a microphone start a private sound server and select its
 * sine source with SetDevice. They destroy the window before unmuting and closing the audio
 * device, so the server is still running during that cleanup. Camera and program states are driven
 * directly through the controller's m_pVideoState and m_pProgState, and each test checks the
 * visibility, enabled state, text or screen image that the window shows.
 */
#include "tests/ui_main/BrevicamDlgTestSupport.h"

#include <gtest/gtest.h>

// The main window: its construction and layout, the state display and its buttons.

using namespace main_window_test;

// Construction and layout -----------------------------------------------------------------------------

TEST_F(BrevicamDlgTest, ControlsAreBuiltAndTheLivePictureSitsInItsPlace)
{
    CBrevicamDlg& dlg = Dialog();
    // Each listed control id must exist as a child of the window.
    for (int id : {IDC_LIVE_VIDEO, IDC_ABOUT, IDC_CAPTURE_WINDOW, IDC_STATUS_LINE, IDC_STATE_MESSAGE,
                   IDC_CLOSE_APP, IDC_MINIMIZE, IDC_VIDEO_SETTINGS, IDC_VERSION, IDC_VERSION_CAPTION,
                   IDC_REFRESH_DEVICES, IDC_VOLUME_INDICATOR, IDC_PRODUCT_TITLE, IDC_AUDIO_SETTINGS,
                   IDC_EDITION, IDC_UNMUTE, IDC_FULLSCREEN, IDC_MUTE, IDC_CAPTURE_MODE_CAPTION})
        EXPECT_NE(Item(id), nullptr) << id;

    RECT client{};
    ::GetClientRect(dlg.GetHwnd(), &client);
    // The client area is fixed at 433 by 475, and the live picture sits at 63,77 with a size of
    // 320 by 240.
    EXPECT_EQ(client.right - client.left, 433);
    EXPECT_EQ(client.bottom - client.top, 475);
    const RECT video = PlaceOf(IDC_LIVE_VIDEO);
    EXPECT_EQ(video.left, 63);
    EXPECT_EQ(video.top, 77);
    EXPECT_EQ(video.right - video.left, 320);
    EXPECT_EQ(video.bottom - video.top, 240);
    const RECT close = PlaceOf(IDC_CLOSE_APP);
    EXPECT_EQ(close.right - close.left, 31);
    EXPECT_EQ(close.bottom - close.top, 32);
    const RECT refresh = PlaceOf(IDC_REFRESH_DEVICES);
    EXPECT_EQ(refresh.right - refresh.left, 87);
    EXPECT_EQ(refresh.bottom - refresh.top, 97);

    EXPECT_EQ(Text(dlg.GetHwnd()), "Brevicam");
    EXPECT_EQ(Text(Item(IDC_VERSION_CAPTION)), "Version");
    EXPECT_EQ(Text(Item(IDC_CAPTURE_MODE_CAPTION)), "Capture mode");
    EXPECT_EQ(Text(Item(IDC_EDITION)), "SE");
    // g_params reports this dialog as the program's main window once it has been created.
    EXPECT_EQ(g_params.GetMainWnd(), dlg.GetHwnd());
    // Live video: the refresh button is hidden and the live buttons work.
    EXPECT_FALSE(Visible(IDC_REFRESH_DEVICES));
    for (int id : {IDC_CAPTURE_WINDOW, IDC_VIDEO_SETTINGS, IDC_AUDIO_SETTINGS, IDC_FULLSCREEN})
        EXPECT_TRUE(Enabled(id)) << id;
    // Without a sound server muting is not available: the unmute button is shown disabled.
    EXPECT_FALSE(Visible(IDC_MUTE));
    EXPECT_TRUE(Visible(IDC_UNMUTE));
    EXPECT_FALSE(Enabled(IDC_UNMUTE));
}

TEST_F(BrevicamDlgTest, VersionLabelShowsTheProgramsVersion)
{
    Dialog();
    EXPECT_EQ(Text(Item(IDC_VERSION)), BREVICAM_EXPECTED_VERSION_TEXT);
}

/// The sizes of the window icon that the window system is given for a top-level window.
std::set<int> WindowIconSizes(HWND hwnd)
{
    // Reads the icon that the Qt host widget's top-level window carries, recording each available
    // size by its width alone.
    std::set<int> sizes;
    for (const QSize& size : platform::window::HostWidgetOf(hwnd)->window()->windowIcon().availableSizes())
        sizes.insert(size.width());
    return sizes;
}

TEST_F(BrevicamDlgTest, WindowAndItsLayeredOwnerShowTheProgramIcon)
{
    CBrevicamDlg& dlg = Dialog();
    // Icon resource 7 is compared by handle with what WM_GETICON returns.
    const HICON icon = AfxGetApp()->LoadIcon(7);
    ASSERT_NE(icon, nullptr);
    const HWND window = dlg.GetHwnd();
    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessage(window, WM_GETICON, ICON_BIG, 0)), icon);
    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessage(window, WM_GETICON, ICON_SMALL, 0)), icon);
    // Only the big icon is checked for the layered window; both top-level windows are checked for
    // sizes below.
    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessage(dlg.GetLayeredWindow(), WM_GETICON, ICON_BIG, 0)), icon);
    for (HWND top : {window, dlg.GetLayeredWindow()})
        EXPECT_EQ(WindowIconSizes(top), (std::set<int>{16, 32, 48}));
}

/// The shown controls of the main window that cover each other, as pairs of ids; the refresh button stands
/// in the picture area while there is no picture, so that pair is left out.
std::vector<std::pair<int, int>> OverlappingControls(HWND dialog)
{
    std::vector<std::pair<int, RECT>> shown;
    // Walks the window's direct children in z-order and keeps the visible ones with their screen
    // rectangles.
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
    {
        if (!::IsWindowVisible(child))
            continue;
        RECT place{};
        ::GetWindowRect(child, &place);
        shown.emplace_back(::GetDlgCtrlID(child), place);
    }
    std::vector<std::pair<int, int>> overlaps;
    // Each unordered pair is compared once (j starts after i). IntersectRect treats right and
    // bottom as exclusive, so controls that only share an edge do not count as overlapping.
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = i + 1; j < shown.size(); ++j)
        {
            const std::set<int> pair{shown[i].first, shown[j].first};
            if (pair == std::set<int>{IDC_REFRESH_DEVICES, IDC_LIVE_VIDEO})
                continue;
            RECT common{};
            if (::IntersectRect(&common, &shown[i].second, &shown[j].second))
                overlaps.emplace_back(shown[i].first, shown[j].first);
        }
    return overlaps;
}

TEST_F(BrevicamDlgTest, NoShownControlCoversAnother)
{
    // The server must outlive the cleanup at the end of the test, so it is declared first and
    // destroyed last.
    testing_support::PulseDaemon daemon;
    std::string name = testing_support::PulseDaemon::kSine440Description;
    ASSERT_EQ(SetDevice(name.data()), 0);
    CBrevicamDlg& dlg = Dialog();
    using Overlaps = std::vector<std::pair<int, int>>;
    // Live picture, microphone not muted: the mute button and the level bar are shown.
    ASSERT_TRUE(Visible(IDC_MUTE));
    EXPECT_EQ(OverlappingControls(dlg.GetHwnd()), Overlaps{});
    // Muted: the unmute button takes the mute button's place.
    ::SendMessage(dlg.GetHwnd(), WM_COMMAND, MAKEWPARAM(IDC_MUTE, BN_CLICKED),
                  reinterpret_cast<LPARAM>(Item(IDC_MUTE)));
    ASSERT_TRUE(Visible(IDC_UNMUTE));
    EXPECT_EQ(OverlappingControls(dlg.GetHwnd()), Overlaps{});
    // No camera: the refresh button is shown too.
    StopCameraForTheTest();
    Controller().m_pVideoState->SetState(VS_MISSING);
    ASSERT_TRUE(Visible(IDC_REFRESH_DEVICES));
    EXPECT_EQ(OverlappingControls(dlg.GetHwnd()), Overlaps{});

    // The window is destroyed before the microphone is unmuted and the audio device closed.
    m_dlg.reset();
    SetVolumeMute(0);
    CloseAudioDevice();
}

TEST_F(BrevicamDlgTest, LivePictureArrivesInTheSurface)
{
    CBrevicamDlg& dlg = Dialog();
    ASSERT_EQ(Controller().m_pVideoState->GetState(), VS_RUNNING);
    const HWND surface = Item(IDC_LIVE_VIDEO);
    const bool coloured = controls_test::PumpUntil(
        [&]
        {
            const QImage image = platform::window::ClientImage(surface);
            std::set<QRgb> colours;
            // Samples every 16th pixel in both directions. More than four distinct colours counts
            // as a picture, which a blank or single-colour surface cannot pass.
            for (int y = 0; y < image.height(); y += 16)
                for (int x = 0; x < image.width(); x += 16)
                    colours.insert(image.pixel(x, y));
            return colours.size() > 4;
        },
        kEventLimitMs);
    EXPECT_TRUE(coloured) << "the camera's bars never reached the surface";
    EXPECT_EQ(Controller().m_graph.GetRenderer() != nullptr, true);
    (void)dlg;
}

// State display --------------------------------------------------------------------------------------

struct ProgramStateCase
{
    const char* name;
    EProgState state;
    const char* status; ///< the status line afterwards; null: unchanged
};

void PrintTo(const ProgramStateCase& value, std::ostream* os)
{
    *os << value.name;
}

class ProgramStateDisplayTest : public BrevicamDlgTest, public testing::WithParamInterface<ProgramStateCase>
{
};

TEST_P(ProgramStateDisplayTest, StatusLineFollowsTheState)
{
    Dialog();
    // A new message notifies the current state (ready) first.
    Controller().m_pProgState->SetMessage("camera / microphone");
    ::SetWindowText(Item(IDC_STATUS_LINE), "before");
    Controller().m_pProgState->SetState(GetParam().state);
    const std::string expected = GetParam().status ? GetParam().status : "before";
    EXPECT_EQ(Text(Item(IDC_STATUS_LINE)), expected);
    // Whatever the state, the state message shows the subject's text.
    EXPECT_EQ(Text(Item(IDC_STATE_MESSAGE)), "camera / microphone");
}

// Ready, Initial and RendererFailed clear the line; DeviceChanged and DeviceReselected write their
// messages; Recording and ModeChanged leave "before".
INSTANTIATE_TEST_SUITE_P(
    States, ProgramStateDisplayTest,
    testing::Values(ProgramStateCase{"Ready", PS_READY, ""}, ProgramStateCase{"Initial", PS_INITIAL, ""},
                    ProgramStateCase{"DeviceChanged", PS_DEVICE_CHANGED, "Applying settings... Please wait."},
                    ProgramStateCase{"DeviceReselected", PS_DEVICE_RESELECTED,
                                     "Device detected. Please Wait!"},
                    ProgramStateCase{"RendererFailed", PS_VMR_FAILED, ""},
                    ProgramStateCase{"Recording", PS_RECORDING, nullptr},
                    ProgramStateCase{"ModeChanged", PS_MODE_CHANGED, nullptr}),
    [](const testing::TestParamInfo<ProgramStateCase>& info) { return std::string(info.param.name); });

TEST_F(BrevicamDlgTest, ButtonsFollowAScriptedSequenceOfVideoStates)
{
    Dialog();
    struct Step
    {
        EVideoState state;
        bool live; ///< the live buttons enabled, the refresh button hidden
        // Whether the capture button is enabled; it differs from live only during a resolution
        // change.
        bool capture;
    };
    // Every failure state is followed by VS_RUNNING, so each return to a live picture is checked
    // as well.
    const Step steps[] = {
        {VS_MISSING, false, false},   {VS_RUNNING, true, true}, {VS_IN_USE, false, false},
        {VS_RUNNING, true, true},     {VS_LOST, false, false},  {VS_RUNNING, true, true},
        {VS_RES_CHANGE, false, true},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(testing::Message() << "video state " << step.state);
        Controller().m_pVideoState->SetState(step.state);
        EXPECT_EQ(Enabled(IDC_CAPTURE_WINDOW), step.capture);
        for (int id : {IDC_VIDEO_SETTINGS, IDC_AUDIO_SETTINGS, IDC_FULLSCREEN})
            EXPECT_EQ(Enabled(id), step.live) << id;
        // The refresh button's visibility is not checked during a resolution change.
        if (step.state != VS_RES_CHANGE)
        {
            EXPECT_EQ(Visible(IDC_REFRESH_DEVICES), !step.live);
        }
        // Mute buttons are checked only when not live, because without a sound server they stay
        // disabled even when live.
        if (!step.live)
        {
            EXPECT_FALSE(Enabled(IDC_MUTE));
            EXPECT_FALSE(Enabled(IDC_UNMUTE));
        }
    }
    // A renderer failure disables the live buttons whatever the video state.
    Controller().m_pVideoState->SetState(VS_RUNNING);
    // The renderer failure comes after VS_RUNNING, so it must disable the buttons even though the
    // video state enables them.
    Controller().m_pProgState->SetState(PS_VMR_FAILED);
    for (int id :
         {IDC_CAPTURE_WINDOW, IDC_VIDEO_SETTINGS, IDC_AUDIO_SETTINGS, IDC_FULLSCREEN, IDC_MUTE, IDC_UNMUTE})
        EXPECT_FALSE(Enabled(id)) << id;
}

TEST_F(BrevicamDlgTest, RepaintAfterASurfacePaintDoesNotPaintTheSurfaceAgain)
{
    CBrevicamDlg& dlg = Dialog();
    // Without a picture coming in, the surface paints only when something asks it to.
    StopCameraForTheTest();
    // What the running picture left to do is done first.
    ASSERT_TRUE(
        controls_test::PumpUntil([] { return platform::window::PumpPendingMessages() == 0; }, kEventLimitMs));
    ::InvalidateRect(Item(IDC_LIVE_VIDEO), nullptr, TRUE);
    ASSERT_TRUE(PumpUntilHandled(dlg.GetHwnd(), WM_LIVE_VIDEO_PAINTED));
    // Surface and window painting each other in turn would never let the queue run dry.
    int painted = 1;
    MSG msg;
    while (painted <= 3 && ::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
    {
        if (msg.hwnd == dlg.GetHwnd() && msg.message == WM_LIVE_VIDEO_PAINTED)
            ++painted;
        ::DispatchMessage(&msg);
    }
    EXPECT_LE(painted, 3);
}

TEST_F(BrevicamDlgTest, DiskFullBoxWaitsUntilTheNotificationHasReturned)
{
    Dialog();
    // The scripted answer lets the box return without a user.
    platform::zorneth::SetScriptedAnswers({IDOK});
    Controller().m_pProgState->SetState(PS_DISK_FULL);
    // The box is not shown while SetState is still notifying; it appears only after the
    // notification has returned and messages are pumped.
    EXPECT_TRUE(platform::zorneth::ScriptedBoxes().empty());
    ASSERT_TRUE(
        controls_test::PumpUntil([] { return !platform::zorneth::ScriptedBoxes().empty(); }, kEventLimitMs));
    // Whatever was still queued asks nothing more.
    platform::window::PumpPendingMessages();
    const auto boxes = platform::zorneth::ScriptedBoxes();
    // After the rest of the queue has run, exactly one box has been asked for.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "You don't have enough free space on your hard drive. The capture will stop.");
    EXPECT_EQ(boxes[0].Caption, "Brevicam");
}

TEST_F(BrevicamDlgTest, AFailingHandlerBecomesTheStateMessage)
{
    CBrevicamDlg& dlg = Dialog();
    // Guarded returns false when the callable throws and shows the exception's text in the state
    // message; it returns true when the callable returns normally.
    EXPECT_FALSE(dlg.Guarded([] { throw std::runtime_error("the graph went away"); }));
    EXPECT_EQ(Text(Item(IDC_STATE_MESSAGE)), "the graph went away");
    EXPECT_TRUE(dlg.Guarded([] {}));
}

TEST_F(BrevicamDlgTest, ObserversLeaveWithTheWindow)
{
    CBrevicamDlg& dlg = Dialog();
    // The window is destroyed and the object freed; the state changes below then must not reach
    // either, and the test passes by not crashing.
    dlg.DestroyWindow();
    m_dlg.reset();
    // Notifications after the window and the object are gone reach nobody.
    Controller().m_pVideoState->SetState(VS_MISSING);
    Controller().m_pProgState->SetState(PS_READY);
    SUCCEED();
}

TEST_F(BrevicamDlgTest, MuteAndUnmuteFollowTheMicrophone)
{
    // The audio library's engine is built by its first call, once this private sound server runs.
    testing_support::PulseDaemon daemon;
    std::string name = testing_support::PulseDaemon::kSine440Description;
    ASSERT_EQ(SetDevice(name.data()), 0);
    CBrevicamDlg& dlg = Dialog();
    ASSERT_TRUE(IsMuteAvailable());
    EXPECT_TRUE(Visible(IDC_MUTE));
    EXPECT_FALSE(Visible(IDC_UNMUTE));

    ::SendMessage(dlg.GetHwnd(), WM_COMMAND, MAKEWPARAM(IDC_MUTE, BN_CLICKED),
                  reinterpret_cast<LPARAM>(Item(IDC_MUTE)));
    // Clicking mute mutes the sine source on the server and swaps the mute button for an enabled
    // unmute button.
    EXPECT_TRUE(daemon.SourceMuted(testing_support::PulseDaemon::kSine440));
    EXPECT_FALSE(Visible(IDC_MUTE));
    EXPECT_TRUE(Visible(IDC_UNMUTE));
    EXPECT_TRUE(Enabled(IDC_UNMUTE));

    ::SendMessage(dlg.GetHwnd(), WM_COMMAND, MAKEWPARAM(IDC_UNMUTE, BN_CLICKED),
                  reinterpret_cast<LPARAM>(Item(IDC_UNMUTE)));
    EXPECT_FALSE(daemon.SourceMuted(testing_support::PulseDaemon::kSine440));
    EXPECT_TRUE(Visible(IDC_MUTE));
    EXPECT_FALSE(Visible(IDC_UNMUTE));

    // Muted by another program: the level timer's next ticks show it.
    ASSERT_EQ(daemon.Pactl({"set-source-mute", testing_support::PulseDaemon::kSine440, "1"}), 0);
    EXPECT_TRUE(
        controls_test::PumpUntil([&] { return Visible(IDC_UNMUTE) && !Visible(IDC_MUTE); }, kEventLimitMs));

    // The window goes first, then the camera is stopped, the microphone unmuted and the device
    // closed, all while the server still runs.
    m_dlg.reset();
    StopCameraAfterTheWindow();
    SetVolumeMute(0);
    CloseAudioDevice();
}

// Clicks with a microphone present ----------------------------------------------------------------------

struct ButtonClickCase
{
    // One button to click, and an optional preparation; null means the button is already shown and
    // enabled with live video and a microphone.
    const char* name;
    int id;
    /// Brings the button on the screen when it is not there with live video and a microphone.
    void (*prepare)(CBrevicamDlg& dlg, CCaptureController& controller);
};

void PrintTo(const ButtonClickCase& value, std::ostream* os)
{
    *os << value.name;
}

class ButtonClickTest : public BrevicamDlgTest, public testing::WithParamInterface<ButtonClickCase>
{
};

/// Cancels the camera-controls dialog that a click opened.
void CancelCameraControls(HWND, UINT, UINT_PTR id, DWORD)
{
    // The thread timer fires every 50 ms, including inside the dialog's loop. Until the dialog is
    // open it does nothing; then it kills itself and cancels the dialog.
    if (HWND dialog = GetOpenCameraControls())
    {
        KillTimer(nullptr, id);
        ::SendMessage(dialog, WM_COMMAND, IDCANCEL, 0);
    }
}

/// Keeps ending the audio settings dialog that a click opens, for as long as it lives.
class AudioSettingsCanceller
{
public:
    // With wanted false no timer is created and m_timer stays 0, so the destructor has nothing to
    // kill. Copying is deleted so each timer is killed once.
    explicit AudioSettingsCanceller(bool wanted)
        : m_timer(wanted
                      ? ::SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) { CloseVolumeDialog(); })
                      : 0)
    {
    }
    ~AudioSettingsCanceller()
    {
        if (m_timer)
            ::KillTimer(nullptr, m_timer);
    }
    AudioSettingsCanceller(const AudioSettingsCanceller&) = delete;
    AudioSettingsCanceller& operator=(const AudioSettingsCanceller&) = delete;

private:
    UINT_PTR m_timer;
};

// Clicking gives the button the focus first; several buttons then hide themselves (mute and unmute swap,
// the refresh button goes with the returning picture) or close the window.
TEST_P(ButtonClickTest, ClickedButtonLeavesTheWindowWorking)
{
    testing_support::PulseDaemon daemon;
    std::string name = testing_support::PulseDaemon::kSine440Description;
    ASSERT_EQ(SetDevice(name.data()), 0);
    bool clicked = false;
    bool answered = false;
    HWND focusAfter = nullptr;
    const INT_PTR result = RunModal(
        [&](CBrevicamDlg& dlg)
        {
            ASSERT_TRUE(IsMuteAvailable());
            if (GetParam().prepare)
                GetParam().prepare(dlg, Controller());
            const HWND button = Item(GetParam().id);
            ASSERT_TRUE(::IsWindowVisible(button));
            ASSERT_TRUE(::IsWindowEnabled(button));
            // The closers are scheduled before the click, because the click does not return while
            // the dialog it opens is waiting for input.
            if (GetParam().id == IDC_VIDEO_SETTINGS)
                ::SetTimer(nullptr, 0, 50, &CancelCameraControls);
            const AudioSettingsCanceller canceller(GetParam().id == IDC_AUDIO_SETTINGS);
            if (GetParam().id == IDC_ABOUT)
            {
                // Sets main to this window and zeroes the other fields.
                g_aboutSighting = {dlg.GetHwnd()};
                ::SetTimer(nullptr, 0, 50, &SightAndCloseAbout);
            }
            RECT client{};
            ::GetClientRect(button, &client);
            controls_test::Click(button, QPoint(client.right / 2, client.bottom / 2));
            clicked = true;
            // The close button destroys the window, leaving nothing more to check.
            if (!::IsWindow(dlg.GetHwnd()))
                return;
            // The window still answers, and the focus is on nothing the user cannot reach.
            answered = controls_test::PumpUntil(
                [&] { return ::SendMessage(dlg.GetHwnd(), WM_GETDLGCODE, 0, 0) >= 0; }, kEventLimitMs);
            // Lets focus changes from buttons that hide themselves settle before the focus is
            // read.
            PumpMessages(200);
            focusAfter = ::GetFocus();
            if (focusAfter)
            {
                EXPECT_TRUE(::IsWindowVisible(focusAfter)) << "focus on a hidden window";
                EXPECT_TRUE(::IsWindowEnabled(focusAfter)) << "focus on a disabled window";
            }
            // The close case has already ended the modal loop; every other case ends it here, so
            // IDOK is expected for all.
            if (GetParam().id != IDC_CLOSE_APP)
                dlg.CloseApplication();
        });
    EXPECT_TRUE(clicked);
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(answered || GetParam().id == IDC_CLOSE_APP);
    StopCameraAfterTheWindow();
    SetVolumeMute(0);
    CloseAudioDevice();
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, ButtonClickTest,
    testing::Values(
        ButtonClickCase{"Mute", IDC_MUTE, nullptr},
        ButtonClickCase{"Unmute", IDC_UNMUTE,
                        [](CBrevicamDlg& dlg, CCaptureController&)
                        {
                            ::SendMessage(dlg.GetHwnd(), WM_COMMAND, MAKEWPARAM(IDC_MUTE, BN_CLICKED),
                                          reinterpret_cast<LPARAM>(::GetDlgItem(dlg.GetHwnd(), IDC_MUTE)));
                        }},
        ButtonClickCase{"Refresh", IDC_REFRESH_DEVICES,
                        [](CBrevicamDlg&, CCaptureController& controller)
                        {
                            // No camera: the test's own setting, on its one thread.
                            {
                                // StopPreview blocks on the test's own thread, and the scope
                                // allows that here only.
                                const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
                                controller.StopPreview();
                            }
                            controller.m_pVideoState->SetState(VS_MISSING);
                        }},
        ButtonClickCase{"CaptureWindow", IDC_CAPTURE_WINDOW, nullptr},
        ButtonClickCase{"VideoSettings", IDC_VIDEO_SETTINGS, nullptr},
        ButtonClickCase{"AudioSettings", IDC_AUDIO_SETTINGS, nullptr},
        ButtonClickCase{"FullScreen", IDC_FULLSCREEN, nullptr}, ButtonClickCase{"About", IDC_ABOUT, nullptr},
        ButtonClickCase{"Minimize", IDC_MINIMIZE, nullptr}, ButtonClickCase{"Close", IDC_CLOSE_APP, nullptr}),
    [](const testing::TestParamInfo<ButtonClickCase>& info) { return std::string(info.param.name); });

// Looks after a click -------------------------------------------------------------------------------

struct ButtonLookCase
{
    const char* name;
    int id;
};

void PrintTo(const ButtonLookCase& value, std::ostream* os)
{
    *os << value.name;
}

class ButtonLookTest : public BrevicamDlgTest, public testing::WithParamInterface<ButtonLookCase>
{
};

// A button's hover and pressed faces are its answer to the pointer; once its click is done (a dialog it
// opened has closed, the window it minimised is back) and the pointer is elsewhere, it looks as before.
TEST_P(ButtonLookTest, PushButtonLooksAsBeforeOnceItsClickIsDone)
{
    CBrevicamDlg& dlg = Dialog();
    const HWND button = Item(GetParam().id);
    ASSERT_TRUE(::IsWindowVisible(button));
    ASSERT_TRUE(::IsWindowEnabled(button));
    // The pointer is parked on the window's background at 5,300 before the reference image, so the
    // button shows its normal face.
    const QPoint background(5, 300);
    controls_test::Mouse(dlg.GetHwnd(), QEvent::MouseMove, background, Qt::NoButton);
    const QImage before = controls_test::Grab(button);

    if (GetParam().id == IDC_VIDEO_SETTINGS)
        ::SetTimer(nullptr, 0, 50, &CancelCameraControls);
    const AudioSettingsCanceller canceller(GetParam().id == IDC_AUDIO_SETTINGS);
    if (GetParam().id == IDC_ABOUT)
    {
        g_aboutSighting = {dlg.GetHwnd()};
        ::SetTimer(nullptr, 0, 50, &SightAndCloseAbout);
    }
    RECT client{};
    ::GetClientRect(button, &client);
    controls_test::Click(button, QPoint(client.right / 2, client.bottom / 2));
    // The minimise case is restored, so the button is grabbed in a shown window.
    if (::IsIconic(dlg.GetHwnd()))
        ::SendMessage(dlg.GetHwnd(), WM_SYSCOMMAND, SC_RESTORE, 0);
    PumpMessages(100);
    controls_test::Mouse(dlg.GetHwnd(), QEvent::MouseMove, background, Qt::NoButton);

    EXPECT_EQ(::SendMessage(button, BM_GETCHECK, 0, 0), BST_UNCHECKED) << "a push button never stays checked";
    EXPECT_TRUE(controls_test::Grab(button) == before) << "the button kept its hover or pressed face";
    // Stops the camera before the fixture tears the window down.
    StopCameraForTheTest();
}

// Only buttons that stay shown after their click are listed; mute, unmute, refresh, capture and
// close hide themselves or end the window.
INSTANTIATE_TEST_SUITE_P(Buttons, ButtonLookTest,
                         testing::Values(ButtonLookCase{"VideoSettings", IDC_VIDEO_SETTINGS},
                                         ButtonLookCase{"AudioSettings", IDC_AUDIO_SETTINGS},
                                         ButtonLookCase{"FullScreen", IDC_FULLSCREEN},
                                         ButtonLookCase{"About", IDC_ABOUT},
                                         ButtonLookCase{"Minimize", IDC_MINIMIZE}),
                         [](const testing::TestParamInfo<ButtonLookCase>& info)
                         { return std::string(info.param.name); });

TEST_F(BrevicamDlgTest, MinimiseButtonTakesTheWholeSkinOffTheScreenAndRestoringBringsItBack)
{
    CBrevicamDlg& dlg = Dialog();
    const HWND window = dlg.GetHwnd();
    const HWND background = dlg.GetLayeredWindow();
    ASSERT_NE(background, nullptr);
    RECT before{};
    ::GetWindowRect(window, &before);
    ASSERT_TRUE(controls_test::ShowsOnScreen(window));
    ASSERT_TRUE(controls_test::ShowsOnScreen(background));

    RECT client{};
    ::GetClientRect(Item(IDC_MINIMIZE), &client);
    controls_test::Click(Item(IDC_MINIMIZE), QPoint(client.right / 2, client.bottom / 2));
    PumpMessages(100);
    EXPECT_TRUE(::IsIconic(window));
    EXPECT_FALSE(controls_test::ShowsOnScreen(window));
    // The layered background window must also leave the screen when the window is minimised.
    EXPECT_FALSE(controls_test::ShowsOnScreen(background)) << "the skin's translucent background stayed";

    ::SendMessage(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    PumpMessages(100);
    EXPECT_FALSE(::IsIconic(window));
    RECT after{};
    ::GetWindowRect(window, &after);
    // Restoring puts the window back exactly where it was, and the layered background covers the
    // same rectangle.
    EXPECT_TRUE(::EqualRect(&after, &before));
    RECT shown{};
    ::GetWindowRect(background, &shown);
    EXPECT_TRUE(::EqualRect(&shown, &before));
    EXPECT_TRUE(controls_test::ShowsOnScreen(window));
    EXPECT_TRUE(controls_test::ShowsOnScreen(background));
    StopCameraForTheTest();
}

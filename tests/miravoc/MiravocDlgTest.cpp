/*
 * Drives the library's audio settings dialog end to end against a private sound server. Each test
 * queues a ModalScript, opens the dialog through ShowVolumeSlider or ShowVolumeDialog, and lets
 * the script's timer steps read and click the controls from inside the modal loop. Helpers find
 * the visible dialog by its slider and chooser and reach controls through the objects attached to
 * their windows. Results are checked on both sides: what the dialog shows, and what ends up in the
 * server, the registry language value or a fake filter driver. Derived fixtures add a stalled or
 * late server, a noise-cancellation driver, a narrowed PATH or a moved owner window.
 */
#include "miravoc/MiravocDlg.h"

#include "MiravocTestSupport.h"

#include "miravoc/Miravoc.h"
#include "miravoc/MiravocApp.h"
#include "platform/ostrago/Ostrago.h"
#include "platform/registry/Registry.h"
#include "platform/testing/FakeLowerFilter.h"
#include "platform/wave/MMSystem.h"
#include "platform/wave/PulseBackend.h"
#include "platform/win/Blocking.h"
#include "platform/window/QtHost.h"
#include "resources/miravoc/resource.h"
#include "shared/faldra/SkinComboBox.h"
#include "tests/support/ProcessorShare.h"
#include "tests/support/SoundConnection.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowThreadWaits.h"

#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using miravoc_test::PumpUntil;
using platform::testing::FakeLowerFilter;
using testing_support::PulseDaemon;

namespace
{
/// Steps run inside the dialog's modal loop, on the user-interface thread: each waits for its condition,
/// then acts. A script that does not finish within its time closes the dialog and counts as failed.
class ModalScript
{
public:
    // Steps run strictly in the order they were added, and a step's condition is not tested until
    // every earlier step has acted.
    void When(std::function<bool()> ready, std::function<void()> act)
    {
        m_steps.push_back({std::move(ready), std::move(act)});
    }
    // This step acts as soon as the one before it has, within the same timer tick.
    void Then(std::function<void()> act)
    {
        When([] { return true; }, std::move(act));
    }
    // Only one script is current at a time, so starting a script replaces any other as Tick's
    // target. The 20 ms timer has no window, so Tick runs from whatever message loop the thread is
    // in, here the dialog's modal loop. Call Start before opening the dialog, because the modal
    // call does not return until the dialog ends.
    void Start(int limitMs = 20000)
    {
        s_current = this;
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        m_timer = SetTimer(nullptr, 0, 20, &ModalScript::Tick);
    }
    bool Finished() const { return m_next == m_steps.size(); }
    bool TimedOut() const { return m_timedOut; }
    // Kills a timer that is still running, and clears the static pointer only if it still names
    // this script, so a script started later is left alone.
    ~ModalScript()
    {
        if (m_timer)
            KillTimer(nullptr, m_timer);
        if (s_current == this)
            s_current = nullptr;
    }

private:
    // Runs every step whose condition holds, one after another, and stops at the first that does
    // not. m_running stops a nested tick from re-entering while a step pumps messages itself, as
    // PumpUntil or a sent message can.
    static void Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        ModalScript* script = s_current;
        if (!script || script->m_running)
            return;
        script->m_running = true;
        while (script->m_next < script->m_steps.size() && script->m_steps[script->m_next].ready())
            script->m_steps[script->m_next++].act();
        // On time-out the remaining steps are skipped by moving m_next to the end, which makes
        // Finished true; TimedOut tells this case apart from a real finish. Closing the dialog
        // ends the modal call the test is blocked in.
        if (!script->Finished() && std::chrono::steady_clock::now() > script->m_deadline)
        {
            script->m_timedOut = true;
            script->m_next = script->m_steps.size();
            CloseVolumeDialog();
        }
        // Once the script is finished its timer stops, so it does not keep firing in later message
        // loops.
        if (script->Finished() && script->m_timer)
        {
            KillTimer(nullptr, script->m_timer);
            script->m_timer = 0;
        }
        script->m_running = false;
    }

    struct Step
    {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    // The script that Tick works on; a timer procedure gets no pointer of its own.
    static inline ModalScript* s_current = nullptr;
    std::vector<Step> m_steps;
    // Index of the next step to run; it equals m_steps.size() once the script has finished or
    // timed out.
    std::size_t m_next = 0;
    std::chrono::steady_clock::time_point m_deadline;
    UINT_PTR m_timer = 0;
    bool m_running = false;
    bool m_timedOut = false;
};

/// The audio settings dialog on the screen, or null.
CMiravocDlg* RunningDialog()
{
    // Only a visible top-level window that holds both the volume slider and the microphone chooser
    // counts, and returning FALSE stops the enumeration at the first match. The result is also
    // null when the window's attached object is not a CMiravocDlg.
    HWND found = nullptr;
    EnumWindows(
        [](HWND hwnd, LPARAM result) -> BOOL
        {
            if (::GetDlgItem(hwnd, IDC_VOLUME_SLIDER) && ::GetDlgItem(hwnd, IDC_MIC_CHOOSER) &&
                IsWindowVisible(hwnd))
            {
                *reinterpret_cast<HWND*>(result) = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found ? dynamic_cast<CMiravocDlg*>(CWnd::FromHandlePermanent(found)) : nullptr;
}

// Returns null when no dialog runs; otherwise the control is cast to T unchecked, so T must be the
// control's real class.
template <class T> T* Control(int id)
{
    CMiravocDlg* dialog = RunningDialog();
    return dialog ? static_cast<T*>(dialog->GetDlgItem(id)) : nullptr;
}

// Needs a running dialog, because RunningDialog is dereferenced unchecked. FromHandlePermanent
// returns the object attached to the slider's window, so the cast reaches the slider's own
// methods.
CBitmapSlider& Slider()
{
    return *static_cast<CBitmapSlider*>(
        CWnd::FromHandlePermanent(RunningDialog()->GetDlgItem(IDC_VOLUME_SLIDER)->m_hWnd));
}

// Works like Slider, for the chooser, and also needs a running dialog.
CComboBox& Chooser()
{
    return *static_cast<CComboBox*>(
        CWnd::FromHandlePermanent(RunningDialog()->GetDlgItem(IDC_MIC_CHOOSER)->m_hWnd));
}

std::vector<std::string> ChooserEntries()
{
    std::vector<std::string> entries;
    CComboBox& chooser = Chooser();
    // Copies out each entry's text, in list order.
    for (int i = 0; i < chooser.GetCount(); ++i)
    {
        CString text;
        chooser.GetLBText(i, text);
        entries.push_back(text.Str());
    }
    return entries;
}

std::string TextOf(int id)
{
    // A text longer than 255 bytes comes back cut short.
    char text[256] = {};
    ::GetWindowText(RunningDialog()->GetDlgItem(id)->m_hWnd, text, sizeof text);
    return text;
}

int MeterLevel()
{
    // The level meter is a progress bar, so its position is the level it shows.
    return static_cast<int>(
        ::SendMessage(RunningDialog()->GetDlgItem(IDC_LEVEL_METER)->m_hWnd, PBM_GETPOS, 0, 0));
}

void Click(int id)
{
    // Sends the same notification a click on the button would, synchronously, so the dialog has
    // handled it by the time this returns.
    RunningDialog()->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(RunningDialog()->GetDlgItem(id)->m_hWnd));
}

bool Shown(int id)
{
    return ::IsWindowVisible(RunningDialog()->GetDlgItem(id)->m_hWnd) != FALSE;
}

// The source volume pactl shows for a mixer volume of 0 to 65535.
unsigned SourceVolumeOf(DWORD mixerVolume)
{
    // Rounds the mixer's range of 0 to 65535 onto the server's scale, where 65536 is the nominal
    // 100 %. For example, 65535 gives 65536, and 52428 gives 52428.8, which rounds to 52429.
    return static_cast<unsigned>((static_cast<std::uint64_t>(mixerVolume) * 65536 + 32767) / 65535);
}

std::string InstallationKey()
{
    char folder[260] = {};
    GetModuleDirectory(folder, sizeof folder);
    // The language is stored under a key for each installation, whose last part is the module's
    // folder.
    return std::string("SOFTWARE\\Tavisk\\") + folder;
}

void SetLanguage(const char* code)
{
    HKEY key = nullptr;
    // If the key cannot be created, the language stays as it was. A null code deletes the value;
    // otherwise the stored size counts the terminating zero.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, InstallationKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    if (code)
        RegSetValueExA(key, "Language", 0, REG_SZ, reinterpret_cast<const BYTE*>(code),
                       static_cast<DWORD>(std::strlen(code) + 1));
    else
        RegDeleteValueA(key, "Language");
    RegCloseKey(key);
}

/// The library as the program has it, with a private sound server, and an owner window for the dialog.
class MiravocDlgTest : public ::testing::Test
{
protected:
    // InitInstance creates the engine global that every test relies on. The owner is a visible 100
    // by 100 popup that the dialog opens over.
    void SetUp() override
    {
        ASSERT_TRUE(app.InitInstance());
        ASSERT_NE(g_pAudioDeviceEngine, nullptr);
        ASSERT_TRUE(owner.CreateEx(0, AfxRegisterWndClass(0), "owner", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100,
                                   nullptr, nullptr));
    }
    void TearDown() override
    {
        // The owner goes first, then the library, then the language value, so the next test starts
        // without any of them.
        owner.DestroyWindow();
        miravoc_test::EndLibrary(app);
        SetLanguage(nullptr);
    }
    /// Runs the dialog in microphone-selection mode (or `mode`) over the script; whether it ended with OK.
    bool Run(ModalScript& script, CString& device, int mode = 1, int lockNc = 0)
    {
        script.Start();
        // The four numbers 1, 30, 950 and 900 are the values the driver tests later find sent to
        // the noise-cancellation filter. The call blocks in the dialog's modal loop until a script
        // step ends it.
        const bool ok = ShowVolumeSlider(mode, device, &owner, 1, 30, 950, 900, lockNc);
        EXPECT_TRUE(script.Finished());
        EXPECT_FALSE(script.TimedOut()) << "the script did not get through";
        return ok;
    }

    // The daemon is declared first, so its server is up before the app is built and is torn down
    // only after the app.
    PulseDaemon daemon;
    CMiravocApp app;
    CWnd owner;
};
} // namespace

TEST_F(MiravocDlgTest, ListsTheDevicesAndPicksTheCallersMicrophoneByItsWholeName)
{
    // Another microphone whose name begins with the webcam's first 31 bytes and more.
    const std::string webcam = PulseDaemon::kWebcamDescription;
    const std::string sibling = "Webcam Microphone Analogue \xc3\x91o\xc3\xb1o Mono";
    // The remap module creates a real extra source on the monitor of the 440 Hz sink, with its
    // description set through source_properties; the whole-name match must still pick the webcam.
    ASSERT_GE(daemon.LoadModule("module-remap-source",
                                std::string("source_name=sibling master=") + PulseDaemon::kTone440Sink +
                                    ".monitor channels=1 channel_map=mono master_channel_map=front-left"
                                    " remix=no source_properties='device.description=\"" +
                                    sibling + "\"'"),
              0);
    ModalScript script;
    std::vector<std::string> entries;
    int selected = -1;
    script.When([] { return RunningDialog() != nullptr; },
                [&]
                {
                    entries = ChooserEntries();
                    selected = Chooser().GetCurSel();
                    EXPECT_TRUE(Shown(IDC_MIC_CHOOSER));
                    EXPECT_TRUE(Shown(IDC_CHOOSER_CAPTION));
                    EXPECT_FALSE(Shown(IDC_NOISE_CANCELLATION));
                    // The message is posted rather than sent, so the dialog ends only after this
                    // step has returned to the modal loop.
                    RunningDialog()->PostMessage(WM_COMMAND, IDOK);
                });
    CString device = webcam;
    EXPECT_TRUE(Run(script, device));
    // The entries follow the server's order with the remapped source last, which puts the webcam
    // at entry 2.
    EXPECT_EQ(entries, (std::vector<std::string>{PulseDaemon::kSine440Description,
                                                 PulseDaemon::kSine1000Description, webcam, sibling}));
    EXPECT_EQ(selected, 2);
    // The whole name comes back, so that the caller finds the device by it.
    EXPECT_EQ(device.Str(), webcam);
}

// One way of ending the dialog, and whether that ending puts the volume and mute state back.
struct EndCase
{
    const char* name;
    int command; // how the dialog ends
    bool restored;
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class MiravocDlgEndTest : public MiravocDlgTest, public ::testing::WithParamInterface<EndCase>
{
};

TEST_P(MiravocDlgEndTest, VolumeAndMuteApplyAtOnceAndCancelPutsThemBack)
{
    const auto& c = GetParam();
    // A volume of 32768 out of 65536 is the 50 the label shows at first.
    ASSERT_EQ(daemon.Pactl({"set-source-volume", PulseDaemon::kSine1000, "32768"}), 0);
    ModalScript script;
    script.When([] { return RunningDialog() && Slider().IsSliderEnabled(); },
                [&]
                {
                    EXPECT_EQ(Slider().GetMinimum(), 0);
                    EXPECT_EQ(Slider().GetMaximum(), 65535);
                    EXPECT_EQ(TextOf(IDC_VOLUME_VALUE), " 50");
                    // The user drags the slider to a fifth of the way down: 80 %.
                    Slider().SetValue(13107, true);
                    // The slider's top means full volume, so a value of 13107 out of 65535 is a
                    // fifth of the way down. It leaves 65535 - 13107 = 52428, which is 80 %.
                    EXPECT_EQ(TextOf(IDC_VOLUME_VALUE), " 80");
                    EXPECT_TRUE(PumpUntil(
                        [&]
                        {
                            // The new volume reaches the server while the dialog is still open,
                            // not only when OK is pressed.
                            return daemon.SourceVolumes(PulseDaemon::kSine1000) ==
                                   std::vector<unsigned>{SourceVolumeOf(65535 - 13107)};
                        }));
                    EXPECT_TRUE(Shown(IDC_MUTE));
                    Click(IDC_MUTE);
                    EXPECT_TRUE(PumpUntil([&] { return daemon.SourceMuted(PulseDaemon::kSine1000); }));
                    EXPECT_TRUE(Shown(IDC_UNMUTE));
                    EXPECT_FALSE(Shown(IDC_MUTE));
                    // The ending command is clicked last, after both changes have reached the
                    // server.
                    Click(c.command);
                });
    CString device = PulseDaemon::kSine1000Description;
    EXPECT_EQ(Run(script, device), c.command == IDOK);
    EXPECT_EQ(device.Str(), PulseDaemon::kSine1000Description);
    // OK keeps 52428 and the mute. Cancel and the close button put back the value read at opening
    // and unmute.
    const std::vector<unsigned> volume{SourceVolumeOf(c.restored ? 32768 : 65535 - 13107)};
    EXPECT_TRUE(PumpUntil(
        [&]
        {
            return daemon.SourceVolumes(PulseDaemon::kSine1000) == volume &&
                   daemon.SourceMuted(PulseDaemon::kSine1000) != c.restored;
        }));
}

INSTANTIATE_TEST_SUITE_P(Ends, MiravocDlgEndTest,
                         ::testing::Values(EndCase{"Ok", IDOK, false}, EndCase{"Cancel", IDCANCEL, true},
                                           EndCase{"CloseButton", IDC_CLOSE, true}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace
{
using FatalBlockingCheck = testing_support::WaitsFailTheTest;

/// How long one answer of the dialog to a click may take on an idle machine: its own drawing and the
/// library's bookkeeping, nothing outside the process.
constexpr auto kAnswerBound = std::chrono::milliseconds(250);

class MiravocDlgStalledServerTest : public MiravocDlgEndTest
{
protected:
    // The server is resumed before the base TearDown, so the library is ended against a server
    // that answers.
    void TearDown() override
    {
        daemon.Resume();
        MiravocDlgEndTest::TearDown();
    }
};
} // namespace

// The sound server stops answering (a hung daemon) before the dialog opens: the dialog opens, and its
// slider, mute button, microphone chooser and end answer at once, none of them waiting for the server; the
// changes reach the server once it answers again, in the order they were made.
TEST_P(MiravocDlgStalledServerTest, TheDialogAnswersAtOnceAndItsChangesLandInOrderOnceTheServerAnswers)
{
    const auto& c = GetParam();
    // Both values are set before the wait, so the state the library caches is known.
    ASSERT_EQ(daemon.Pactl({"set-source-volume", PulseDaemon::kSine1000, "32768"}), 0);
    ASSERT_EQ(daemon.Pactl({"set-source-mute", PulseDaemon::kSine1000, "0"}), 0);
    // The library knows the server's state of the microphone before the server stops.
    ASSERT_TRUE(PumpUntil(
        []
        {
            // Waits on the library's own cached view of the source, so the dialog opens with these
            // values even after the server stops.
            const auto source = platform::wave::FindCaptureSource(PulseDaemon::kSine1000);
            return source && source->volume == std::vector<std::uint32_t>{32768} && !source->muted;
        }));
    ModalScript script;
    std::chrono::steady_clock::duration longest{};
    // Keeps the longest single action; each action is one synchronous call into the dialog.
    const auto timed = [&](const std::function<void()>& act)
    {
        const auto began = std::chrono::steady_clock::now();
        act();
        longest = std::max(longest, std::chrono::steady_clock::now() - began);
    };
    // SetCurSel sends no notification, so the selection change is sent by hand, as the chooser
    // itself would send it.
    const auto choose = [](int entry)
    {
        Chooser().SetCurSel(entry);
        RunningDialog()->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_MIC_CHOOSER, CBN_SELCHANGE),
                                     reinterpret_cast<LPARAM>(Chooser().GetSafeHwnd()));
    };
    script.When([] { return RunningDialog() && Slider().IsSliderEnabled(); },
                [&]
                {
                    // Entry 1 is the 1000 Hz source the caller named; if it is not selected, the
                    // ASSERT ends the step at once.
                    ASSERT_EQ(Chooser().GetCurSel(), 1);
                    timed([] { Slider().SetValue(13107, true); });
                    EXPECT_EQ(TextOf(IDC_VOLUME_VALUE), " 80");
                    timed([] { Click(IDC_MUTE); });
                    EXPECT_TRUE(Shown(IDC_UNMUTE));
                    // Another microphone and back: the one left is closed while the next opens.
                    timed([&] { choose(0); });
                    timed([&] { choose(1); });
                    // A value of 26214 is two fifths of the way down: 65535 - 26214 = 39321, which
                    // is 60 %.
                    timed([] { Slider().SetValue(26214, true); });
                    EXPECT_EQ(TextOf(IDC_VOLUME_VALUE), " 60");
                    timed([&] { Click(c.command); });
                });
    CString device = PulseDaemon::kSine1000Description;
    // ProcessorShare measures how much of the processor the test got, so the time bound stretches
    // on a busy machine.
    testing_support::ProcessorShare share;
    {
        // While the check exists, any blocking wait on this thread fails the test. The server is
        // suspended in the same scope, so the dialog finds it stalled from the start.
        FatalBlockingCheck check;
        daemon.Suspend();
        EXPECT_EQ(Run(script, device), c.command == IDOK);
    }
    // Stops measuring the share once the dialog has ended.
    share.Stop();
    EXPECT_LT(longest, share.Scaled(kAnswerBound))
        << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms at a share of "
        << share.Share();

    daemon.Resume();
    // OK expects 39321 and muted, while Cancel expects the opening 32768 back and unmuted. Either
    // way, every queued change must have reached the server.
    const std::vector<unsigned> volume{SourceVolumeOf(c.restored ? 32768 : 65535 - 26214)};
    EXPECT_TRUE(PumpUntil(
        [&]
        {
            return daemon.SourceVolumes(PulseDaemon::kSine1000) == volume &&
                   daemon.SourceMuted(PulseDaemon::kSine1000) != c.restored;
        },
        20000));
    // The other microphone was only looked at.
    EXPECT_EQ(daemon.SourceVolumes(PulseDaemon::kSine440), std::vector<unsigned>{65536});
    // The 440 Hz source was chosen only in passing, so it keeps 65536, the nominal full volume,
    // and stays unmuted.
    EXPECT_FALSE(daemon.SourceMuted(PulseDaemon::kSine440));
}

INSTANTIATE_TEST_SUITE_P(Ends, MiravocDlgStalledServerTest,
                         ::testing::Values(EndCase{"Ok", IDOK, false}, EndCase{"Cancel", IDCANCEL, true}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace
{
class MiravocDlgLateServerTest : public MiravocDlgTest
{
protected:
    /// Stops the server before it has answered the library's next connection, which a worker's look at the
    /// devices (the test's own) makes: it ends once the connection has given up on the stopped server's
    /// handshake, knowing no microphone.
    void StopBeforeTheServerAnswers()
    {
        // The suspend comes before the reset, so the new connection meets a server that does not
        // answer.
        daemon.Suspend();
        testing_support::ResetSoundConnection();
        // The worker's count waits out the handshake. join holds this thread until the handshake
        // gives up, and the count must then be zero.
        std::thread([] { EXPECT_EQ(waveInGetNumDevs(), 0u); }).join();
    }

    void TearDown() override
    {
        // Resumes the server even if the test already did, so the library is ended against a
        // server that answers.
        daemon.Resume();
        MiravocDlgTest::TearDown();
    }
};
} // namespace

// The sound server stops before it has answered the library's connection: the dialog opens with no
// microphone to show (no slider, nothing to choose), and takes up the caller's microphone as soon as the
// server answers and lists it, as its opening would have.
TEST_F(MiravocDlgLateServerTest, TheCallersMicrophoneIsTakenUpOnceTheServerAnswers)
{
    StopBeforeTheServerAnswers();
    ModalScript script;
    script.When([] { return RunningDialog() != nullptr; },
                [&]
                {
                    // With no source known, both controls start disabled. Resuming the server from
                    // inside the dialog lets the next step watch the late answer arrive.
                    EXPECT_FALSE(Slider().IsSliderEnabled());
                    EXPECT_FALSE(Chooser().IsWindowEnabled());
                    daemon.Resume();
                });
    // Three entries and an enabled slider mean the list was built from the server's answer, and
    // entry 1 is the caller's 1000 Hz source.
    script.When([] { return Slider().IsSliderEnabled() && Chooser().GetCount() == 3; },
                []
                {
                    EXPECT_EQ(Chooser().GetCurSel(), 1);
                    EXPECT_TRUE(Chooser().IsWindowEnabled());
                    Click(IDOK);
                });
    CString device = PulseDaemon::kSine1000Description;
    EXPECT_TRUE(Run(script, device));
    EXPECT_EQ(device.Str(), PulseDaemon::kSine1000Description);
}

// OK while the server has still not answered: the dialog showed no microphone ("None"), and the caller
// keeps its own, which the library opens once the server lists it, not the system's default.
TEST_F(MiravocDlgLateServerTest, OkBeforeTheServerAnswersKeepsTheCallersMicrophone)
{
    StopBeforeTheServerAnswers();
    ModalScript script;
    script.When([] { return RunningDialog() != nullptr; },
                []
                {
                    EXPECT_FALSE(Chooser().IsWindowEnabled());
                    // The only entry is the placeholder shown while no source is known.
                    EXPECT_EQ(Chooser().GetCount(), 1);
                    Click(IDOK);
                });
    CString device = PulseDaemon::kSine1000Description;
    EXPECT_TRUE(Run(script, device));
    EXPECT_EQ(device.Str(), PulseDaemon::kSine1000Description);

    daemon.Resume();
    std::array<char, 32> name{};
    // Waits until GetCurrentDevice reports 1 and until mute and volume can be read; only then is
    // the name compared. On failure, the last result and name are printed.
    EXPECT_TRUE(PumpUntil(
        [&]
        {
            return GetCurrentDevice(name.data(), name.size()) == 1 && IsMuteAvailable() &&
                   GetCurrentVolume() != 0xFFFFFFFF;
        },
        20000))
        << GetCurrentDevice(name.data(), name.size()) << " " << name.data();
    EXPECT_STREQ(name.data(), PulseDaemon::kSine1000Description);
}

TEST_F(MiravocDlgTest, AVolumeAboveTheNominalShowsAtTheTop)
{
    // 150 % lies above the nominal 65536, and the dialog clamps it: the slider sits at its top,
    // position 0, and the label shows 100.
    ASSERT_EQ(daemon.Pactl({"set-source-volume", PulseDaemon::kSine440, "150%"}), 0);
    ModalScript script;
    script.When([] { return RunningDialog() && Slider().IsSliderEnabled(); },
                [&]
                {
                    EXPECT_EQ(Slider().GetPos(), 0);
                    EXPECT_EQ(TextOf(IDC_VOLUME_VALUE), "100");
                    Click(IDCANCEL);
                });
    CString device = PulseDaemon::kSine440Description;
    Run(script, device);
}

TEST_F(MiravocDlgTest, TheLevelMeterFollowsTheSineAndShowsNothingWhileMuted)
{
    ModalScript script;
    // The level is 60 or more while live, drops to 0 while muted, and returns to 60 or more after
    // unmuting; each step waits for its level.
    script.When([] { return RunningDialog() && MeterLevel() >= 60; }, [] { Click(IDC_MUTE); });
    script.When([] { return MeterLevel() == 0; }, [] { Click(IDC_UNMUTE); });
    script.When([] { return MeterLevel() >= 60; }, [] { Click(IDOK); });
    CString device = PulseDaemon::kSine440Description;
    EXPECT_TRUE(Run(script, device));
}

TEST_F(MiravocDlgTest, ASourceThatGoesWhileOpenIsReportedToTheDialogsThreadAndTheListRebuilt)
{
    ModalScript script;
    script.When([] { return RunningDialog() && MeterLevel() > 0; },
                [&]
                {
                    // Unloading the module removes the webcam source while it is open and metered.
                    ASSERT_TRUE(daemon.UnloadModule(daemon.ModuleOfSource(PulseDaemon::kWebcam)));
                    // The engine's threads post the news; until this thread reads its messages, nothing of
                    // the dialog changes. Only the engine's own window is served meanwhile.
                    const HWND dialog = RunningDialog()->GetSafeHwnd();
                    const HWND engineWindow = FindWindow(nullptr, "Tavisk Webcam audio callback wnd");
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
                    MSG msg;
                    bool posted = false;
                    // The message is only peeked, not removed, so it stays for the dialog's own
                    // loop. Only the engine's window gets its messages served meanwhile, so the
                    // dialog cannot act on the news before the count check below.
                    while (!posted && std::chrono::steady_clock::now() < deadline)
                    {
                        posted = PeekMessage(&msg, dialog, WM_MIRAVOC_ENGINE_EVENT, WM_MIRAVOC_ENGINE_EVENT,
                                             PM_NOREMOVE);
                        while (engineWindow && PeekMessage(&msg, engineWindow, 0, 0, PM_REMOVE))
                            DispatchMessage(&msg);
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                    EXPECT_TRUE(posted);
                    EXPECT_EQ(Chooser().GetCount(), 3)
                        << "the list changed before the dialog's thread got the news";
                });
    // Entry 0 is chosen, opened and metered.
    script.When([] { return Chooser().GetCount() == 2 && Chooser().GetCurSel() == 0 && MeterLevel() > 0; },
                [] { Click(IDOK); });
    CString device = PulseDaemon::kWebcamDescription;
    EXPECT_TRUE(Run(script, device));
    // The rebuilt list drops the webcam and selects entry 0, the 440 Hz source, which OK then
    // returns as the device.
    EXPECT_EQ(device.Str(), PulseDaemon::kSine440Description);
}

// The list that drops under the microphone chooser shows every name whole: the longest one's letters reach
// as far as the name measures in the list's font.
TEST_F(MiravocDlgTest, TheDroppedListShowsTheMicrophonesWholeNames)
{
    ModalScript script;
    HWND list = nullptr;
    int ticks = 0;
    QImage shown;
    int rowTop = 0;
    int rowHeight = 0;
    SIZE measured{};
    script.When([] { return RunningDialog() && Chooser().GetCount() == 3; },
                [&]
                {
                    auto& chooser = static_cast<faldra::CSkinComboBox&>(Chooser());
                    // The list is dropped open, and the webcam's name is measured in the same font
                    // the combo box draws its list with.
                    chooser.SendMessage(CB_SHOWDROPDOWN, TRUE);
                    list = chooser.GetListBox().GetSafeHwnd();
                    const std::string name = PulseDaemon::kWebcamDescription;
                    HDC dc = ::GetDC(list);
                    HGDIOBJ old = ::SelectObject(dc, chooser.GetDrawContext().GetFont().GetSafeHandle());
                    ::GetTextExtentPoint32(dc, name.c_str(), static_cast<int>(name.size()), &measured);
                    ::SelectObject(dc, old);
                    ::ReleaseDC(list, dc);
                });
    // Once the dropped list has painted itself.
    script.When([&] { return ++ticks > 5 && !::GetUpdateRect(list, nullptr, FALSE); },
                [&]
                {
                    // The step runs only after six ticks, once the list has no pending update
                    // region, so the grab shows a finished paint. Row 2 holds the webcam, so its
                    // top is the sum of the heights of rows 0 and 1.
                    for (int i = 0; i < 2; ++i)
                        rowTop += static_cast<int>(::SendMessage(list, LB_GETITEMHEIGHT, i, 0));
                    rowHeight = static_cast<int>(::SendMessage(list, LB_GETITEMHEIGHT, 2, 0));
                    shown = platform::window::ClientImage(list);
                    Chooser().SendMessage(CB_SHOWDROPDOWN, FALSE);
                    Click(IDCANCEL);
                });
    CString device = PulseDaemon::kSine440Description;
    Run(script, device);
    ASSERT_FALSE(shown.isNull());
    ASSERT_GT(measured.cx, 150) << "the name is too short to show a clipped list";
    ASSERT_GT(rowHeight, 0);
    int rightmost = -1;
    // The rightmost dark pixel in the webcam's row marks where its text ends, and it must come
    // within 4 pixels of the measured width.
    for (int y = rowTop; y < std::min(rowTop + rowHeight, shown.height()); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (qGray(shown.pixel(x, y)) < 128)
                rightmost = std::max(rightmost, x);
    EXPECT_GE(rightmost, measured.cx - 4) << "the name is cut at " << rightmost << " of " << measured.cx;
    EXPECT_GE(shown.width(), measured.cx);
}

TEST_F(MiravocDlgTest, CloseVolumeDialogEndsItWithoutPuttingAnythingBack)
{
    // With no dialog open, CloseVolumeDialog still reports success.
    EXPECT_TRUE(CloseVolumeDialog()); // none runs
    ASSERT_EQ(daemon.Pactl({"set-source-volume", PulseDaemon::kSine440, "65536"}), 0);
    ModalScript script;
    script.When([] { return RunningDialog() && Slider().IsSliderEnabled(); },
                []
                {
                    // A slider value of 32768 leaves 65535 - 32768 = 32767. Closing the dialog
                    // from outside makes the run return false, yet this volume stays in place.
                    Slider().SetValue(32768, true);
                    EXPECT_TRUE(CloseVolumeDialog());
                });
    CString device = PulseDaemon::kSine440Description;
    EXPECT_FALSE(Run(script, device));
    EXPECT_TRUE(PumpUntil(
        [&]
        {
            return daemon.SourceVolumes(PulseDaemon::kSine440) ==
                   std::vector<unsigned>{SourceVolumeOf(65535 - 32768)};
        }));
}

TEST_F(MiravocDlgTest, WithoutTheEngineNoDialogRuns)
{
    // The library is ended before any dialog opens. Each export then fails and leaves its
    // arguments alone, and TearDown calls EndLibrary a second time.
    miravoc_test::EndLibrary(app);
    CString device = "unchanged";
    EXPECT_FALSE(ShowVolumeSlider(1, device, &owner, 1, 30, 950, 900, 0));
    EXPECT_EQ(device, "unchanged");
    EXPECT_FALSE(ShowVolumeDialog(&owner));
    EXPECT_EQ(GetDefaultMicFilterId(), -1);
    EXPECT_TRUE(CloseVolumeDialog());
}

struct LabelCase
{
    const char* name;
    DWORD volume;
    const char* shown;
};

void PrintTo(const LabelCase& c, std::ostream* os)
{
    *os << c.name;
}

class MiravocDlgLabelTest : public MiravocDlgTest, public ::testing::WithParamInterface<LabelCase>
{
};

TEST_P(MiravocDlgLabelTest, TheValueIsPaddedToThreeCharacters)
{
    const auto& c = GetParam();
    // The volume is set through SourceVolumeOf, so the dialog reads back the intended mixer value.
    // For example, 3277 of 65535 is 5.0004 %, shown as "  5", and 27525 is 42.0004 %, shown as "
    // 42".
    ASSERT_EQ(
        daemon.Pactl({"set-source-volume", PulseDaemon::kSine440, std::to_string(SourceVolumeOf(c.volume))}),
        0);
    ModalScript script;
    std::string shown;
    script.When([] { return RunningDialog() && Slider().IsSliderEnabled(); },
                [&]
                {
                    shown = TextOf(IDC_VOLUME_VALUE);
                    Click(IDCANCEL);
                });
    CString device = PulseDaemon::kSine440Description;
    Run(script, device);
    EXPECT_EQ(shown, c.shown);
}

INSTANTIATE_TEST_SUITE_P(Percentages, MiravocDlgLabelTest,
                         ::testing::Values(LabelCase{"Five", 3277, "  5"},
                                           LabelCase{"FortyTwo", 27525, " 42"},
                                           LabelCase{"Hundred", 65535, "100"}, LabelCase{"None", 0, "  0"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One language case: the code written to the registry, the expected title and volume caption, and
// whether the layout must run right to left.
struct LanguageCase
{
    const char* code;
    const char* title;
    const char* volume;
    bool mirrored;
};

void PrintTo(const LanguageCase& c, std::ostream* os)
{
    *os << c.code;
}

class MiravocDlgLanguageTest : public MiravocDlgTest, public ::testing::WithParamInterface<LanguageCase>
{
};

TEST_P(MiravocDlgLanguageTest, TextsAndTemplateFollowTheInstallationsLanguage)
{
    const auto& c = GetParam();
    // The language is written before the dialog opens.
    SetLanguage(c.code);
    ModalScript script;
    script.When([] { return RunningDialog() != nullptr; },
                [&]
                {
                    CMiravocDlg* dialog = RunningDialog();
                    EXPECT_EQ(TextOf(IDC_TITLE), c.title);
                    EXPECT_EQ(TextOf(IDC_VOLUME_CAPTION), c.volume);
                    EXPECT_EQ((dialog->GetExStyle() & WS_EX_LAYOUTRTL) != 0, c.mirrored);
                    CRect box;
                    dialog->GetDlgItem(IDC_NOISE_CANCELLATION)->GetWindowRect(&box);
                    // The check box is 27 pixels wide in the mirrored template and 29 otherwise.
                    // The band below it starts 16 or 12 pixels from the left, and 400 from the top
                    // in both.
                    EXPECT_EQ(box.Width(), c.mirrored ? 27 : 29);
                    CRect band;
                    dialog->GetDlgItem(IDC_NOISE_CANCELLATION_BAND)->GetWindowRect(&band);
                    dialog->ScreenToClient(&band);
                    EXPECT_EQ(band.left, c.mirrored ? 16 : 12);
                    EXPECT_EQ(band.top, 400);
                    Click(IDCANCEL);
                });
    script.Start();
    // ShowVolumeDialog opens the dialog without a caller's device, and ending it with Cancel makes
    // it return false.
    EXPECT_FALSE(ShowVolumeDialog(&owner));
    EXPECT_TRUE(script.Finished());
    EXPECT_FALSE(script.TimedOut());
}

INSTANTIATE_TEST_SUITE_P(Languages, MiravocDlgLanguageTest,
                         ::testing::Values(LanguageCase{"ENU", "Audio Settings", "Mic volume", false},
                                           // The French caption's line feed is left out.
                                           LanguageCase{"fra", "Paramètres audio", "Volume du micro", false},
                                           LanguageCase{"ARA", "إعدادات الصوت", "مستوى صوت الميكروفون",
                                                        true}),
                         [](const auto& info) { return std::string(info.param.code); });

namespace
{
/// Where the controls of a dialog lie on the screen, from the dialog's own top-left corner, and what the
/// dialog shows.
struct Placement
{
    // The width of the dialog's window, whose left edge is the origin for the mirrored comparison.
    int width = 0;
    std::map<int, CRect> controls;
    QImage picture;
    // Stays true only while every enabled control is the window found at its own centre.
    bool hitsItsControls = true;
};

const int kPlacedControls[] = {IDC_TITLE,
                               IDC_CLOSE,
                               IDC_VOLUME_CAPTION,
                               IDC_VOLUME_SLIDER,
                               IDC_LEVEL_METER,
                               IDC_VOLUME_VALUE,
                               IDC_MUTE,
                               IDC_NOISE_CANCELLATION,
                               IDC_NOISE_CANCELLATION_CAPTION,
                               IDOK,
                               IDCANCEL};
} // namespace

class MiravocDlgMirrorTest : public MiravocDlgTest
{
protected:
    Placement Place(const char* language)
    {
        SetLanguage(language);
        Placement placed;
        ModalScript script;
        // Records each control's rectangle relative to the dialog's top-left corner and grabs the
        // dialog's host widget as an image, then cancels.
        script.When([] { return RunningDialog() != nullptr; },
                    [&]
                    {
                        CMiravocDlg* dialog = RunningDialog();
                        CRect window;
                        dialog->GetWindowRect(&window);
                        placed.width = window.Width();
                        for (int id : kPlacedControls)
                        {
                            CWnd* control = dialog->GetDlgItem(id);
                            CRect r;
                            control->GetWindowRect(&r);
                            // What lies under an enabled control's middle on the screen is the control.
                            if (control->IsWindowEnabled() &&
                                ::WindowFromPoint(r.CenterPoint()) != control->GetSafeHwnd())
                                placed.hitsItsControls = false;
                            r.OffsetRect(-window.left, -window.top);
                            placed.controls[id] = r;
                        }
                        placed.picture =
                            platform::window::HostWidgetOf(dialog->GetSafeHwnd())->grab().toImage();
                        Click(IDCANCEL);
                    });
        script.Start();
        ShowVolumeDialog(&owner);
        EXPECT_TRUE(script.Finished());
        return placed;
    }
};

TEST_F(MiravocDlgMirrorTest, TheArabicDialogIsTheEnglishOneLaidOutFromTheRight)
{
    const Placement english = Place("ENU");
    const Placement arabic = Place("ARA");
    ASSERT_EQ(arabic.width, english.width);
    ASSERT_EQ(arabic.controls.size(), std::size(kPlacedControls));
    EXPECT_TRUE(english.hitsItsControls);
    EXPECT_TRUE(arabic.hitsItsControls);
    // In a dialog 300 pixels wide, a control whose English left edge is at 20 must end at 280 in
    // Arabic.
    const int width = english.width;
    for (int id : kPlacedControls)
    {
        const CRect& e = english.controls.at(id);
        const CRect& a = arabic.controls.at(id);
        // The leading edge is the right one: the control starts as far from it as the English one from
        // the left (the check box is narrower in Arabic, so its far edge differs).
        EXPECT_EQ(a.right, width - e.left) << id;
        EXPECT_EQ(a.top, e.top) << id;
        EXPECT_EQ(a.Height(), e.Height()) << id;
        if (id != IDC_NOISE_CANCELLATION)
        {
            EXPECT_EQ(a.Width(), e.Width()) << id;
        }
    }
    // The pictures of the mute button, which carries no text, are the same where each dialog shows it.
    const CRect& e = english.controls.at(IDC_MUTE);
    const CRect& a = arabic.controls.at(IDC_MUTE);
    // Counts the pixels that are equal at the same offset within each dialog's mute button.
    int same = 0;
    for (int y = 0; y < e.Height(); ++y)
        for (int x = 0; x < e.Width(); ++x)
            same +=
                english.picture.pixel(e.left + x, e.top + y) == arabic.picture.pixel(a.left + x, a.top + y);
    // More than nine in ten pixels must match; a 40 by 30 button, for example, needs more than
    // 1080 of its 1200.
    EXPECT_GT(same, e.Width() * e.Height() * 9 / 10);
}

// Whether a fake filter driver runs, the instances it reports, and the filter id expected for the
// webcam.
struct DriverCase
{
    const char* name;
    bool driver;
    std::vector<FakeLowerFilter::Instance> instances;
    int filterId;
};

void PrintTo(const DriverCase& c, std::ostream* os)
{
    *os << c.name;
}

class MiravocDlgDriverTest : public MiravocDlgTest, public ::testing::WithParamInterface<DriverCase>
{
protected:
    // The webcam's vendor and product ids mark which filter instance the dialog may switch.
    void SetUp() override
    {
        MiravocDlgTest::SetUp();
        std::string vid = PulseDaemon::kWebcamVendorId;
        std::string pid = PulseDaemon::kWebcamProductId;
        SetDefaultMicVidPid(vid.data(), pid.data());
    }
};

TEST_P(MiravocDlgDriverTest, TheCheckBoxSwitchesOnlyTheWebcamsInstance)
{
    const auto& c = GetParam();
    std::unique_ptr<FakeLowerFilter> driver;
    if (c.driver)
        driver = std::make_unique<FakeLowerFilter>(c.instances);
    // Checked before the dialog opens: the id is the index of the instance whose ids match the
    // webcam's, or -1 when none matches or no driver runs.
    EXPECT_EQ(GetDefaultMicFilterId(), c.filterId);

    ModalScript script;
    bool enabled = true;
    bool checked = true;
    script.When([] { return RunningDialog() != nullptr; },
                [&]
                {
                    CWnd* box = RunningDialog()->GetDlgItem(IDC_NOISE_CANCELLATION);
                    EXPECT_TRUE(Shown(IDC_NOISE_CANCELLATION));
                    EXPECT_TRUE(Shown(IDC_NOISE_CANCELLATION_CAPTION));
                    EXPECT_FALSE(Shown(IDC_MIC_CHOOSER));
                    enabled = box->IsWindowEnabled() != FALSE;
                    checked = box->SendMessage(BM_GETCHECK) == BST_CHECKED;
                    // The box is clicked only when it is enabled. It is checked first, as a user's
                    // click would leave it, and then the click notification is sent.
                    if (enabled)
                    {
                        box->SendMessage(BM_SETCHECK, BST_CHECKED);
                        Click(IDC_NOISE_CANCELLATION);
                    }
                    Click(IDOK);
                });
    CString device = PulseDaemon::kSine440Description;
    // Mode 0 shows the noise-cancellation box in place of the microphone chooser.
    EXPECT_TRUE(Run(script, device, 0));
    EXPECT_EQ(enabled, c.filterId >= 0);
    EXPECT_FALSE(checked);
    if (!driver)
        return;
    const auto switches = driver->Switches();
    if (c.filterId < 0)
    {
        EXPECT_TRUE(switches.empty()) << "no instance may be switched without the webcam's";
        return;
    }
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].instance, static_cast<DWORD>(c.filterId));
    // The switch carries the four values that Run passes to ShowVolumeSlider.
    EXPECT_EQ(std::vector<DWORD>(switches[0].parameters, switches[0].parameters + 4),
              (std::vector<DWORD>{1, 30, 950, 900}));
    // Afterwards, only the webcam's instance has noise cancellation on.
    for (std::size_t i = 0; i < driver->Instances().size(); ++i)
        EXPECT_EQ(driver->Instances()[i].noiseCancellation, static_cast<int>(i) == c.filterId);
}

// In the first case the second instance's ids match the webcam's, so the id is 1. The second case
// changes only that instance's product id, so nothing matches.
INSTANTIATE_TEST_SUITE_P(
    Drivers, MiravocDlgDriverTest,
    ::testing::Values(
        DriverCase{
            "TwoInstancesTheSecondTheWebcams", true, {{0x0bda, 0x5678, false}, {0x046d, 0x0825, false}}, 1},
        DriverCase{"NoInstanceOfTheWebcam", true, {{0x0bda, 0x5678, false}, {0x046d, 0x0821, false}}, -1},
        DriverCase{"NoDriver", false, {}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MiravocDlgTest, CancelSwitchesTheNoiseCancellationBackAndALockedOneCannotBeSwitched)
{
    std::string vid = PulseDaemon::kWebcamVendorId;
    std::string pid = PulseDaemon::kWebcamProductId;
    SetDefaultMicVidPid(vid.data(), pid.data());
    // The single instance matches the webcam and starts with noise cancellation on, so the box
    // opens checked.
    FakeLowerFilter driver({{0x046d, 0x0825, true}});
    ModalScript script;
    script.When([] { return RunningDialog() != nullptr; },
                []
                {
                    CWnd* box = RunningDialog()->GetDlgItem(IDC_NOISE_CANCELLATION);
                    EXPECT_EQ(box->SendMessage(BM_GETCHECK), BST_CHECKED);
                    box->SendMessage(BM_SETCHECK, BST_UNCHECKED);
                    Click(IDC_NOISE_CANCELLATION);
                });
    // The Then steps run in the same tick as the first step, so the driver is read before the
    // dialog handles anything else.
    script.Then([&] { EXPECT_FALSE(driver.Instances()[0].noiseCancellation); });
    script.Then([] { Click(IDCANCEL); });
    CString device = PulseDaemon::kSine440Description;
    EXPECT_FALSE(Run(script, device, 0));
    EXPECT_TRUE(driver.Instances()[0].noiseCancellation);
    const auto switches = driver.Switches();
    // One switch turns the filter off from the click, and one turns it back on from Cancel.
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_EQ(switches[0].parameters[1], 0u); // switched off: the second value is sent as 0
    EXPECT_EQ(switches[1].parameters[1], 30u);

    ModalScript locked;
    locked.When([] { return RunningDialog() != nullptr; },
                []
                {
                    EXPECT_FALSE(Shown(IDC_NOISE_CANCELLATION));
                    Click(IDCANCEL);
                });
    // lockNc 1 hides the box, so no switch is sent and the count stays at 2.
    Run(locked, device, 0, 1);
    EXPECT_EQ(driver.Switches().size(), 2u);
}

class MiravocDlgSoundSettingsTest : public MiravocDlgTest, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        MiravocDlgTest::SetUp();
        const char* path = std::getenv("PATH");
        m_savedPath = path ? path : "";
        // PATH is cut down to the system folders. When the parameter is true, a script in the
        // temporary folder comes first and writes its arguments to a file next to it.
        std::string folders = "/usr/bin:/bin";
        if (GetParam())
        {
            // A stand-in for the sound settings that notes its arguments.
            const std::string program = bin.Path().string() + "/pavucontrol";
            std::ofstream(program) << "#!/bin/sh\necho \"$@\" > " << bin.Path().string() << "/arguments\n";
            chmod(program.c_str(), 0755);
            folders = bin.Path().string() + ":" + folders;
        }
        setenv("PATH", folders.c_str(), 1);
    }
    void TearDown() override
    {
        // PATH is restored before the base TearDown, ready for the next test.
        setenv("PATH", m_savedPath.c_str(), 1);
        MiravocDlgTest::TearDown();
    }
    std::string Arguments() const
    {
        // Returns an empty string while the script has not run, because the file does not exist
        // yet.
        std::ifstream file(bin.Path().string() + "/arguments");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    testing_support::TempDir bin;
    std::string m_savedPath;
};

TEST_P(MiravocDlgSoundSettingsTest, TheSoundSettingsButtonStartsTheVolumeControlWhenItIsInstalled)
{
    const bool installed = GetParam();
    ModalScript script;
    bool enabled = false;
    script.When([] { return RunningDialog() != nullptr; },
                [&]
                {
                    // The button is enabled only when the program is found on PATH.
                    enabled = RunningDialog()->GetDlgItem(IDC_SOUND_SETTINGS)->IsWindowEnabled() != FALSE;
                    if (enabled)
                        Click(IDC_SOUND_SETTINGS);
                });
    // When the program is installed, this waits for the script's file, because the click starts
    // the program on a thread of its own and the file can appear later.
    script.When([&] { return !installed || !Arguments().empty(); }, [] { Click(IDOK); });
    CString device = PulseDaemon::kSine440Description;
    {
        // Starting the program is the system's work, which the click hands to a thread of its own.
        FatalBlockingCheck check;
        EXPECT_TRUE(Run(script, device));
    }
    EXPECT_EQ(enabled, installed);
    if (installed)
    {
        // echo ends its output with a newline.
        EXPECT_EQ(Arguments(), "--tab=4\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Installed, MiravocDlgSoundSettingsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Installed" : "Missing"; });

struct PlacementCase
{
    const char* name;
    // The owner's rectangle, given in the work area's terms: a negative coordinate counts from its far edge.
    int left;
    int top;
    int width;
    int height;
};

void PrintTo(const PlacementCase& c, std::ostream* os)
{
    *os << c.name;
}

class MiravocDlgPlacementTest : public MiravocDlgTest, public ::testing::WithParamInterface<PlacementCase>
{
};

// The dialog is a window of its own: it opens over the window it belongs to wherever that was moved, and
// whole within the desktop's work area.
TEST_P(MiravocDlgPlacementTest, OpensCentredOverItsOwner)
{
    const auto& c = GetParam();
    CRect work;
    SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
    // A negative offset counts from the work area's far edge; for example, -200 with a width of
    // 200 puts the owner flush against the right edge.
    const int left = c.left < 0 ? work.right + c.left : work.left + c.left;
    const int top = c.top < 0 ? work.bottom + c.top : work.top + c.top;
    owner.SetWindowPos(nullptr, left, top, c.width, c.height, SWP_NOZORDER | SWP_NOACTIVATE);
    CRect placed;
    CRect layered;
    ModalScript script;
    script.When([] { return RunningDialog() != nullptr; },
                [&]
                {
                    RunningDialog()->GetWindowRect(&placed);
                    ::GetWindowRect(RunningDialog()->GetLayeredWindow(), &layered);
                    Click(IDCANCEL);
                });
    CString device = PulseDaemon::kSine440Description;
    Run(script, device);
    ASSERT_FALSE(placed.IsRectEmpty());
    CRect ownerRect;
    owner.GetWindowRect(&ownerRect);
    // The dialog is expected to be centred on its owner and then clamped into the work area. The
    // max keeps the upper bound at or above the lower one when the dialog is wider or taller than
    // the area.
    const int x = std::clamp<int>(ownerRect.CenterPoint().x - placed.Width() / 2, work.left,
                                  std::max<int>(work.left, work.right - placed.Width()));
    const int y = std::clamp<int>(ownerRect.CenterPoint().y - placed.Height() / 2, work.top,
                                  std::max<int>(work.top, work.bottom - placed.Height()));
    // One pixel of slack allows for rounding when the width and height are halved.
    EXPECT_NEAR(placed.left, x, 1) << placed.Width() << " x " << placed.Height();
    EXPECT_NEAR(placed.top, y, 1) << placed.Width() << " x " << placed.Height();
    EXPECT_TRUE(work.PtInRect(placed.TopLeft()));
    // Its skin goes with it.
    EXPECT_EQ(layered.TopLeft(), placed.TopLeft());
}

// The second case puts the owner in the far corner, where plain centring would push the dialog
// past the edge.
INSTANTIATE_TEST_SUITE_P(Owners, MiravocDlgPlacementTest,
                         ::testing::Values(PlacementCase{"MovedIntoTheScreen", 300, 200, 640, 480},
                                           PlacementCase{"AgainstTheFarCorner", -200, -150, 200, 150}),
                         [](const auto& info) { return std::string(info.param.name); });

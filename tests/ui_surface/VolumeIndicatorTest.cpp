#include "brevicam/ui/VolumeIndicator.h"

#include "SurfaceTestSupport.h"

#include "miravoc/Miravoc.h"
#include "platform/commctrl/Progress.h"
#include "platform/ostrago/Ostrago.h"
#include "tests/controls/ControlsTestSupport.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using controls_test::PumpUntil;
using surface_test::HostWindow;
using surface_test::PumpFor;
using testing_support::PulseDaemon;

namespace
{
/// A mute value the sound server never gives (a failed read, a wider control), answered in place of the
/// audio library's while set.
std::optional<DWORD> g_muteAnswer;
} // namespace

// The bar in this program reads the mute through this definition, which comes before the audio library's
// export of the same name and passes the call on while no answer is set.
DWORD GetVolumeMute()
{
    if (g_muteAnswer)
        return *g_muteAnswer;
    using Read = DWORD (*)();
    static const auto library = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "_Z13GetVolumeMutev"));
    return library ? library() : 0xFFFFFFFF;
}

namespace
{
/// The bar with its paints counted.
class CountingBar : public CVolumeIndicator
{
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_PAINT)
            ++paints;
        if (message == WM_TIMER && wParam == kMeterTimerId)
            ++ticks;
        return CVolumeIndicator::WindowProc(message, wParam, lParam);
    }
    int paints = 0;
    int ticks = 0;
};

// The audio library serves this test's private sound server: its engine is built by the first call,
// after the server runs, and the 440 Hz sine at half of full scale is the microphone.
class VolumeIndicatorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string name = PulseDaemon::kSine440Description;
        ASSERT_EQ(SetDevice(name.data()), 0);
        // The library meters an opened device by itself; each test starts from a library that does not.
        ASSERT_TRUE(EnableVolumeMetering(false));
        m_host = std::make_unique<HostWindow>(0, 0, 200, 100);
        m_bar = std::make_unique<CountingBar>();
        ASSERT_TRUE(m_bar->Create(WS_CHILD | WS_VISIBLE, CRect(10, 10, 110, 20),
                                  CWnd::FromHandle(m_host->Handle()), 1116));
        m_bar->SetRange(0, 100);
        m_bar->SetPos(0);
    }
    void TearDown() override
    {
        g_muteAnswer.reset();
        m_bar.reset();
        m_host.reset();
        platform::SetOsProfile(platform::OsProfile::Linux);
        SetVolumeMute(0);
        CloseAudioDevice();
    }

    int Position() const { return static_cast<int>(m_bar->SendMessage(PBM_GETPOS)); }

    PulseDaemon m_daemon;
    std::unique_ptr<HostWindow> m_host;
    std::unique_ptr<CountingBar> m_bar;
};
} // namespace

TEST_F(VolumeIndicatorTest, FollowsTheMicrophoneAndShowsAMutedOneAsSilent)
{
    m_bar->SetMetering(TRUE);
    ASSERT_TRUE(PumpUntil([&] { return Position() >= 60; }, 8000)) << Position();
    EXPECT_LE(Position(), 80);

    ASSERT_TRUE(IsMuteAvailable());
    SetVolumeMute(1);
    ASSERT_TRUE(PumpUntil([&] { return Position() == 0; }, 8000)) << Position();
    // A level that stays the same draws nothing.
    PumpFor(100);
    m_bar->paints = 0;
    PumpFor(400);
    EXPECT_EQ(m_bar->paints, 0);

    SetVolumeMute(0);
    EXPECT_TRUE(PumpUntil([&] { return Position() >= 60; }, 8000)) << Position();
    EXPECT_GE(m_bar->paints, 1);
}

// A microphone chosen after another one that delivers nothing (nobody writes into its pipe) shows silence,
// not the level the previous microphone left.
TEST_F(VolumeIndicatorTest, AChosenMicrophoneThatDeliversNothingShowsSilence)
{
    m_bar->SetMetering(TRUE);
    ASSERT_TRUE(PumpUntil([&] { return Position() >= 60; }, 8000)) << Position();

    const testing_support::TempDir folder;
    ASSERT_GE(m_daemon.LoadModule("module-pipe-source",
                                  "source_name=silent_pipe file=" + (folder / "silent.pipe").string() +
                                      " format=s16le rate=44100 channels=1"
                                      " source_properties=device.description=Silent"),
              0)
        << m_daemon.Log();
    std::string name = "Silent";
    // The library learns of the new source from the server's event.
    ASSERT_TRUE(PumpUntil([&] { return SetDevice(name.data()) > 0; }, 8000));
    char current[64] = {};
    GetCurrentDevice(current, sizeof current);
    ASSERT_STREQ(current, "Silent");
    EXPECT_TRUE(PumpUntil([&] { return Position() == 0; }, 8000)) << Position();
    EXPECT_EQ(GetVolumeMeterValue(), 0u);
}

// A microphone that stops delivering (its writer went away) falls to silence instead of holding the last
// level it showed.
TEST_F(VolumeIndicatorTest, AMicrophoneThatStopsDeliveringFallsToSilence)
{
    const testing_support::TempDir folder;
    const std::string pipe = (folder / "fed.pipe").string();
    ASSERT_GE(m_daemon.LoadModule("module-pipe-source", "source_name=fed_pipe file=" + pipe +
                                                            " format=s16le rate=44100 channels=1"
                                                            " source_properties=device.description=Fed"),
              0)
        << m_daemon.Log();
    // The server holds the pipe open for reading. The writes never block (a suspended source stops
    // reading): a full pipe is tried again a moment later, which paces them at the source's rate.
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::atomic<bool> writing{true};
    std::thread writer(
        [&]
        {
            std::vector<std::int16_t> block(441);
            std::size_t n = 0;
            std::size_t written = block.size() * sizeof(std::int16_t);
            while (writing.load())
            {
                if (written == block.size() * sizeof(std::int16_t))
                {
                    for (auto& sample : block)
                        sample =
                            static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 440 * (n++) / 44100.0));
                    written = 0;
                }
                const ssize_t result = ::write(fd, reinterpret_cast<const char*>(block.data()) + written,
                                               block.size() * sizeof(std::int16_t) - written);
                if (result > 0)
                    written += static_cast<std::size_t>(result);
                else if (result < 0 && errno != EAGAIN)
                    break;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ::close(fd);
        });
    std::string name = "Fed";
    ASSERT_TRUE(PumpUntil([&] { return SetDevice(name.data()) > 0; }, 8000));
    m_bar->SetMetering(TRUE);
    EXPECT_TRUE(PumpUntil([&] { return Position() >= 60; }, 8000)) << Position();

    writing = false;
    writer.join();
    EXPECT_TRUE(PumpUntil([&] { return Position() == 0; }, 10000)) << Position();
}

// A sound server that stops answering (a hung daemon, a remote server behind a dead network) never holds
// the window up: the bar ticks on, shows the microphone as gone once the audio layer has noticed, and the
// level comes back by itself when the server answers again.
TEST_F(VolumeIndicatorTest, TicksOnWhileTheServerIsStoppedAndTheLevelComesBackAfter)
{
    m_bar->SetMetering(TRUE);
    ASSERT_TRUE(PumpUntil([&] { return Position() >= 60; }, 8000)) << Position();

    m_daemon.Suspend();
    m_bar->ticks = 0;
    // Each tick used to wait up to five seconds for the server.
    EXPECT_TRUE(PumpUntil([&] { return m_bar->ticks >= 30; }, 15000)) << m_bar->ticks;
    EXPECT_TRUE(PumpUntil([&] { return Position() == 0; }, 20000)) << Position();

    m_daemon.Resume();
    // The owner tells the bar of a microphone that may have come back, as the main window does twice a
    // second.
    EXPECT_TRUE(PumpUntil(
        [&]
        {
            m_bar->RefreshMetering();
            return Position() >= 60;
        },
        20000))
        << Position();
}

struct HideCase
{
    const char* name;
    bool minimiseWindow; // else the bar itself is hidden
};

class HiddenBarTest : public VolumeIndicatorTest, public testing::WithParamInterface<HideCase>
{
};

// A level nobody sees costs nothing: the audio library's metering pauses while the bar cannot be seen and
// goes on when it can again.
TEST_P(HiddenBarTest, MeteringPausesWhileTheBarCannotBeSeen)
{
    m_bar->SetMetering(TRUE);
    ASSERT_TRUE(PumpUntil([&] { return Position() >= 60; }, 8000)) << Position();

    if (GetParam().minimiseWindow)
        ::ShowWindow(m_host->Handle(), SW_MINIMIZE);
    else
        m_bar->ShowWindow(SW_HIDE);
    EXPECT_TRUE(PumpUntil([] { return GetVolumeMeterValue() == 0; }, 8000))
        << "the audio library still meters";

    if (GetParam().minimiseWindow)
    {
        ::ShowWindow(m_host->Handle(), SW_RESTORE);
        // The bar does not see its window restored: the owner tells it.
        m_bar->RefreshMetering();
    }
    else
    {
        m_bar->ShowWindow(SW_SHOW);
    }
    EXPECT_TRUE(PumpUntil([] { return GetVolumeMeterValue() >= 60; }, 8000)) << GetVolumeMeterValue();
    EXPECT_TRUE(PumpUntil([&] { return Position() >= 60; }, 8000)) << Position();
}

// A window that shows nothing new sleeps: the bar's timer runs only while a microphone is open and the bar
// can be seen.
TEST_P(HiddenBarTest, TheTimerStopsWhileTheBarCannotBeSeen)
{
    m_bar->SetMetering(TRUE);
    ASSERT_TRUE(PumpUntil([&] { return m_bar->ticks >= 3; }, 8000)) << m_bar->ticks;

    if (GetParam().minimiseWindow)
        ::ShowWindow(m_host->Handle(), SW_MINIMIZE);
    else
        m_bar->ShowWindow(SW_HIDE);
    PumpFor(200);
    m_bar->ticks = 0;
    PumpFor(500);
    EXPECT_EQ(m_bar->ticks, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, HiddenBarTest,
                         testing::Values(HideCase{"BarHidden", false}, HideCase{"WindowMinimised", true}),
                         [](const testing::TestParamInfo<HideCase>& info)
                         { return std::string(info.param.name); });

class MuteValueTest : public VolumeIndicatorTest, public testing::WithParamInterface<DWORD>
{
};

// Any mute value but 0 reads as muted, as the mute buttons read it, so the bar never moves while they say
// "muted".
TEST_P(MuteValueTest, AnyNonZeroMuteShowsTheBarSilent)
{
    m_bar->SetMetering(TRUE);
    ASSERT_TRUE(PumpUntil([&] { return Position() >= 60; }, 8000)) << Position();
    ASSERT_TRUE(IsMuteAvailable());
    g_muteAnswer = GetParam();
    EXPECT_TRUE(PumpUntil([&] { return Position() == 0; }, 8000)) << Position();
}

INSTANTIATE_TEST_SUITE_P(Values, MuteValueTest, testing::Values(DWORD{1}, DWORD{2}, DWORD{0xFFFFFFFF}),
                         [](const testing::TestParamInfo<DWORD>& info) {
                             return info.param == 0xFFFFFFFF ? std::string("Unreadable")
                                                             : std::to_string(info.param);
                         });

TEST_F(VolumeIndicatorTest, MeteringEndsWhenSwitchedOffAndWithTheWindow)
{
    m_bar->SetMetering(TRUE);
    ASSERT_TRUE(PumpUntil([&] { return Position() >= 60; }, 8000)) << Position();

    m_bar->SetMetering(FALSE);
    EXPECT_EQ(GetVolumeMeterValue(), 0u) << "the audio library still meters";
    const int last = Position();
    PumpFor(300);
    EXPECT_EQ(Position(), last) << "the bar still polls";

    m_bar->SetMetering(TRUE);
    ASSERT_TRUE(PumpUntil([] { return GetVolumeMeterValue() >= 60; }, 8000));
    m_bar->DestroyWindow();
    EXPECT_EQ(GetVolumeMeterValue(), 0u) << "metering outlived the bar";
}

TEST_F(VolumeIndicatorTest, WithoutAMicrophoneTheTimerSleepsUntilOneIsOpen)
{
    CloseAudioDevice();
    m_bar->SetMetering(TRUE);
    PumpFor(500);
    EXPECT_EQ(m_bar->ticks, 0);
    EXPECT_FALSE(::KillTimer(m_bar->m_hWnd, CVolumeIndicator::kMeterTimerId)) << "the bar's timer runs";
    EXPECT_EQ(Position(), 0);

    // A microphone chosen: the owner tells the bar, which polls and shows its level.
    std::string name = PulseDaemon::kSine440Description;
    ASSERT_EQ(SetDevice(name.data()), 0);
    m_bar->RefreshMetering();
    EXPECT_TRUE(PumpUntil([&] { return Position() >= 60; }, 8000)) << Position();
    EXPECT_GE(m_bar->ticks, 1);

    // And it goes again: silence, and the timer stops.
    CloseAudioDevice();
    EXPECT_TRUE(PumpUntil([&] { return Position() == 0; }, 8000)) << Position();
    PumpFor(100);
    m_bar->ticks = 0;
    PumpFor(500);
    EXPECT_EQ(m_bar->ticks, 0);
}

TEST_F(VolumeIndicatorTest, OnWindowsVistaPollsWithoutSwitchingMetering)
{
    platform::SetOsProfile(platform::OsProfile::Vista);
    m_bar->SetMetering(TRUE);
    platform::SetOsProfile(platform::OsProfile::Linux);
    PumpFor(300);
    EXPECT_EQ(GetVolumeMeterValue(), 0u) << "metering was switched on";

    // Switched on here by someone else, the level reaches the bar, which kept polling.
    ASSERT_TRUE(EnableVolumeMetering(true));
    EXPECT_TRUE(PumpUntil([&] { return Position() >= 60; }, 8000)) << Position();

    platform::SetOsProfile(platform::OsProfile::Vista);
    m_bar->SetMetering(FALSE);
    platform::SetOsProfile(platform::OsProfile::Linux);
    EXPECT_GE(GetVolumeMeterValue(), 1u) << "metering was switched off";
    EnableVolumeMetering(false);
}

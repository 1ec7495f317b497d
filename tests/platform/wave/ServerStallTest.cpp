#include "PostedMessages.h"

#include "platform/wave/MMSystem.h"
#include "platform/wave/PulseBackend.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StalledMount.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testing_support::PulseDaemon;
using testing_support::ScopedEnv;
using testing_support::StalledMount;
using testing_support::TempDir;

namespace
{
constexpr UINT kWebcam = 2;
// Far longer than any of the calls takes from the layer's state, shorter than one wait for the server.
constexpr int kAnswerBoundMs = 4000;
// The layer notices a server that stopped answering within a few seconds.
constexpr int kNoticeBoundMs = 20000;

/// Runs `calls` on a thread of its own and waits at most `boundMs` for them to come back; whether they
/// did. Calls that wait for a stopped server keep their thread beyond the bound; it ends once the server
/// goes on, so `calls` must own what they use.
bool ComeBackWithin(std::function<void()> calls, int boundMs)
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread(
        [calls = std::move(calls), done]
        {
            calls();
            done->set_value();
        })
        .detach();
    return finished.wait_for(std::chrono::milliseconds(boundMs)) == std::future_status::ready;
}

template <class Pred> bool Eventually(Pred done, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/// Whether a thread of the sound layer's connection is opening a file (openat) at this moment.
bool AConnectionThreadOpensAFile()
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::string name;
        std::string call;
        std::getline(std::ifstream(task.path() / "comm"), name);
        std::getline(std::ifstream(task.path() / "syscall"), call);
        if ((name == "pulse-wave" || name == "pulse-connect") && call.rfind("257 ", 0) == 0)
            return true;
    }
    return false;
}

MMRESULT Control(HMIXER mixer, DWORD controlId, DWORD& value, bool set)
{
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = controlId;
    details.cChannels = 1;
    details.cbDetails = sizeof(DWORD);
    details.paDetails = &value;
    const auto object = reinterpret_cast<HMIXEROBJ>(mixer);
    return set ? mixerSetControlDetails(object, &details,
                                        MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE)
               : mixerGetControlDetailsA(object, &details,
                                         MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE);
}

// What a window asks of the audio layer on a tick of the level meter, a look at the device list and a
// move of the volume slider.
void WhatWindowsAsk(HMIXER mixer, DWORD volumeId, DWORD muteId)
{
    for (int round = 0; round < 3; ++round)
    {
        waveInGetNumDevs();
        mixerGetNumDevs();
        WAVEINCAPSA caps{};
        waveInGetDevCapsA(kWebcam, &caps, sizeof caps);
        waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps);
        MIXERLINEA line{};
        line.cbStruct = sizeof line;
        line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
        mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(mixer), &line,
                          MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE);
        UINT id = 0;
        mixerGetID(reinterpret_cast<HMIXEROBJ>(mixer), &id, MIXER_OBJECTF_HMIXER);
        DWORD value = 0;
        Control(mixer, muteId, value, false);
        Control(mixer, volumeId, value, false);
        value = 30000;
        Control(mixer, volumeId, value, true);
        platform::wave::ListCaptureSources();
        platform::wave::DefaultCaptureSource();
        // The level meter's own capture opens, starts and closes.
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
        HWAVEIN wave = nullptr;
        if (waveInOpen(&wave, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR)
        {
            waveInStart(wave);
            waveInReset(wave);
            waveInClose(wave);
        }
    }
}

// The tests' own server, with the webcam's mixer open and its controls found, as the audio library's engine
// has them while the main window runs.
class ServerStallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(waveInGetNumDevs(), 3u);
        ASSERT_EQ(mixerOpen(&mixer, kWebcam, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        MIXERLINEA destination{};
        destination.cbStruct = sizeof destination;
        destination.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
        ASSERT_EQ(mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(mixer), &destination,
                                    MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
                  MMSYSERR_NOERROR);
        std::vector<MIXERCONTROLA> controls(2);
        MIXERLINECONTROLSA all{};
        all.cbStruct = sizeof all;
        all.dwLineID = destination.dwLineID;
        all.cControls = 2;
        all.cbmxctrl = sizeof(MIXERCONTROLA);
        all.pamxctrl = controls.data();
        ASSERT_EQ(mixerGetLineControlsA(reinterpret_cast<HMIXEROBJ>(mixer), &all,
                                        MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL),
                  MMSYSERR_NOERROR);
        for (const auto& c : controls)
            (c.dwControlType == MIXERCONTROL_CONTROLTYPE_VOLUME ? volumeId : muteId) = c.dwControlID;
    }

    void TearDown() override
    {
        daemon.Resume();
        if (mixer)
        {
            EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
        }
    }

    PulseDaemon daemon;
    PostedMessages posted;
    HMIXER mixer = nullptr;
    DWORD volumeId = 0;
    DWORD muteId = 0;
};
} // namespace

TEST_F(ServerStallTest, WhatWindowsAskIsAnsweredAtOnceWhileTheServerIsStopped)
{
    daemon.Suspend();
    const HMIXER m = mixer;
    const DWORD volume = volumeId;
    const DWORD mute = muteId;
    // Right after the stop, and again once the layer has noticed it.
    EXPECT_TRUE(ComeBackWithin([=] { WhatWindowsAsk(m, volume, mute); }, kAnswerBoundMs));
    ASSERT_TRUE(posted.WaitFor(&PostedMessages::IsDeviceChange, kNoticeBoundMs));
    EXPECT_TRUE(ComeBackWithin([=] { WhatWindowsAsk(m, volume, mute); }, kAnswerBoundMs));
}

TEST_F(ServerStallTest, AStoppedServerShowsAsGoneAndComesBackByItself)
{
    DWORD value = 0;
    ASSERT_EQ(Control(mixer, muteId, value, false), MMSYSERR_NOERROR);

    daemon.Suspend();
    ASSERT_TRUE(posted.WaitFor(&PostedMessages::IsDeviceChange, kNoticeBoundMs));
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    EXPECT_EQ(Control(mixer, muteId, value, false), MMSYSERR_NODRIVER);
    value = 1000;
    EXPECT_EQ(Control(mixer, volumeId, value, true), MMSYSERR_NODRIVER);

    posted.Clear();
    daemon.Resume();
    ASSERT_TRUE(posted.WaitFor(&PostedMessages::IsDeviceChange, kNoticeBoundMs));
    EXPECT_EQ(waveInGetNumDevs(), 3u);
    ASSERT_EQ(Control(mixer, muteId, value, false), MMSYSERR_NOERROR);
    EXPECT_EQ(value, 0u);

    // Changes reach the server again.
    value = 1;
    ASSERT_EQ(Control(mixer, muteId, value, true), MMSYSERR_NOERROR);
    EXPECT_TRUE(Eventually([&] { return daemon.SourceMuted(PulseDaemon::kWebcam); }));
}

TEST_F(ServerStallTest, ARestartedServerIsFoundAgainByItself)
{
    daemon.Restart();
    ASSERT_TRUE(posted.WaitFor(&PostedMessages::IsDeviceChange, kNoticeBoundMs));
    EXPECT_TRUE(Eventually([] { return waveInGetNumDevs() == 3; }, kNoticeBoundMs)) << daemon.Log();

    DWORD value = 16384;
    ASSERT_EQ(Control(mixer, volumeId, value, true), MMSYSERR_NOERROR);
    EXPECT_TRUE(Eventually(
        [&]
        {
            const auto volumes = daemon.SourceVolumes(PulseDaemon::kWebcam);
            return volumes.size() == 2 && volumes[0] >= 16383 && volumes[0] <= 16385;
        }));
}

TEST_F(ServerStallTest, AConnectionReadingTheClientConfigurationOnAFolderThatHangsHoldsNoCallerOfTheLayer)
{
    // The client's configuration lies in a folder that stops answering, as a home on a dead share does.
    TempDir folder;
    TempDir mountPoint;
    std::filesystem::copy_file(std::getenv("PULSE_CLIENTCONFIG"), folder.Path() / "client.conf");
    StalledMount share(folder.Path(), mountPoint.Path() / "conf");
    if (!share.Ready())
        GTEST_SKIP() << share.Why();
    ScopedEnv configuration("PULSE_CLIENTCONFIG", (share.Where() / "client.conf").string());
    // A meter on the webcam's microphone, as the audio dialog shows; its end takes the connection's lock.
    auto meter = std::make_unique<platform::wave::PeakMeter>(PulseDaemon::kWebcam);
    ASSERT_FALSE(meter->HasEnded());

    // The server goes while the folder does not answer: the connection makes a new context to try again,
    // which reads the configuration.
    share.Stop();
    daemon.Kill();
    ASSERT_TRUE(Eventually(AConnectionThreadOpensAFile, kNoticeBoundMs));
    EXPECT_TRUE(share.RunsWithin(std::chrono::milliseconds(kAnswerBoundMs), [&] { meter.reset(); }))
        << "the meter's end waited for the folder";
    share.Resume();
    // Once the folder answers and the server is back, the connection comes back by itself.
    daemon.Restart();
    EXPECT_TRUE(posted.WaitFor(&PostedMessages::IsDeviceChange, kNoticeBoundMs));
    EXPECT_TRUE(Eventually([] { return waveInGetNumDevs() == 3; }, kNoticeBoundMs)) << daemon.Log();
}

/*
 * Tests the mixer side of the wave layer against a test sound server. Each test's SetUp opens the
 * mixer of device 2, finds its wave-in destination line, then finds the volume and mute controls
 * on that line; TearDown closes whatever handle `mixer` holds at that point. Tests read and write
 * control values through Details and compare them with what the server reports. They wait with
 * Eventually where a change has to travel between the layer and the server by events. Other tests
 * cover the mixer ID of a wave-in handle, control-change messages posted to a mixer's window, and
 * how calls fail once the device's source has been unloaded.
 */
#include "PostedMessages.h"

#include "platform/wave/MMSystem.h"
#include "tests/support/PulseDaemon.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using testing_support::PulseDaemon;

namespace
{
/// Checks `done` again and again until it holds, at most `timeoutMs`: the server and the layer's state
/// follow each other by events, not at once.
template <class Pred> bool Eventually(Pred done, int timeoutMs = 10000)
{
    // The deadline is fixed once, so a predicate that already holds returns true without sleeping.
    // With the default 10000 ms and 10 ms sleeps, the predicate is checked at most about 1000
    // times.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Device IDs passed to mixerOpen and waveInOpen. The tests expect device 2's wave-in target to
// report ID 2, and a wave-in handle opened on device 0 to map back to mixer ID 0.
constexpr UINT kSine440 = 0;
constexpr UINT kWebcam = 2;

class MixerTest : public ::testing::Test
{
protected:
    // Only meaningful after Open has succeeded; every call that uses it passes
    // MIXER_OBJECTF_HMIXER so the layer reads the value as a mixer handle.
    HMIXEROBJ Object() const { return reinterpret_cast<HMIXEROBJ>(mixer); }

    // A null window selects CALLBACK_NULL; any other value is passed as the callback window with
    // CALLBACK_WINDOW. An ASSERT failure here returns only from this helper, not from the calling
    // test.
    void Open(UINT id, HWND window = nullptr)
    {
        ASSERT_EQ(mixerOpen(&mixer, id, reinterpret_cast<DWORD_PTR>(window), 0,
                            window ? CALLBACK_WINDOW : CALLBACK_NULL),
                  MMSYSERR_NOERROR);
    }

    // Asks for the single control of `type` on the destination line. Because this uses EXPECT, a
    // failed lookup still returns the zero-filled control, and the test goes on with ID 0. Needs
    // destination.dwLineID to be filled in first.
    MIXERCONTROLA Control(DWORD type)
    {
        MIXERCONTROLA control{};
        MIXERLINECONTROLSA controls{};
        controls.cbStruct = sizeof controls;
        controls.dwLineID = destination.dwLineID;
        controls.dwControlType = type;
        controls.cControls = 1;
        controls.cbmxctrl = sizeof control;
        controls.pamxctrl = &control;
        EXPECT_EQ(mixerGetLineControlsA(Object(), &controls,
                                        MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
                  MMSYSERR_NOERROR);
        return control;
    }

    MMRESULT Details(DWORD controlId, std::vector<DWORD>& values, bool set)
    {
        MIXERCONTROLDETAILS details{};
        details.cbStruct = sizeof details;
        details.dwControlID = controlId;
        details.cChannels = static_cast<DWORD>(values.size());
        details.cbDetails = sizeof(DWORD);
        details.paDetails = values.data();
        return set ? mixerSetControlDetails(Object(), &details,
                                            MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE)
                   : mixerGetControlDetailsA(Object(), &details,
                                             MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE);
    }

    // The order matters: the line info needs the open handle, and both Control calls need
    // destination.dwLineID from that line info.
    void SetUp() override
    {
        Open(kWebcam);
        destination.cbStruct = sizeof destination;
        destination.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
        ASSERT_EQ(mixerGetLineInfoA(Object(), &destination,
                                    MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
                  MMSYSERR_NOERROR);
        volume = Control(MIXERCONTROL_CONTROLTYPE_VOLUME);
        mute = Control(MIXERCONTROL_CONTROLTYPE_MUTE);
    }

    void TearDown() override
    {
        if (mixer)
        {
            EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
        }
    }

    // Members are built before SetUp and destroyed after TearDown, so the server is running while
    // the mixer is open and outlives its close.
    PulseDaemon daemon;
    HMIXER mixer = nullptr;
    MIXERLINEA destination{};
    MIXERCONTROLA volume{};
    MIXERCONTROLA mute{};
};
} // namespace

TEST_F(MixerTest, EachDeviceHasAWaveInLineWithVolumeMuteAndAMicrophoneSource)
{
    EXPECT_EQ(mixerGetNumDevs(), waveInGetNumDevs());
    EXPECT_EQ(destination.cChannels, 2u);
    EXPECT_EQ(destination.cConnections, 1u);
    EXPECT_EQ(destination.Target.dwType, MIXERLINE_TARGETTYPE_WAVEIN);
    EXPECT_EQ(destination.Target.dwDeviceID, kWebcam);
    EXPECT_EQ(volume.dwControlType, MIXERCONTROL_CONTROLTYPE_VOLUME);
    EXPECT_EQ(volume.Bounds.dwMinimum, 0u);
    EXPECT_EQ(volume.Bounds.dwMaximum, 65535u);
    EXPECT_FALSE(volume.fdwControl & MIXERCONTROL_CONTROLF_DISABLED);
    EXPECT_EQ(mute.dwControlType, MIXERCONTROL_CONTROLTYPE_MUTE);
    EXPECT_EQ(mute.Bounds.dwMaximum, 1u);
    EXPECT_NE(volume.dwControlID, mute.dwControlID);

    MIXERLINEA microphone{};
    microphone.cbStruct = sizeof microphone;
    microphone.dwDestination = 0;
    microphone.dwSource = 0;
    ASSERT_EQ(mixerGetLineInfoA(Object(), &microphone, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE),
              MMSYSERR_NOERROR);
    EXPECT_EQ(microphone.dwComponentType, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
    MIXERCONTROLA none{};
    MIXERLINECONTROLSA controls{};
    controls.cbStruct = sizeof controls;
    controls.dwLineID = microphone.dwLineID;
    controls.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    controls.cControls = 1;
    controls.cbmxctrl = sizeof none;
    controls.pamxctrl = &none;
    EXPECT_EQ(
        mixerGetLineControlsA(Object(), &controls, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
        MIXERR_INVALCONTROL);
    microphone.dwSource = 1;
    EXPECT_EQ(mixerGetLineInfoA(Object(), &microphone, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE),
              MIXERR_INVALLINE);
}

TEST_F(MixerTest, TheMixerOfAnOpenWaveInHandleIsItsDevice)
{
    // Mono, 22050 Hz, 16-bit: the block is 2 bytes, so the average byte rate is 22050 × 2 = 44100.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    HWAVEIN wave = nullptr;
    ASSERT_EQ(waveInOpen(&wave, kSine440, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // Starts at 99, not 0, so a call that wrote nothing would not pass the check against kSine440.
    UINT id = 99;
    EXPECT_EQ(mixerGetID(reinterpret_cast<HMIXEROBJ>(wave), &id, MIXER_OBJECTF_HWAVEIN), MMSYSERR_NOERROR);
    EXPECT_EQ(id, kSine440);
    EXPECT_EQ(mixerGetID(Object(), &id, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    EXPECT_EQ(id, kWebcam);
    EXPECT_EQ(waveInClose(wave), MMSYSERR_NOERROR);
    EXPECT_EQ(mixerGetID(reinterpret_cast<HMIXEROBJ>(wave), &id, MIXER_OBJECTF_HWAVEIN),
              MMSYSERR_INVALHANDLE);
}

TEST_F(MixerTest, VolumeWrittenIsTheSourceVolumeAndBack)
{
    // 32768 is about half of the control's 0–65535 range. The server is expected to show about the
    // same number on both of its channels.
    std::vector<DWORD> one{32768};
    ASSERT_EQ(Details(volume.dwControlID, one, true), MMSYSERR_NOERROR);
    // The change reads back at once, before the server has answered, and reaches the server.
    std::vector<DWORD> asked(1, 0);
    ASSERT_EQ(Details(volume.dwControlID, asked, false), MMSYSERR_NOERROR);
    EXPECT_NEAR(asked[0], 32768, 1);
    EXPECT_TRUE(Eventually(
        [&]
        {
            const auto v = daemon.SourceVolumes(PulseDaemon::kWebcam);
            return v.size() == 2 && v[0] >= 32767 && v[0] <= 32769 && v[1] == v[0];
        }));

    // 25% should read back as about 16384, a quarter of 65536, allowing for rounding of ±1.
    ASSERT_EQ(daemon.Pactl({"set-source-volume", PulseDaemon::kWebcam, "25%"}), 0);
    std::vector<DWORD> read(2, 0);
    EXPECT_TRUE(Eventually(
        [&]
        {
            return Details(volume.dwControlID, read, false) == MMSYSERR_NOERROR && read[0] >= 16383 &&
                   read[0] <= 16385;
        }))
        << read[0];
    EXPECT_EQ(read[0], read[1]);

    // One value per channel sets the channels one by one; a read gives their average.
    std::vector<DWORD> channels{65535, 0};
    ASSERT_EQ(Details(volume.dwControlID, channels, true), MMSYSERR_NOERROR);
    std::vector<DWORD> average(1, 0);
    ASSERT_EQ(Details(volume.dwControlID, average, false), MMSYSERR_NOERROR);
    EXPECT_NEAR(average[0], 32768, 1);
    EXPECT_TRUE(Eventually(
        [&] {
            return daemon.SourceVolumes(PulseDaemon::kWebcam) == std::vector<unsigned>{65536, 0};
        }));
    // The server's answer leaves the average as it was.
    ASSERT_EQ(Details(volume.dwControlID, average, false), MMSYSERR_NOERROR);
    EXPECT_NEAR(average[0], 32768, 1);

    std::vector<DWORD> tooMany(3, 0);
    EXPECT_EQ(Details(volume.dwControlID, tooMany, true), MMSYSERR_INVALPARAM);
    std::vector<DWORD> unknown(1, 0);
    // 77 is expected to match neither of this mixer's controls.
    EXPECT_EQ(Details(77, unknown, false), MIXERR_INVALCONTROL);
}

TEST_F(MixerTest, MuteWrittenIsTheSourceMuteAndBack)
{
    std::vector<DWORD> on{1};
    ASSERT_EQ(Details(mute.dwControlID, on, true), MMSYSERR_NOERROR);
    // Starts at 7, so a read that left the buffer untouched could not pass as 1.
    std::vector<DWORD> read{7};
    ASSERT_EQ(Details(mute.dwControlID, read, false), MMSYSERR_NOERROR);
    EXPECT_EQ(read[0], 1u);
    EXPECT_TRUE(Eventually([&] { return daemon.SourceMuted(PulseDaemon::kWebcam); }));
    // Muting acts only on the webcam's source and leaves other sources as they were.
    EXPECT_FALSE(daemon.SourceMuted(PulseDaemon::kSine440));

    ASSERT_EQ(daemon.Pactl({"set-source-mute", PulseDaemon::kWebcam, "0"}), 0);
    EXPECT_TRUE(Eventually(
        [&] { return Details(mute.dwControlID, read, false) == MMSYSERR_NOERROR && read[0] == 0; }));
}

TEST_F(MixerTest, ChangesByAnyoneArePostedToTheMixerWindow)
{
    PostedMessages posted;
    // The handle from SetUp is closed so the mixer can be reopened with a window. `mixer` then
    // holds the new handle, which TearDown closes.
    ASSERT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
    // These window values are plain numbers that are only compared with the window field of posted
    // messages.
    const auto window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x5151));
    Open(kWebcam, window);
    HMIXER other = nullptr;
    const auto otherWindow = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x6161));
    ASSERT_EQ(mixerOpen(&other, kSine440, reinterpret_cast<DWORD_PTR>(otherWindow), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);

    auto change = [&](DWORD control)
    {
        // `window` and `control` are captured by copy, while `mixer` is read through `this` each
        // time the predicate runs. The predicate matches a control-change message whose wParam is
        // the handle and whose lParam is the control ID.
        return [=, this](const PostedMessage& m)
        {
            return m.window == window && m.msg == MM_MIXM_CONTROL_CHANGE &&
                   m.wParam == reinterpret_cast<WPARAM>(mixer) && static_cast<DWORD>(m.lParam) == control;
        };
    };
    ASSERT_EQ(daemon.Pactl({"set-source-volume", PulseDaemon::kWebcam, "40%"}), 0);
    EXPECT_TRUE(posted.WaitFor(change(volume.dwControlID)));
    ASSERT_EQ(daemon.Pactl({"set-source-mute", PulseDaemon::kWebcam, "1"}), 0);
    EXPECT_TRUE(posted.WaitFor(change(mute.dwControlID)));
    // Only the webcam's source changed, so nothing may be posted to the window of the mixer opened
    // on device 0.
    for (const auto& m : posted.Snapshot())
        EXPECT_NE(m.window, otherWindow);
    EXPECT_EQ(mixerClose(other), MMSYSERR_NOERROR);
    // The first close invalidated the handle, so closing it again must fail.
    EXPECT_EQ(mixerClose(other), MMSYSERR_INVALHANDLE);
}

TEST_F(MixerTest, ControlsOfAVanishedDeviceFailWithoutHarm)
{
    const int module = daemon.ModuleOfSource(PulseDaemon::kWebcam);
    ASSERT_TRUE(daemon.UnloadModule(module));
    std::vector<DWORD> value{1000};
    // The layer learns of the unloaded module by an event, so the first reads may still succeed
    // before they start returning MMSYSERR_NODRIVER.
    EXPECT_TRUE(Eventually([&] { return Details(volume.dwControlID, value, false) == MMSYSERR_NODRIVER; }));
    EXPECT_EQ(Details(volume.dwControlID, value, true), MMSYSERR_NODRIVER);
    UINT id = 0;
    EXPECT_EQ(mixerGetID(Object(), &id, MIXER_OBJECTF_HMIXER), MMSYSERR_NODRIVER);
    // Once its source is gone, device 2 is no longer a valid ID, so opening it fails instead of
    // opening a dead device.
    EXPECT_EQ(mixerOpen(&mixer, 2, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
}

#include "CaptureTestSupport.h"

#include "brevicam/capture/CaptureGraph.h"
#include "brevicam/core/Params.h"
#include "platform/window/WinApp.h"
#include "tests/platform/dshow/MediaProbe.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace capture_testing;
using platform::VirtualCamera;
using testing_support::PulseDaemon;

namespace
{
/// How far behind the picture a recording's sound may start, in seconds: a loaded machine may hand the sound
/// server's first block over a little late (up to 0.21 s seen at loads of 20 to 35 on 8 cores); a server that
/// keeps its sound back for seconds is far beyond.
constexpr double kLateSoundStart = 0.25;
/// How much earlier than the moment measured from the run's return a sound may begin in the file: the file
/// starts with the first frame, which can come a little after the run returned, and the codec spreads a
/// tone's onset over its block before it.
constexpr double kZeroAndOnsetSpread = 0.15;

/// Microphones of a private sound server, known to both the device enumerator and the audio library;
/// two cameras, the first of which carries the USB ids of the server's webcam microphone.
class MicrophoneChoiceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_app.emplace("QPX_SE");
        m_app->SetRegistryKey("Tavisk");
        capture_testing::ChooseRecordingSettings("", "", m_dir.Path());
        m_first = MakeCamera("Webcam C270", 0x046D, 0x0825);
        m_second = MakeCamera("Webcam C920", 0x046D, 0x082D);
    }
    void TearDown() override
    {
        {
            const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
            if (m_graph)
            {
                m_graph->Stop();
                m_graph->TearDown();
            }
            m_graph.reset();
        }
        m_app.reset();
    }

    /// Waits at most `timeoutMs` for the graph to tell that the microphone it lost runs again; when it did.
    /// Only that microphone's return counts, after its loss: the graph also tells of microphones that arrive
    /// (a watch that answered with the list it kept tells of the one it finds as arrivals, after the graph
    /// was made), and those are no return.
    std::optional<std::chrono::steady_clock::time_point> WaitForMicrophoneBack(int timeoutMs)
    {
        IMediaEventEx* events = nullptr;
        if (FAILED(m_graph->GetGraph()->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events))))
            return std::nullopt;
        std::optional<std::chrono::steady_clock::time_point> back;
        LONG_PTR lost = 0;
        for (int waited = 0; waited < timeoutMs && !back; waited += 50)
        {
            long code = 0;
            LONG_PTR param1 = 0;
            LONG_PTR param2 = 0;
            while (!back && events->GetEvent(&code, &param1, &param2, 0) == S_OK)
            {
                if (code == EC_DEVICE_LOST && param1 != 0 && param2 == 0)
                    lost = param1;
                else if (code == EC_DEVICE_LOST && lost != 0 && param1 == lost && param2 != 0)
                    back = std::chrono::steady_clock::now();
                events->FreeEventParams(code, param1, param2);
            }
            if (!back)
                PumpMessages(50);
        }
        events->Release();
        return back;
    }

    /// The graph as the window's start makes it: the microphones, which the sound server lists after the
    /// graph's first look, come as a change of its list, chosen from as the start would have chosen.
    void MakeGraph()
    {
        m_graph = std::make_unique<CCaptureGraph>();
        ASSERT_TRUE(AwaitMicrophones(*m_graph)) << "the server's microphones never came";
    }

    void Settings(const char* video, const char* audio)
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_VideoDevice = video;
        g_params.m_AudioDevice = audio;
    }

    std::vector<std::string> Microphones()
    {
        std::vector<std::string> names;
        for (int i = 0; i < m_graph->GetAudioDevices().GetCount(); ++i)
            names.push_back(m_graph->GetAudioDevices().GetName(i).Str());
        return names;
    }

    struct Recording
    {
        std::string file;
        bool ran = false;
        bool stopped = false;
        testing_support::CallSpan start;
        testing_support::CallSpan meanwhile; ///< when `during` ran
        testing_support::CallSpan stop;
    };

    /// Records with the graph in its recording mode: runs it, handles messages for `beforeMs`, calls
    /// `during`, handles messages for `afterMs` and stops it, each step timed. The run and the stop are the
    /// test's own, on its one thread, where they wait for the camera, the disk and the file's end.
    Recording Record(int beforeMs, const std::function<void()>& during = {}, int afterMs = 0)
    {
        Recording recording;
        recording.file = g_params.GetCaptureFileName().Str();
        recording.start = testing_support::Timed(
            [&]
            {
                const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
                recording.ran = m_graph->Run() == S_OK;
            });
        if (recording.ran)
        {
            PumpMessages(beforeMs);
            recording.meanwhile = testing_support::Timed([&] { during ? during() : void(); });
            PumpMessages(afterMs);
        }
        recording.stop = testing_support::Timed(
            [&]
            {
                const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
                recording.stopped = m_graph->Stop();
            });
        return recording;
    }

    PulseDaemon m_daemon;
    testing_support::TempDir m_dir;
    std::optional<CWinApp> m_app;
    VideoWindows m_windows;
    std::shared_ptr<VirtualCamera> m_first;
    std::shared_ptr<VirtualCamera> m_second;
    std::unique_ptr<CCaptureGraph> m_graph;
};
} // namespace

TEST_F(MicrophoneChoiceTest, WebcamsOwnMicrophoneIsFoundByTheFirstCamerasIds)
{
    Settings("Webcam C920", "");
    MakeGraph();
    // Every capture source of the server is known to the audio library, the long name too.
    EXPECT_EQ(Microphones(),
              (std::vector<std::string>{PulseDaemon::kSine440Description, PulseDaemon::kSine1000Description,
                                        PulseDaemon::kWebcamDescription}));
    EXPECT_EQ(m_graph->GetVideoDevices().GetSelectedName(), "Webcam C920");
    EXPECT_EQ(m_graph->GetAudioDevices().GetSelectedName(), PulseDaemon::kWebcamDescription);
}

TEST_F(MicrophoneChoiceTest, StoredMicrophoneWinsAndAnUnknownOneWithAnUnknownCameraIsNone)
{
    Settings("Webcam C270", PulseDaemon::kSine1000Description);
    MakeGraph();
    EXPECT_EQ(m_graph->GetAudioDevices().GetSelectedName(), PulseDaemon::kSine1000Description);
    m_graph.reset();

    Settings("Gone Camera", "Gone Microphone");
    MakeGraph();
    EXPECT_EQ(m_graph->GetSelectedIndex(CDeviceGraph::kAudio), -1);
    EXPECT_EQ(m_graph->GetVideoDevices().GetSelectedName(), "Webcam C270");
}

TEST_F(MicrophoneChoiceTest, RecordingCarriesTheMicrophoneAndAudioComesBackAfterAFailure)
{
    Settings("Webcam C270", PulseDaemon::kWebcamDescription);
    MakeGraph();
    m_graph->DetectWebcamModel();
    // Without a microphone to make, the preview runs without sound.
    m_graph->SelectDevice(CDeviceGraph::kAudio, -1);
    ASSERT_TRUE(m_graph->SetGraphMode(0));
    EXPECT_FALSE(m_graph->IsAudioAvailable());
    m_graph->Stop();
    m_graph->TearDown();

    // The next build has sound again, and the recording carries it.
    m_graph->GetAudioDevices().SelectByName(PulseDaemon::kWebcamDescription);
    GiveRecordFolder(*m_graph);
    ASSERT_TRUE(m_graph->SetGraphMode(1));
    EXPECT_TRUE(m_graph->IsAudioAvailable());
    const Recording recording = Record(2000);
    ASSERT_TRUE(recording.ran);
    ASSERT_TRUE(recording.stopped);
    auto info = testing_support::ProbeMedia(recording.file);
    ASSERT_TRUE(info.readable);
    const auto* audio = info.Stream("audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->codec, "wmav2");
    EXPECT_TRUE(testing_support::DurationFits(info, recording.start, recording.stop));
}

namespace
{
struct MicrophoneCase
{
    const char* name;
    /// A source of its own to load into the server (a PulseAudio module and its arguments), or none to use
    /// one of the server's own.
    const char* module;
    const char* arguments;
    const char* description;
    double frequency;
    /// How long the source's blocks are when it hands its sound out seconds at a time; 0 for one that
    /// delivers in time. Of such a block the file keeps what came within the picture's half-second wait.
    double blockSeconds = 0;
};

std::string CaseName(const testing::TestParamInfo<MicrophoneCase>& info)
{
    return info.param.name;
}

class RecordedSoundTest : public MicrophoneChoiceTest, public testing::WithParamInterface<MicrophoneCase>
{
};

const MicrophoneCase kMicrophones[] = {
    // A source that follows the latency its readers ask for, as a sound card's does.
    {"SoundCardLike", nullptr, nullptr, PulseDaemon::kSine440Description, 440},
    // A source whose latency is fixed at two seconds: the server hands its sound out two seconds at a time.
    {"FixedLatencySource", "module-sine-source", "source_name=fixed_sine frequency=440 rate=44100",
     "Sine source at 440 Hz", 440, 2.0},
    {"StereoWebcam", nullptr, nullptr, PulseDaemon::kWebcamDescription, 1000},
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Microphones, RecordedSoundTest, testing::ValuesIn(kMicrophones), CaseName);

TEST_P(RecordedSoundTest, RecordingHoldsTheMicrophonesSoundForItsWholeTime)
{
    const MicrophoneCase& microphone = GetParam();
    if (microphone.module)
    {
        ASSERT_GE(m_daemon.LoadModule(microphone.module, microphone.arguments), 0) << m_daemon.Log();
    }
    ASSERT_TRUE(AwaitListedMicrophone(microphone.description))
        << testing::PrintToString(testing_support::DeviceKeys(CLSID_AudioInputDeviceCategory));
    Settings("Webcam C920", microphone.description);
    MakeGraph();
    ASSERT_EQ(m_graph->GetAudioDevices().GetSelectedName(), microphone.description);
    GiveRecordFolder(*m_graph);
    ASSERT_TRUE(m_graph->SetGraphMode(1));
    ASSERT_TRUE(m_graph->IsAudioAvailable());
    const Recording recording = Record(4000);
    ASSERT_TRUE(recording.ran);
    ASSERT_TRUE(recording.stopped);

    auto info = testing_support::ProbeMedia(recording.file);
    ASSERT_TRUE(info.readable);
    EXPECT_TRUE(testing_support::DurationFits(info, recording.start, recording.stop));
    auto sound = testing_support::ProbeSound(recording.file);
    ASSERT_TRUE(sound.hasAudio);
    // Sound and picture start and end together, and the decoded sound covers the file (a recording that
    // drops most of its sound is far beyond the margins).
    EXPECT_NEAR(sound.firstAudio, sound.firstVideo, kLateSoundStart);
    EXPECT_NEAR(sound.audioEnd, sound.videoEnd, 0.2);
    EXPECT_NEAR(sound.decodedSeconds, info.duration, 0.4);
    if (microphone.blockSeconds > 0)
    {
        // Each block's last half second: the tone is never gone for longer than the rest of a block.
        EXPECT_GT(sound.LongestQuiet(0.05), 0);
        EXPECT_LE(sound.LongestQuiet(0.05), microphone.blockSeconds - 0.25)
            << "levels from " << sound.levels.size() << " quarter seconds";
    }
    else
    {
        // It is the microphone's tone all through, never silence.
        EXPECT_EQ(sound.LongestQuiet(0.05), 0) << "levels from " << sound.levels.size() << " quarter seconds";
        EXPECT_NEAR(sound.frequency, microphone.frequency, microphone.frequency * 0.05);
    }
    // The video runs on the camera's time: a frame for each 1/29.97 s of the file.
    ASSERT_GE(info.videoTimes.size(), 2u);
    EXPECT_NEAR(info.videoTimes.size() / (info.videoTimes.back() - info.videoTimes.front()), 29.97, 1.5);
}

TEST_F(MicrophoneChoiceTest, MicrophoneThatNeverDeliversLeavesAWholeFileWithSilence)
{
    // A source that opens but never hands out a block: nobody writes into its pipe.
    const std::string pipe = (m_dir / "silent.pipe").string();
    ASSERT_GE(m_daemon.LoadModule(
                  "module-pipe-source",
                  "source_name=silent_pipe file=" + pipe +
                      " format=s16le rate=44100 channels=1 source_properties=device.description=Silent"),
              0)
        << m_daemon.Log();
    ASSERT_TRUE(AwaitListedMicrophone("Silent"))
        << testing::PrintToString(testing_support::DeviceKeys(CLSID_AudioInputDeviceCategory));
    Settings("Webcam C920", "Silent");
    MakeGraph();
    ASSERT_EQ(m_graph->GetAudioDevices().GetSelectedName(), "Silent");
    GiveRecordFolder(*m_graph);
    ASSERT_TRUE(m_graph->SetGraphMode(1));
    ASSERT_TRUE(m_graph->IsAudioAvailable());
    const Recording recording = Record(4000);
    ASSERT_TRUE(recording.ran);
    EXPECT_TRUE(recording.stopped);

    // The picture is all there, and the sound covers it with silence.
    auto info = testing_support::ProbeMedia(recording.file);
    ASSERT_TRUE(info.readable) << recording.file;
    EXPECT_TRUE(testing_support::DurationFits(info, recording.start, recording.stop));
    int frames = 0;
    std::string errors;
    EXPECT_TRUE(testing_support::DecodesCleanly(recording.file, &frames, &errors)) << errors;
    EXPECT_NEAR(frames / info.duration, 29.97, 3);
    auto sound = testing_support::ProbeSound(recording.file);
    ASSERT_TRUE(sound.hasAudio);
    EXPECT_NEAR(sound.firstAudio, sound.firstVideo, kLateSoundStart);
    EXPECT_NEAR(sound.audioEnd, sound.videoEnd, 0.2);
    EXPECT_NEAR(sound.decodedSeconds, info.duration, 0.4);
    EXPECT_NEAR(sound.LongestQuiet(0.01), sound.decodedSeconds, 0.3);
}

namespace
{
enum class SoundFault
{
    ServerDies,
    MicrophoneUnplugged,
};

class SoundFaultTest : public MicrophoneChoiceTest, public testing::WithParamInterface<SoundFault>
{
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Faults, SoundFaultTest,
                         testing::Values(SoundFault::ServerDies, SoundFault::MicrophoneUnplugged),
                         [](const testing::TestParamInfo<SoundFault>& info) {
                             return info.param == SoundFault::ServerDies ? "ServerDies"
                                                                         : "MicrophoneUnplugged";
                         });

TEST_P(SoundFaultTest, VideoGoesOnAndKeepsTheSoundRecordedBeforeTheFault)
{
    Settings("Webcam C270", PulseDaemon::kWebcamDescription);
    MakeGraph();
    GiveRecordFolder(*m_graph);
    ASSERT_TRUE(m_graph->SetGraphMode(1));
    ASSERT_TRUE(m_graph->IsAudioAvailable());
    const Recording recording = Record(
        2000,
        [&]
        {
            if (GetParam() == SoundFault::ServerDies)
                m_daemon.Kill();
            else
                ASSERT_TRUE(m_daemon.UnloadModule(m_daemon.ModuleOfSource(PulseDaemon::kWebcam)));
        },
        2000);
    ASSERT_TRUE(recording.ran);
    EXPECT_TRUE(recording.stopped);

    // Nothing that was recorded is lost: the picture runs to the stop, and so does the sound: the
    // microphone's tone up to the fault, silence from there on, never another microphone.
    auto info = testing_support::ProbeMedia(recording.file);
    ASSERT_TRUE(info.readable);
    EXPECT_TRUE(testing_support::DurationFits(info, recording.start, recording.stop));
    auto sound = testing_support::ProbeSound(recording.file);
    ASSERT_TRUE(sound.hasAudio);
    EXPECT_NEAR(sound.firstAudio, sound.firstVideo, kLateSoundStart);
    EXPECT_NEAR(sound.audioEnd, sound.videoEnd, 0.2);
    EXPECT_NEAR(sound.decodedSeconds, info.duration, 0.4);
    using Seconds = std::chrono::duration<double>;
    // The fault's time in the file lies between these two.
    const double faultFrom = Seconds(recording.meanwhile.began - recording.start.returned).count();
    const double faultTo = Seconds(recording.meanwhile.returned - recording.start.began).count();
    for (std::size_t quarter = 0; quarter < sound.levels.size(); ++quarter)
    {
        const double from = 0.25 * static_cast<double>(quarter);
        if (from + 0.25 < faultFrom - 0.3)
        {
            EXPECT_GT(sound.levels[quarter], 0.05) << "at " << from << " s, before the fault";
        }
        else if (from > faultTo + 0.5)
        {
            EXPECT_LT(sound.levels[quarter], 0.01) << "at " << from << " s, after the fault";
        }
    }
}

namespace
{
enum class SoundReturn
{
    MicrophonePluggedInAgain,
    ServerStartedAgain,
    /// The server was started again before the recording, which leaves the media framework's device
    /// monitor deaf to later changes.
    MicrophonePluggedInAgainAfterAServerRestart,
};

class SoundReturnTest : public MicrophoneChoiceTest, public testing::WithParamInterface<SoundReturn>
{
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Returns, SoundReturnTest,
                         testing::Values(SoundReturn::MicrophonePluggedInAgain,
                                         SoundReturn::ServerStartedAgain,
                                         SoundReturn::MicrophonePluggedInAgainAfterAServerRestart),
                         [](const testing::TestParamInfo<SoundReturn>& info)
                         {
                             switch (info.param)
                             {
                             case SoundReturn::MicrophonePluggedInAgain:
                                 return "MicrophonePluggedInAgain";
                             case SoundReturn::ServerStartedAgain:
                                 return "ServerStartedAgain";
                             default:
                                 return "MicrophonePluggedInAgainAfterAServerRestart";
                             }
                         });

TEST_P(SoundReturnTest, SoundComesBackIntoTheSameFileAfterASilentGap)
{
    Settings("Webcam C270", PulseDaemon::kWebcamDescription);
    MakeGraph();
    GiveRecordFolder(*m_graph);
    ASSERT_TRUE(m_graph->SetGraphMode(1));
    ASSERT_TRUE(m_graph->IsAudioAvailable());
    if (GetParam() == SoundReturn::MicrophonePluggedInAgainAfterAServerRestart)
        m_daemon.Restart();
    testing_support::CallSpan gone;
    testing_support::CallSpan back;
    std::optional<std::chrono::steady_clock::time_point> retaken;
    const Recording recording = Record(
        2500,
        [&]
        {
            const bool restart = GetParam() == SoundReturn::ServerStartedAgain;
            gone = testing_support::Timed(
                [&]
                {
                    if (restart)
                        m_daemon.Kill();
                    else
                        ASSERT_TRUE(m_daemon.UnloadModule(m_daemon.ModuleOfSource(PulseDaemon::kWebcam)));
                });
            PumpMessages(2500);
            back = testing_support::Timed(
                [&]
                {
                    if (restart)
                        m_daemon.Restart();
                    else
                        ASSERT_GE(
                            m_daemon.LoadModule("module-remap-source", PulseDaemon::WebcamModuleArguments()),
                            0);
                });
            retaken = WaitForMicrophoneBack(30000);
        },
        3000);
    ASSERT_TRUE(recording.ran);
    EXPECT_TRUE(recording.stopped);
    ASSERT_TRUE(retaken) << "the graph never told of the microphone's return";

    // One file: the picture all through, and the sound beside it from start to end, in step with it.
    auto info = testing_support::ProbeMedia(recording.file);
    ASSERT_TRUE(info.readable);
    EXPECT_TRUE(testing_support::DurationFits(info, recording.start, recording.stop));
    auto sound = testing_support::ProbeSound(recording.file);
    ASSERT_TRUE(sound.hasAudio);
    EXPECT_NEAR(sound.firstAudio, sound.firstVideo, kLateSoundStart);
    EXPECT_NEAR(sound.audioEnd, sound.videoEnd, 0.2);
    EXPECT_NEAR(sound.decodedSeconds, info.duration, 0.4);

    // The tone up to the fault, silence while the microphone was away, the tone again soon after its
    // return, up to the end.
    using Seconds = std::chrono::duration<double>;
    const double goneFrom = Seconds(gone.began - recording.start.returned).count();
    const double goneTo = Seconds(gone.returned - recording.start.began).count();
    // The silence is checked up to a little before the microphone came back (see kZeroAndOnsetSpread).
    const double backFrom = Seconds(back.began - recording.start.returned).count() - kZeroAndOnsetSpread;
    // The file starts with the first frame after the graph ran; the microphone runs again when the graph
    // tells of its return.
    const double backTo = Seconds(*retaken - recording.start.returned).count() + 0.5;
    int heardAfterReturn = 0;
    int quartersAfterReturn = 0;
    for (std::size_t quarter = 0; quarter < sound.levels.size(); ++quarter)
    {
        const double from = 0.25 * static_cast<double>(quarter);
        const double to = from + 0.25;
        if (to < goneFrom - 0.3)
        {
            EXPECT_GT(sound.levels[quarter], 0.05) << "at " << from << " s, before the fault";
        }
        else if (from > goneTo + 0.5 && to < backFrom)
        {
            EXPECT_LT(sound.levels[quarter], 0.01) << "at " << from << " s, while the microphone was away";
        }
        else if (from > backTo && to < sound.decodedSeconds - 0.25)
        {
            ++quartersAfterReturn;
            heardAfterReturn += sound.levels[quarter] > 0.05 ? 1 : 0;
        }
    }
    ASSERT_GT(quartersAfterReturn, 4) << "the recording ran too short after the return";
    EXPECT_EQ(heardAfterReturn, quartersAfterReturn) << "quarter seconds of tone after the return";
}

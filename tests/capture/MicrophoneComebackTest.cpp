#include "CaptureTestSupport.h"

#include "brevicam/capture/CaptureGraph.h"
#include "brevicam/core/Params.h"
#include "platform/dshow/DeviceWatch.h"
#include "platform/dshow/FilterGraph_gst.h"
#include "platform/window/WinApp.h"
#include "tests/platform/dshow/MediaProbe.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/SoundConnection.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace capture_testing;
using platform::VirtualCamera;
using platform::dshow::DeviceWatch;
using testing_support::PulseDaemon;

namespace
{
/// What a recording's sound holds over its first seconds.
struct Tone
{
    double sounding = 0;  ///< the part of the time that is not silence
    double level = 0;     ///< root-mean-square of the sounding part, as a part of full scale
    double frequency = 0; ///< from the sounding part's zero crossings, in hertz
};

/// The tone of the first `seconds` of a file's sound, decoded by ffmpeg (mono, 44.1 kHz), in hundredths of a
/// second: a moment of silence (the stream opening a little after the picture) neither lowers the level nor
/// the frequency of the rest.
Tone ToneOfFirstSeconds(const std::string& file, double seconds)
{
    constexpr int kRate = 44100;
    constexpr std::size_t kBlock = kRate / 100;
    std::string raw;
    testing_support::RunProgram({"sh", "-c",
                                 "ffmpeg -nostdin -v error -i \"$1\" -map 0:a:0 -t " +
                                     std::to_string(seconds) + " -ac 1 -ar 44100 -f s16le - 2>/dev/null",
                                 "sh", file},
                                &raw, 60000);
    std::vector<std::int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    Tone tone;
    const std::size_t blocks = samples.size() / kBlock;
    if (blocks == 0)
        return tone;
    double sum = 0;
    std::size_t sounding = 0;
    std::size_t crossings = 0;
    int side = 0;
    for (std::size_t b = 0; b < blocks; ++b)
    {
        const std::int16_t* block = &samples[b * kBlock];
        double blockSum = 0;
        for (std::size_t i = 0; i < kBlock; ++i)
            blockSum += static_cast<double>(block[i]) * block[i];
        if (std::sqrt(blockSum / kBlock) / 32768.0 < 0.05)
            continue;
        ++sounding;
        sum += blockSum;
        // A margin, so that the codec's noise around zero adds no crossings.
        for (std::size_t i = 0; i < kBlock; ++i)
        {
            const int now = block[i] > 1600 ? 1 : block[i] < -1600 ? -1 : side;
            crossings += side != 0 && now != side ? 1 : 0;
            side = now;
        }
    }
    tone.sounding = static_cast<double>(sounding) / static_cast<double>(blocks);
    if (sounding == 0)
        return tone;
    const double count = static_cast<double>(sounding * kBlock);
    tone.level = std::sqrt(sum / count) / 32768.0;
    tone.frequency = static_cast<double>(crossings) / 2.0 / (count / kRate);
    return tone;
}

/// A recording graph whose microphone is the webcam's (1000 Hz at half of full scale) of the tests' own
/// sound server, and a camera.
class MicrophoneComebackTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_app.emplace("QPX_SE");
        m_app->SetRegistryKey("Tavisk");
        ChooseRecordingSettings("Webcam C270", PulseDaemon::kWebcamDescription, m_dir.Path());
        m_camera = MakeCamera("Webcam C270", 0x046D, 0x0825);
    }
    void TearDown() override
    {
        m_daemon.Resume();
        {
            const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
            if (m_graph)
            {
                m_graph->Stop();
                m_graph->TearDown();
            }
            m_graph.reset();
            platform::dshow::WaitForFileStreamsFinished(20000);
        }
        DeviceWatch::SetStartBound(std::chrono::seconds(10));
        m_app.reset();
    }

    /// Waits until the graph lists the microphones and has chosen the webcam's.
    void AwaitTheWebcamMicrophone(int ms)
    {
        ASSERT_TRUE(AwaitMicrophones(*m_graph, ms)) << "the microphones never arrived";
        ASSERT_EQ(m_graph->GetAudioDevices().GetSelectedName(), PulseDaemon::kWebcamDescription);
    }

    /// Starts a recording as the record click does; its file. The run is the test's own, on its one thread,
    /// where it waits for the camera and the disk.
    std::string StartRecording()
    {
        GiveRecordFolder(*m_graph);
        EXPECT_TRUE(m_graph->SetGraphMode(1));
        EXPECT_TRUE(m_graph->IsAudioAvailable()) << "the recording goes without its microphone";
        const std::string file = g_params.GetCaptureFileName().Str();
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        EXPECT_EQ(m_graph->Run(), S_OK);
        return file;
    }

    /// Ends the recording as the stop click does, and waits for its file to be finished: the stop and the
    /// wait are the test's own.
    void StopRecording()
    {
        EXPECT_EQ(platform::dshow::EndFileStreams(m_graph->GetGraph()), S_OK);
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        m_graph->Stop();
        m_graph->TearDown();
        EXPECT_TRUE(platform::dshow::WaitForFileStreamsFinished(30000)) << "the file was never finished";
    }

    /// The file holds the webcam microphone's tone in its first second and a half.
    static void ExpectTheTone(const std::string& file, const char* when)
    {
        // The sound may start a moment after the picture on a busy machine; before the microphone went, it
        // was there for a second and a half.
        const Tone tone = ToneOfFirstSeconds(file, 1.5);
        if (tone.sounding == 0)
        {
            const auto sound = testing_support::ProbeSound(file);
            ADD_FAILURE() << when << ": no sound at all; the file has " << (sound.hasAudio ? "a" : "no")
                          << " sound track, of " << sound.decodedSeconds << " s";
        }
        EXPECT_GT(tone.sounding, 0.3) << when << ": " << file;
        EXPECT_GT(tone.level, 0.25) << when << ": " << file;
        EXPECT_NEAR(tone.frequency, 1000, 30) << when << ": " << file;
    }

    PulseDaemon m_daemon;
    testing_support::TempDir m_dir;
    std::optional<CWinApp> m_app;
    VideoWindows m_windows;
    std::shared_ptr<VirtualCamera> m_camera;
    std::unique_ptr<CCaptureGraph> m_graph;
};

struct StallCase
{
    const char* name;
    int stallMs;
    int startBoundMs;
};

// Its name alone: the test's name in the test lists stays the same from one build to the next.
void PrintTo(const StallCase& c, std::ostream* os)
{
    *os << c.name;
}

class StallAtStartTest : public MicrophoneComebackTest, public testing::WithParamInterface<StallCase>
{
};
} // namespace

// The sound server is stopped as the program starts and answers only after the watch's start has given up
// waiting for it: its microphones arrive however late, the chosen one is taken up, and the next recording
// has its sound.
TEST_P(StallAtStartTest, TheMicrophoneIsTakenUpWhenTheServerAnswers)
{
    const StallCase& c = GetParam();
    DeviceWatch::SetStartBound(std::chrono::milliseconds(c.startBoundMs));
    m_daemon.Suspend();
    // As at the program's start: the audio layer has had no answer from the stopped server.
    testing_support::ResetSoundConnection();
    m_graph = std::make_unique<CCaptureGraph>();
    PumpMessages(c.stallMs);
    EXPECT_EQ(m_graph->GetAudioDevices().GetCount(), 0) << "the stopped server listed its microphones";
    m_daemon.Resume();
    AwaitTheWebcamMicrophone(120000);
    ASSERT_FALSE(HasFatalFailure());

    const std::string file = StartRecording();
    PumpMessages(2000);
    StopRecording();
    ExpectTheTone(file, "after the stall");
}

INSTANTIATE_TEST_SUITE_P(Stalls, StallAtStartTest,
                         testing::Values(StallCase{"LongerThanTheStartBound", 6000, 1000},
                                         StallCase{"HalfAMinute", 30000, 10000},
                                         StallCase{"AMinuteAndAHalf", 90000, 10000}),
                         [](const testing::TestParamInfo<StallCase>& info) { return info.param.name; });

// The chosen microphone goes during a recording and a source of its name comes back before the next record
// click, ten times over: every next recording has its sound.
TEST_F(MicrophoneComebackTest, AMicrophoneBackBetweenRecordingsIsTakenUpEveryTime)
{
    m_graph = std::make_unique<CCaptureGraph>();
    AwaitTheWebcamMicrophone(30000);
    ASSERT_FALSE(HasFatalFailure());
    for (int round = 0; round < 10; ++round)
    {
        const std::string file = StartRecording();
        PumpMessages(1500);
        ASSERT_TRUE(m_daemon.UnloadModule(m_daemon.ModuleOfSource(PulseDaemon::kWebcam)));
        PumpMessages(500);
        StopRecording();
        ExpectTheTone(file, ("round " + std::to_string(round)).c_str());
        ASSERT_GE(m_daemon.LoadModule("module-remap-source", PulseDaemon::WebcamModuleArguments()), 0);
        PumpMessages(1500);
    }
    const std::string file = StartRecording();
    PumpMessages(1500);
    StopRecording();
    ExpectTheTone(file, "after the last return");
}

// The chosen microphone goes during a recording, and the sound server that comes after it stops answering
// as it is first asked: the graph's thread that takes lost microphones up again waits for that server's first
// answer. The graph goes meanwhile, once stopped, without waiting for that thread or for anything else; the
// thread finds the graph gone when the server answers.
TEST_F(MicrophoneComebackTest, AGraphWhoseMicrophoneIsBeingLookedForGoesWithoutWaitingForTheServer)
{
    m_graph = std::make_unique<CCaptureGraph>();
    AwaitTheWebcamMicrophone(30000);
    ASSERT_FALSE(HasFatalFailure());
    StartRecording();
    PumpMessages(1000);
    ASSERT_TRUE(m_daemon.UnloadModule(m_daemon.ModuleOfSource(PulseDaemon::kWebcam)));
    ComPtr<IMediaEventEx> events;
    ASSERT_EQ(m_graph->GetGraph()->QueryInterface(IID_IMediaEventEx, events.PutVoid()), S_OK);
    bool lost = false;
    for (int waited = 0; waited < 10000 && !lost; waited += 50)
    {
        long code = 0;
        LONG_PTR param1 = 0;
        LONG_PTR param2 = 0;
        while (!lost && events->GetEvent(&code, &param1, &param2, 0) == S_OK)
        {
            lost = code == EC_DEVICE_LOST && param1 != 0 && param2 == 0;
            events->FreeEventParams(code, param1, param2);
        }
        if (!lost)
            PumpMessages(50);
    }
    events.Reset();
    ASSERT_TRUE(lost) << "the graph never lost the microphone";
    // The audio layer's next look, the graph's thread's within a quarter of a second, goes to this server.
    PulseDaemon stalled;
    stalled.Suspend();

    ComPtr<IGraphBuilder> graph(m_graph->GetGraph());
    StopRecording();
    {
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        m_graph.reset();
    }
    testing_support::CallSpan drop;
    {
        const WindowWaitsFail waitsFail;
        drop = testing_support::Timed([&] { graph.Reset(); });
    }
    EXPECT_LT(drop.returned - drop.began, std::chrono::seconds(1));
    stalled.Resume();
}

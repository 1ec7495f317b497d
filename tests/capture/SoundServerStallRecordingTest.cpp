#include "CaptureTestSupport.h"

#include "brevicam/capture/CaptureGraph.h"
#include "brevicam/core/Params.h"
#include "platform/dshow/Devices.h"
#include "platform/dshow/FilterGraph_gst.h"
#include "platform/window/WinApp.h"
#include "tests/platform/dshow/MediaProbe.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace capture_testing;
using platform::VirtualCamera;
using testing_support::CallSpan;
using testing_support::PulseDaemon;

namespace
{
using Seconds = std::chrono::duration<double>;

/// The window answers a click within this bound beyond the same call with the server answering, taken just
/// before; a call that waits for the stopped server takes far longer. A slow or busy machine lengthens both.
constexpr double kAnswerSeconds = 1.0;
/// A call that has waited this long for the stopped server is let go by resuming the server, so that a
/// failing test ends soon (the server's own client gives up only after half a minute).
constexpr auto kWatchdog = std::chrono::seconds(5);

double SecondsOf(const CallSpan& span)
{
    return Seconds(span.returned - span.began).count();
}

/// The recordings' microphone with its sound server: the webcam's stereo microphone (1000 Hz) of the tests'
/// own server, whose default source plays another tone (440 Hz), and a camera.
class SoundServerStallRecordingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_app.emplace("QPX_SE");
        m_app->SetRegistryKey("Tavisk");
        capture_testing::ChooseRecordingSettings("Webcam C270", PulseDaemon::kWebcamDescription,
                                                 m_dir.Path());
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
        m_app.reset();
    }

    /// The recording graph with the webcam's microphone, built.
    void BuildRecordingGraph()
    {
        m_graph = std::make_unique<CCaptureGraph>();
        ASSERT_TRUE(capture_testing::AwaitMicrophones(*m_graph));
        ASSERT_EQ(m_graph->GetAudioDevices().GetSelectedName(), PulseDaemon::kWebcamDescription);
        GiveRecordFolder(*m_graph);
        ASSERT_TRUE(m_graph->SetGraphMode(1));
        ASSERT_TRUE(m_graph->IsAudioAvailable());
    }

    /// Times `call`; should it still wait after kWatchdog, the server is let go on (and `released` tells).
    CallSpan Answered(const std::function<void()>& call, bool* released)
    {
        return testing_support::TimedWithWatchdog(
            call, kWatchdog, [this] { m_daemon.Resume(); }, released);
    }

    // A wait for the stopped server shows in their time.
    HRESULT RunGraph() { return capture_testing::RunOwnGraph(*m_graph); }
    bool StopGraph() { return capture_testing::StopOwnGraph(*m_graph); }

    /// Ends the recording as the stop click does: the file's streams at once, then the graph.
    void StopRecording()
    {
        EXPECT_EQ(platform::dshow::EndFileStreams(m_graph->GetGraph()), S_OK);
        StopGraph();
    }

    /// Waits at most `timeoutMs` for the graph to tell that its lost microphone runs again.
    bool WaitForMicrophoneBack(int timeoutMs)
    {
        IMediaEventEx* events = nullptr;
        if (FAILED(m_graph->GetGraph()->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events))))
            return false;
        bool back = false;
        for (int waited = 0; waited < timeoutMs && !back; waited += 50)
        {
            long code = 0;
            LONG_PTR param1 = 0;
            LONG_PTR param2 = 0;
            while (!back && events->GetEvent(&code, &param1, &param2, 0) == S_OK)
            {
                back = code == EC_DEVICE_LOST && param1 != 0 && param2 != 0;
                events->FreeEventParams(code, param1, param2);
            }
            if (!back)
                PumpMessages(50);
        }
        events->Release();
        return back;
    }

    /// The file, once it has been finished: the picture runs from the start's call to the stop's.
    void ExpectWholePicture(const std::string& file, const CallSpan& start, const CallSpan& stop)
    {
        {
            const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
            ASSERT_TRUE(platform::dshow::WaitForFileStreamsFinished(30000)) << "the file was never finished";
        }
        const auto info = testing_support::ProbeMedia(file);
        ASSERT_TRUE(info.readable) << file;
        EXPECT_TRUE(testing_support::DurationFits(info, start, stop));
        int frames = 0;
        std::string errors;
        EXPECT_TRUE(testing_support::DecodesCleanly(file, &frames, &errors)) << errors;
        const auto sound = testing_support::ProbeSound(file);
        ASSERT_TRUE(sound.hasAudio);
        EXPECT_NEAR(sound.decodedSeconds, info.duration, 0.4);
    }

    PulseDaemon m_daemon;
    testing_support::TempDir m_dir;
    std::optional<CWinApp> m_app;
    VideoWindows m_windows;
    std::shared_ptr<VirtualCamera> m_camera;
    std::unique_ptr<CCaptureGraph> m_graph;
};

enum class Stall
{
    BeforeTheStart,
    WhileRecording,
};

class StalledServerRecordingTest : public SoundServerStallRecordingTest,
                                   public testing::WithParamInterface<Stall>
{
};

INSTANTIATE_TEST_SUITE_P(Stalls, StalledServerRecordingTest,
                         testing::Values(Stall::BeforeTheStart, Stall::WhileRecording),
                         [](const testing::TestParamInfo<Stall>& info) {
                             return info.param == Stall::BeforeTheStart ? "BeforeTheStart" : "WhileRecording";
                         });

/// Mono 16-bit samples of a file's sound at `rate`, decoded by ffmpeg.
std::vector<std::int16_t> DecodedSound(const std::string& file, const std::filesystem::path& raw, int rate)
{
    std::string output;
    const int status =
        testing_support::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file, "-vn", "-ac", "1",
                                     "-ar", std::to_string(rate), "-f", "s16le", raw.string()},
                                    &output, 60000);
    EXPECT_EQ(status, 0) << output;
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                               (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    return samples;
}

/// The amplitude (a part of full scale) of `frequency` in `count` samples from `first`, through a Hann
/// window, so that a neighbouring tone or a cut-off edge hardly leaks into it.
double ToneAmplitude(const std::int16_t* first, std::size_t count, double frequency, int rate)
{
    const double omega = 2.0 * std::numbers::pi * frequency / rate;
    double re = 0;
    double im = 0;
    double weights = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                   static_cast<double>(count));
        const double sample = first[i] / 32768.0 * window;
        re += sample * std::cos(omega * static_cast<double>(i));
        im -= sample * std::sin(omega * static_cast<double>(i));
        weights += window;
    }
    return 2.0 * std::sqrt(re * re + im * im) / weights;
}
} // namespace

// A record click and a stop click while the sound server is stopped (a hung daemon): neither waits for the
// server, and the file that is finished holds the whole picture, from the start's click to the stop's.
TEST_P(StalledServerRecordingTest, RecordingStartsAndStopsAtOnceAndKeepsItsWholePicture)
{
    BuildRecordingGraph();
    ASSERT_FALSE(HasFatalFailure());
    // A first recording with the server answering loads what recording needs (the encoders, the camera's
    // first start), so that the start measured below is the graph's alone; its start and stop are the
    // control for those below.
    HRESULT controlRan = E_FAIL;
    const CallSpan controlStart = testing_support::Timed([&] { controlRan = RunGraph(); });
    ASSERT_EQ(controlRan, S_OK);
    PumpMessages(500);
    const CallSpan controlStop = testing_support::Timed([&] { StopRecording(); });
    m_graph->TearDown();
    {
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        ASSERT_TRUE(platform::dshow::WaitForFileStreamsFinished(20000));
    }
    GiveRecordFolder(*m_graph);
    ASSERT_TRUE(m_graph->SetGraphMode(1));
    if (GetParam() == Stall::BeforeTheStart)
        m_daemon.Suspend();
    const std::string file = g_params.GetCaptureFileName().Str();
    bool released = false;
    HRESULT ran = E_FAIL;
    const CallSpan start = Answered([&] { ran = RunGraph(); }, &released);
    ASSERT_EQ(ran, S_OK);
    if (GetParam() == Stall::BeforeTheStart)
    {
        EXPECT_FALSE(released) << "the start waited for the stopped server";
        EXPECT_LT(SecondsOf(start), SecondsOf(controlStart) + kAnswerSeconds)
            << "the start with the server answering took " << SecondsOf(controlStart) << " s";
    }
    PumpMessages(1500);
    if (GetParam() == Stall::WhileRecording)
        m_daemon.Suspend();
    PumpMessages(1500);
    const CallSpan stop = Answered([&] { StopRecording(); }, &released);
    EXPECT_FALSE(released) << "the stop waited for the stopped server";
    EXPECT_LT(SecondsOf(stop), SecondsOf(controlStop) + kAnswerSeconds)
        << "the stop with the server answering took " << SecondsOf(controlStop) << " s";

    m_daemon.Resume();
    ExpectWholePicture(file, start, stop);
}

// The microphone is lost and, with the server stopped, taken up again: the one who takes it up never holds
// the graph while its new stream waits for the server, so the stop click is answered at once.
TEST_F(SoundServerStallRecordingTest, TakingTheMicrophoneUpAgainNeverHoldsTheGraphForTheServer)
{
    BuildRecordingGraph();
    ASSERT_FALSE(HasFatalFailure());
    std::string devicePath;
    for (const auto& device : platform::dshow::EnumerateDevices(platform::dshow::DeviceKind::Audio))
        if (device.friendlyName == PulseDaemon::kWebcamDescription)
            devicePath = device.devicePath;
    ASSERT_FALSE(devicePath.empty());
    const std::string file = g_params.GetCaptureFileName().Str();
    const CallSpan start = testing_support::Timed([&] { ASSERT_EQ(RunGraph(), S_OK); });
    ASSERT_FALSE(HasFatalFailure());
    PumpMessages(1500);

    // The device watch tells of the microphone's loss while the server is stopped; the server still lists it,
    // so it is taken up again at once.
    m_daemon.Suspend();
    platform::dshow::DeviceWatch::Announce(platform::dshow::DeviceKind::Audio, devicePath, false);
    bool released = false;
    bool back = false;
    Answered([&] { back = WaitForMicrophoneBack(3000); }, &released);
    EXPECT_TRUE(back) << "the microphone was never taken up again";
    const CallSpan stop = Answered([&] { StopRecording(); }, &released);
    EXPECT_FALSE(released) << "the stop waited for the stopped server";
    EXPECT_LT(SecondsOf(stop), kAnswerSeconds);

    m_daemon.Resume();
    ExpectWholePicture(file, start, stop);
}

// The chosen microphone goes away while the server's default source plays another tone: the server would
// move the recording's stream to that source, and not one moment of its tone may reach the file.
TEST_F(SoundServerStallRecordingTest, AnotherMicrophonesSoundNeverReachesTheFileWhenTheChosenOneGoes)
{
    BuildRecordingGraph();
    ASSERT_FALSE(HasFatalFailure());
    const std::string file = g_params.GetCaptureFileName().Str();
    ASSERT_EQ(RunGraph(), S_OK);
    PumpMessages(2000);
    ASSERT_TRUE(m_daemon.UnloadModule(m_daemon.ModuleOfSource(PulseDaemon::kWebcam)));
    PumpMessages(2000);
    EXPECT_TRUE(StopGraph());

    constexpr int kRate = 44100;
    const auto samples = DecodedSound(file, m_dir / "sound.raw", kRate);
    // Twentieths of a second, half overlapping: a moment of the other tone lies wholly inside one of them.
    constexpr std::size_t kWindow = kRate / 20;
    ASSERT_GT(samples.size(), 3 * static_cast<std::size_t>(kRate));
    double chosenLoudest = 0;
    for (std::size_t at = 0; at + kWindow <= samples.size(); at += kWindow / 2)
    {
        chosenLoudest = std::max(chosenLoudest, ToneAmplitude(&samples[at], kWindow, 1000, kRate));
        EXPECT_LT(ToneAmplitude(&samples[at], kWindow, 440, kRate), 0.03)
            << "the other microphone's tone at " << static_cast<double>(at) / kRate << " s";
    }
    // The chosen microphone's tone, at half of full scale, was heard before it went.
    EXPECT_GT(chosenLoudest, 0.3);
}

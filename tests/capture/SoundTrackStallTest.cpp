#include "CaptureTestSupport.h"

#include "brevicam/capture/CaptureGraph.h"
#include "brevicam/core/Params.h"
#include "platform/window/WinApp.h"
#include "tests/platform/dshow/MediaProbe.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

using namespace capture_testing;
using testing_support::PulseDaemon;

namespace
{
/// A microphone of the private sound server, and how long it keeps its sound back at most: the server
/// hands a source's sound over one block at a time.
struct StalledSource
{
    const char* name;
    /// A source of its own to load into the server (a PulseAudio module and its arguments), or none to use
    /// one of the server's own.
    const char* module;
    const char* arguments;
    const char* description;
    double blockSeconds;
};

const StalledSource kSources[] = {
    // The server's own: a null sink's monitor, fed by a sine generator in 20 ms blocks.
    {"RealTimeSource", nullptr, nullptr, PulseDaemon::kSine440Description, 0.02},
    // A source whose latency is fixed at two seconds: each block arrives two seconds after its start. The
    // picture waits for no sound later than half a second, so only each block's last half second is kept.
    {"LongBlockSource", "module-sine-source", "source_name=stalled_sine frequency=440 rate=44100",
     "Sine source at 440 Hz", 2.0},
};

/// A recording from the virtual camera and one of the server's microphones, during which the sound server
/// stops (SIGSTOP) for a few seconds and then goes on (SIGCONT).
class SoundTrackStallTest : public testing::TestWithParam<StalledSource>
{
protected:
    void SetUp() override
    {
        m_app.emplace("QPX_SE");
        m_app->SetRegistryKey("Tavisk");
        capture_testing::ChooseRecordingSettings("Webcam C920", GetParam().description, m_dir.Path());
        m_camera = MakeCamera("Webcam C920", 0x046D, 0x082D);
    }
    void TearDown() override
    {
        // A failed step must not leave the server stopped for the graph's teardown.
        m_daemon.Resume();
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

    PulseDaemon m_daemon;
    testing_support::TempDir m_dir;
    std::optional<CWinApp> m_app;
    VideoWindows m_windows;
    std::shared_ptr<platform::VirtualCamera> m_camera;
    std::unique_ptr<CCaptureGraph> m_graph;
};

void PrintTo(const StalledSource& source, std::ostream* out)
{
    *out << source.name;
}

std::string SourceName(const testing::TestParamInfo<StalledSource>& info)
{
    return info.param.name;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Sources, SoundTrackStallTest, testing::ValuesIn(kSources), SourceName);

TEST_P(SoundTrackStallTest, EverySecondAfterTheServersReturnHasItsSound)
{
    const StalledSource& source = GetParam();
    if (source.module)
    {
        ASSERT_GE(m_daemon.LoadModule(source.module, source.arguments), 0) << m_daemon.Log();
    }
    ASSERT_TRUE(capture_testing::AwaitListedMicrophone(source.description))
        << testing::PrintToString(testing_support::DeviceKeys(CLSID_AudioInputDeviceCategory));
    m_graph = std::make_unique<CCaptureGraph>();
    ASSERT_TRUE(capture_testing::AwaitMicrophones(*m_graph));
    ASSERT_EQ(m_graph->GetAudioDevices().GetSelectedName(), source.description);
    GiveRecordFolder(*m_graph);
    ASSERT_TRUE(m_graph->SetGraphMode(1));
    ASSERT_TRUE(m_graph->IsAudioAvailable());

    const std::string file = g_params.GetCaptureFileName().Str();
    bool ran = false;
    bool stopped = false;
    // The run and the stop are the test's own, on its one thread, where they wait for the camera, the disk
    // and the file's end.
    const auto start = testing_support::Timed(
        [&]
        {
            const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
            ran = m_graph->Run() == S_OK;
        });
    ASSERT_TRUE(ran);
    // The server stops after the long-block source's first block and before its second, and stays stopped
    // for more than two of its blocks: when it goes on, it hands over the blocks it owes at once.
    PumpMessages(3000);
    const auto suspended = testing_support::Timed([&] { m_daemon.Suspend(); });
    PumpMessages(5000);
    const auto resumed = testing_support::Timed([&] { m_daemon.Resume(); });
    // The server runs again once it answers: on a busy machine that may come well after the signal, and
    // the source's data with it.
    const auto answered = testing_support::Timed([&] { m_daemon.Pactl({"info"}); });
    PumpMessages(8000);
    const auto stop = testing_support::Timed(
        [&]
        {
            const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
            stopped = m_graph->Stop();
        });
    ASSERT_TRUE(stopped);

    auto info = testing_support::ProbeMedia(file);
    ASSERT_TRUE(info.readable) << file;
    EXPECT_TRUE(testing_support::DurationFits(info, start, stop));
    auto sound = testing_support::ProbeSound(file);
    ASSERT_TRUE(sound.hasAudio);
    EXPECT_NEAR(sound.audioEnd, sound.videoEnd, 0.2);
    EXPECT_NEAR(sound.decodedSeconds, info.duration, 0.4);

    // The file starts with the first frame, somewhere within the run's call (which a slow machine makes
    // take seconds): a moment of the run lies in the file no later than its time since the call began, and
    // no earlier than its time since the call returned. The tone is looked for from the latest the server
    // may have stopped and from the earliest it may have gone on, so that neither the tone before the stop
    // nor a slow run's offset is taken for its return. It comes back within one block (the block the server
    // had begun when it stopped, and a little for a loaded machine) of the server's first answer; from then
    // on, up to the end, every half second holds it: the source's data may come late, but none of it is
    // lost nor replaced by silence.
    using Seconds = std::chrono::duration<double>;
    const double runSeconds = Seconds(start.returned - start.began).count();
    const double resumedAt = std::max(Seconds(resumed.began - start.returned).count(),
                                      Seconds(suspended.returned - start.began).count());
    const double latest = Seconds(answered.returned - start.began).count() + source.blockSeconds + 0.5;
    std::ostringstream levels;
    std::optional<double> back;
    int quiet = 0;
    int halves = 0;
    for (std::size_t quarter = 0; quarter + 1 < sound.levels.size(); quarter += 2)
    {
        const double from = 0.25 * static_cast<double>(quarter);
        const double level = std::sqrt((sound.levels[quarter] * sound.levels[quarter] +
                                        sound.levels[quarter + 1] * sound.levels[quarter + 1]) /
                                       2);
        levels << from << ": " << level << "\n";
        const bool tone = level >= 0.25;
        if (!back && (from < resumedAt || !tone))
            continue;
        if (!back)
            back = from;
        ++halves;
        quiet += tone ? 0 : 1;
    }
    levels << "(the run's call took " << runSeconds << " s)\n";
    ASSERT_TRUE(back) << "no tone after the server went on at " << resumedAt << " s:\n" << levels.str();
    EXPECT_LE(*back, latest) << "the tone came back late:\n" << levels.str();
    ASSERT_GE(halves, 6) << "the recording ran too short after the tone came back at " << *back << " s:\n"
                         << levels.str();
    if (source.blockSeconds <= 0.5)
    {
        EXPECT_EQ(quiet, 0) << "half seconds without the tone after " << *back << " s:\n" << levels.str();
        return;
    }
    // Of a long block, what came within the picture's wait: every block's time holds a half second of the
    // tone, at least two quarter seconds of it.
    int blocksWithoutTone = 0;
    for (double from = *back; from + source.blockSeconds <= 0.25 * static_cast<double>(sound.levels.size());
         from += source.blockSeconds)
    {
        int toneQuarters = 0;
        for (auto quarter = static_cast<std::size_t>(std::ceil(from * 4));
             quarter < static_cast<std::size_t>((from + source.blockSeconds) * 4); ++quarter)
            toneQuarters += sound.levels[quarter] >= 0.25 ? 1 : 0;
        blocksWithoutTone += toneQuarters >= 2 ? 0 : 1;
    }
    EXPECT_EQ(blocksWithoutTone, 0) << "blocks without the tone after " << *back << " s:\n" << levels.str();
}

#include "SurfaceTestSupport.h"

#include "brevicam/capture/CaptureController.h"
#include "brevicam/capture/WindowlessRenderer.h"
#include "brevicam/core/Params.h"
#include "platform/dshow/FilterGraph_gst.h"
#include "platform/win/Blocking.h"
#include "tests/controls/ControlsTestSupport.h"
#include "tests/platform/dshow/MediaProbe.h"
#include "tests/support/PulseDaemon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace surface_test;

namespace
{
/// The window answers a click within this bound beyond the same click with the server answering, taken
/// just before: a slow or busy machine lengthens both alike, a wait for the stopped server only the one.
constexpr double kAnswerSeconds = 1.0;
/// A click that has waited this long for the stopped server is let go by resuming the server, so that a
/// failing test ends soon.
constexpr auto kWatchdog = std::chrono::seconds(5);

// The capture controller over the virtual camera with the webcam's microphone of the tests' sound server.
class RecordingStallTest : public ControllerFixture
{
protected:
    void TearDown() override
    {
        m_daemon.Resume();
        ControllerFixture::TearDown();
    }

    CCaptureController& PreviewingWithTheWebcamMicrophone()
    {
        CCaptureController& controller = Previewing();
        // The server lists its microphones after the controller's first look; they come as a change.
        CDevicesSubj& microphones = controller.m_graph.GetAudioDevices();
        for (int waited = 0; waited < 30000 && microphones.GetCount() == 0; waited += 20)
            PumpFor(20);
        controller.SelectDevice(CDeviceGraph::kAudio,
                                microphones.IndexOf(testing_support::PulseDaemon::kWebcamDescription));
        EXPECT_TRUE(AwaitGraphChange(controller));
        return controller;
    }

    /// How long the click took, in seconds; should it still wait after kWatchdog, the server is let go on
    /// (and `released` tells).
    double Click(const std::function<void()>& click, bool* released)
    {
        const testing_support::CallSpan span = testing_support::TimedWithWatchdog(
            click, kWatchdog, [this] { m_daemon.Resume(); }, released);
        return std::chrono::duration<double>(span.returned - span.began).count();
    }

    /// The record click, until the start has gone on and the recording's graph runs; its seconds.
    double RecordClick(CCaptureController& controller, bool* released)
    {
        return Click(
            [&]
            {
                controller.ToggleRecording(PS_RECORD_STOPPED);
                for (int i = 0;
                     i < 4000 && (controller.IsRecordStartPending() || controller.IsChangingGraph()); ++i)
                    PumpFor(5);
            },
            released);
    }

    /// Waits until the file stream, held back a second after the click (longer on a busy machine), has
    /// brought frames into `file`.
    static bool FramesReached(const std::string& file)
    {
        std::error_code ec;
        for (int i = 0; i < 3000 && !(std::filesystem::file_size(file, ec) > 32 * 1024 && !ec); ++i)
            PumpFor(10);
        return std::filesystem::file_size(file, ec) > 32 * 1024 && !ec;
    }

    static bool FileFinished()
    {
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        return platform::dshow::WaitForFileStreamsFinished(30000);
    }

    testing_support::PulseDaemon m_daemon;
};
} // namespace

// The record click and the stop click with the sound server stopped (a hung daemon): the window answers
// each within a second of the same click with the server answering, and the file, finished once the server
// goes on, holds the picture.
TEST_F(RecordingStallTest, RecordAndStopClicksAreAnsweredWhileTheSoundServerIsStopped)
{
    CCaptureController& controller = PreviewingWithTheWebcamMicrophone();
    ASSERT_EQ(controller.m_graph.GetAudioDevices().GetSelectedName(),
              testing_support::PulseDaemon::kWebcamDescription);
    // The control: the same clicks with the server answering.
    bool released = false;
    const double controlStart = RecordClick(controller, &released);
    ASSERT_EQ(controller.m_graph.GetGraphMode(), 1);
    ASSERT_TRUE(FramesReached(g_params.GetCaptureFileName().Str()));
    const double controlStop = Click([&] { controller.ToggleRecording(PS_RECORD_STOPPED); }, &released);
    ASSERT_TRUE(FileFinished()) << "the control's file was never finished";
    // The preview comes back once the finish's outcome, a graph event, has been handled as the main window
    // handles it.
    for (int i = 0; i < 6000 && (controller.IsFinishingRecording() || controller.IsChangingGraph() ||
                                 controller.m_graph.GetGraphMode() != 0);
         ++i)
    {
        if (!controller.IsChangingGraph())
            controller.OnGraphEvent();
        PumpFor(5);
    }
    ASSERT_EQ(controller.m_graph.GetGraphMode(), 0);
    ASSERT_FALSE(controller.IsFinishingRecording());

    m_daemon.Suspend();
    // The start goes on when its look at the videos folder has answered: the click ends there.
    const double start = RecordClick(controller, &released);
    EXPECT_FALSE(released) << "the record click waited for the stopped server";
    EXPECT_LT(start, controlStart + kAnswerSeconds)
        << "the click with the server answering took " << controlStart << " s";
    ASSERT_EQ(controller.m_graph.GetGraphMode(), 1);
    const std::string file = g_params.GetCaptureFileName().Str();
    // The recording's three seconds are counted from its first frames in the file.
    ASSERT_TRUE(FramesReached(file)) << "no frames reached " << file;
    PumpFor(3000);
    const double stop = Click([&] { controller.ToggleRecording(PS_RECORD_STOPPED); }, &released);
    EXPECT_FALSE(released) << "the stop click waited for the stopped server";
    EXPECT_LT(stop, controlStop + kAnswerSeconds)
        << "the click with the server answering took " << controlStop << " s";

    m_daemon.Resume();
    ASSERT_TRUE(FileFinished()) << "the file was never finished";
    const auto info = testing_support::ProbeMedia(file);
    ASSERT_TRUE(info.readable) << file;
    EXPECT_GT(info.duration, 2.25);
}

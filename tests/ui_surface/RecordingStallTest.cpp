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
/// The window answers a click within this bound.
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

    testing_support::PulseDaemon m_daemon;
};
} // namespace

// The record click and the stop click with the sound server stopped (a hung daemon): the window answers
// each within a second, and the file, finished once the server goes on, holds the picture.
TEST_F(RecordingStallTest, RecordAndStopClicksAreAnsweredWhileTheSoundServerIsStopped)
{
    CCaptureController& controller = PreviewingWithTheWebcamMicrophone();
    ASSERT_EQ(controller.m_graph.GetAudioDevices().GetSelectedName(),
              testing_support::PulseDaemon::kWebcamDescription);
    m_daemon.Suspend();
    bool released = false;
    // The start goes on when its look at the videos folder has answered: the click ends there.
    const double start = Click(
        [&]
        {
            controller.ToggleRecording(PS_RECORD_STOPPED);
            for (int i = 0; i < 4000 && (controller.IsRecordStartPending() || controller.IsChangingGraph());
                 ++i)
                PumpFor(5);
        },
        &released);
    EXPECT_FALSE(released) << "the record click waited for the stopped server";
    EXPECT_LT(start, kAnswerSeconds);
    ASSERT_EQ(controller.m_graph.GetGraphMode(), 1);
    const std::string file = g_params.GetCaptureFileName().Str();
    // The file stream is held back a second after the click, and a busy machine may take longer to start:
    // the recording's three seconds are counted from its first frames in the file.
    std::error_code ec;
    for (int i = 0; i < 3000 && !(std::filesystem::file_size(file, ec) > 32 * 1024 && !ec); ++i)
        PumpFor(10);
    ASSERT_GT(std::filesystem::file_size(file, ec), 32u * 1024) << "no frames reached " << file;
    PumpFor(3000);
    const double stop = Click([&] { controller.ToggleRecording(PS_RECORD_STOPPED); }, &released);
    EXPECT_FALSE(released) << "the stop click waited for the stopped server";
    EXPECT_LT(stop, kAnswerSeconds);

    m_daemon.Resume();
    {
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        ASSERT_TRUE(platform::dshow::WaitForFileStreamsFinished(30000)) << "the file was never finished";
    }
    const auto info = testing_support::ProbeMedia(file);
    ASSERT_TRUE(info.readable) << file;
    EXPECT_GT(info.duration, 2.25);
}

#include "SurfaceTestSupport.h"

#include "brevicam/capture/CaptureController.h"
#include "brevicam/capture/WindowlessRenderer.h"
#include "brevicam/core/Observer.h"
#include "brevicam/core/Params.h"
#include "platform/wave/MMSystem.h"
#include "platform/window/Extras.h"
#include "tests/controls/ControlsTestSupport.h"
#include "tests/playsound/WaveBytes.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/SoundConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace surface_test;

namespace
{
// Far longer than a shot takes, shorter than one wait for the sound server.
constexpr auto kShotBound = std::chrono::milliseconds(4000);

size_t PhotosIn(const std::filesystem::path& folder)
{
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

// The capture controller over the virtual camera, with the shutter sound on and the tests' own sound server.
class SoundServerStallTest : public ControllerFixture
{
protected:
    void SetUp() override
    {
        ControllerFixture::SetUp();
        const auto sound = m_dir.WriteFile("shutter.wav", wave_bytes::Tone(44100, 1, 44100 / 5));
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_CameraSound = 1;
        g_params.m_SoundFile = sound.c_str();
    }
    void TearDown() override
    {
        m_daemon.Resume();
        ControllerFixture::TearDown();
    }

    testing_support::PulseDaemon m_daemon;
};
} // namespace

// A photo click with the sound server stopped (a hung daemon): the shutter sound never holds the click up.
// Should the click wait anyway, a watchdog lets the server go on after the bound, so that the test ends.
TEST_F(SoundServerStallTest, APhotoIsSavedAtOnceWhileTheSoundServerIsStopped)
{
    CCaptureController& controller = Previewing();
    const auto photos = m_dir.Path() / "photos";
    // Each photo is saved by a worker, which tells the window when it is done.
    const auto shootAndAwait = [&](std::size_t count)
    {
        controller.Shoot();
        for (int waited = 0; waited < 10000 && (controller.IsSavingPhotos() || PhotosIn(photos) < count);
             waited += 10)
            PumpFor(10);
    };
    shootAndAwait(1);
    ASSERT_EQ(PhotosIn(photos), 1u) << "a shot with the server running";

    m_daemon.Suspend();
    std::mutex lock;
    std::condition_variable changed;
    bool shot = false;
    bool freed = false;
    std::thread watchdog(
        [&]
        {
            std::unique_lock held(lock);
            if (!changed.wait_for(held, kShotBound, [&] { return shot; }))
            {
                freed = true;
                m_daemon.Resume();
            }
        });
    // Shots in a row, each of which used to wait up to five seconds for the shutter sound's stream.
    for (std::size_t i = 0; i < 3; ++i)
        shootAndAwait(2 + i);
    {
        std::lock_guard held(lock);
        shot = true;
    }
    changed.notify_all();
    watchdog.join();
    EXPECT_FALSE(freed) << "the click waited for the stopped sound server";
    EXPECT_EQ(PhotosIn(photos), 4u);
}

// The window's first look at the microphones and its first shutter sound, with the sound server stopped
// before anything in the program asked it: neither waits for the server's first answer (five seconds);
// the microphones come as soon as it answers.
TEST_F(SoundServerStallTest, TheWindowsFirstLooksNeverWaitForAStoppedServersFirstAnswer)
{
    ASSERT_TRUE(platform::window::IsUserInterfaceThread());
    m_daemon.Suspend();
    testing_support::ResetSoundConnection();
    std::mutex lock;
    std::condition_variable changed;
    bool looked = false;
    bool freed = false;
    std::thread watchdog(
        [&]
        {
            std::unique_lock held(lock);
            if (!changed.wait_for(held, kShotBound, [&] { return looked; }))
            {
                freed = true;
                m_daemon.Resume();
            }
        });
    const UINT microphones = waveInGetNumDevs();
    const BOOL played = PlaySoundA(g_params.GetSoundFile().GetString(), nullptr, SND_ASYNC | SND_FILENAME);
    {
        std::lock_guard held(lock);
        looked = true;
    }
    changed.notify_all();
    watchdog.join();
    EXPECT_FALSE(freed) << "the window's thread waited for the stopped sound server";
    EXPECT_EQ(microphones, 0u) << "nothing is known before the server answers";
    EXPECT_TRUE(played);

    // Its three microphones arrive once it answers.
    m_daemon.Resume();
    EXPECT_TRUE(controls_test::PumpUntil([] { return waveInGetNumDevs() == 3; }, 30000))
        << waveInGetNumDevs();
}

// The device lists with the sound server stopped before anything asked it: making the capture graph (its
// first lists) and listing the devices again, as the device menus and the refresh do, answer at once with no
// microphone. Once the server answers, its microphones reach the window as a change of the list, chosen
// from as the start would have chosen.
TEST_F(SoundServerStallTest, TheDeviceListsAnswerAtOnceAndFillOnceTheStoppedServerAnswers)
{
    ASSERT_TRUE(platform::window::IsUserInterfaceThread());
    Plug();
    {
        // The first graph of the process loads the media framework and its plug-ins, which takes its time on
        // a loaded machine without asking the server anything; this one lists no microphone.
        CDeviceGraph first;
        first.EnumerateDevices(CDeviceGraph::kVideo);
    }
    m_daemon.Suspend();
    testing_support::ResetSoundConnection();
    std::mutex lock;
    std::condition_variable changed;
    bool listed = false;
    bool freed = false;
    std::thread watchdog(
        [&]
        {
            std::unique_lock held(lock);
            if (!changed.wait_for(held, kShotBound, [&] { return listed; }))
            {
                freed = true;
                m_daemon.Resume();
            }
        });
    auto timed = [](auto&& call)
    {
        const auto began = std::chrono::steady_clock::now();
        call();
        return std::chrono::steady_clock::now() - began;
    };
    CCaptureController* made = nullptr;
    const auto making = timed([&] { made = &MakeController(); });
    CCaptureController& controller = *made;
    CDevicesSubj& microphones = controller.m_graph.GetAudioDevices();
    const auto refreshing = timed([&] { controller.RefreshDevices(); });
    const auto listing = timed([&] { controller.m_graph.EnumerateDevices(CDeviceGraph::kAudio); });
    {
        std::lock_guard held(lock);
        listed = true;
    }
    changed.notify_all();
    watchdog.join();
    EXPECT_FALSE(freed) << "the window's thread waited for the stopped sound server";
    EXPECT_LT(making, std::chrono::seconds(1)) << "making the capture graph";
    EXPECT_LT(refreshing, std::chrono::seconds(1)) << "listing the devices again";
    EXPECT_LT(listing, std::chrono::seconds(1)) << "listing the microphones";
    EXPECT_EQ(microphones.GetCount(), 0) << "nothing is known before the server answers";

    struct Counter : CObserver
    {
        int updates = 0;
        void Update(CSubject*) override { ++updates; }
    } counter;
    microphones.Attach(&counter);
    counter.updates = 0;
    m_daemon.Resume();
    EXPECT_TRUE(
        controls_test::PumpUntil([&] { return microphones.GetCount() == 3 && counter.updates > 0; }, 30000))
        << microphones.GetCount() << " microphones, " << counter.updates << " notifications";
    // Not built yet, the graph chose one as its start would have.
    EXPECT_TRUE(microphones.HasSelection());
    EXPECT_EQ(microphones.GetSelection(), controller.m_graph.ChooseMicrophone());
    microphones.Detach(&counter);
}

// A sound server that answers only after the preview started: the microphone it lists joins the running
// preview, and the window's device line names it, without waiting for the next capture. The main window's
// timer that looks for the webcam's microphone may read the list before the arrival is handled.
class LateMicrophoneTest : public SoundServerStallTest, public testing::WithParamInterface<bool>
{
};

TEST_P(LateMicrophoneTest, AMicrophoneListedLateJoinsThePreviewAndIsNamed)
{
    m_daemon.Suspend();
    testing_support::ResetSoundConnection();
    CCaptureController& controller = Previewing();
    CDevicesSubj& microphones = controller.m_graph.GetAudioDevices();
    ASSERT_EQ(microphones.GetCount(), 0);
    // What the window shows: the device line as its last notification left it.
    struct Shown : CObserver
    {
        CCaptureController* controller = nullptr;
        std::string line;
        void Update(CSubject*) override { line = controller->m_pProgState->GetMessage(); }
    } shown;
    shown.controller = &controller;
    controller.m_pProgState->Attach(&shown);
    m_daemon.Resume();
    if (GetParam())
    {
        // Read as the timer reads it, before this thread handles the arrival.
        for (int i = 0; i < 3000 && microphones.GetCount() == 0; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            controller.m_graph.EnumerateDevices(CDeviceGraph::kAudio);
        }
        ASSERT_GT(microphones.GetCount(), 0);
    }
    const auto named = [&]
    {
        const CString chosen = microphones.GetSelectedName();
        return controller.m_graph.GetAudioCaptureFilter() != nullptr && !chosen.IsEmpty() &&
               shown.line.find(chosen.GetString()) != std::string::npos;
    };
    EXPECT_TRUE(controls_test::PumpUntil(named, 30000)) << "the device line says \"" << shown.line << "\"";
    controller.m_pProgState->Detach(&shown);
}

INSTANTIATE_TEST_SUITE_P(Readers, LateMicrophoneTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info)
                         { return info.param ? "ListReadBeforeTheArrival" : "ListFilledByTheArrival"; });

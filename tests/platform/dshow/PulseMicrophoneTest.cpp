#include "GraphFixture.h"
#include "MediaProbe.h"

#include "platform/dshow/Devices.h"
#include "tests/support/OwnProcess.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using namespace dshow_testing;
using testing_support::PulseDaemon;

namespace
{
const std::vector<std::string> kServerMicrophones{
    PulseDaemon::kSine440Description, PulseDaemon::kSine1000Description, PulseDaemon::kWebcamDescription};

/// The microphones listed once they are the server's three, or after 15 s (a busy machine's server lists
/// them late).
std::vector<std::string> AwaitServerMicrophones()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    auto names = DeviceKeys(CLSID_AudioInputDeviceCategory);
    while (names != kServerMicrophones && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        names = DeviceKeys(CLSID_AudioInputDeviceCategory);
    }
    return names;
}
} // namespace

TEST(PulseMicrophoneTest, SourcesAreListedWithoutMonitors)
{
    PulseDaemon daemon;
    EXPECT_EQ(AwaitServerMicrophones(), kServerMicrophones);
}

TEST(PulseMicrophoneTest, RecordingTakesTheWebcamMicrophoneAndHearsItGo)
{
    PulseDaemon daemon;
    testing_support::TempDir dir;
    auto camera = platform::VirtualCamera::Create();
    PreviewGraph graph;
    ASSERT_NO_FATAL_FAILURE(graph.Build(camera->DevicePath()));
    ASSERT_FALSE(testing::Test::HasFailure());
    ComPtr<IBaseFilter> microphone =
        BindFilter(AwaitMoniker(CLSID_AudioInputDeviceCategory, PulseDaemon::kWebcamDescription).Get());
    ASSERT_TRUE(microphone);
    Add(graph.graph.Get(), microphone.Get(), L"Webcam Microphone");
    ComPtr<IBaseFilter> writer = MakeFilter(CLSID_WMAsfWriter);
    Add(graph.graph.Get(), writer.Get(), L"ASF Writer");
    ComPtr<IWMProfileManager> manager;
    WMCreateProfileManager(manager.Put());
    ComPtr<IWMProfile> profile;
    std::wstring xml = ProfileXml(320, 240, 100, 333667);
    ASSERT_EQ(manager->LoadProfileByData(xml.c_str(), profile.Put()), S_OK);
    writer.As<IConfigAsfWriter>(IID_IConfigAsfWriter)->ConfigureFilterUsingProfile(profile.Get());
    std::string file = (dir / "mic.wmv").string();
    std::wstring wide(file.begin(), file.end());
    writer.As<IFileSinkFilter>(IID_IFileSinkFilter)->SetFileName(wide.c_str(), nullptr);
    // The preview graph's camera already feeds the renderer through a Smart Tee: its free capture branch
    // goes to the writer.
    ComPtr<IBaseFilter> tee;
    ASSERT_EQ(graph.graph->FindFilterByName(L"Smart Tee", tee.Put()), S_OK);
    ASSERT_EQ(graph.graph->ConnectDirect(Pin(tee.Get(), L"Capture").Get(),
                                         Pin(writer.Get(), L"Video Input 01").Get(), nullptr),
              S_OK);
    ASSERT_EQ(graph.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, microphone.Get(), nullptr,
                                          writer.Get()),
              S_OK);
    ASSERT_EQ(RunUntilPlaying(graph.control.Get()), S_OK);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The microphone is taken away while the recording runs.
    int module = daemon.ModuleOfSource(PulseDaemon::kWebcam);
    ASSERT_GE(module, 0);
    ASSERT_TRUE(daemon.UnloadModule(module));
    // Microphones that arrived after the graph was made (this server's, when the process knew an earlier
    // server's list) are told first, as returns without a filter: the loss is the event that says gone.
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    const auto lossBound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;)
    {
        ASSERT_TRUE(WaitForEvent(graph.events.Get(), EC_DEVICE_LOST, 5000, &p1, &p2));
        if (p2 == 0 || std::chrono::steady_clock::now() >= lossBound)
            break;
        graph.events->FreeEventParams(EC_DEVICE_LOST, p1, p2);
    }
    auto reported = ComPtr<IUnknown>(reinterpret_cast<IUnknown*>(p1)).As<IUnknown>(IID_IUnknown);
    EXPECT_EQ(reported.Get(), microphone.As<IUnknown>(IID_IUnknown).Get());
    EXPECT_EQ(p2, 0);
    graph.events->FreeEventParams(EC_DEVICE_LOST, p1, p2);
    graph.TearDown();

    auto info = testing_support::ProbeMedia(file);
    ASSERT_TRUE(info.readable);
    ASSERT_NE(info.Stream("audio"), nullptr);
    EXPECT_EQ(info.Stream("audio")->codec, "wmav2");
    EXPECT_EQ(info.Stream("video")->width, 320);
    EXPECT_GT(info.duration, 1.5);
}

// What the first look at the devices gives while the server is stopped: the device layer answers at once
// with the last list it knew, for the life of the process, and remembers a slow start. So this test runs
// in a process of its own: a child of the test program when that runs more tests.
TEST(PulseMicrophoneTest, AStoppedServerHoldsNeitherTheListsNorTheWatchAndItsMicrophonesArriveWhenItAnswers)
{
    if (!testing_support::RunsInOwnProcess())
        return;
    using platform::dshow::DeviceKind;
    using platform::dshow::DeviceWatch;
    PulseDaemon daemon;
    daemon.Suspend();
    std::mutex lock;
    std::condition_variable heard;
    std::set<std::string> arrivals;
    // The provider of the stopped server waits half a minute for its answer; a caller is answered long
    // before, without the server's devices.
    const auto before = std::chrono::steady_clock::now();
    const int id = DeviceWatch::Subscribe(
        [&](DeviceKind kind, const std::string& path, bool arrived)
        {
            if (kind != DeviceKind::Audio || !arrived)
                return;
            std::lock_guard guard(lock);
            arrivals.insert(path);
            heard.notify_all();
        });
    const auto microphones = platform::dshow::EnumerateDevices(DeviceKind::Audio);
    platform::dshow::EnumerateDevices(DeviceKind::Video);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(15))
        << "the lists waited on the stopped server";
    EXPECT_TRUE(microphones.empty());

    // Once the server answers, the watch finds its microphones and tells of them.
    daemon.Resume();
    const std::set<std::string> expected{"audio:sine440", "audio:sine1000", "audio:webcam_mic"};
    {
        std::unique_lock guard(lock);
        EXPECT_TRUE(heard.wait_for(guard, std::chrono::seconds(60), [&] { return arrivals == expected; }))
            << testing::PrintToString(arrivals);
    }
    EXPECT_EQ(DeviceKeys(CLSID_AudioInputDeviceCategory), kServerMicrophones);
    DeviceWatch::Unsubscribe(id);
}

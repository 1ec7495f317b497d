#include "miravoc/Miravoc.h"

#include "MiravocTestSupport.h"

#include "miravoc/MiravocApp.h"
#include "miravoc/PelmoraLibrary.h"
#include "platform/ostrago/Ostrago.h"
#include "platform/win/HangWatch.h"
#include "platform/window/WinUser.h"
#include "tests/support/HeldLoader.h"
#include "tests/support/SoundConnection.h"
#include "tests/support/WindowThreadWaits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using miravoc_test::EndLibrary;
using miravoc_test::EngineEvents;
using miravoc_test::PumpUntil;
using testing_support::PulseDaemon;

namespace
{
constexpr DWORD kUnreadable = 0xFFFFFFFF;

int Check(std::string name)
{
    return CheckDevice(name.data());
}

int Select(std::string name)
{
    return SetDevice(name.data());
}

std::string NameById(int index, size_t len = 256)
{
    std::vector<char> buffer(len, '\x7f');
    GetDeviceNameById(index, buffer.data(), len);
    return std::string(buffer.data(), strnlen(buffer.data(), len));
}

// The source volume pactl shows for a mixer volume of 0 to 65535 (100 % of nominal at the top).
unsigned SourceVolumeOf(DWORD mixerVolume)
{
    return static_cast<unsigned>((static_cast<std::uint64_t>(mixerVolume) * 65536 + 32767) / 65535);
}

// Loads one more mono capture source with that description; its module index.
int LoadSource(const PulseDaemon& daemon, const std::string& sourceName, const std::string& description)
{
    return daemon.LoadModule("module-remap-source",
                             "source_name=" + sourceName + " master=" + PulseDaemon::kTone440Sink +
                                 ".monitor channels=1 channel_map=mono master_channel_map=front-left remix=no"
                                 " source_properties='device.description=\"" +
                                 description + "\"'");
}

// The library as the program has it: its engine built on this thread once the sound server runs.
class MiravocTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(app.InitInstance());
        ASSERT_NE(g_pAudioDeviceEngine, nullptr);
        g_pAudioDeviceEngine->SetEventCallback(&EngineEvents::Callback);
        EngineEvents::Clear();
    }
    void TearDown() override { EndLibrary(app); }

    PulseDaemon daemon;
    CMiravocApp app;
};
} // namespace

TEST_F(MiravocTest, ListsTheCaptureDevicesButNoMonitor)
{
    EXPECT_EQ(GetNumDevices(), 3u);
    EXPECT_EQ(NameById(0), PulseDaemon::kSine440Description);
    EXPECT_EQ(NameById(1), PulseDaemon::kSine1000Description);
    EXPECT_EQ(Check("Monitor of Null Output"), -1);
    EXPECT_EQ(Check(std::string(PulseDaemon::kNullSink) + ".monitor"), -1);

    std::array<char, 8> small{};
    EXPECT_FALSE(GetDeviceNameById(3, small.data(), small.size()));
    EXPECT_STREQ(small.data(), "0");
    EXPECT_FALSE(GetDeviceNameById(-2, small.data(), small.size()));
}

TEST_F(MiravocTest, LongNamesAreCutToTheRecordAndNeverOverrun)
{
    // 40 bytes; the product name keeps whole characters within 31 bytes.
    const std::string full = PulseDaemon::kWebcamDescription;
    const std::string cut = NameById(2);
    EXPECT_EQ(cut, full.substr(0, 30));
    EXPECT_LE(cut.size(), 31u);

    std::array<char, 12> buffer;
    buffer.fill('\x7f');
    EXPECT_TRUE(GetDeviceNameById(2, buffer.data(), 8));
    EXPECT_STREQ(buffer.data(), "Webcam ");
    EXPECT_EQ(buffer[8], '\x7f');

    ASSERT_EQ(Select(full), 2);
    buffer.fill('\x7f');
    EXPECT_EQ(GetCurrentDevice(buffer.data(), 8), 2);
    EXPECT_STREQ(buffer.data(), "Webcam ");
    EXPECT_EQ(buffer[8], '\x7f');
    std::array<char, 64> whole{};
    EXPECT_EQ(GetCurrentDevice(whole.data(), whole.size()), 2);
    EXPECT_EQ(std::string(whole.data()), cut);
}

TEST_F(MiravocTest, CheckDeviceFindsANameByItsWholeTextOrItsCutButNothingElse)
{
    const std::string full = PulseDaemon::kWebcamDescription;
    EXPECT_EQ(Check(full), 2);
    EXPECT_EQ(Check(full.substr(0, 30)), 2);
    EXPECT_EQ(Check(full.substr(0, 30) + "XX"), -1);
    EXPECT_EQ(Check(full.substr(0, 20)), -1);
    EXPECT_EQ(Check(PulseDaemon::kSine1000Description), 1);
    EXPECT_EQ(Check("sine 1000 hz"), -1);
    EXPECT_EQ(CheckDevice(nullptr), -1);
    // Nothing was opened by looking.
    std::array<char, 32> name{};
    EXPECT_EQ(GetCurrentDevice(name.data(), name.size()), -1);
    EXPECT_STREQ(name.data(), "N/A");
}

TEST_F(MiravocTest, SetDeviceOpensTheNamedDeviceOrTheDefaultOne)
{
    std::array<char, 32> name{};
    EXPECT_EQ(Select(PulseDaemon::kSine1000Description), 1);
    EXPECT_EQ(GetCurrentDevice(name.data(), name.size()), 1);
    EXPECT_STREQ(name.data(), PulseDaemon::kSine1000Description);
    EXPECT_NE(GetCurrentVolume(), kUnreadable);

    // An unknown name makes the system's default device (sine440) the one served.
    EXPECT_EQ(Select("No Such Microphone"), -1);
    EXPECT_EQ(GetCurrentDevice(name.data(), name.size()), -1);
    EXPECT_STREQ(name.data(), PulseDaemon::kSine440Description);
    SetCurrentVolume(13107);
    EXPECT_TRUE(PumpUntil(
        [&] {
            return daemon.SourceVolumes(PulseDaemon::kSine440) ==
                   std::vector<unsigned>{SourceVolumeOf(13107)};
        }));

    EXPECT_TRUE(SetDevice(1));
    EXPECT_EQ(GetCurrentDevice(name.data(), name.size()), 1);
    EXPECT_TRUE(SetDevice(7)); // no such device: reported as done, nothing open
    EXPECT_EQ(GetCurrentDevice(name.data(), name.size()), 7);
    EXPECT_STREQ(name.data(), "N/A");
    EXPECT_TRUE(CloseAudioDevice());
    EXPECT_FALSE(OpenAudioDevice());
}

struct DefaultMicCase
{
    const char* name;
    const char* vendorId; // null: never given
    const char* productId;
    std::vector<std::string> extraSources; // descriptions of sources added after the standard ones
    bool webcamLast;                       // the webcam source moves behind the added ones
    int expected;                          // -1 none, -2 the webcam, else the added source of that position
};

void PrintTo(const DefaultMicCase& c, std::ostream* os)
{
    *os << c.name;
}

class DefaultMicTest : public MiravocTest, public ::testing::WithParamInterface<DefaultMicCase>
{
};

TEST_P(DefaultMicTest, ChoosesTheWebcamsOwnMicrophone)
{
    const auto& c = GetParam();
    if (c.webcamLast)
    {
        ASSERT_TRUE(daemon.UnloadModule(daemon.ModuleOfSource(PulseDaemon::kWebcam)));
    }
    for (size_t i = 0; i < c.extraSources.size(); ++i)
        ASSERT_GE(LoadSource(daemon, "extra" + std::to_string(i), c.extraSources[i]), 0) << daemon.Log();
    if (c.webcamLast)
    {
        ASSERT_GE(daemon.LoadModule("module-remap-source", PulseDaemon::WebcamModuleArguments()), 0);
    }
    // The audio layer learns of the sources from the server's events, a moment after they were loaded.
    ASSERT_TRUE(PumpUntil(
        [&c]
        {
            const int webcam = Check(PulseDaemon::kWebcamDescription);
            for (const std::string& extra : c.extraSources)
            {
                const int at = Check(extra);
                if (at < 0 || (c.webcamLast && webcam <= at))
                    return false;
            }
            return webcam >= 0;
        }));
    if (c.vendorId)
    {
        std::string vid = c.vendorId;
        std::string pid = c.productId;
        SetDefaultMicVidPid(vid.data(), pid.data());
    }

    CString name = "unchanged";
    const int index = GetDefaultMicName(name);
    if (c.expected == -1)
    {
        EXPECT_EQ(index, -1);
        EXPECT_EQ(name, "unchanged");
        return;
    }
    const std::string description =
        c.expected == -2 ? std::string(PulseDaemon::kWebcamDescription) : c.extraSources[c.expected];
    const std::string bounded(platform::Utf8Prefix(description, 255));
    EXPECT_EQ(name.Str(), bounded);
    EXPECT_EQ(index, Check(description));
    EXPECT_GE(index, 0);
    // The capture side selects the microphone by the name it was given.
    if (bounded == description)
    {
        EXPECT_EQ(Select(name.Str()), index);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Passes, DefaultMicTest,
    ::testing::Values(
        DefaultMicCase{"ByVendorAndProductIdInThePath", "046D", "0825", {}, false, -2},
        DefaultMicCase{
            "IdsComeBeforeAnEarlierMakerName", "046D", "0825", {"Tavisk Studio Microphone"}, true, -2},
        DefaultMicCase{"ByMakerName", "1234", "5678", {"Sine 2", "Tavisk Studio Microphone"}, false, 1},
        DefaultMicCase{"MakerNameIsCaseSensitive", "1234", "5678", {"tavisk studio microphone"}, false, -1},
        DefaultMicCase{"ByClassDriverNameIgnoringCase", "1234", "5678", {"usb AUDIO device"}, false, 0},
        DefaultMicCase{
            "NotByANameThatOnlyBeginsWithIt", "1234", "5678", {"USB Audio Device Mono"}, false, -1},
        DefaultMicCase{"NoneBeforeTheIdsAreKnown", nullptr, nullptr, {}, false, -1},
        DefaultMicCase{"NoneWhenNothingMatches", "0BDA", "5678", {}, false, -1},
        DefaultMicCase{"LongNameIsBoundedAt255Bytes",
                       "1234",
                       "5678",
                       {"Tavisk " + std::string(200, 'x') + " \xc3\x91" + std::string(100, 'y')},
                       false,
                       0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MiravocTest, SetDefaultMicOpensTheChosenDevice)
{
    std::string vid = "046d";
    std::string pid = "0825";
    SetDefaultMicVidPid(vid.data(), pid.data());
    SetDefaultMic();
    std::array<char, 32> name{};
    EXPECT_EQ(GetCurrentDevice(name.data(), name.size()), 2);
    EXPECT_EQ(g_pAudioDeviceEngine->GetMicModelName(), "Tavisk Webcam Mic 0825");
}

struct VolumeCase
{
    const char* source;
    int index;
    size_t channels;
};

void PrintTo(const VolumeCase& c, std::ostream* os)
{
    *os << c.source;
}

class VolumeTest : public MiravocTest, public ::testing::WithParamInterface<VolumeCase>
{
};

TEST_P(VolumeTest, VolumeWrittenIsTheSourceVolumeAndChangesByOthersAreReported)
{
    const auto& c = GetParam();
    ASSERT_EQ(SetDevice(c.index), true);
    std::array<char, 32> name{};
    ASSERT_EQ(GetCurrentDevice(name.data(), name.size()), c.index);

    EXPECT_TRUE(IsDeviceVolumeControlAvailable());
    EXPECT_EQ(GetMaximalVolume(), 65535u);
    SetCurrentVolume(32768);
    EXPECT_TRUE(PumpUntil(
        [&] {
            return daemon.SourceVolumes(c.source) == std::vector<unsigned>(c.channels, SourceVolumeOf(32768));
        }));
    EXPECT_EQ(GetCurrentVolume(), 32768u);

    SetCurrentVolume(70000); // beyond the control: ignored
    EXPECT_EQ(daemon.SourceVolumes(c.source), std::vector<unsigned>(c.channels, SourceVolumeOf(32768)));

    // The notice of our own write may still be queued on a busy machine; the other program's change is
    // reported after it, with the value it set.
    const double theirs = 13107.0 * 65535 / 65536;
    ASSERT_EQ(daemon.Pactl({"set-source-volume", c.source, "13107"}), 0);
    ASSERT_TRUE(PumpUntil(
        [theirs]
        {
            const auto events = EngineEvents::Snapshot();
            return std::any_of(events.begin(), events.end(),
                               [theirs](const auto& e) {
                                   return e.second == AUDIO_EVENT_VOLUME_CHANGED &&
                                          std::abs(static_cast<double>(e.first) - theirs) <= 1.0;
                               });
        }));
    EXPECT_NEAR(static_cast<double>(GetCurrentVolume()), theirs, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Sources, VolumeTest,
                         ::testing::Values(VolumeCase{PulseDaemon::kSine440, 0, 1},
                                           VolumeCase{PulseDaemon::kWebcam, 2, 2}),
                         [](const auto& info) { return std::string(info.param.source); });

TEST_F(MiravocTest, MuteWrittenIsTheSourceMute)
{
    ASSERT_EQ(Select(PulseDaemon::kSine1000Description), 1);
    EXPECT_TRUE(IsMuteAvailable());
    EXPECT_EQ(GetVolumeMute(), 0u);
    SetVolumeMute(1);
    EXPECT_TRUE(PumpUntil([&] { return daemon.SourceMuted(PulseDaemon::kSine1000); }));
    EXPECT_EQ(GetVolumeMute(), 1u);
    SetVolumeMute(2); // beyond the control: ignored
    EXPECT_TRUE(daemon.SourceMuted(PulseDaemon::kSine1000));
    SetVolumeMute(0);
    EXPECT_TRUE(PumpUntil([&] { return !daemon.SourceMuted(PulseDaemon::kSine1000); }));
    EXPECT_EQ(GetVolumeMute(), 0u);

    // Closed, nothing can be read or written.
    EXPECT_TRUE(CloseAudioDevice());
    EXPECT_EQ(GetVolumeMute(), kUnreadable);
    EXPECT_EQ(GetCurrentVolume(), kUnreadable);
    SetVolumeMute(1);
    EXPECT_FALSE(daemon.SourceMuted(PulseDaemon::kSine1000));
}

TEST_F(MiravocTest, LevelRisesForTheSineAndFallsForSilence)
{
    ASSERT_EQ(Select(PulseDaemon::kSine440Description), 0);
    EXPECT_TRUE(EnableVolumeMetering(true));
    // A sine at half of full scale reads about 72.
    EXPECT_TRUE(PumpUntil([] { return GetVolumeMeterValue() >= 60; })) << GetVolumeMeterValue();
    EXPECT_LE(GetVolumeMeterValue(), 80u);

    SetVolumeMute(1);
    EXPECT_TRUE(PumpUntil([] { return GetVolumeMeterValue() <= 1; })) << GetVolumeMeterValue();
    SetVolumeMute(0);
    EXPECT_TRUE(PumpUntil([] { return GetVolumeMeterValue() >= 60; })) << GetVolumeMeterValue();

    EXPECT_TRUE(EnableVolumeMetering(false));
    EXPECT_EQ(GetVolumeMeterValue(), 0u);
    // Switched on again, the level comes back.
    EXPECT_TRUE(EnableVolumeMetering(true));
    EXPECT_TRUE(PumpUntil([] { return GetVolumeMeterValue() >= 60; })) << GetVolumeMeterValue();
    EXPECT_EQ(EngineEvents::Count(AUDIO_EVENT_DEVICE_LOST), 0);
}

// A program whose window thread makes the engine before the sound server's first answer has come (a new
// connection): the engine's making and its first lists never wait for the server; the microphones the
// answer brings reach the engine as its device-list event, and the one chosen then is metered at its tone's
// level.
TEST(MiravocFirstAnswerTest, TheEngineIsMadeWithoutWaitingAndTakesTheMicrophonesOnceTheServerAnswers)
{
    PulseDaemon daemon;
    CMiravocApp app;
    struct End
    {
        CMiravocApp& app;
        ~End() { EndLibrary(app); }
    } end{app};
    EngineEvents::Clear();
    testing_support::ResetSoundConnection();
    {
        const testing_support::WaitsFailTheTest check;
        ASSERT_TRUE(app.InitInstance());
        ASSERT_NE(g_pAudioDeviceEngine, nullptr);
        g_pAudioDeviceEngine->SetEventCallback(&EngineEvents::Callback);
        GetNumDevices();
        Check(PulseDaemon::kWebcamDescription);
    }
    // The engine's own list, not only the layer's count: it is filled by the event when the engine looked
    // before the answer, or by its making when the answer was in by then.
    EXPECT_TRUE(
        PumpUntil([] { return GetNumDevices() == 3 && g_pAudioDeviceEngine->GetDevices().size() == 3; }))
        << GetNumDevices() << " devices, " << g_pAudioDeviceEngine->GetDevices().size() << " listed";
    ASSERT_EQ(Select(PulseDaemon::kSine440Description), 0);
    EXPECT_TRUE(EnableVolumeMetering(true));
    EXPECT_TRUE(PumpUntil([] { return GetVolumeMeterValue() >= 60; })) << GetVolumeMeterValue();
    EXPECT_LE(GetVolumeMeterValue(), 80u);
}

namespace
{
/// The streams of ours that take from the server's sources, as pactl lists them: media name and whether
/// the stream runs (is not corked).
std::vector<std::pair<std::string, bool>> OurRecordStreams(const PulseDaemon& daemon)
{
    std::string out;
    if (daemon.Pactl({"list", "source-outputs"}, &out) != 0)
        return {{"<pactl failed>", true}};
    std::vector<std::pair<std::string, bool>> streams;
    std::string name;
    bool running = false;
    bool ours = false;
    auto flush = [&]
    {
        if (ours)
            streams.emplace_back(name, running);
        name.clear();
        running = ours = false;
    };
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
    {
        const auto start = line.find_first_not_of(" \t");
        const std::string text = start == std::string::npos ? "" : line.substr(start);
        if (text.rfind("Source Output #", 0) == 0)
            flush();
        else if (text == "Corked: no")
            running = true;
        else if (text.rfind("media.name = \"", 0) == 0)
            name = text.substr(14, text.size() - 15);
        else if (text == "application.name = \"Brevicam audio\"")
            ours = true;
    }
    flush();
    return streams;
}

bool RunningStreams(const PulseDaemon& daemon, const std::vector<std::string>& expected)
{
    std::vector<std::string> running;
    for (const auto& [name, on] : OurRecordStreams(daemon))
    {
        if (on)
            running.push_back(name);
    }
    return running == expected;
}
} // namespace

// The level costs what it shows: while metering runs the server sends the microphone's peaks and nothing
// else, and while it is off nothing of the microphone is taken at all.
TEST_F(MiravocTest, TheMicrophoneIsTakenOnlyForItsPeaksAndOnlyWhileMetering)
{
    ASSERT_EQ(Select(PulseDaemon::kSine440Description), 0);
    ASSERT_TRUE(EnableVolumeMetering(true));
    EXPECT_TRUE(PumpUntil([&] { return RunningStreams(daemon, {"Peak meter"}); }));
    EXPECT_TRUE(PumpUntil([] { return GetVolumeMeterValue() >= 60; })) << GetVolumeMeterValue();

    ASSERT_TRUE(EnableVolumeMetering(false));
    EXPECT_TRUE(PumpUntil([&] { return RunningStreams(daemon, {}); }));
    ASSERT_TRUE(EnableVolumeMetering(true));
    EXPECT_TRUE(PumpUntil([&] { return RunningStreams(daemon, {"Peak meter"}); }));
}

class UnplugTest : public MiravocTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(UnplugTest, DeviceThatGoesWhileOpenIsClosedReportedAndComesBack)
{
    const bool metering = GetParam();
    std::string webcam = PulseDaemon::kWebcamDescription;
    ASSERT_EQ(Select(webcam), 2);
    if (metering)
        ASSERT_TRUE(PumpUntil([] { return GetVolumeMeterValue() > 0; }));
    else
        EXPECT_TRUE(EnableVolumeMetering(false));
    EngineEvents::Clear();

    ASSERT_TRUE(daemon.UnloadModule(daemon.ModuleOfSource(PulseDaemon::kWebcam)));
    ASSERT_TRUE(PumpUntil(
        []
        {
            return EngineEvents::Count(AUDIO_EVENT_DEVICE_LOST) > 0 &&
                   EngineEvents::Count(AUDIO_EVENT_DEVICE_LIST_CHANGED) > 0;
        }));
    miravoc_test::PumpFor(300);
    EXPECT_EQ(EngineEvents::Count(AUDIO_EVENT_DEVICE_LOST), 1);
    EXPECT_EQ(EngineEvents::Count(AUDIO_EVENT_DEVICE_CLOSED), 1);
    EXPECT_LT(EngineEvents::First(AUDIO_EVENT_DEVICE_CLOSED), EngineEvents::First(AUDIO_EVENT_DEVICE_LOST));
    std::array<char, 32> name{};
    EXPECT_EQ(GetCurrentDevice(name.data(), name.size()), 2); // the preferred one, closed
    EXPECT_STREQ(name.data(), "N/A");
    EXPECT_EQ(GetNumDevices(), 2u);
    EXPECT_EQ(Check(webcam), -1);
    EXPECT_EQ(GetCurrentVolume(), kUnreadable);
    EXPECT_EQ(GetVolumeMeterValue(), 0u);

    EngineEvents::Clear();
    ASSERT_GE(daemon.LoadModule("module-remap-source", PulseDaemon::WebcamModuleArguments()), 0);
    ASSERT_TRUE(PumpUntil([] { return EngineEvents::Count(AUDIO_EVENT_DEVICE_LIST_CHANGED) > 0; }));
    EXPECT_EQ(g_pAudioDeviceEngine->GetDevices().size(), 3u);
    EXPECT_EQ(Check(webcam), 2);
    ASSERT_EQ(Select(webcam), 2);
    EXPECT_NE(GetCurrentVolume(), kUnreadable);
    EXPECT_TRUE(EnableVolumeMetering(true));
    EXPECT_TRUE(PumpUntil([] { return GetVolumeMeterValue() >= 60; })) << GetVolumeMeterValue();
}

INSTANTIATE_TEST_SUITE_P(Metering, UnplugTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WhileMetering" : "WithoutMetering"; });

TEST_F(MiravocTest, ClosingTwiceReportsOnce)
{
    ASSERT_EQ(Select(PulseDaemon::kSine440Description), 0);
    EngineEvents::Clear();
    EXPECT_TRUE(CloseAudioDevice());
    EXPECT_TRUE(CloseAudioDevice());
    miravoc_test::PumpFor(200);
    EXPECT_EQ(EngineEvents::Snapshot(),
              (std::vector<std::pair<DWORD, DWORD>>{{0, AUDIO_EVENT_DEVICE_CLOSED}}));
    EXPECT_FALSE(EnableVolumeMetering(true));
}

namespace
{
/// Keeps the engine's thread in its report of a changed device list until let go, or until `bound` has
/// passed, as a slow handler on a busy machine would.
struct ListChangeHold
{
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};

    void Reset()
    {
        held = false;
        release = false;
    }
    void Hold(DWORD type, std::chrono::seconds bound)
    {
        if (type != AUDIO_EVENT_DEVICE_LIST_CHANGED)
            return;
        held = true;
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!release && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        held = false;
    }
};

// A callback that holds the engine's thread until it is let go.
ListChangeHold g_callbackHold;

void HoldingCallback(DWORD, DWORD type)
{
    g_callbackHold.Hold(type, std::chrono::seconds(10));
}
} // namespace

TEST_F(MiravocTest, RemovingTheCallbackWaitsForTheOneRunning)
{
    g_callbackHold.Reset();
    g_pAudioDeviceEngine->SetEventCallback(&HoldingCallback);
    ASSERT_GE(LoadSource(daemon, "extra", "Another Microphone"), 0);
    // The device watcher reports the new source and stays in the callback.
    ASSERT_TRUE(PumpUntil([] { return g_callbackHold.held.load(); }));

    std::atomic<bool> removed{false};
    std::thread remover(
        [&removed]
        {
            g_pAudioDeviceEngine->SetEventCallback(nullptr);
            removed = true;
        });
    miravoc_test::PumpFor(300);
    EXPECT_FALSE(removed.load()) << "the callback was removed while it ran";
    g_callbackHold.release = true;
    EXPECT_TRUE(PumpUntil([&removed] { return removed.load(); }));
    remover.join();
    EXPECT_FALSE(g_callbackHold.held.load());
}

namespace
{
// A callback that keeps the device watcher in its report of a changed list until let go: the watcher looks
// at the open device only after it.
ListChangeHold g_watcherHold;

void WatcherHoldingCallback(DWORD value, DWORD type)
{
    EngineEvents::Callback(value, type);
    g_watcherHold.Hold(type, std::chrono::seconds(60));
}

// What the program does while the sound server does not answer.
enum class WhileStopped
{
    ReadOnceTheWatcherIsBusy, // the main window's refresh reads the mute while the watcher is held
    CloseAndAskByName,        // a recording's start and stop: the graph closes and asks for its microphone
    AskByName,                // the audio settings dialog asks for the caller's microphone
};

struct StallCase
{
    const char* name;
    WhileStopped action;
};

void PrintTo(const StallCase& c, std::ostream* os)
{
    *os << c.name;
}

class SoundServerStallTest : public MiravocTest, public ::testing::WithParamInterface<StallCase>
{
protected:
    void TearDown() override
    {
        g_watcherHold.release = true;
        daemon.Resume();
        MiravocTest::TearDown();
    }
};
} // namespace

// Whatever was read or asked for while the server did not answer, the microphone in use is open again once
// the server answers, with its volume and mute controls and the state the server has.
TEST_P(SoundServerStallTest, TheMicrophoneAndItsControlsComeBackOnceTheServerAnswers)
{
    const auto& c = GetParam();
    const std::string chosen = PulseDaemon::kSine1000Description;
    ASSERT_EQ(Select(chosen), 1);
    ASSERT_EQ(daemon.Pactl({"set-source-volume", PulseDaemon::kSine1000, "13107"}), 0);
    ASSERT_EQ(daemon.Pactl({"set-source-mute", PulseDaemon::kSine1000, "1"}), 0);
    ASSERT_TRUE(PumpUntil([] { return GetVolumeMute() == 1; }));
    const double volume = 13107.0 * 65535 / 65536;
    unsigned listed = 3;
    if (c.action == WhileStopped::ReadOnceTheWatcherIsBusy)
    {
        g_watcherHold.Reset();
        g_pAudioDeviceEngine->SetEventCallback(&WatcherHoldingCallback);
        ASSERT_GE(LoadSource(daemon, "extra", "Another Microphone"), 0);
        ASSERT_TRUE(PumpUntil([] { return g_watcherHold.held.load(); }));
        listed = 4;
    }
    EngineEvents::Clear();

    daemon.Suspend();
    if (c.action == WhileStopped::ReadOnceTheWatcherIsBusy)
    {
        ASSERT_TRUE(PumpUntil([] { return GetVolumeMute() == kUnreadable; }, 20000));
        EXPECT_FALSE(IsMuteAvailable());
    }
    else
    {
        // The server counts as gone: the microphone was closed as lost.
        ASSERT_TRUE(PumpUntil([] { return EngineEvents::Count(AUDIO_EVENT_DEVICE_LOST) > 0; }, 20000));
        if (c.action == WhileStopped::CloseAndAskByName)
        {
            EXPECT_TRUE(CloseAudioDevice());
        }
        EXPECT_EQ(Select(chosen), -1);
        EXPECT_FALSE(IsMuteAvailable());
    }

    daemon.Resume();
    ASSERT_TRUE(PumpUntil([listed] { return waveInGetNumDevs() == listed; }, 20000));
    g_watcherHold.release = true;
    std::array<char, 32> name{};
    EXPECT_TRUE(PumpUntil(
        [&]
        {
            return GetCurrentDevice(name.data(), name.size()) == 1 && name.data() == chosen &&
                   IsMuteAvailable() && GetVolumeMute() == 1 &&
                   std::abs(static_cast<double>(GetCurrentVolume()) - volume) <= 1.0;
        },
        10000))
        << "open: " << GetCurrentDevice(name.data(), name.size()) << " " << name.data()
        << ", mute available: " << IsMuteAvailable() << ", mute: " << GetVolumeMute()
        << ", volume: " << GetCurrentVolume();
    // The controls work again: a change reaches the server.
    SetVolumeMute(0);
    EXPECT_TRUE(PumpUntil([&] { return !daemon.SourceMuted(PulseDaemon::kSine1000); }));
}

INSTANTIATE_TEST_SUITE_P(Actions, SoundServerStallTest,
                         ::testing::Values(StallCase{"ReadOnceTheWatcherIsBusy",
                                                     WhileStopped::ReadOnceTheWatcherIsBusy},
                                           StallCase{"CloseAndAskByName", WhileStopped::CloseAndAskByName},
                                           StallCase{"AskByName", WhileStopped::AskByName}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the engine (before the library built it, or when it could not), every export gives its answer
// for that case and touches nothing.
class MiravocNoEngineTest : public ::testing::Test
{
protected:
    static void ExpectNoEngineAnswers()
    {
        std::string name = PulseDaemon::kSine440Description;
        std::array<char, 8> buffer;
        buffer.fill('\x7f');
        EXPECT_EQ(GetNumDevices(), 0u);
        EXPECT_FALSE(SetDevice(0));
        EXPECT_EQ(SetDevice(name.data()), -1);
        EXPECT_EQ(CheckDevice(name.data()), -1);
        EXPECT_EQ(GetCurrentDevice(buffer.data(), buffer.size()), -2);
        EXPECT_EQ(buffer[0], '\x7f');
        EXPECT_FALSE(IsDeviceVolumeControlAvailable());
        EXPECT_EQ(GetVolumeMeterValue(), 0u);
        EXPECT_FALSE(EnableVolumeMetering(true));
        EXPECT_FALSE(OpenAudioDevice());
        EXPECT_FALSE(CloseAudioDevice());
        EXPECT_EQ(GetCurrentVolume(), kUnreadable);
        SetCurrentVolume(100);
        EXPECT_FALSE(IsMuteAvailable());
        EXPECT_EQ(GetVolumeMute(), kUnreadable);
        SetVolumeMute(1);
        EXPECT_EQ(GetMaximalVolume(), kUnreadable);
        CString mic = "unchanged";
        EXPECT_EQ(GetDefaultMicName(mic), -1);
        EXPECT_EQ(mic, "unchanged");
        SetDefaultMic();
        std::string vid = "046D";
        std::string pid = "0825";
        SetDefaultMicVidPid(vid.data(), pid.data());
        EXPECT_EQ(GetDefaultMicName(mic), -1);
        // Naming a device needs no engine.
        EXPECT_TRUE(GetDeviceNameById(0, buffer.data(), buffer.size()));
        EXPECT_STREQ(buffer.data(), "Sine 44");
    }

    PulseDaemon daemon;
};

TEST_F(MiravocNoEngineTest, EveryExportAnswersNoEngine)
{
    ASSERT_EQ(g_pAudioDeviceEngine, nullptr);
    ExpectNoEngineAnswers();
    EXPECT_FALSE(daemon.SourceMuted(PulseDaemon::kSine440));
    EXPECT_EQ(daemon.SourceVolumes(PulseDaemon::kSine440), std::vector<unsigned>{65536});
}

TEST_F(MiravocNoEngineTest, AnEngineThatCannotBeBuiltLeavesNoThreadAndTheExportsAnswerNoEngine)
{
    // Someone else's class of that name: the engine's window cannot be made.
    WNDCLASSA wc{};
    wc.lpfnWndProc = &DefWindowProc;
    wc.lpszClassName = "Tavisk Webcam audio wnd class";
    ASSERT_NE(RegisterClass(&wc), 0);
    CMiravocApp app;
    EXPECT_TRUE(app.InitInstance());
    EXPECT_EQ(g_pAudioDeviceEngine, nullptr);
    EXPECT_EQ(miravoc_test::EngineThreadCount(), 0);
    ExpectNoEngineAnswers();
    EndLibrary(app);
    UnregisterClass(wc.lpszClassName, nullptr);
}

// On Windows Vista volume, mute, level and close go to the audio-mixer library.
class MiravocVistaTest : public MiravocTest
{
protected:
    void SetUp() override
    {
        platform::SetOsProfile(platform::OsProfile::Vista);
        // As our library's load binds the mixer library on Windows Vista.
        testing_support::OnWorkerThread([] { miravoc::pelmora::Bind(); });
        MiravocTest::SetUp();
    }
    void TearDown() override
    {
        MiravocTest::TearDown();
        platform::SetOsProfile(platform::OsProfile::Linux);
    }
};

TEST_F(MiravocVistaTest, VolumeMuteAndLevelGoThroughTheMixerLibrary)
{
    ASSERT_EQ(Select(PulseDaemon::kSine1000Description), 1);
    EXPECT_TRUE(IsDeviceVolumeControlAvailable());
    EXPECT_TRUE(IsMuteAvailable());
    SetCurrentVolume(40);
    EXPECT_TRUE(PumpUntil(
        [&] { return daemon.SourceVolumes(PulseDaemon::kSine1000) == std::vector<unsigned>{26214}; }));
    EXPECT_EQ(GetCurrentVolume(), 40u);
    SetVolumeMute(1);
    EXPECT_TRUE(PumpUntil([&] { return daemon.SourceMuted(PulseDaemon::kSine1000); }));
    EXPECT_EQ(GetVolumeMute(), 1u);
    SetVolumeMute(0);
    EXPECT_TRUE(PumpUntil([&] { return !daemon.SourceMuted(PulseDaemon::kSine1000); }));
    SetCurrentVolume(100);
    // The mixer library's level is the linear peak: about 50 for a sine at half of full scale.
    EXPECT_TRUE(PumpUntil([] { return GetVolumeMeterValue() >= 40; })) << GetVolumeMeterValue();

    // Nothing of the engine's own is open there.
    EXPECT_EQ(GetMaximalVolume(), kUnreadable);
    EXPECT_FALSE(EnableVolumeMetering(true));
    std::array<char, 32> name{};
    EXPECT_EQ(GetCurrentDevice(name.data(), name.size()), 1);
    EXPECT_STREQ(name.data(), "N/A");

    EXPECT_TRUE(CloseAudioDevice());
    EXPECT_FALSE(IsDeviceVolumeControlAvailable());
    EXPECT_EQ(GetCurrentVolume(), 0u);
}

TEST_F(MiravocVistaTest, LongNameOpensItsOwnEndpointAndTheIndexOfSetDeviceDoesNotCount)
{
    ASSERT_EQ(Select(PulseDaemon::kWebcamDescription), 2);
    SetCurrentVolume(30);
    EXPECT_TRUE(PumpUntil(
        [&] { return daemon.SourceVolumes(PulseDaemon::kWebcam) == std::vector<unsigned>(2, 19661); }));

    EXPECT_TRUE(SetDevice(2)); // the first device, whatever the index
    SetCurrentVolume(20);
    EXPECT_TRUE(PumpUntil(
        [&] { return daemon.SourceVolumes(PulseDaemon::kSine440) == std::vector<unsigned>{13107}; }));
    EXPECT_EQ(daemon.SourceVolumes(PulseDaemon::kWebcam), std::vector<unsigned>(2, 19661));
}

TEST_F(MiravocVistaTest, DisplayNamesComeFromTheMixerLibrary)
{
    const auto devices = g_pAudioDeviceEngine->GetDevices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].displayName, PulseDaemon::kSine440Description);
    EXPECT_EQ(devices[2].displayName, PulseDaemon::kWebcamDescription);
    EXPECT_EQ(CheckDevice(const_cast<char*>(PulseDaemon::kWebcamDescription)), 2);
}

namespace
{
/// What the audio settings do on the window's thread while another thread loads a plug-in, which holds the
/// dynamic loader: `prepare` before the loader is held, `act` while it is; `took` tells, once it is let go,
/// that the action had its effect.
struct LoaderHeldCase
{
    const char* name;
    std::function<void(CMiravocApp& app)> prepare;
    std::function<void(CMiravocApp& app)> act;
    std::function<bool(const PulseDaemon& daemon)> took;
};

void PrintTo(const LoaderHeldCase& c, std::ostream* os)
{
    *os << c.name;
}

const LoaderHeldCase kLoaderHeldCases[] = {
    // The engine's threads start as the dialog builds it; the window layer had started before.
    {"EngineStart",
     [](CMiravocApp&)
     {
         CMiravocApp before;
         ASSERT_TRUE(before.InitInstance());
         EndLibrary(before);
     },
     [](CMiravocApp& app) { ASSERT_TRUE(app.InitInstance()); },
     [](const PulseDaemon&) { return miravoc_test::EngineThreadCount() == 3 && GetNumDevices() == 3u; }},
    // A microphone's opening starts the thread that hands its buffers back.
    {"MicrophoneOpen", [](CMiravocApp& app) { ASSERT_TRUE(app.InitInstance()); },
     [](CMiravocApp&) { EXPECT_EQ(Select(PulseDaemon::kSine1000Description), 1); },
     [](const PulseDaemon&)
     {
         std::array<char, 32> name{};
         return GetCurrentDevice(name.data(), name.size()) == 1 &&
                std::string(name.data()) == PulseDaemon::kSine1000Description &&
                GetCurrentVolume() != kUnreadable;
     }},
    // The first volume change starts the connection's writer.
    {"VolumeChange",
     [](CMiravocApp& app)
     {
         ASSERT_TRUE(app.InitInstance());
         ASSERT_EQ(Select(PulseDaemon::kWebcamDescription), 2);
     },
     [](CMiravocApp&) { SetCurrentVolume(32768); },
     [](const PulseDaemon& daemon) {
         return daemon.SourceVolumes(PulseDaemon::kWebcam) == std::vector<unsigned>(2, SourceVolumeOf(32768));
     }},
    // On Windows Vista the engine's device names, the microphone and its volume come from the mixer
    // library, which our library bound as it loaded.
    {"VistaVolumeChange",
     [](CMiravocApp&)
     {
         // The window layer has started before.
         CMiravocApp before;
         ASSERT_TRUE(before.InitInstance());
         EndLibrary(before);
         platform::SetOsProfile(platform::OsProfile::Vista);
         testing_support::OnWorkerThread([] { miravoc::pelmora::Bind(); });
     },
     [](CMiravocApp& app)
     {
         ASSERT_TRUE(app.InitInstance());
         ASSERT_EQ(Select(PulseDaemon::kWebcamDescription), 2);
         SetCurrentVolume(30);
     },
     [](const PulseDaemon& daemon)
     { return daemon.SourceVolumes(PulseDaemon::kWebcam) == std::vector<unsigned>(2, 19661); }},
};

class LoaderHeldTest : public ::testing::TestWithParam<LoaderHeldCase>
{
protected:
    void TearDown() override
    {
        if (g_pAudioDeviceEngine)
            EndLibrary(app);
        platform::SetOsProfile(platform::OsProfile::Linux);
    }

    PulseDaemon daemon;
    CMiravocApp app;
};
} // namespace

TEST_P(LoaderHeldTest, TheWindowsThreadActsWithoutWaitingForALibraryThatLoads)
{
    const testing_support::WaitsFailTheTest waitsFail;
    GetParam().prepare(app);
    ASSERT_FALSE(HasFatalFailure());
    testing_support::HeldLoader loader;
    ASSERT_TRUE(loader.Held());
    // Let go as soon as the watch names the hang the action made.
    testing_support::LetGoOnHang watch(loader);
    {
        // As the dialog's handler does it: the window's thread owes the watch an answer meanwhile.
        const platform::HandlingMark handling("the audio settings' action", 0);
        GetParam().act(app);
    }
    const bool heldAfterAction = loader.Held();
    loader.LetGo();
    const std::vector<std::string> hangs = watch.End();
    EXPECT_TRUE(heldAfterAction) << "the window's thread waited for the loader";
    EXPECT_TRUE(hangs.empty()) << hangs.front();
    EXPECT_TRUE(PumpUntil([&] { return GetParam().took(daemon); }));
}

INSTANTIATE_TEST_SUITE_P(Actions, LoaderHeldTest, ::testing::ValuesIn(kLoaderHeldCases),
                         [](const auto& info) { return std::string(info.param.name); });

#include "PostedMessages.h"

#include "platform/wave/MMSystem.h"
#include "platform/wave/PulseBackend.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SoundConnection.h"
#include "tests/support/StalledMount.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testing_support::PulseDaemon;
using testing_support::ScopedEnv;
using testing_support::StalledMount;
using testing_support::TempDir;

extern char** environ;

namespace
{
constexpr UINT kWebcam = 2;
// Far longer than any of the calls takes from the layer's state, shorter than one wait for the server.
constexpr int kAnswerBoundMs = 4000;
// The layer notices a server that stopped answering within a few seconds.
constexpr int kNoticeBoundMs = 20000;

/// Runs `calls` on a thread of its own and waits at most `boundMs` for them to come back; whether they
/// did. Calls that wait for a stopped server keep their thread beyond the bound; it ends once the server
/// goes on, so `calls` must own what they use.
bool ComeBackWithin(std::function<void()> calls, int boundMs)
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread(
        [calls = std::move(calls), done]
        {
            calls();
            done->set_value();
        })
        .detach();
    return finished.wait_for(std::chrono::milliseconds(boundMs)) == std::future_status::ready;
}

template <class Pred> bool Eventually(Pred done, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/// Whether a thread of the sound layer's connection is in a call that looks at a path (open, stat, connect)
/// at this moment.
bool AConnectionThreadLooksAtAPath()
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::string name;
        std::string call;
        std::getline(std::ifstream(task.path() / "comm"), name);
        std::getline(std::ifstream(task.path() / "syscall"), call);
        if (name != "pulse-wave" && name != "pulse-connect")
            continue;
        for (const char* number : {"257 ", "262 ", "332 ", "4 ", "42 "})
            if (call.rfind(number, 0) == 0)
                return true;
    }
    return false;
}

/// Runs pactl with the client's cookie and configuration where they lie (`cookie`, `configuration`),
/// whatever the process's variables name: the program reads them from a folder that stops answering, the
/// test's own client from where they are. Its standard output, or nothing when it failed.
std::optional<std::string> PactlOutside(const std::string& cookie, const std::string& configuration,
                                        const std::vector<std::string>& args)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("PULSE_COOKIE=") &&
            !std::string_view(*e).starts_with("PULSE_CLIENTCONFIG="))
            environment.emplace_back(*e);
    environment.push_back("PULSE_COOKIE=" + cookie);
    environment.push_back("PULSE_CLIENTCONFIG=" + configuration);
    std::vector<std::string> arguments{"pactl"};
    arguments.insert(arguments.end(), args.begin(), args.end());
    std::vector<char*> cEnvironment;
    std::vector<char*> cArguments;
    for (std::string& e : environment)
        cEnvironment.push_back(e.data());
    for (std::string& a : arguments)
        cArguments.push_back(a.data());
    cEnvironment.push_back(nullptr);
    cArguments.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, "pactl", &actions, nullptr, cArguments.data(), cEnvironment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    char chunk[4096];
    ssize_t got = 0;
    while (spawned == 0 && (got = ::read(out[0], chunk, sizeof chunk)) > 0)
        output.append(chunk, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

MMRESULT Control(HMIXER mixer, DWORD controlId, DWORD& value, bool set)
{
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = controlId;
    details.cChannels = 1;
    details.cbDetails = sizeof(DWORD);
    details.paDetails = &value;
    const auto object = reinterpret_cast<HMIXEROBJ>(mixer);
    return set ? mixerSetControlDetails(object, &details,
                                        MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE)
               : mixerGetControlDetailsA(object, &details,
                                         MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE);
}

// What a window asks of the audio layer on a tick of the level meter, a look at the device list and a
// move of the volume slider.
void WhatWindowsAsk(HMIXER mixer, DWORD volumeId, DWORD muteId)
{
    for (int round = 0; round < 3; ++round)
    {
        waveInGetNumDevs();
        mixerGetNumDevs();
        WAVEINCAPSA caps{};
        waveInGetDevCapsA(kWebcam, &caps, sizeof caps);
        waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps);
        MIXERLINEA line{};
        line.cbStruct = sizeof line;
        line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
        mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(mixer), &line,
                          MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE);
        UINT id = 0;
        mixerGetID(reinterpret_cast<HMIXEROBJ>(mixer), &id, MIXER_OBJECTF_HMIXER);
        DWORD value = 0;
        Control(mixer, muteId, value, false);
        Control(mixer, volumeId, value, false);
        value = 30000;
        Control(mixer, volumeId, value, true);
        platform::wave::ListCaptureSources();
        platform::wave::DefaultCaptureSource();
        // The level meter's own capture opens, starts and closes.
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
        HWAVEIN wave = nullptr;
        if (waveInOpen(&wave, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR)
        {
            waveInStart(wave);
            waveInReset(wave);
            waveInClose(wave);
        }
    }
}

// The tests' own server, with the webcam's mixer open and its controls found, as the audio library's engine
// has them while the main window runs.
class ServerStallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(waveInGetNumDevs(), 3u);
        ASSERT_EQ(mixerOpen(&mixer, kWebcam, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        MIXERLINEA destination{};
        destination.cbStruct = sizeof destination;
        destination.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
        ASSERT_EQ(mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(mixer), &destination,
                                    MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
                  MMSYSERR_NOERROR);
        std::vector<MIXERCONTROLA> controls(2);
        MIXERLINECONTROLSA all{};
        all.cbStruct = sizeof all;
        all.dwLineID = destination.dwLineID;
        all.cControls = 2;
        all.cbmxctrl = sizeof(MIXERCONTROLA);
        all.pamxctrl = controls.data();
        ASSERT_EQ(mixerGetLineControlsA(reinterpret_cast<HMIXEROBJ>(mixer), &all,
                                        MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL),
                  MMSYSERR_NOERROR);
        for (const auto& c : controls)
            (c.dwControlType == MIXERCONTROL_CONTROLTYPE_VOLUME ? volumeId : muteId) = c.dwControlID;
    }

    void TearDown() override
    {
        daemon.Resume();
        if (mixer)
        {
            EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
        }
    }

    PulseDaemon daemon;
    PostedMessages posted;
    HMIXER mixer = nullptr;
    DWORD volumeId = 0;
    DWORD muteId = 0;
};
} // namespace

TEST_F(ServerStallTest, WhatWindowsAskIsAnsweredAtOnceWhileTheServerIsStopped)
{
    daemon.Suspend();
    const HMIXER m = mixer;
    const DWORD volume = volumeId;
    const DWORD mute = muteId;
    // Right after the stop, and again once the layer has noticed it.
    EXPECT_TRUE(ComeBackWithin([=] { WhatWindowsAsk(m, volume, mute); }, kAnswerBoundMs));
    ASSERT_TRUE(posted.WaitFor(&PostedMessages::IsDeviceChange, kNoticeBoundMs));
    EXPECT_TRUE(ComeBackWithin([=] { WhatWindowsAsk(m, volume, mute); }, kAnswerBoundMs));
}

TEST_F(ServerStallTest, AStoppedServerShowsAsGoneAndComesBackByItself)
{
    DWORD value = 0;
    ASSERT_EQ(Control(mixer, muteId, value, false), MMSYSERR_NOERROR);

    daemon.Suspend();
    ASSERT_TRUE(posted.WaitFor(&PostedMessages::IsDeviceChange, kNoticeBoundMs));
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    EXPECT_EQ(Control(mixer, muteId, value, false), MMSYSERR_NODRIVER);
    value = 1000;
    EXPECT_EQ(Control(mixer, volumeId, value, true), MMSYSERR_NODRIVER);

    posted.Clear();
    daemon.Resume();
    ASSERT_TRUE(posted.WaitFor(&PostedMessages::IsDeviceChange, kNoticeBoundMs));
    EXPECT_EQ(waveInGetNumDevs(), 3u);
    ASSERT_EQ(Control(mixer, muteId, value, false), MMSYSERR_NOERROR);
    EXPECT_EQ(value, 0u);

    // Changes reach the server again.
    value = 1;
    ASSERT_EQ(Control(mixer, muteId, value, true), MMSYSERR_NOERROR);
    EXPECT_TRUE(Eventually([&] { return daemon.SourceMuted(PulseDaemon::kWebcam); }));
}

TEST_F(ServerStallTest, ARestartedServerIsFoundAgainByItself)
{
    daemon.Restart();
    ASSERT_TRUE(posted.WaitFor(&PostedMessages::IsDeviceChange, kNoticeBoundMs));
    EXPECT_TRUE(Eventually([] { return waveInGetNumDevs() == 3; }, kNoticeBoundMs)) << daemon.Log();

    DWORD value = 16384;
    ASSERT_EQ(Control(mixer, volumeId, value, true), MMSYSERR_NOERROR);
    EXPECT_TRUE(Eventually(
        [&]
        {
            const auto volumes = daemon.SourceVolumes(PulseDaemon::kWebcam);
            return volumes.size() == 2 && volumes[0] >= 16383 && volumes[0] <= 16385;
        }));
}

/// A file the server library reads as it connects, in a folder that stops answering, as a home on a dead
/// share does: what the case puts in the folder, and where it then tells the library to look.
struct StalledFileCase
{
    const char* name;
    const char* file;
    enum
    {
        ClientConfiguration,
        Cookie,
        ServerSocket
    } kind;
};

class StalledFileTest : public ServerStallTest, public testing::WithParamInterface<StalledFileCase>
{
};

TEST_P(StalledFileTest, AConnectionThatReadsItHoldsNoCallerOfTheLayer)
{
    const StalledFileCase& c = GetParam();
    const std::string cookie = std::getenv("PULSE_COOKIE");
    const std::string configuration = std::getenv("PULSE_CLIENTCONFIG");
    TempDir folder;
    TempDir mountPoint;
    TempDir controlFolder;
    switch (c.kind)
    {
    case StalledFileCase::ClientConfiguration:
        std::filesystem::copy_file(configuration, folder.Path() / c.file);
        break;
    case StalledFileCase::Cookie:
        std::filesystem::copy_file(cookie, folder.Path() / c.file);
        break;
    case StalledFileCase::ServerSocket:
        // A link to the socket: the way to it goes through the folder.
        std::filesystem::create_symlink(daemon.Server().substr(daemon.Server().find('/')),
                                        folder.Path() / c.file);
        break;
    }
    StalledMount share(folder.Path(), mountPoint.Path() / "share");
    if (!share.Ready())
        GTEST_SKIP() << share.Why();
    const std::string stalled = (share.Where() / c.file).string();
    {
        std::optional<ScopedEnv> moved;
        std::optional<testing_support::ScopedSoundServer> through;
        if (c.kind == StalledFileCase::ClientConfiguration)
            moved.emplace("PULSE_CLIENTCONFIG", stalled);
        else if (c.kind == StalledFileCase::Cookie)
            moved.emplace("PULSE_COOKIE", stalled);
        else
            through.emplace("unix:" + stalled);
        // A meter on the webcam's microphone, as the audio dialog shows; its end takes the connection's lock.
        auto meter = std::make_unique<platform::wave::PeakMeter>(PulseDaemon::kWebcam);
        ASSERT_FALSE(meter->HasEnded());

        // The server closes its socket and opens it again while the folder does not answer: the connection
        // connects again and reads the file. The test's own client goes through a second socket meanwhile,
        // with its files where they lie.
        const std::string controlSocket = (controlFolder.Path() / "control").string();
        const std::string control = "--server=unix:" + controlSocket;
        ASSERT_TRUE(PactlOutside(cookie, configuration,
                                 {"--server=" + daemon.Server(), "load-module", "module-native-protocol-unix",
                                  "auth-anonymous=1 socket=" + controlSocket}));
        share.Stop();
        const auto modules = PactlOutside(cookie, configuration, {control, "list", "short", "modules"});
        ASSERT_TRUE(modules);
        std::istringstream lines(*modules);
        std::string index;
        std::string arguments;
        for (std::string line; std::getline(lines, line);)
        {
            std::istringstream fields(line);
            std::string number;
            std::string name;
            std::string rest;
            std::getline(fields, number, '\t');
            std::getline(fields, name, '\t');
            std::getline(fields, rest);
            if (name == "module-native-protocol-unix" && rest.find(controlSocket) == std::string::npos)
            {
                index = number;
                arguments = rest;
            }
        }
        ASSERT_FALSE(index.empty()) << *modules;
        ASSERT_TRUE(PactlOutside(cookie, configuration, {control, "unload-module", index}));
        ASSERT_TRUE(Eventually([] { return waveInGetNumDevs() == 0; }, kNoticeBoundMs));
        ASSERT_TRUE(PactlOutside(cookie, configuration,
                                 {control, "load-module", "module-native-protocol-unix", arguments}));
        ASSERT_TRUE(Eventually(AConnectionThreadLooksAtAPath, kNoticeBoundMs));
        EXPECT_TRUE(share.RunsWithin(std::chrono::milliseconds(kNoticeBoundMs), [&] { meter.reset(); }))
            << "the meter's end waited for the folder";
        share.Resume();
    }
    // Once the folder answers, the connection comes back by itself.
    EXPECT_TRUE(Eventually([] { return waveInGetNumDevs() == 3; }, kNoticeBoundMs)) << daemon.Log();
}

INSTANTIATE_TEST_SUITE_P(Folder, StalledFileTest,
                         testing::Values(StalledFileCase{"ClientConfiguration", "client.conf",
                                                         StalledFileCase::ClientConfiguration},
                                         StalledFileCase{"Cookie", "cookie", StalledFileCase::Cookie},
                                         StalledFileCase{"ServerSocket", "native",
                                                         StalledFileCase::ServerSocket}),
                         [](const testing::TestParamInfo<StalledFileCase>& info) { return info.param.name; });

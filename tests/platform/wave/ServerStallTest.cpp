#include "PostedMessages.h"

#include "platform/wave/MMSystem.h"
#include "platform/wave/PulseBackend.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/ScopedEnv.h"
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

/// Whether a thread of the sound layer's connection is opening a file (openat) at this moment.
bool AConnectionThreadOpensAFile()
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::string name;
        std::string call;
        std::getline(std::ifstream(task.path() / "comm"), name);
        std::getline(std::ifstream(task.path() / "syscall"), call);
        if ((name == "pulse-wave" || name == "pulse-connect") && call.rfind("257 ", 0) == 0)
            return true;
    }
    return false;
}

/// Runs pactl on the server with PULSE_COOKIE naming `cookie`, whatever the process's own value: the program
/// reads its cookie from a folder that stops answering, the test's own client from where it lies. Its
/// standard output, or nothing when it failed.
std::optional<std::string> PactlWithCookie(const std::string& cookie, const std::vector<std::string>& args)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("PULSE_COOKIE="))
            environment.emplace_back(*e);
    environment.push_back("PULSE_COOKIE=" + cookie);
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

TEST_F(ServerStallTest, AConnectionReadingTheClientConfigurationOnAFolderThatHangsHoldsNoCallerOfTheLayer)
{
    // The client's configuration lies in a folder that stops answering, as a home on a dead share does.
    TempDir folder;
    TempDir mountPoint;
    std::filesystem::copy_file(std::getenv("PULSE_CLIENTCONFIG"), folder.Path() / "client.conf");
    StalledMount share(folder.Path(), mountPoint.Path() / "conf");
    if (!share.Ready())
        GTEST_SKIP() << share.Why();
    ScopedEnv configuration("PULSE_CLIENTCONFIG", (share.Where() / "client.conf").string());
    // A meter on the webcam's microphone, as the audio dialog shows; its end takes the connection's lock.
    auto meter = std::make_unique<platform::wave::PeakMeter>(PulseDaemon::kWebcam);
    ASSERT_FALSE(meter->HasEnded());

    // The server goes while the folder does not answer: the connection makes a new context to try again,
    // which reads the configuration.
    share.Stop();
    daemon.Kill();
    ASSERT_TRUE(Eventually(AConnectionThreadOpensAFile, kNoticeBoundMs));
    EXPECT_TRUE(share.RunsWithin(std::chrono::milliseconds(kNoticeBoundMs), [&] { meter.reset(); }))
        << "the meter's end waited for the folder";
    share.Resume();
    // Once the folder answers and the server is back, the connection comes back by itself.
    daemon.Restart();
    EXPECT_TRUE(posted.WaitFor(&PostedMessages::IsDeviceChange, kNoticeBoundMs));
    EXPECT_TRUE(Eventually([] { return waveInGetNumDevs() == 3; }, kNoticeBoundMs)) << daemon.Log();
}

TEST_F(ServerStallTest, AConnectionReadingTheCookieOnAFolderThatHangsHoldsNoCallerOfTheLayer)
{
    // The client's cookie lies in a folder that stops answering, as a home on a dead share does.
    TempDir folder;
    TempDir mountPoint;
    const std::string cookie = std::getenv("PULSE_COOKIE");
    std::filesystem::copy_file(cookie, folder.Path() / "cookie");
    StalledMount share(folder.Path(), mountPoint.Path() / "conf");
    if (!share.Ready())
        GTEST_SKIP() << share.Why();
    ScopedEnv moved("PULSE_COOKIE", (share.Where() / "cookie").string());
    auto meter = std::make_unique<platform::wave::PeakMeter>(PulseDaemon::kWebcam);
    ASSERT_FALSE(meter->HasEnded());

    // The server closes its socket and opens it again while the folder does not answer: the connection
    // connects again, and the socket takes it at once, before the cookie is read. The test's own client
    // goes through a second socket meanwhile.
    const std::string control = "--server=unix:" + (folder.Path() / "control").string();
    ASSERT_GE(daemon.LoadModule("module-native-protocol-unix",
                                "auth-anonymous=1 socket=" + (folder.Path() / "control").string()),
              0);
    share.Stop();
    const auto modules = PactlWithCookie(cookie, {control, "list", "short", "modules"});
    ASSERT_TRUE(modules);
    std::istringstream lines(*modules);
    std::string index;
    std::string arguments;
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream fields(line);
        std::string i;
        std::string name;
        std::getline(fields, i, '\t');
        std::getline(fields, name, '\t');
        std::string rest;
        std::getline(fields, rest);
        if (name == "module-native-protocol-unix" && rest.find("control") == std::string::npos)
        {
            index = i;
            arguments = rest;
        }
    }
    ASSERT_FALSE(index.empty()) << *modules;
    ASSERT_TRUE(PactlWithCookie(cookie, {control, "unload-module", index}));
    ASSERT_TRUE(Eventually([] { return waveInGetNumDevs() == 0; }, kNoticeBoundMs));
    ASSERT_TRUE(PactlWithCookie(cookie, {control, "load-module", "module-native-protocol-unix", arguments}));
    ASSERT_TRUE(Eventually(AConnectionThreadOpensAFile, kNoticeBoundMs));
    EXPECT_TRUE(share.RunsWithin(std::chrono::milliseconds(kNoticeBoundMs), [&] { meter.reset(); }))
        << "the meter's end waited for the folder";
    share.Resume();
    // Once the folder answers, the connection comes back by itself.
    EXPECT_TRUE(Eventually([] { return waveInGetNumDevs() == 3; }, kNoticeBoundMs)) << daemon.Log();
}

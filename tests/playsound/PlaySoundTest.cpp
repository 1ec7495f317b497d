/*
 * Tests PlaySoundA against a private sound server started for each test. Its default sink is a
 * null sink whose monitor is remapped into a capture source, so a PeakMeter can hear what plays
 * and SoundsPlaying can list the playing streams by file name. The tests cover asynchronous and
 * synchronous play, one sound replacing another, stopping with a null name, files that cannot
 * play, a suspended server, calls from two threads, a process ending mid-sound and a missing
 * server. TearDown stops any sound so each test starts silent.
 */
#include "SoundsPlaying.h"
#include "WaveBytes.h"

#include "platform/wave/MMSystem.h"
#include "platform/wave/PulseBackend.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/SoundConnection.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using playsound_test::WaitFor;
using testing_support::PulseDaemon;
using testing_support::TempDir;

namespace
{
// Asynchronous play of a file by name, with no fallback to a default sound when the file cannot
// play.
constexpr DWORD kAsync = SND_ASYNC | SND_NODEFAULT | SND_FILENAME;
constexpr const char* kProbeSink = "sound_probe";
constexpr const char* kProbeSource = "sound_probe_in";

// A private server whose default sink is a silent null sink of its own, copied into a capture source so
// that what plays there can be metered.
class PlaySoundTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order matters: the sink must exist before it is made the default, and the remapped
        // source takes its monitor as master.
        ASSERT_GE(daemon.LoadModule("module-null-sink", std::string("sink_name=") + kProbeSink), 0);
        ASSERT_EQ(daemon.Pactl({"set-default-sink", kProbeSink}), 0);
        ASSERT_GE(daemon.LoadModule("module-remap-source", std::string("source_name=") + kProbeSource +
                                                               " master=" + kProbeSink + ".monitor"),
                  0);
    }

    // A null name with the asynchronous flags stops whatever is playing.
    void TearDown() override { PlaySoundA(nullptr, nullptr, kAsync); }

    std::string Tone(const std::string& name, std::uint32_t ms)
    {
        // The length in milliseconds becomes a sample count at 44100 Hz. For example, 150 ms gives
        // 44100 × 150 / 1000 = 6615 samples.
        return dir.WriteFile(name, wave_bytes::Tone(44100, 1, 44100 * ms / 1000)).string();
    }

    std::vector<std::string> Playing() const { return playsound_test::SoundsPlaying(daemon); }

    bool PlayingNow(const std::vector<std::string>& names) const
    {
        // Exact equality, so an empty list waits until no stream at all is left.
        return WaitFor([&] { return Playing() == names; });
    }

    PulseDaemon daemon;
    TempDir dir;
};

TEST_F(PlaySoundTest, PlayedFileIsHeardUntilStopped)
{
    const auto tone = Tone("tone.wav", 10000);
    platform::wave::PeakMeter meter(kProbeSource);
    ASSERT_TRUE(meter.WaitUntilRunning(5000));
    // The meter must read near zero first, so the later peak can only come from the tone.
    ASSERT_TRUE(WaitFor([&] { return meter.TakePeak() < 0.01f; })) << "the probe sink must start silent";

    ASSERT_TRUE(PlaySoundA(tone.c_str(), nullptr, kAsync));
    EXPECT_TRUE(PlayingNow({"tone.wav"})) << daemon.Log();
    EXPECT_TRUE(WaitFor([&] { return meter.TakePeak() > 0.5f; })) << "the tone plays at 73 % of full scale";

    EXPECT_TRUE(PlaySoundA(nullptr, nullptr, kAsync));
    EXPECT_TRUE(PlayingNow({}));
    // Near-zero peaks after the stop show the sound really went quiet, not just that its stream
    // left the list.
    EXPECT_TRUE(WaitFor([&] { return meter.TakePeak() < 0.01f; }));
}

// The shutter sound of a photo click: a server that stopped answering never holds the caller up, and
// sounds play again once it goes on.
TEST_F(PlaySoundTest, AStoppedServerNeverHoldsTheCallerUp)
{
    const auto click = Tone("click.wav", 150);
    const auto tone = Tone("tone.wav", 10000);
    // With the server suspended, every call that waited on it would stall the thread below.
    daemon.Suspend();
    // The promise is shared with the detached thread, so it stays alive even if the thread
    // outlives the test.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread(
        [click, done]
        {
            // Before the layer notices the stop and after it.
            for (int i = 0; i < 50; ++i)
            {
                PlaySoundA(click.c_str(), nullptr, kAsync);
                PlaySoundA(nullptr, nullptr, kAsync);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            done->set_value();
        })
        .detach();
    // Fifty rounds of two calls, each of which used to wait up to five seconds for the server.
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    // Sounds only play again once the server resumes, so the retry below waits for it.
    daemon.Resume();
    // The play is retried for up to 20000 ms until the resumed server accepts it.
    EXPECT_TRUE(WaitFor([&] { return PlaySoundA(tone.c_str(), nullptr, kAsync) == TRUE; }, 20000));
    EXPECT_TRUE(PlayingNow({"tone.wav"})) << daemon.Log();
}

TEST_F(PlaySoundTest, NewSoundReplacesThePlayingOne)
{
    const auto first = Tone("first.wav", 10000);
    const auto second = Tone("second.wav", 10000);
    ASSERT_TRUE(PlaySoundA(first.c_str(), nullptr, kAsync));
    ASSERT_TRUE(PlayingNow({"first.wav"}));
    ASSERT_TRUE(PlaySoundA(second.c_str(), nullptr, kAsync));
    EXPECT_TRUE(PlayingNow({"second.wav"}));
    // SND_PURGE with a null name also stops the sound.
    EXPECT_TRUE(PlaySoundA(nullptr, nullptr, SND_PURGE));
    EXPECT_TRUE(PlayingNow({}));
}

TEST_F(PlaySoundTest, ShortSoundPlaysOutAndLeavesTheServer)
{
    const auto click = Tone("click.wav", 150);
    ASSERT_TRUE(PlaySoundA(click.c_str(), nullptr, kAsync));
    // The 150 ms click ends by itself, and its stream then leaves the server.
    EXPECT_TRUE(PlayingNow({}));

    // Synchronous play returns once the sound has played: not before most of its half second.
    const auto sound = Tone("half.wav", 500);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(PlaySoundA(sound.c_str(), nullptr, SND_SYNC | SND_FILENAME));
    // 400 ms leaves a margin below the sound's 500 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_TRUE(PlayingNow({}));
}

TEST_F(PlaySoundTest, SynchronousPlayEndsWhenAnotherThreadStopsIt)
{
    const auto tone = Tone("long.wav", 30000);
    // The 30 s synchronous play runs on another thread so this thread can stop it.
    auto played = std::async(std::launch::async,
                             [&] { return PlaySoundA(tone.c_str(), nullptr, SND_SYNC | SND_FILENAME); });
    ASSERT_TRUE(PlayingNow({"long.wav"}));
    EXPECT_TRUE(PlaySoundA(nullptr, nullptr, kAsync));
    // The stop must release the blocked call within 10 s, and the call still reports TRUE.
    ASSERT_EQ(played.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(played.get());
    EXPECT_TRUE(PlayingNow({}));
}

TEST_F(PlaySoundTest, FileThatCannotPlayGivesFalseAndStopsTheSoundPlaying)
{
    const auto tone = Tone("tone.wav", 10000);
    const std::string missing = (dir / "missing.wav").string();
    // A RIFF file whose format chunk the layer refuses, with a 2-byte data chunk.
    const std::string refused =
        dir.WriteFile("refused.wav",
                      wave_bytes::Riff(wave_bytes::Chunk("fmt ", wave_bytes::FormatBody(1, 0, 8000, 16, 2)) +
                                       wave_bytes::Chunk("data", "ab")))
            .string();
    // For both the missing file and the refused file, the failed call also stops the tone already
    // playing.
    for (const auto& file : {missing, refused})
    {
        ASSERT_TRUE(PlaySoundA(tone.c_str(), nullptr, kAsync));
        ASSERT_TRUE(PlayingNow({"tone.wav"}));
        EXPECT_FALSE(PlaySoundA(file.c_str(), nullptr, kAsync)) << file;
        EXPECT_TRUE(PlayingNow({})) << file;
    }
    // Looping and the other sound sources are not ours to offer.
    constexpr DWORD kLoop = 0x0008;
    // The loop flag is refused outright, and nothing is left playing.
    EXPECT_FALSE(PlaySoundA(tone.c_str(), nullptr, kAsync | kLoop));
    EXPECT_TRUE(PlayingNow({}));
}

TEST_F(PlaySoundTest, CallsFromTwoThreadsLeaveOneSoundAtMost)
{
    const auto a = Tone("a.wav", 3000);
    const auto b = Tone("b.wav", 3000);
    std::atomic<int> failures{0};
    // Each worker plays 40 times and stops after every third round (i = 0, 3, …, 39), 14 stops in
    // all.
    auto worker = [&](const std::string& file)
    {
        for (int i = 0; i < 40; ++i)
        {
            if (!PlaySoundA(file.c_str(), nullptr, kAsync))
                ++failures;
            if (i % 3 == 0)
                PlaySoundA(nullptr, nullptr, kAsync);
        }
    };
    std::thread one(worker, a);
    std::thread two(worker, b);
    one.join();
    two.join();
    // No play may fail even when the two threads interleave their calls.
    EXPECT_EQ(failures.load(), 0);
    // The calls do not wait for the server: the streams they replaced leave it as it answers.
    EXPECT_TRUE(WaitFor([&] { return Playing().size() <= 1; })) << Playing().size() << " sounds play";

    const auto c = Tone("c.wav", 3000);
    // After the race settles, a new sound still replaces whatever was left.
    ASSERT_TRUE(PlaySoundA(c.c_str(), nullptr, kAsync));
    EXPECT_TRUE(PlayingNow({"c.wav"}));
}

TEST_F(PlaySoundTest, ProcessEndsCleanlyWhileSoundsPlay)
{
    const auto tone = Tone("tone.wav", 10000);
    // The helper program plays the tone and exits while it is still playing. It must end with
    // status 0 within 20000 ms.
    const auto helper = (testing_support::BinaryDir() / "bin" / "playsound_exit_helper").string();
    std::string output;
    EXPECT_EQ(testing_support::RunProgram({helper, tone}, &output, 20000), 0) << output;
    EXPECT_TRUE(PlayingNow({})) << "the server drops the ended process's stream";
}

TEST(PlaySoundWithoutServerTest, GivesFalseAtOnce)
{
    TempDir dir;
    const auto tone = dir.WriteFile("tone.wav", wave_bytes::Tone(8000, 1, 800)).string();
    // The server address points at a socket path where nothing listens. Both play modes fail at
    // once, while stopping still succeeds.
    const testing_support::ScopedSoundServer server("unix:" + (dir / "no-server").string());
    EXPECT_FALSE(PlaySoundA(tone.c_str(), nullptr, kAsync));
    EXPECT_FALSE(PlaySoundA(tone.c_str(), nullptr, SND_SYNC | SND_FILENAME));
    EXPECT_TRUE(PlaySoundA(nullptr, nullptr, kAsync));
}
} // namespace

#include "platform/wave/RecordStream.h"

#include "tests/support/PulseDaemon.h"
#include "tests/support/SoundConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

using platform::wave::RecordStream;
using testing_support::PulseDaemon;

namespace
{
constexpr unsigned kRate = 44100;

/// What a record stream of one mono source delivered, and whether it ended.
struct Capture
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::int16_t> samples;
    bool ended = false;

    std::unique_ptr<RecordStream> Open(const std::string& source)
    {
        return std::make_unique<RecordStream>(
            source, kRate, 1,
            [this](const void* data, std::size_t bytes, std::int64_t)
            {
                std::lock_guard held(lock);
                const std::size_t at = samples.size();
                samples.resize(at + bytes / 2);
                if (data)
                    std::memcpy(samples.data() + at, data, bytes / 2 * 2);
                changed.notify_all();
            },
            [this]
            {
                std::lock_guard held(lock);
                ended = true;
                changed.notify_all();
            });
    }
    bool WaitFor(std::size_t count, int timeoutMs)
    {
        std::unique_lock held(lock);
        return changed.wait_for(held, std::chrono::milliseconds(timeoutMs),
                                [&] { return samples.size() >= count; });
    }
    bool WaitForEnd(int timeoutMs)
    {
        std::unique_lock held(lock);
        return changed.wait_for(held, std::chrono::milliseconds(timeoutMs), [&] { return ended; });
    }
};

/// The amplitude of `frequency` in a Hann-windowed stretch of samples, as a part of full scale.
double ToneAmplitude(const std::int16_t* first, std::size_t count, double frequency)
{
    const double omega = 2.0 * std::numbers::pi * frequency / kRate;
    double re = 0;
    double im = 0;
    double weights = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                   static_cast<double>(count));
        re += first[i] / 32768.0 * window * std::cos(omega * static_cast<double>(i));
        im -= first[i] / 32768.0 * window * std::sin(omega * static_cast<double>(i));
        weights += window;
    }
    return 2.0 * std::sqrt(re * re + im * im) / weights;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

// The stream carries its own source's tone; when that source goes, the stream ends rather than following
// the server to its default source (another tone).
TEST(RecordStreamTest, CarriesOnlyItsSourceAndEndsWhenTheSourceGoes)
{
    PulseDaemon daemon;
    Capture capture;
    auto stream = capture.Open(PulseDaemon::kSine1000);
    ASSERT_TRUE(capture.WaitFor(kRate, 15000)) << "no sound came";
    ASSERT_TRUE(daemon.UnloadModule(daemon.ModuleOfSource(PulseDaemon::kSine1000)));
    ASSERT_TRUE(capture.WaitForEnd(10000)) << "the stream outlived its source";
    EXPECT_TRUE(stream->HasEnded());

    std::lock_guard held(capture.lock);
    const std::size_t window = kRate / 20;
    double loudest = 0;
    for (std::size_t at = 0; at + window <= capture.samples.size(); at += window / 2)
    {
        loudest = std::max(loudest, ToneAmplitude(&capture.samples[at], window, 1000));
        EXPECT_LT(ToneAmplitude(&capture.samples[at], window, 440), 0.03)
            << "the default source's tone at " << static_cast<double>(at) / kRate << " s";
    }
    EXPECT_GT(loudest, 0.3);
}

// With the server stopped, making and ending a stream wait for nothing; a stream made meanwhile runs once
// the server goes on.
TEST(RecordStreamTest, NeitherMakingNorEndingWaitsForAStoppedServer)
{
    PulseDaemon daemon;
    daemon.Suspend();
    Capture early;
    auto start = std::chrono::steady_clock::now();
    auto abandoned = early.Open(PulseDaemon::kSine440);
    Capture capture;
    auto stream = capture.Open(PulseDaemon::kSine440);
    EXPECT_LT(SecondsSince(start), 0.5);
    EXPECT_FALSE(stream->HasEnded());
    start = std::chrono::steady_clock::now();
    abandoned.reset();
    EXPECT_LT(SecondsSince(start), 0.5);

    daemon.Resume();
    EXPECT_TRUE(capture.WaitFor(kRate / 2, 30000)) << "the stream never ran once the server answered";
    EXPECT_TRUE(stream->IsRunning());
}

// A server that is gone refuses the stream at once: the caller knows before the constructor returns.
TEST(RecordStreamTest, GoneServerEndsTheStreamAtOnce)
{
    const testing_support::ScopedSoundServer server("unix:/nonexistent/brevicam-no-pulse");
    Capture capture;
    auto stream = capture.Open(PulseDaemon::kSine440);
    EXPECT_TRUE(stream->HasEnded());
    EXPECT_TRUE(capture.ended);
}

/*
 * Checks the engine's two static level functions against fixed inputs. LevelOfBuffer turns raw
 * 16-bit or 8-bit samples into a level from 0 to 100, and LevelOfPeak maps a float peak onto the
 * same scale. Each table row is one gtest parameter, and its first field names it in the test
 * output.
 */
#include "miravoc/AudioDeviceEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// One buffer case: the raw bytes, the sample width in bits passed to LevelOfBuffer, and the level
// it must return.
struct LevelCase
{
    const char* name;
    std::vector<BYTE> buffer;
    WORD bits;
    int expected;
};

std::vector<BYTE> Samples16(const std::vector<std::int16_t>& samples)
{
    // Each sample takes two bytes and is copied in the host's byte order.
    std::vector<BYTE> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

std::vector<BYTE> Sine16(double amplitude, int count)
{
    std::vector<std::int16_t> samples;
    // The sine has a period of 50 samples, and each value is rounded to the nearest integer. 1470
    // samples make 29.4 periods, so the buffer reaches both extremes many times.
    for (int i = 0; i < count; ++i)
        samples.push_back(static_cast<std::int16_t>(std::lround(amplitude * std::sin(i * 2 * M_PI / 50))));
    return Samples16(samples);
}

void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << c.name;
}

class LevelTest : public ::testing::TestWithParam<LevelCase>
{
};
} // namespace

TEST_P(LevelTest, BufferLevelFollowsItsPeakToPeakRangeInDecibels)
{
    const auto& c = GetParam();
    EXPECT_EQ(CAudioDeviceEngine::LevelOfBuffer(c.buffer.data(), static_cast<DWORD>(c.buffer.size()), c.bits),
              c.expected);
}

// Silent16 holds a constant 1200, so its peak-to-peak range is zero. The square wave spans the
// whole range from -32768 to 32767. OneOddByte16 holds one byte, less than one 16-bit sample, and
// reads as 0. 8-bit samples are unsigned with 128 as the centre, as Silent8 and the all-zero case
// show.
INSTANTIATE_TEST_SUITE_P(
    Buffers, LevelTest,
    ::testing::Values(LevelCase{"Silent16", Samples16(std::vector<std::int16_t>(735, 1200)), 16, 0},
                      LevelCase{"FullScaleSquare16", Samples16({32767, -32768, 32767, -32768}), 16, 100},
                      LevelCase{"HalfScaleSine16", Sine16(16383.5, 1470), 16, 72},
                      LevelCase{"OneOddByte16", {0x7f}, 16, 0},
                      LevelCase{"AllZero8IsFullNegativeScale", std::vector<BYTE>(735, 0), 8, 100},
                      LevelCase{"Silent8", std::vector<BYTE>(735, 128), 8, 0},
                      // Only the first 100 bytes count for 8-bit buffers.
                      LevelCase{"Loud8AfterTheFirstHundredBytes",
                                []
                                {
                                    // Every byte is at the 8-bit centre except byte 200, which
                                    // lies past the part that is measured.
                                    std::vector<BYTE> b(735, 128);
                                    b[200] = 255;
                                    return b;
                                }(),
                                8, 0}),
    [](const auto& info) { return std::string(info.param.name); });

namespace
{
struct PeakCase
{
    const char* name;
    float peak;
    int expected;
};

class PeakLevelTest : public ::testing::TestWithParam<PeakCase>
{
};
} // namespace

// A peak reads as the buffer whose peak-to-peak range is twice as large: a sine at half of full scale gives
// the same level either way.
TEST_P(PeakLevelTest, PeakLevelIsOnTheBufferLevelsScale)
{
    EXPECT_EQ(CAudioDeviceEngine::LevelOfPeak(GetParam().peak), GetParam().expected);
}

// Values at or below the scale's floor read 0, and a peak above full scale, such as 1.5, is
// clamped to 100.
INSTANTIATE_TEST_SUITE_P(Peaks, PeakLevelTest,
                         ::testing::Values(PeakCase{"Silence", 0.0f, 0}, PeakCase{"BelowTheScale", 1e-6f, 0},
                                           PeakCase{"HalfScaleSine", 0.5f, 72},
                                           PeakCase{"FullScale", 1.0f, 100}, PeakCase{"Clipped", 1.5f, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

#pragma once

#include <cstdint>
#include <filesystem>

namespace testing_support
{
/// The fields of an ASF file's header that say how long it is, where they lie, read as a player reads them.
struct AsfFields
{
    bool found = false;
    std::uint64_t propertiesAt = 0; ///< of the File Properties Object
    std::uint64_t dataAt = 0;       ///< of the Data Object
    std::uint64_t fileSize = 0;
    std::uint64_t packets = 0;
    std::uint64_t playDuration = 0; ///< 100 ns, with the preroll
    std::uint64_t prerollMs = 0;
    std::uint32_t flags = 0;
    std::uint32_t packetSize = 0;
    std::uint64_t dataSize = 0;
    std::uint64_t dataPackets = 0;

    /// The length the header states.
    double Seconds() const
    {
        return static_cast<double>(playDuration) / 1e7 - static_cast<double>(prerollMs) / 1e3;
    }
    std::uint64_t DataEnd() const { return dataAt + 50 + packets * packetSize; }
};

AsfFields ReadAsfFields(const std::filesystem::path& file);

/// Writes `value` as a little-endian number of `size` bytes at `at` of `file`.
void WriteLe(const std::filesystem::path& file, std::uint64_t at, std::uint64_t value, int size);

/// Where a player that seeks to `seconds` starts showing video: the time of the first video packet ffprobe
/// reads from there, or -1 when it reads none.
double SeekLandsAt(const std::filesystem::path& file, double seconds);

/// How a player reads a file that should last `seconds`: the header states the length its packets hold,
/// ffmpeg decodes it without an error, and a seek lands on one of the two key frames before the time sought.
/// ASSERTs: call through ASSERT_NO_FATAL_FAILURE where the caller goes on.
void ExpectPlayable(const std::filesystem::path& file, double seconds);
} // namespace testing_support

/*
 * Reads and checks ASF recordings for tests. ReadAsfFields finds the properties object and the
 * data object in the file's bytes and copies out their length fields, using the little-endian
 * reader Le. WriteLe patches such fields in place so that tests can damage a file. SeekLandsAt and
 * ExpectPlayable run ffprobe through Run and check how a player would read and seek the file.
 */
#include "AsfProbe.h"

#include "MediaProbe.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace testing_support
{
namespace
{
// Reads `size` bytes at `at` as little-endian, starting from the last byte. For example, bytes 34
// 12 give 0x1234. The caller must make sure all `size` bytes exist.
std::uint64_t Le(const std::string& bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

} // namespace

AsfFields ReadAsfFields(const fs::path& file)
{
    static const char kProperties[] = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65";
    static const char kData[] = "\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
    const std::string bytes = testing_support::ReadFile(file);
    AsfFields fields;
    const auto properties = bytes.find(std::string(kProperties, 16));
    // The 104 bytes after the marker hold every properties field read below, the last ending at
    // +96. On any failed check `found` stays false.
    if (bytes.size() < 30 || properties == std::string::npos || properties + 104 > bytes.size())
        return fields;
    // The 8 bytes at offset 16 are taken as the data object's position, which is then checked
    // against its 16-byte marker. If that check fails, `dataAt` keeps this value even though
    // `found` is false.
    fields.dataAt = Le(bytes, 16, 8);
    if (fields.dataAt + 50 > bytes.size() || bytes.compare(fields.dataAt, 16, std::string(kData, 16)) != 0)
        return fields;
    fields.found = true;
    fields.propertiesAt = properties;
    fields.fileSize = Le(bytes, properties + 40, 8);
    fields.packets = Le(bytes, properties + 56, 8);
    fields.playDuration = Le(bytes, properties + 64, 8);
    fields.prerollMs = Le(bytes, properties + 80, 8);
    fields.flags = static_cast<std::uint32_t>(Le(bytes, properties + 88, 4));
    fields.packetSize = static_cast<std::uint32_t>(Le(bytes, properties + 92, 4));
    fields.dataSize = Le(bytes, fields.dataAt + 16, 8);
    fields.dataPackets = Le(bytes, fields.dataAt + 40, 8);
    return fields;
}

void WriteLe(const fs::path& file, std::uint64_t at, std::uint64_t value, int size)
{
    // Opening for both input and output keeps the file's contents; an output-only stream would
    // truncate it.
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(static_cast<std::streamoff>(at));
    for (int i = 0; i < size; ++i)
        stream.put(static_cast<char>(value >> (8 * i)));
}

namespace
{
std::string Run(const std::string& command)
{
    std::string output;
    // If popen fails, the output stays empty, which callers read as "nothing read".
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        std::array<char, 4096> buffer;
        std::size_t n;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            output.append(buffer.data(), n);
        pclose(pipe);
    }
    return output;
}

} // namespace

/// Where a player that seeks to `seconds` starts showing video: the time of the first video packet ffprobe
/// reads from there, or -1 when it reads none.
double SeekLandsAt(const fs::path& file, double seconds)
{
    const std::string out =
        Run("ffprobe -v error -select_streams v:0 -read_intervals " + std::to_string(seconds) +
            "%+#1 -show_entries packet=pts_time -of csv=p=0 '" + file.string() + "'");
    // atof parses only the first line, the time of the single packet that "%+#1" asks for.
    return out.empty() ? -1 : std::atof(out.c_str());
}

/// How a player reads a file: its length, whether it decodes cleanly, where a seek lands.
void ExpectPlayable(const fs::path& file, double seconds)
{
    const auto info = testing_support::ProbeMedia(file);
    ASSERT_TRUE(info.readable);
    const auto sound = testing_support::ProbeSound(file);
    // The header states the length its packets hold.
    EXPECT_NEAR(info.duration, std::max(sound.videoEnd, sound.audioEnd), 0.15);
    EXPECT_NEAR(info.duration, seconds, 0.2);
    EXPECT_FALSE(info.videoTimes.empty());
    std::string errors;
    EXPECT_TRUE(testing_support::DecodesCleanly(file, nullptr, &errors)) << errors;
    // A seek lands on one of the two key frames before the time sought: the index names the latest key
    // frame before each whole second.
    std::vector<double> keyFrames;
    std::istringstream packets(
        Run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of "
            "csv=p=0 '" +
            file.string() + "'"));
    for (std::string line; std::getline(packets, line);)
        if (line.find(",K") != std::string::npos)
            keyFrames.push_back(std::atof(line.c_str()));
    ASSERT_FALSE(keyFrames.empty());
    // For 4.5 seconds, the seeks go to 1.5, 2.5 and 3.5.
    for (double at = 1.5; at < seconds - 0.5; at += 1.0)
    {
        // upper_bound needs keyFrames in ascending order. Adding 1 ms counts a key frame exactly
        // at `at` as before it.
        const auto after = std::upper_bound(keyFrames.begin(), keyFrames.end(), at + 0.001);
        const double latest = after == keyFrames.begin() ? keyFrames.front() : *(after - 1);
        const double before = after - keyFrames.begin() >= 2 ? *(after - 2) : latest;
        const double landed = SeekLandsAt(file, at);
        EXPECT_TRUE(std::abs(landed - latest) < 0.002 || std::abs(landed - before) < 0.002)
            << "seeking to " << at << " landed at " << landed << ", not on " << before << " or " << latest;
    }
}

} // namespace testing_support

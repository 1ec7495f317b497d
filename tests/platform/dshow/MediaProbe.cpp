/*
 * Describes a media file for tests by running ffprobe and ffmpeg through the shell and parsing
 * their text or raw output. Run captures a command's output and exit status, and Quote makes a
 * path into one shell word for every command. ProbeMedia, PacketSpan and LongestPacketGap read
 * stream fields and packet times. ChangedPixels and ProbeSound decode pictures or sound to raw
 * samples and measure them. DurationFits compares a probed duration with the wall-clock spans of
 * the calls that started and ended a recording.
 */
#include "MediaProbe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/wait.h>

namespace testing_support
{
namespace
{
// Reads the command's whole stdout in 4096-byte chunks. `*status` is -1 when popen fails or the
// child did not exit normally, otherwise its exit code.
std::string Run(const std::string& command, int* status)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
    {
        *status = -1;
        return output;
    }
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    int rc = pclose(pipe);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

// Wraps the path in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::filesystem::path& path)
{
    std::string quoted = "'";
    for (char c : path.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Reads ffprobe's rational rates: "30000/1001" gives about 29.97 and "25" gives 25. A zero or
// negative denominator gives 0.
double ParseRate(const std::string& text)
{
    auto slash = text.find('/');
    if (slash == std::string::npos)
        return std::atof(text.c_str());
    double den = std::atof(text.c_str() + slash + 1);
    return den > 0 ? std::atof(text.substr(0, slash).c_str()) / den : 0;
}
} // namespace

// Returns the first stream of that type in stream-index order, or null when there is none.
const MediaStream* MediaInfo::Stream(const std::string& type) const
{
    for (const auto& stream : streams)
        if (stream.type == type)
            return &stream;
    return nullptr;
}

MediaInfo ProbeMedia(const std::filesystem::path& file)
{
    MediaInfo info;
    int status = 0;
    std::string out = Run("ffprobe -v error -show_entries "
                          "format=duration:stream=codec_type,codec_name,width,height,r_frame_rate -of flat " +
                              Quote(file) + " 2>/dev/null",
                          &status);
    // When ffprobe fails, `readable` stays false and every other field keeps its default.
    if (status != 0)
        return info;
    info.readable = true;
    std::map<int, MediaStream> streams;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
    {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        // The flat format quotes string values, so the first and last characters are dropped.
        if (value.size() >= 2 && value.front() == '"')
            value = value.substr(1, value.size() - 2);
        if (key == "format.duration")
            info.duration = std::atof(value.c_str());
        else if (key.rfind("streams.stream.", 0) == 0)
        {
            // Offset 15 is the length of "streams.stream.". For "streams.stream.1.width", atoi
            // reads index 1 and the field is what follows the next dot, "width".
            int index = std::atoi(key.c_str() + 15);
            std::string field = key.substr(key.find('.', 15) + 1);
            // operator[] creates a stream the first time any of its fields appears, and the map
            // keeps the streams keyed by index.
            auto& stream = streams[index];
            if (field == "codec_type")
                stream.type = value;
            else if (field == "codec_name")
                stream.codec = value;
            else if (field == "width")
                stream.width = std::atoi(value.c_str());
            else if (field == "height")
                stream.height = std::atoi(value.c_str());
            else if (field == "r_frame_rate")
                stream.frameRate = ParseRate(value);
        }
    }
    // The map iterates in ascending index, so info.streams follows the file's stream order.
    for (auto& [index, stream] : streams)
        info.streams.push_back(stream);
    // Packets in file order; B-frames aside (none here), their times only grow.
    std::istringstream times(Run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time "
                                 "-of csv=p=0 " +
                                     Quote(file) + " 2>/dev/null",
                                 &status));
    // -1 marks that no frame has been seen yet, so a gap is measured only between two kept times.
    // For example, times 0.0, 0.033 and 0.5 give a gap of 0.467.
    double previous = -1;
    for (std::string time; std::getline(times, time);)
    {
        // Packets without a presentation time are skipped and add neither a time nor a gap.
        if (time.empty() || time == "N/A")
            continue;
        const double at = std::atof(time.c_str());
        if (previous >= 0)
            info.longestVideoGap = std::max(info.longestVideoGap, at - previous);
        previous = at;
        info.videoTimes.push_back(at);
    }
    return info;
}

namespace
{
/// The first packet's time and the last packet's end of one kind of stream ("v" or "a").
void PacketSpan(const std::filesystem::path& file, const char* kind, double* first, double* end)
{
    int status = 0;
    std::istringstream lines(Run(std::string("ffprobe -v error -select_streams ") + kind +
                                     ":0 -show_entries packet=pts_time,duration_time -of csv=p=0 " +
                                     Quote(file) + " 2>/dev/null",
                                 &status));
    // Callers set `*first` to a negative value and `*end` to a lower bound beforehand. For packets
    // (0.5, 0.04) then (0.0, 0.04), first becomes 0.0 and end becomes 0.54.
    for (std::string line; std::getline(lines, line);)
    {
        auto comma = line.find(',');
        std::string at = line.substr(0, comma);
        if (at.empty() || at == "N/A")
            continue;
        const double time = std::atof(at.c_str());
        // A line without a duration column counts as a zero-length packet.
        const double length = comma == std::string::npos ? 0 : std::atof(line.c_str() + comma + 1);
        if (*first < 0 || time < *first)
            *first = time;
        *end = std::max(*end, time + length);
    }
}
} // namespace

// Sorts packets by time and tracks the furthest end reached so far. Each gap is a packet's start
// minus that end, so overlapping packets give negative gaps that never beat 0. For (0, 0.04),
// (0.04, 0.04) and (0.5, 0.04), the gap is 0.42 at 0.08. `*at` is left untouched when no gap
// exceeds 0.
double LongestPacketGap(const std::filesystem::path& file, const char* kind, double* at)
{
    int status = 0;
    std::istringstream lines(Run(std::string("ffprobe -v error -select_streams ") + kind +
                                     ":0 -show_entries packet=pts_time,duration_time -of csv=p=0 " +
                                     Quote(file) + " 2>/dev/null",
                                 &status));
    std::vector<std::pair<double, double>> packets;
    for (std::string line; std::getline(lines, line);)
    {
        const auto comma = line.find(',');
        const std::string time = line.substr(0, comma);
        if (time.empty() || time == "N/A")
            continue;
        packets.emplace_back(std::atof(time.c_str()),
                             comma == std::string::npos ? 0 : std::atof(line.c_str() + comma + 1));
    }
    std::sort(packets.begin(), packets.end());
    double longest = 0;
    // Starting at the first packet's time keeps the stretch before the first packet out of the
    // result.
    double end = packets.empty() ? 0 : packets.front().first;
    for (const auto& [time, length] : packets)
    {
        if (time - end > longest)
        {
            longest = time - end;
            if (at)
                *at = end;
        }
        end = std::max(end, time + length);
    }
    return longest;
}

// Each grey 160x120 frame is one byte per pixel, 19200 bytes. The loop starts at the second frame
// and compares it with the one before. A trailing partial frame is ignored.
std::vector<int> ChangedPixels(const std::filesystem::path& file, int perSecond)
{
    constexpr std::size_t kFrameBytes = 160 * 120;
    constexpr int kNoise = 24;
    int status = 0;
    const std::string raw = Run("ffmpeg -nostdin -v error -i " + Quote(file) +
                                    " -map 0:v:0 -vf fps=" + std::to_string(perSecond) +
                                    ",scale=160:120,format=gray -f rawvideo - 2>/dev/null",
                                &status);
    std::vector<int> changes;
    for (std::size_t at = kFrameBytes; at + kFrameBytes <= raw.size(); at += kFrameBytes)
    {
        int changed = 0;
        for (std::size_t i = 0; i < kFrameBytes; ++i)
            changed += std::abs(static_cast<unsigned char>(raw[at + i]) -
                                static_cast<unsigned char>(raw[at - kFrameBytes + i])) > kNoise
                           ? 1
                           : 0;
        changes.push_back(changed);
    }
    return changes;
}

// Counts consecutive quarter-second levels below `level`, so a run of 6 gives 1.5 s.
double SoundProbe::LongestQuiet(double level) const
{
    int longest = 0;
    int run = 0;
    for (double value : levels)
    {
        run = value < level ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest * 0.25;
}

SoundProbe ProbeSound(const std::filesystem::path& file)
{
    SoundProbe probe;
    PacketSpan(file, "v", &probe.firstVideo, &probe.videoEnd);
    PacketSpan(file, "a", &probe.firstAudio, &probe.audioEnd);
    // `hasAudio` is true only when at least one audio packet carried a time.
    probe.hasAudio = probe.firstAudio >= 0;
    if (!probe.hasAudio)
        return probe;
    constexpr int kRate = 44100;
    int status = 0;
    const std::string raw = Run("ffmpeg -nostdin -v error -i " + Quote(file) +
                                    " -map 0:a:0 -ac 1 -ar 44100 -f s16le - 2>/dev/null",
                                &status);
    // The output is mono 16-bit little-endian at 44100 Hz, so a trailing odd byte is dropped.
    const size_t count = raw.size() / 2;
    probe.decodedSeconds = static_cast<double>(count) / kRate;
    std::vector<int16_t> samples(count);
    std::memcpy(samples.data(), raw.data(), count * 2);
    // 11025 samples make a quarter second, and a trailing partial window is not measured. Dividing
    // the RMS by 32768 makes a full-scale square wave give 1.
    constexpr size_t kWindow = kRate / 4;
    for (size_t from = 0; from + kWindow <= count; from += kWindow)
    {
        double sum = 0;
        for (size_t i = from; i < from + kWindow; ++i)
            sum += static_cast<double>(samples[i]) * samples[i];
        probe.levels.push_back(std::sqrt(sum / kWindow) / 32768.0);
    }
    // Crossings are counted with a margin, so that the codec's noise around zero adds none.
    constexpr int kMargin = 1600;
    size_t crossings = 0;
    int side = 0;
    for (size_t i = 0; i < count; ++i)
    {
        // Acts as hysteresis: a sample between -1600 and 1600 keeps the previous side. A crossing
        // is counted only once a side is known.
        const int now = samples[i] > kMargin ? 1 : samples[i] < -kMargin ? -1 : side;
        crossings += side != 0 && now != side ? 1 : 0;
        side = now;
    }
    // Two crossings make one cycle, so a 440 Hz tone crosses about 880 times a second. The guard
    // avoids dividing by zero seconds.
    if (count > 0)
        probe.frequency = crossings / 2.0 / probe.decodedSeconds;
    return probe;
}

bool DecodesCleanly(const std::filesystem::path& file, int* videoFrames, std::string* errors)
{
    int status = 0;
    // Decodes into the null muxer with stderr merged into the output, so `errors` receives
    // ffmpeg's messages. Only this run's status decides the result.
    std::string out = Run("ffmpeg -nostdin -v error -i " + Quote(file) + " -f null - 2>&1", &status);
    if (errors)
        *errors = out;
    // A second pass counts the decoded frames of the first video stream; empty output gives 0.
    if (videoFrames)
    {
        int probeStatus = 0;
        std::string count = Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of default=nw=1:nk=1 " +
                                    Quote(file) + " 2>/dev/null",
                                &probeStatus);
        *videoFrames = std::atoi(count.c_str());
    }
    return status == 0;
}
// Fills fields from each line that matches a known prefix. `frames` is the number of packet
// duration lines read.
GifProbe ProbeGif(const std::filesystem::path& file)
{
    GifProbe probe;
    const std::string command = "ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
                                "-show_entries packet=duration -of default=noprint_wrappers=1 '" +
                                file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return probe;
    char line[256];
    while (fgets(line, sizeof line, pipe))
    {
        int value = 0;
        if (std::sscanf(line, "width=%d", &value) == 1)
            probe.width = value;
        else if (std::sscanf(line, "height=%d", &value) == 1)
            probe.height = value;
        else if (std::sscanf(line, "duration=%d", &value) == 1)
            probe.durations.push_back(value);
    }
    pclose(pipe);
    probe.frames = static_cast<int>(probe.durations.size());
    return probe;
}
testing::AssertionResult DurationFits(const MediaInfo& file, const CallSpan& start, const CallSpan& end,
                                      double slackSeconds)
{
    using Seconds = std::chrono::duration<double>;
    const double seconds = file.duration;
    const double shortest =
        Seconds(end.began - start.returned).count() - slackSeconds - 2 * file.longestVideoGap;
    const double longest = Seconds(end.returned - start.began).count() + slackSeconds;
    if (seconds >= shortest && seconds <= longest)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "the file lasts " << seconds << " s (longest pause " << file.longestVideoGap
           << " s), the recording between " << shortest << " s and " << longest << " s";
}

testing::AssertionResult DurationFits(const MediaInfo& file, const CallSpan& start, const CallSpan& end,
                                      const std::vector<std::chrono::steady_clock::time_point>& framesTaken,
                                      double slackSeconds)
{
    CallSpan first = start;
    CallSpan last = end;
    // Frames kept from after the start tell nothing of the time before them.
    const auto after = std::lower_bound(framesTaken.begin(), framesTaken.end(), start.returned);
    if (after != framesTaken.begin() && after != framesTaken.end())
        first.returned = *after;
    // upper_bound finds the first frame after end.began, so the frame before it is the last one
    // taken at or before end.began.
    const auto before = std::upper_bound(framesTaken.begin(), framesTaken.end(), end.began);
    if (before != framesTaken.begin())
        last.began = *std::prev(before);
    using Seconds = std::chrono::duration<double>;
    return DurationFits(file, first, last, slackSeconds)
           << " (the camera gave no frame for " << Seconds(first.returned - start.returned).count()
           << " s after the start and " << Seconds(end.began - last.began).count() << " s before the end)";
}
} // namespace testing_support

#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support
{
/// What ffprobe and ffmpeg say about a media file.
struct MediaStream
{
    std::string type;
    std::string codec;
    int width = 0;
    int height = 0;
    double frameRate = 0;
};

struct MediaInfo
{
    bool readable = false;
    double duration = 0;
    std::vector<MediaStream> streams;
    /// The longest time between two consecutive video frames of the file, in seconds: a camera that
    /// could not deliver for a while (a starved test camera on a loaded machine) leaves such a pause.
    double longestVideoGap = 0;
    std::vector<double> videoTimes; ///< of each video frame, in seconds

    const MediaStream* Stream(const std::string& type) const;
};

MediaInfo ProbeMedia(const std::filesystem::path& file);

/// The sound of a recording and how its streams lie in time, from the file's packets and its decoded audio.
struct SoundProbe
{
    bool hasAudio = false;
    double firstVideo = -1;    ///< time of the first video packet, in seconds
    double videoEnd = 0;       ///< end of the last video packet
    double firstAudio = -1;    ///< time of the first audio packet
    double audioEnd = 0;       ///< end of the last audio packet
    double decodedSeconds = 0; ///< of audio, from the decoded samples
    /// Root-mean-square level of each quarter second of decoded audio (mono), as a part of full scale.
    std::vector<double> levels;
    /// The tone's frequency counted from the decoded audio's zero crossings, in hertz.
    double frequency = 0;

    /// The longest run of quarter seconds quieter than `level`, in seconds.
    double LongestQuiet(double level) const;
};

SoundProbe ProbeSound(const std::filesystem::path& file);

/// The longest stretch between the end of one packet of a kind of stream ("v" or "a") and the start of the
/// next, in seconds, and where it starts (`at`); 0 when there is none.
double LongestPacketGap(const std::filesystem::path& file, const char* kind, double* at = nullptr);

/// The file's picture sampled `perSecond` times a second (in grey, 160x120): for each sample after the
/// first, how many of its pixels differ by more than a noise margin from the sample before.
std::vector<int> ChangedPixels(const std::filesystem::path& file, int perSecond);

/// Decodes every stream with ffmpeg; true when ffmpeg ends without an error. `videoFrames` receives
/// the number of decoded video frames.
bool DecodesCleanly(const std::filesystem::path& file, int* videoFrames, std::string* errors);

/// The frames of an animated GIF as ffprobe reads them.
struct GifProbe
{
    int frames = 0;
    int width = 0;
    int height = 0;
    std::vector<int> durations; ///< of each frame, in hundredths of a second
};

GifProbe ProbeGif(const std::filesystem::path& file);

/// When a call began and when it returned.
struct CallSpan
{
    std::chrono::steady_clock::time_point began;
    std::chrono::steady_clock::time_point returned;
};

template <class Call> CallSpan Timed(Call&& call)
{
    CallSpan span;
    span.began = std::chrono::steady_clock::now();
    call();
    span.returned = std::chrono::steady_clock::now();
    return span;
}

/// Times `call` as Timed does; should it still run after `watchdog`, `rescue` is called once from another
/// thread (to let go what holds the call: a stopped server, a hung folder) and `*rescued` tells.
template <class Call, class Rescue>
CallSpan TimedWithWatchdog(Call&& call, std::chrono::steady_clock::duration watchdog, Rescue&& rescue,
                           bool* rescued)
{
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    *rescued = false;
    std::thread guard(
        [&]
        {
            std::unique_lock held(lock);
            if (!changed.wait_for(held, watchdog, [&] { return done; }))
            {
                *rescued = true;
                rescue();
            }
        });
    const CallSpan span = Timed(call);
    {
        std::lock_guard held(lock);
        done = true;
    }
    changed.notify_all();
    guard.join();
    return span;
}

/// Whether the file fits a recording started during `start` and ended during `end`: no shorter than from
/// the start's return to the end's beginning and no longer than from the start's beginning to the end's
/// return, each by at most `slackSeconds` (a frame or two and the file's own rounding). A loaded machine
/// lengthens the calls and the waits between them, never this relation. Frames carry the time they were
/// taken, so a camera that paused (the file shows its longest pause) may have missed up to that long at
/// each end: the file may be that much shorter, never longer.
testing::AssertionResult DurationFits(const MediaInfo& file, const CallSpan& start, const CallSpan& end,
                                      double slackSeconds = 0.25);
/// As above for a camera that gave its frames at `framesTaken` (the virtual camera's FramesTaken): the file
/// need reach only from the first frame taken after the start returned to the last taken before the end
/// began. A machine too busy to run the camera's thread leaves it without a frame for a while; in the middle
/// of a recording the file shows that pause, at its ends nothing does.
testing::AssertionResult DurationFits(const MediaInfo& file, const CallSpan& start, const CallSpan& end,
                                      const std::vector<std::chrono::steady_clock::time_point>& framesTaken,
                                      double slackSeconds = 0.25);
} // namespace testing_support

#pragma once

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::dshow::gst
{
/// The sound of one recording as a continuous track: the microphone's blocks enter through `Input()` (an
/// appsink behind a converter to 16-bit PCM) and leave through `Output()` (an appsrc) with times counted in
/// samples from the file's zero, so picture and sound stay in step. Where the microphone gave nothing, the
/// track holds silence: a gap in its times is filled at once; a microphone that delivers nothing at all is
/// waited for as long as it has shown itself to lag between blocks (a sound card's microphone a second, a
/// source that hands out seconds at a time a little longer than that), then the track runs on with silence
/// up to the clock, less the longest this microphone took to hand a moment's sound over, so that sound on
/// its way still finds its place: a block that arrives late (after a stall of the sound server) is placed at
/// its own time, and only what the track already holds is dropped. Whatever the microphone, the track never
/// stays more than half a second behind the clock, since the file's picture waits for its sound: a source
/// that hands out seconds at a time keeps only the part of each block that comes within that. A microphone
/// that ended (unplugged, server gone) is not waited for; one that comes back through the same input carries
/// on the track. Sound that arrives for a time the track already holds is dropped; sound that arrives before
/// the first frame has reached the file is kept until then, for the part of it heard after that frame.
///
/// Internal to the recording bin. Its members may be called from any thread; the input runs on the
/// microphone's streaming thread, the waiting on a thread of its own.
class SoundTrack
{
public:
    SoundTrack(int sampleRate, int channels);
    ~SoundTrack();
    SoundTrack(const SoundTrack&) = delete;
    SoundTrack& operator=(const SoundTrack&) = delete;

    /// The track's input and output elements, for the bin to add and link.
    GstElement* Input() const { return m_input; }
    GstElement* Output() const { return m_output; }
    /// The track's samples per second and bytes per sample frame (16-bit, interleaved).
    int Rate() const { return m_rate; }
    int FrameBytes() const { return m_frameBytes; }
    /// The file's zero, as a running time of the pipeline: the track starts here.
    void Start(GstClockTime zero);
    /// The microphone ended its stream (true) or began a new one (false).
    void SetInputEnded(bool ended);
    /// Ends the track at `end` (running time): waits for the microphone's sound up to there unless the
    /// microphone ended or the wait is cut short, fills the rest with silence and ends the stream. Without a
    /// start, only ends the stream. Safe to call again.
    void End(GstClockTime end);
    /// Cuts a waiting End short.
    void StopWaiting();

private:
    static GstFlowReturn OnSample(GstElement* sink, gpointer self);
    void Place(GstBuffer* buffer, GstClockTime running);
    /// Holds a block that came before the start, as far back as a microphone may keep its sound.
    void KeepForStart(GstBuffer* buffer, GstClockTime running);
    /// Puts a block into the track at its time, once the start is known.
    void Put(GstBuffer* buffer, GstClockTime running, bool afterSilence);
    void PushSilence(std::int64_t samples);
    void PushSamples(GstBuffer* buffer, std::int64_t skip, std::int64_t count);
    /// The clock's running time, or GST_CLOCK_TIME_NONE without a clock.
    GstClockTime Now() const;
    void FillStaleTime();
    void Run();

    struct BufferUnref
    {
        void operator()(GstBuffer* buffer) const noexcept { gst_buffer_unref(buffer); }
    };
    /// A block of the microphone's that came before the start.
    struct Early
    {
        std::unique_ptr<GstBuffer, BufferUnref> buffer;
        GstClockTime running;
    };

    const int m_rate;
    const int m_frameBytes;
    GstElement* m_input = nullptr;
    GstElement* m_output = nullptr;

    std::mutex m_lock;
    std::condition_variable m_changed;
    GstClockTime m_zero = GST_CLOCK_TIME_NONE;
    std::int64_t m_written = 0;      ///< samples in the track
    std::int64_t m_end = -1;         ///< where the track ends, in samples, once ending
    bool m_inputEnded = false;       ///< the microphone ended its stream
    bool m_filledSinceInput = false; ///< silence went in after the microphone's last block
    bool m_ended = false;
    bool m_waitCut = false;
    bool m_quit = false;
    std::chrono::steady_clock::time_point m_lastInput;
    std::chrono::milliseconds m_patience;
    std::chrono::milliseconds m_longestInterval{0};
    GstClockTime m_lag = 0;    ///< the longest a block's first moment took to reach the track
    std::deque<Early> m_early; ///< blocks that came before the start, oldest first
    std::thread m_filler;
};
} // namespace platform::dshow::gst

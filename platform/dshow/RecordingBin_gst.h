#pragma once

#include "Devices.h"

#include "platform/win/Export.h"

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform::dshow::gst
{
/// What a recording writes: WMV2 video (and WMA2 audio) in an ASF file.
struct RecordingFormat
{
    std::string path;
    /// The picture in the file; frames of another size are scaled to it.
    int width = 640;
    int height = 480;
    Fraction rate{30000, 1001};
    /// Quality-based variable bit rate from 1 to 100; 0 means constant `videoBitrate`.
    int quality = 0;
    int videoBitrate = 1000000;
    int keyFrameSeconds = 8;
    bool audio = false;
    int audioBitrate = 128000;
    int sampleRate = 44100;
    int channels = 2;
};

class SoundTrack;

/// How long a file finished in the background waits for a recording that stopped writing without being
/// inside a write; a write that the file system holds is waited for without bound. Any thread.
PLATFORM_API std::chrono::milliseconds BackgroundFinishPatience();
/// Sets that patience (tests shorten it); a zero or negative value restores the default of a minute.
PLATFORM_API void SetBackgroundFinishPatience(std::chrono::milliseconds patience);

/// How much of its encoded picture and sound a recording holds in memory while its folder does not take
/// them (a share that stops answering): `time` of recording and `bytes` of data, whichever comes first.
struct HoldBound
{
    std::chrono::milliseconds time;
    std::uint64_t bytes;
};
/// The bound recordings made from now on get. Any thread.
PLATFORM_API HoldBound RecordingHoldBound();
/// Sets that bound (tests shorten it); a zero time or size restores the default of five minutes and
/// 256 MB.
PLATFORM_API void SetRecordingHoldBound(HoldBound bound);

/// The recording branch of a running capture pipeline: `queue ! videoconvert ! videoscale ! videorate !
/// avenc_wmv2 ! identity single-segment=true ! queue ! avmux_asf` into our file sink. Its sound is a
/// continuous track of its own (see SoundTrack): the microphone's blocks placed at their time, silence
/// wherever the microphone gave none, so a silent, stalling or departed microphone never holds the
/// picture back. It is linked to the tees of a running pipeline when the file stream starts and finished
/// by EOS when it stops, while the preview goes on; a branch that waited behind a closed valve from the
/// start would give an unplayable file.
///
/// Encoding never waits on the file: while the file system holds a write, the encoded picture and sound wait
/// in memory, up to the hold bound (RecordingHoldBound), and go to the file once it answers. Past the bound
/// the recording drops picture and sound alike until there is room again, so the file has a stretch without
/// either (its header still states its whole length), and the stretch's length is logged and handed to the
/// gap handler.
class PLATFORM_API RecordingBin
{
public:
    /// Told the length of each stretch the file lost to a folder that held its data back past the bound,
    /// once the recording goes on after it (or ends within it). Called on a streaming thread of the bin;
    /// must not wait.
    using GapHandler = std::function<void(std::chrono::milliseconds missing)>;

    /// Null with `missing` naming the first absent element factory.
    static std::unique_ptr<RecordingBin> Create(const RecordingFormat& format, std::string* missing);
    ~RecordingBin();
    RecordingBin(const RecordingBin&) = delete;
    RecordingBin& operator=(const RecordingBin&) = delete;

    /// Adds the bin to the running `pipeline` and links it to new request pads of `videoTee` and (with audio)
    /// `audioTee`; the file starts at 0 with the first frame that comes through. Without `audioTee` a
    /// recording with sound gets silence. False when it cannot start.
    bool Attach(GstElement* pipeline, GstElement* videoTee, GstElement* audioTee);
    bool IsAttached() const { return m_pipeline != nullptr; }
    /// Ends the picture at once: the video tee is unlinked and the picture's stream ended, whatever the
    /// disk does. Never waits on the file; safe to call again.
    void EndPicture();
    /// The picture ends here: no frame after this one enters the file (only a first one, which a file
    /// needs). Takes no wait; EndPicture or Finish then unlink and end the stream.
    void MarkPictureEnd();
    /// EndPicture, then takes over the picture's end: true when no frame had come, so that nothing has
    /// ended the picture and the caller must.
    bool EndPictureOrTakeItsEnd();
    /// EndPicture for a recording stopped before its first frame: waits at most `timeout` for that frame,
    /// since a file needs one. Call off the user-interface thread.
    void EndPictureAfterAFrame(std::chrono::milliseconds timeout);
    /// Ends the sound where the picture ended, waiting (about half a second at most, as long as the picture
    /// ever waits for the sound) for sound still on its way; silence fills what did not come. Safe from any
    /// thread, and again.
    void EndSound();
    /// Cuts a running EndSound or EndPictureAfterAFrame short: what has not come is silence, and a
    /// recording without a frame has no file.
    void StopWaitingForSound();
    /// Takes the bin out of its pipeline, which may then stop without waiting on the file; the bin goes on
    /// writing on its own. Call on the thread that owns the pipeline.
    void Detach();
    /// Ends picture and sound, waits for the file sink to receive the end, and stops the bin. The wait goes
    /// on as long as the file grows and, without bound, while the sink is inside a write that the file
    /// system holds (a hung share that answers again later gets a whole file); stuck on anything else, it
    /// gives up after `timeout` without a write. True when the file was finished. Safe to call again or
    /// without Attach.
    bool Finish(std::chrono::milliseconds timeout);
    /// Sets the gap handler; call before Attach.
    void SetGapHandler(GapHandler handler) { m_onGap = std::move(handler); }
    /// The bin, for telling its messages apart.
    GstElement* Bin() const { return m_bin; }
    GstElement* FileSink() const { return m_sink; }

private:
    struct Gate;
    RecordingBin();
    void OnEos();
    void OnWritten();
    static GstClockTime RunningTimeOf(GstPad* pad, GstBuffer* buffer);
    static GstPadProbeReturn OnFrame(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn OnFrameReceived(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn OnPictureToEncode(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn OnSoundToEncode(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    /// Logs a stretch of `missing` nanoseconds the file lost and tells the gap handler; nothing for none.
    void ReportGap(GstClockTime missing);

    GstElement* m_bin = nullptr;
    GstElement* m_sink = nullptr;
    GstElement* m_pipeline = nullptr;
    GstPad* m_videoInput = nullptr;
    GstPad* m_audioInput = nullptr;
    GstElement* m_videoTee = nullptr;
    GstElement* m_audioTee = nullptr;
    GstPad* m_videoTeePad = nullptr;
    GstPad* m_audioTeePad = nullptr;
    std::unique_ptr<SoundTrack> m_sound;
    std::unique_ptr<Gate> m_gate;
    GapHandler m_onGap;
    std::mutex m_lock;
    std::condition_variable m_eosSeen;
    bool m_eos = false;
    bool m_pictureEnded = false;
    bool m_pictureSent = false; ///< the video tee is unlinked and the picture's end on its way
    bool m_attachedOnce = false;
    bool m_waitCut = false;
    bool m_finished = false;
    bool m_finishedWhole = false;
    bool m_frameInBin = false;        ///< a frame has entered the recording
    unsigned long long m_written = 0; ///< buffers the file sink was given
    // Running times, before the shift that makes the file start at zero, guarded by m_lock.
    GstClockTime m_start = GST_CLOCK_TIME_NONE;    ///< of the first recorded frame, the file's zero
    GstClockTime m_videoEnd = GST_CLOCK_TIME_NONE; ///< of the end of the last recorded frame
};
} // namespace platform::dshow::gst

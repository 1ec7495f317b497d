#pragma once

#include "Devices.h"

#include "platform/win/Export.h"

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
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

/// The recording branch of a running capture pipeline: `queue ! videoconvert ! videoscale ! videorate !
/// avenc_wmv2 ! identity single-segment=true ! queue ! avmux_asf` (and the same for audio with
/// `avenc_wmav2`) into our file sink. It is linked to the tees of a running pipeline when the file
/// stream starts and finished by EOS when it stops, while the preview goes on; a branch that waited
/// behind a closed valve from the start would give an unplayable file.
class PLATFORM_API RecordingBin
{
public:
    /// Null with `missing` naming the first absent element factory.
    static std::unique_ptr<RecordingBin> Create(const RecordingFormat& format, std::string* missing);
    ~RecordingBin();
    RecordingBin(const RecordingBin&) = delete;
    RecordingBin& operator=(const RecordingBin&) = delete;

    /// Adds the bin to the running `pipeline` and links it to new request pads of `videoTee` and (with audio)
    /// `audioTee`; the file starts at 0 with the first frame that comes through. False when it cannot start.
    bool Attach(GstElement* pipeline, GstElement* videoTee, GstElement* audioTee);
    bool IsAttached() const { return m_pipeline != nullptr; }
    /// Unlinks the bin, sends EOS into it and waits for the file sink to receive it, as long as the file
    /// grows and for at most `timeout` without a write, then removes it. The sound goes on to the end of the
    /// last frame (waiting a little for a microphone that delivers late). True when the file was finished.
    /// Safe to call again or without Attach.
    bool Finish(std::chrono::milliseconds timeout);
    /// The bin, for telling its messages apart.
    GstElement* Bin() const { return m_bin; }
    GstElement* FileSink() const { return m_sink; }

private:
    RecordingBin() = default;
    void OnEos();
    void OnWritten();
    static GstClockTime RunningTimeOf(GstPad* pad, GstBuffer* buffer);
    static GstPadProbeReturn OnFrame(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn OnSound(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn OnFrameReceived(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn OnSoundReceived(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    GstElement* m_bin = nullptr;
    GstElement* m_sink = nullptr;
    GstElement* m_pipeline = nullptr;
    GstPad* m_videoInput = nullptr;
    GstPad* m_audioInput = nullptr;
    GstElement* m_videoTee = nullptr;
    GstElement* m_audioTee = nullptr;
    GstPad* m_videoTeePad = nullptr;
    GstPad* m_audioTeePad = nullptr;
    std::mutex m_lock;
    std::condition_variable m_eosSeen;
    bool m_eos = false;
    bool m_frameInBin = false;        ///< a frame has entered the recording
    unsigned long long m_written = 0; ///< buffers the file sink was given
    // Running times, before the shift that makes the file start at zero, guarded by m_lock.
    GstClockTime m_start = GST_CLOCK_TIME_NONE;    ///< of the first recorded frame, the file's zero
    GstClockTime m_videoEnd = GST_CLOCK_TIME_NONE; ///< of the end of the last recorded frame
    GstClockTime m_stopAt = GST_CLOCK_TIME_NONE;   ///< where the sound ends, once stopping
    GstClockTime m_soundEnd = 0;                   ///< of the end of the latest sound
    GstClockTime m_soundOnItsWay = 0;              ///< the same, for the block being handed to the recording
    GstClockTime m_soundInBin = 0;                 ///< of the end of the sound the recording has received
    bool m_soundShifted = false;
    bool m_soundOver = false;
    std::condition_variable m_soundCame;
};
} // namespace platform::dshow::gst

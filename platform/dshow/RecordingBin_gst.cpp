#include "RecordingBin_gst.h"

#include "FileSink_gst.h"
#include "Gst.h"
#include "SoundTrack_gst.h"

#include "platform/win/Blocking.h"
#include "platform/win/OneAnswer.h"

#include <gst/video/video.h>

#include <algorithm>
#include <atomic>

namespace platform::dshow::gst
{
namespace
{
constexpr std::chrono::milliseconds kDefaultBackgroundFinishPatience = std::chrono::seconds(60);
std::atomic<std::chrono::milliseconds::rep> g_backgroundFinishPatience{
    kDefaultBackgroundFinishPatience.count()};
/// While the sink is inside a write, the finish looks this often whether the write has ended.
constexpr std::chrono::milliseconds kWriteLook(100);

/// How far the sound's times may stray from the count of its samples before the encoder follows them. The
/// track counts them exactly; a stretch dropped for a folder that held the file back must stay a gap.
constexpr GstClockTime kSoundTolerance = 20 * GST_MSECOND;

/// Five minutes of recording and 256 MB held for a folder that does not answer: at the usual rates a
/// minute of encoded picture and sound costs a few tens of MB at most, so the time is the bound that
/// counts, and the memory stays small.
constexpr HoldBound kDefaultHoldBound{std::chrono::minutes(5), 256ull << 20};
std::mutex g_holdLock;
HoldBound g_holdBound = kDefaultHoldBound;
/// Once past the bound, the recording drops until what is held has gone down to this part of it, so that
/// a folder that answers only now and then does not cut the file into many short pieces.
constexpr std::uint64_t kRoomDivisor = 2;

GstElement* Chain(GstElement* bin, std::initializer_list<GstElement*> elements)
{
    GstElement* previous = nullptr;
    for (GstElement* element : elements)
    {
        gst_bin_add(GST_BIN(bin), element);
        if (previous)
            gst_element_link(previous, element);
        previous = element;
    }
    return *elements.begin();
}

GstElement* Queue(bool leaky)
{
    GstElement* queue = MakeElement("queue");
    if (leaky)
    {
        // A slow disk or encoder drops recorded frames rather than freezing the preview behind the tee.
        g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time",
                     static_cast<guint64>(3 * GST_SECOND), nullptr);
        gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
    }
    return queue;
}

/// Encoded data waits here for the other stream's and for the file, which a folder that stops answering
/// holds back: the gate before the encoders keeps it within the bound, the queue's own limit (beyond it)
/// only guards memory should the gate fail.
GstElement* HoldQueue(const HoldBound& bound)
{
    GstElement* queue = MakeElement("queue");
    const auto time = static_cast<guint64>(std::chrono::nanoseconds(bound.time).count());
    const auto bytes = static_cast<guint>(std::min<std::uint64_t>(bound.bytes + bound.bytes / 4, G_MAXUINT));
    g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", bytes, "max-size-time", time + time / 4,
                 nullptr);
    return queue;
}

GstElement* Filter(GstCaps* caps)
{
    GstElement* filter = MakeElement("capsfilter");
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    return filter;
}

GstPadProbeReturn KeepTimesRising(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* last = static_cast<GstClockTime*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstClockTime time = GST_BUFFER_DTS_OR_PTS(buffer);
    // The ASF muxer aborts the whole program on a packet without a time or with one before the
    // previous packet's; an encoder draining after its source went away can hand out either.
    if (!GST_CLOCK_TIME_IS_VALID(time) || (GST_CLOCK_TIME_IS_VALID(*last) && time < *last))
        return GST_PAD_PROBE_DROP;
    *last = time;
    return GST_PAD_PROBE_OK;
}

void LinkToMuxer(GstElement* last, GstElement* muxer, const char* templateName)
{
    GstPad* muxPad = gst_element_request_pad_simple(muxer, templateName);
    PadPtr src(gst_element_get_static_pad(last, "src"));
    gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_BUFFER, KeepTimesRising,
                      new GstClockTime(GST_CLOCK_TIME_NONE),
                      [](gpointer data) { delete static_cast<GstClockTime*>(data); });
    gst_pad_link(src.get(), muxPad);
    gst_object_unref(muxPad);
}

GstPad* Ghost(GstElement* bin, GstElement* first, const char* name)
{
    PadPtr sink(gst_element_get_static_pad(first, "sink"));
    // A device that goes away may hand out a last buffer without a time; an encoder would make one up
    // and the ASF muxer aborts the program on timestamps that run backwards.
    gst_pad_add_probe(
        sink.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer) {
            return GST_BUFFER_PTS_IS_VALID(GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_OK
                                                                            : GST_PAD_PROBE_DROP;
        },
        nullptr, nullptr);
    GstPad* ghost = gst_ghost_pad_new(name, sink.get());
    gst_element_add_pad(bin, ghost);
    return GST_PAD(gst_object_ref(ghost));
}

/// Keeps the recording's own negotiation from reaching the device behind `teePad`. A new link asks
/// upstream to negotiate again, which makes a live source stop and query every branch before its next
/// frame; the recording converts whatever the source gives, so that stop would only lose the frames of
/// the recording's first moments (and the preview's), for as long as the busiest branch takes to answer.
void KeepNegotiationFromSource(GstPad* teePad)
{
    gst_pad_add_probe(
        teePad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer)
        {
            return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_RECONFIGURE
                       ? GST_PAD_PROBE_DROP
                       : GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
}

/// Gives the tee back the request pad the recording held, if any, and forgets it.
void ReleaseTeePad(GstElement* tee, GstPad*& pad)
{
    if (!pad)
        return;
    gst_element_release_request_pad(tee, pad);
    gst_object_unref(pad);
    pad = nullptr;
}

/// Unlinks a tee's pad from the recording's input between two buffers, since unlinking while the tee
/// pushes on that pad would race.
void UnlinkFromTee(GstPad* teePad, GstPad* input)
{
    if (!teePad)
        return;
    struct Unlink
    {
        GstPad* input;
        platform::OneAnswer<bool> done;
    };
    auto unlink = std::make_shared<Unlink>();
    unlink->input = input;
    gst_pad_add_probe(
        teePad, GST_PAD_PROBE_TYPE_IDLE,
        [](GstPad* pad, GstPadProbeInfo*, gpointer data)
        {
            auto& state = **static_cast<std::shared_ptr<Unlink>*>(data);
            gst_pad_unlink(pad, state.input);
            state.done.Give(true);
            return GST_PAD_PROBE_REMOVE;
        },
        new std::shared_ptr<Unlink>(unlink),
        [](gpointer data) { delete static_cast<std::shared_ptr<Unlink>*>(data); });
    if (!unlink->done.TakeWithin(std::chrono::seconds(2)))
        gst_pad_unlink(teePad, input);
}
} // namespace

/// Decides what of the picture and sound about to be encoded goes into the file. All of it while what
/// waits for the file (in the two hold queues) stays within the bound; past the bound, nothing of either
/// from the point both streams had reached, until what is held has gone down again. The gap is the same
/// for both, whichever stream comes later. Times are the file's, in nanoseconds; called on the streaming
/// threads of the two encoders.
struct RecordingBin::Gate
{
    enum Stream
    {
        kVideo = 0,
        kAudio = 1
    };
    /// The part of a block that goes into the file: [from, to), nothing when from >= to.
    struct Admitted
    {
        GstClockTime from;
        GstClockTime to;
    };

    explicit Gate(HoldBound holdBound) : bound(holdBound) {}

    /// Counts what enters and leaves the hold queue of `stream`, by the length and size of its buffers: the
    /// span of their times would count a gap as held.
    void Watch(Stream stream, GstElement* queue)
    {
        for (const char* side : {"sink", "src"})
        {
            PadPtr pad(gst_element_get_static_pad(queue, side));
            auto* counter = new Counter{this, stream, side[1] == 'i' ? 1 : -1};
            gst_pad_add_probe(
                pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
                [](GstPad*, GstPadProbeInfo* info, gpointer data)
                {
                    const auto* counter = static_cast<const Counter*>(data);
                    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
                    const auto length = GST_BUFFER_DURATION_IS_VALID(buffer)
                                            ? static_cast<std::int64_t>(GST_BUFFER_DURATION(buffer))
                                            : 0;
                    const auto bytes = static_cast<std::int64_t>(gst_buffer_get_size(buffer));
                    counter->gate->heldTime[counter->stream] += counter->sign * length;
                    counter->gate->heldBytes[counter->stream] += counter->sign * bytes;
                    return GST_PAD_PROBE_OK;
                },
                counter, [](gpointer data) { delete static_cast<Counter*>(data); });
        }
    }

    bool Held(std::uint64_t divisor) const
    {
        const std::int64_t time = std::max(heldTime[kVideo].load(), heldTime[kAudio].load());
        const std::int64_t bytes = heldBytes[kVideo].load() + heldBytes[kAudio].load();
        const auto boundTime = std::chrono::nanoseconds(bound.time).count();
        return time >= boundTime / static_cast<std::int64_t>(divisor) ||
               bytes >= static_cast<std::int64_t>(bound.bytes / divisor);
    }

    /// `missing` receives the length of a gap that closed with this block, if any.
    Admitted Admit(Stream stream, GstClockTime start, GstClockTime end, GstClockTime* missing)
    {
        std::lock_guard hold(lock);
        if (!dropping && Held(1))
        {
            dropping = true;
            gapStart = std::max(passed[kVideo], passed[kAudio]);
            gapEnd = GST_CLOCK_TIME_NONE;
            g_warning("The recording's folder has not taken its data for too long; picture and sound are "
                      "dropped from %.1f s of the file until it does.",
                      static_cast<double>(gapStart) / GST_SECOND);
        }
        if (dropping && start >= gapStart && !Held(kRoomDivisor))
        {
            dropping = false;
            gapEnd = std::max({dropped[kVideo], dropped[kAudio], start});
            *missing = gapEnd - gapStart;
            keyFrameDue = true;
        }
        Admitted admitted{start, end};
        if (dropping)
            admitted.to = std::min(end, gapStart);
        else if (GST_CLOCK_TIME_IS_VALID(gapEnd) && start < gapEnd && end > gapStart)
        {
            if (start < gapStart)
                admitted.to = gapStart;
            else
                admitted.from = gapEnd;
        }
        // A frame goes in whole or not at all, by its start.
        if (stream == kVideo)
            admitted.to = admitted.from == start && admitted.to > start ? end : start;
        if (admitted.from < admitted.to)
            passed[stream] = std::max(passed[stream], admitted.to);
        if (admitted.to < end)
            dropped[stream] = std::max(dropped[stream], end);
        return admitted;
    }

    /// The picture ended: a gap still open ends with it. Its length, or GST_CLOCK_TIME_NONE.
    GstClockTime Close()
    {
        std::lock_guard hold(lock);
        if (!dropping)
            return GST_CLOCK_TIME_NONE;
        dropping = false;
        gapEnd = std::max({dropped[kVideo], dropped[kAudio], gapStart});
        return gapEnd - gapStart;
    }

    /// Whether the next frame must be a key frame: the first after a gap cannot refer to the frames before
    /// it.
    bool TakeKeyFrameDue()
    {
        std::lock_guard hold(lock);
        return std::exchange(keyFrameDue, false);
    }

    struct Counter
    {
        Gate* gate;
        Stream stream;
        int sign;
    };

    const HoldBound bound;
    std::atomic<std::int64_t> heldTime[2] = {0, 0};  ///< nanoseconds of each stream in its hold queue
    std::atomic<std::int64_t> heldBytes[2] = {0, 0}; ///< and their bytes

    std::mutex lock;
    bool dropping = false;
    bool keyFrameDue = false;
    GstClockTime passed[2] = {0, 0};  ///< the end of what went into the file, per stream
    GstClockTime dropped[2] = {0, 0}; ///< the end of what was dropped, per stream
    GstClockTime gapStart = 0;
    GstClockTime gapEnd = GST_CLOCK_TIME_NONE; ///< of the last gap; none while one is open or before any
};

HoldBound RecordingHoldBound()
{
    std::lock_guard lock(g_holdLock);
    return g_holdBound;
}

void SetRecordingHoldBound(HoldBound bound)
{
    std::lock_guard lock(g_holdLock);
    g_holdBound = bound.time.count() > 0 && bound.bytes > 0 ? bound : kDefaultHoldBound;
}

std::chrono::milliseconds BackgroundFinishPatience()
{
    return std::chrono::milliseconds(g_backgroundFinishPatience.load());
}

void SetBackgroundFinishPatience(std::chrono::milliseconds patience)
{
    g_backgroundFinishPatience.store(patience.count() > 0 ? patience.count()
                                                          : kDefaultBackgroundFinishPatience.count());
}

std::unique_ptr<RecordingBin> RecordingBin::Create(const RecordingFormat& format, std::string* missing)
{
    std::string absent = FirstMissingFactory({"queue", "videoconvert", "videoscale", "videorate",
                                              "capsfilter", "avenc_wmv2", "identity", "avmux_asf"});
    if (absent.empty() && format.audio)
        absent = FirstMissingFactory({"audioconvert", "audioresample", "avenc_wmav2", "appsink", "appsrc"});
    if (!absent.empty())
    {
        if (missing)
            *missing = absent;
        return nullptr;
    }
    std::unique_ptr<RecordingBin> recording(new RecordingBin);
    recording->m_gate = std::make_unique<Gate>(RecordingHoldBound());
    recording->m_bin = GST_ELEMENT(gst_object_ref_sink(gst_bin_new("recording")));
    GstElement* bin = recording->m_bin;

    GstElement* muxer = MakeElement("avmux_asf");
    recording->m_sink = MakeElement(kFileSinkFactory);
    // The bin joins a playing pipeline: a sink that waited for its first buffer would hold the whole bin
    // paused, and with it the sound's input, whose data the file's first buffer needs.
    g_object_set(recording->m_sink, "location", format.path.c_str(), "async", FALSE, nullptr);
    Chain(bin, {muxer, recording->m_sink});

    int rateNum = format.rate.num > 0 && format.rate.den > 0 ? format.rate.num : 30000;
    int rateDen = format.rate.num > 0 && format.rate.den > 0 ? format.rate.den : 1001;
    GstElement* scale = MakeElement("videoscale");
    // The file has the chosen size even when the camera delivers another one: frames are stretched.
    g_object_set(scale, "add-borders", FALSE, nullptr);
    GstElement* encoder = MakeElement("avenc_wmv2");
    int keyFrames = std::max(1, format.keyFrameSeconds) * rateNum / std::max(1, rateDen);
    g_object_set(encoder, "gop-size", keyFrames, nullptr);
    if (format.quality > 0)
    {
        gst_util_set_object_arg(G_OBJECT(encoder), "pass", "quant");
        // Quality 100 is the finest quantizer of the codec; every 5 points less coarsens it by one step.
        float quantizer = 2.0f + static_cast<float>(100 - std::min(format.quality, 100)) / 5.0f;
        g_object_set(encoder, "quantizer", quantizer, nullptr);
    }
    else
        g_object_set(encoder, "bitrate", std::max(format.videoBitrate, 10000), nullptr);
    GstElement* rate = MakeElement("videorate");
    // Without it, videorate would fill the time from the segment start to the first recorded frame.
    g_object_set(rate, "skip-to-first", TRUE, nullptr);
    GstElement* stamp = MakeElement("identity");
    g_object_set(stamp, "single-segment", TRUE, nullptr);
    GstElement* video = Queue(true);
    GstElement* videoLast = HoldQueue(recording->m_gate->bound);
    recording->m_gate->Watch(Gate::kVideo, videoLast);
    Chain(bin, {video, MakeElement("videoconvert"), scale, rate,
                Filter(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                           G_TYPE_INT, format.width, "height", G_TYPE_INT, format.height,
                                           "framerate", GST_TYPE_FRACTION, rateNum, rateDen,
                                           "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr)),
                encoder, stamp, videoLast});
    LinkToMuxer(videoLast, muxer, "video_%u");
    PadPtr toEncode(gst_element_get_static_pad(encoder, "sink"));
    gst_pad_add_probe(
        toEncode.get(),
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        &RecordingBin::OnPictureToEncode, recording.get(), nullptr);
    recording->m_videoInput = Ghost(bin, video, "video");
    gst_pad_add_probe(recording->m_videoInput, GST_PAD_PROBE_TYPE_BUFFER, &RecordingBin::OnFrameReceived,
                      recording.get(), nullptr);

    if (format.audio)
    {
        recording->m_sound = std::make_unique<SoundTrack>(format.sampleRate, format.channels);
        SoundTrack* sound = recording->m_sound.get();
        GstElement* audio = Queue(true);
        Chain(bin, {audio, MakeElement("audioconvert"), MakeElement("audioresample"), sound->Input()});
        recording->m_audioInput = Ghost(bin, audio, "audio");
        // The microphone's end is the track's business: it runs on with silence, and a microphone that
        // comes back through this input carries it on.
        PadPtr audioSink(gst_element_get_static_pad(audio, "sink"));
        gst_pad_add_probe(
            audioSink.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
            [](GstPad*, GstPadProbeInfo* info, gpointer data)
            {
                auto* track = static_cast<SoundTrack*>(data);
                switch (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)))
                {
                case GST_EVENT_EOS:
                    track->SetInputEnded(true);
                    return GST_PAD_PROBE_DROP;
                case GST_EVENT_STREAM_START:
                    track->SetInputEnded(false);
                    return GST_PAD_PROBE_OK;
                default:
                    return GST_PAD_PROBE_OK;
                }
            },
            sound, nullptr);

        GstElement* audioEncoder = MakeElement("avenc_wmav2");
        g_object_set(audioEncoder, "bitrate", std::max(format.audioBitrate, 32000), nullptr);
        // The track's times are counted in samples already; the encoder keeps them so.
        g_object_set(audioEncoder, "perfect-timestamp", TRUE, "tolerance",
                     static_cast<gint64>(kSoundTolerance), nullptr);
        GstElement* audioStamp = MakeElement("identity");
        g_object_set(audioStamp, "single-segment", TRUE, nullptr);
        GstElement* audioLast = HoldQueue(recording->m_gate->bound);
        recording->m_gate->Watch(Gate::kAudio, audioLast);
        Chain(bin, {sound->Output(), MakeElement("audioconvert"), audioEncoder, audioStamp, audioLast});
        LinkToMuxer(audioLast, muxer, "audio_%u");
        PadPtr soundToEncode(gst_element_get_static_pad(sound->Output(), "src"));
        gst_pad_add_probe(soundToEncode.get(), GST_PAD_PROBE_TYPE_BUFFER, &RecordingBin::OnSoundToEncode,
                          recording.get(), nullptr);
    }

    PadPtr sinkPad(gst_element_get_static_pad(recording->m_sink, "sink"));
    gst_pad_add_probe(
        sinkPad.get(),
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER),
        [](GstPad*, GstPadProbeInfo* info, gpointer self)
        {
            auto* recording = static_cast<RecordingBin*>(self);
            if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
                recording->OnWritten();
            else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS)
                recording->OnEos();
            return GST_PAD_PROBE_OK;
        },
        recording.get(), nullptr);
    return recording;
}

RecordingBin::RecordingBin() = default;

RecordingBin::~RecordingBin()
{
    StopWaitingForSound();
    Finish(std::chrono::milliseconds(0));
    if (m_videoInput)
        gst_object_unref(m_videoInput);
    if (m_audioInput)
        gst_object_unref(m_audioInput);
    if (m_bin)
    {
        gst_element_set_state(m_bin, GST_STATE_NULL);
        gst_object_unref(m_bin);
    }
    m_sound.reset();
}

void RecordingBin::OnWritten()
{
    std::lock_guard lock(m_lock);
    ++m_written;
    m_eosSeen.notify_all();
}

void RecordingBin::OnEos()
{
    std::lock_guard lock(m_lock);
    m_eos = true;
    m_eosSeen.notify_all();
}

bool RecordingBin::Attach(GstElement* pipeline, GstElement* videoTee, GstElement* audioTee)
{
    if (m_pipeline || m_attachedOnce || !pipeline || !videoTee)
        return false;
    m_attachedOnce = true;
    gst_bin_add(GST_BIN(pipeline), m_bin);
    m_pipeline = pipeline;
    if (!gst_element_sync_state_with_parent(m_bin))
        return false;
    m_videoTee = videoTee;
    m_videoTeePad = gst_element_request_pad_simple(videoTee, "src_%u");
    if (m_videoTeePad)
    {
        gst_pad_add_probe(m_videoTeePad, GST_PAD_PROBE_TYPE_BUFFER, &RecordingBin::OnFrame, this, nullptr);
        KeepNegotiationFromSource(m_videoTeePad);
    }
    bool linked = m_videoTeePad && gst_pad_link(m_videoTeePad, m_videoInput) == GST_PAD_LINK_OK;
    if (m_audioInput && audioTee)
    {
        m_audioTee = audioTee;
        m_audioTeePad = gst_element_request_pad_simple(audioTee, "src_%u");
        if (m_audioTeePad)
            KeepNegotiationFromSource(m_audioTeePad);
        linked = linked && m_audioTeePad && gst_pad_link(m_audioTeePad, m_audioInput) == GST_PAD_LINK_OK;
    }
    else if (m_sound)
        // A recording without a microphone has silence for its sound.
        m_sound->SetInputEnded(true);
    return linked;
}

GstClockTime RecordingBin::RunningTimeOf(GstPad* pad, GstBuffer* buffer)
{
    GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!event)
        return GST_CLOCK_TIME_NONE;
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    GstClockTime running = segment->format == GST_FORMAT_TIME && GST_BUFFER_PTS_IS_VALID(buffer)
                               ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                               : GST_CLOCK_TIME_NONE;
    gst_event_unref(event);
    return running;
}

GstPadProbeReturn RecordingBin::OnFrame(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    auto* self = static_cast<RecordingBin*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstClockTime running = RunningTimeOf(pad, buffer);
    if (!GST_CLOCK_TIME_IS_VALID(running))
        return GST_PAD_PROBE_DROP;
    std::lock_guard lock(self->m_lock);
    // A picture marked as ended takes nothing after its first frame, while its unlink is still on its way.
    if (self->m_pictureEnded && GST_CLOCK_TIME_IS_VALID(self->m_start))
        return GST_PAD_PROBE_DROP;
    // The file starts with the first frame that reaches it: its time is the file's zero, for the sound too.
    if (!GST_CLOCK_TIME_IS_VALID(self->m_start))
    {
        gst_pad_set_offset(pad, -static_cast<gint64>(running));
        self->m_start = running;
        if (self->m_sound)
            self->m_sound->Start(running);
    }
    self->m_videoEnd = running + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
    return GST_PAD_PROBE_OK;
}

void RecordingBin::ReportGap(GstClockTime missing)
{
    if (!GST_CLOCK_TIME_IS_VALID(missing))
        return;
    g_warning("The recording's folder did not take its data for too long: %.1f s of the file are missing, "
              "picture and sound.",
              static_cast<double>(missing) / GST_SECOND);
    if (m_onGap)
        m_onGap(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(missing)));
}

GstPadProbeReturn RecordingBin::OnPictureToEncode(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    auto* self = static_cast<RecordingBin*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM)
    {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS)
            self->ReportGap(self->m_gate->Close());
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const GstClockTime start = RunningTimeOf(pad, buffer);
    if (!GST_CLOCK_TIME_IS_VALID(start))
        return GST_PAD_PROBE_OK;
    const GstClockTime end = start + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 1);
    GstClockTime missing = GST_CLOCK_TIME_NONE;
    const Gate::Admitted admitted = self->m_gate->Admit(Gate::kVideo, start, end, &missing);
    self->ReportGap(missing);
    if (admitted.from >= admitted.to)
        return GST_PAD_PROBE_DROP;
    if (self->m_gate->TakeKeyFrameDue())
        gst_pad_send_event(pad, gst_video_event_new_downstream_force_key_unit(
                                    GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, FALSE, 0));
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn RecordingBin::OnSoundToEncode(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    auto* self = static_cast<RecordingBin*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const GstClockTime start = RunningTimeOf(pad, buffer);
    if (!GST_CLOCK_TIME_IS_VALID(start) || !GST_BUFFER_DURATION_IS_VALID(buffer) || !self->m_sound)
        return GST_PAD_PROBE_OK;
    const GstClockTime end = start + GST_BUFFER_DURATION(buffer);
    GstClockTime missing = GST_CLOCK_TIME_NONE;
    const Gate::Admitted admitted = self->m_gate->Admit(Gate::kAudio, start, end, &missing);
    self->ReportGap(missing);
    if (admitted.from >= admitted.to)
        return GST_PAD_PROBE_DROP;
    if (admitted.from == start && admitted.to == end)
        return GST_PAD_PROBE_OK;
    // Only the samples of the admitted part go on, with their own time.
    const int rate = self->m_sound->Rate();
    const int frameBytes = self->m_sound->FrameBytes();
    const auto Samples = [rate](GstClockTime time) { return gst_util_uint64_scale(time, rate, GST_SECOND); };
    const guint64 skip = Samples(admitted.from - start);
    const guint64 count =
        std::min<guint64>(Samples(admitted.to - start), gst_buffer_get_size(buffer) / frameBytes) -
        std::min(skip, Samples(admitted.to - start));
    if (count == 0)
        return GST_PAD_PROBE_DROP;
    GstBuffer* part =
        gst_buffer_copy_region(buffer, GST_BUFFER_COPY_ALL, skip * frameBytes, count * frameBytes);
    if (!part)
        return GST_PAD_PROBE_DROP;
    GST_BUFFER_PTS(part) = GST_BUFFER_PTS(buffer) + gst_util_uint64_scale(skip, GST_SECOND, rate);
    GST_BUFFER_DURATION(part) = gst_util_uint64_scale(count, GST_SECOND, rate);
    gst_buffer_unref(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = part;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn RecordingBin::OnFrameReceived(GstPad*, GstPadProbeInfo*, gpointer data)
{
    // Counted once the recording has it: a frame that passed the tee may still be lost to the unlink.
    auto* self = static_cast<RecordingBin*>(data);
    std::lock_guard lock(self->m_lock);
    self->m_frameInBin = true;
    self->m_eosSeen.notify_all();
    return GST_PAD_PROBE_OK;
}

void RecordingBin::EndPicture()
{
    {
        std::lock_guard lock(m_lock);
        m_pictureEnded = true;
        // A file needs a frame before it can be ended: the muxer refuses a stream that never had one. The
        // picture of a recording stopped before its first frame is ended by Finish, once that frame came.
        if (!m_frameInBin || m_pictureSent || !m_videoTeePad)
            return;
        m_pictureSent = true;
    }
    UnlinkFromTee(m_videoTeePad, m_videoInput);
    gst_pad_send_event(m_videoInput, gst_event_new_eos());
}

void RecordingBin::MarkPictureEnd()
{
    std::lock_guard lock(m_lock);
    m_pictureEnded = true;
}

bool RecordingBin::EndPictureOrTakeItsEnd()
{
    EndPicture();
    std::lock_guard lock(m_lock);
    const bool unsent = !m_pictureSent;
    m_pictureSent = true;
    return unsent;
}

void RecordingBin::EndPictureAfterAFrame(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock lock(m_lock);
        if (!m_pipeline)
            return;
        if (timeout.count() > 0)
            AssertMayBlock(BlockingKind::ConditionWait, "RecordingBin::EndPictureAfterAFrame");
        m_eosSeen.wait_for(lock, timeout, [this] { return m_frameInBin || m_waitCut; });
    }
    EndPicture();
}

void RecordingBin::EndSound()
{
    if (!m_sound)
        return;
    GstClockTime end;
    {
        std::lock_guard lock(m_lock);
        end = m_videoEnd;
    }
    m_sound->End(end);
}

void RecordingBin::StopWaitingForSound()
{
    {
        std::lock_guard lock(m_lock);
        m_waitCut = true;
        m_eosSeen.notify_all();
    }
    if (m_sound)
        m_sound->StopWaiting();
}

void RecordingBin::Detach()
{
    if (!m_pipeline)
        return;
    // No frame came: the picture ends without one, and Finish has no file to wait for.
    if (EndPictureOrTakeItsEnd())
        UnlinkFromTee(m_videoTeePad, m_videoInput);
    if (m_audioTeePad)
        UnlinkFromTee(m_audioTeePad, m_audioInput);
    if (m_sound)
        m_sound->SetInputEnded(true);
    ReleaseTeePad(m_videoTee, m_videoTeePad);
    ReleaseTeePad(m_audioTee, m_audioTeePad);
    // The bin keeps its own reference and its state: it goes on writing the file without the pipeline.
    gst_bin_remove(GST_BIN(m_pipeline), m_bin);
    m_pipeline = nullptr;
}

bool RecordingBin::Finish(std::chrono::milliseconds timeout)
{
    if (!m_attachedOnce || m_finished)
        return m_finishedWhole;
    if (timeout.count() > 0)
        AssertMayBlock(BlockingKind::FileSystem, "RecordingBin::Finish");
    m_finished = true;
    // A stop that comes before the running camera's first frame reached the recording waits for that frame.
    bool hasFrame;
    {
        std::unique_lock lock(m_lock);
        hasFrame = m_eosSeen.wait_for(lock, m_pipeline ? timeout : std::chrono::milliseconds(0),
                                      [this] { return m_frameInBin; });
    }
    if (EndPictureOrTakeItsEnd())
    {
        UnlinkFromTee(m_videoTeePad, m_videoInput);
        gst_pad_send_event(m_videoInput, gst_event_new_eos());
    }
    EndSound();
    if (m_audioTeePad)
        UnlinkFromTee(m_audioTeePad, m_audioInput);
    bool finished = false;
    if (hasFrame)
    {
        std::unique_lock lock(m_lock);
        // A slow machine may still be encoding what it was given: the wait goes on while the file grows,
        // and ends only when nothing was written for `timeout`, so the file comes late rather than broken.
        // A write that the file system holds is no lack of progress: the file is finished whole once the
        // folder answers again, however long it hangs. Nothing else is waited for beyond `timeout`.
        auto idleSince = std::chrono::steady_clock::now();
        unsigned long long seen = m_written;
        while (!m_eos)
        {
            const FileSinkActivity activity = ActivityOfFileSink(m_sink);
            const auto now = std::chrono::steady_clock::now();
            if (m_written != seen)
            {
                seen = m_written;
                idleSince = now;
            }
            idleSince = activity.writing ? now : std::max(idleSince, activity.lastProgress);
            const auto deadline = idleSince + timeout;
            if (now >= deadline)
                break;
            // A write's end wakes nobody: while one lasts, the wait looks again now and then.
            m_eosSeen.wait_until(lock, activity.writing ? std::min(deadline, now + kWriteLook) : deadline,
                                 [&] { return m_eos || m_written != seen; });
        }
        finished = m_eos;
    }
    AssertMayBlock(BlockingKind::MediaState, "RecordingBin to NULL");
    gst_element_set_state(m_bin, GST_STATE_NULL);
    if (m_pipeline)
    {
        gst_bin_remove(GST_BIN(m_pipeline), m_bin);
        m_pipeline = nullptr;
    }
    ReleaseTeePad(m_videoTee, m_videoTeePad);
    ReleaseTeePad(m_audioTee, m_audioTeePad);
    m_finishedWhole = finished;
    return finished;
}
} // namespace platform::dshow::gst

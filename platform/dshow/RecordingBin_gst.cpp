#include "RecordingBin_gst.h"

#include "FileSink_gst.h"
#include "Gst.h"
#include "SoundTrack_gst.h"

#include "platform/win/Blocking.h"
#include "platform/win/OneAnswer.h"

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

/// How far the sound's times may stray from the count of its samples before the encoder follows them.
constexpr GstClockTime kSoundTolerance = GST_SECOND;
/// Encoded data waits here for the other stream's, which a microphone that keeps its sound back holds
/// up for seconds; frames must not be dropped meanwhile.
constexpr guint64 kMuxerWait = 8 * GST_SECOND;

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

GstElement* MuxerQueue()
{
    GstElement* queue = MakeElement("queue");
    g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", kMuxerWait, nullptr);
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
    GstElement* videoLast = MuxerQueue();
    Chain(bin, {video, MakeElement("videoconvert"), scale, rate,
                Filter(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                           G_TYPE_INT, format.width, "height", G_TYPE_INT, format.height,
                                           "framerate", GST_TYPE_FRACTION, rateNum, rateDen,
                                           "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr)),
                encoder, stamp, videoLast});
    LinkToMuxer(videoLast, muxer, "video_%u");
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
        GstElement* audioLast = MuxerQueue();
        Chain(bin, {sound->Output(), MakeElement("audioconvert"), audioEncoder, audioStamp, audioLast});
        LinkToMuxer(audioLast, muxer, "audio_%u");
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
        gst_pad_add_probe(m_videoTeePad, GST_PAD_PROBE_TYPE_BUFFER, &RecordingBin::OnFrame, this, nullptr);
    bool linked = m_videoTeePad && gst_pad_link(m_videoTeePad, m_videoInput) == GST_PAD_LINK_OK;
    if (m_audioInput && audioTee)
    {
        m_audioTee = audioTee;
        m_audioTeePad = gst_element_request_pad_simple(audioTee, "src_%u");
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

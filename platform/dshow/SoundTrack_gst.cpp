#include "SoundTrack_gst.h"

#include "Gst.h"

#include "platform/win/Blocking.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>

namespace platform::dshow::gst
{
namespace
{
using Ms = std::chrono::milliseconds;

/// How long a microphone that has not delivered yet is waited for before the track runs on with silence.
constexpr Ms kFirstPatience(2500);
/// The least and most a microphone that delivers in blocks is waited for: half again its longest pause.
constexpr Ms kLeastPatience(1000);
constexpr Ms kMostPatience(4000);
/// How often the track looks for time the microphone left empty.
constexpr Ms kFillPeriod(100);
/// Silence stops at least this far behind the clock, for the microphone's block that is on its way.
constexpr GstClockTime kHeadroom = 100 * GST_MSECOND;
/// The furthest the track stays behind the clock, whatever the microphone: the muxer writes no picture
/// before the sound of its time, and a recording's data must reach the disk within about a second. Sound
/// that a microphone hands over later than this (one that delivers seconds at a time) finds silence in its
/// place and gives only what lies beyond.
constexpr GstClockTime kMostHoldBack = 500 * GST_MSECOND;
/// The most a microphone is taken to keep its sound back: a source that hands out its sound in blocks
/// delivers the sound of a moment up to a block's length later.
constexpr GstClockTime kMostLag = 4 * GST_SECOND;
/// How far a block's time may stray from the end of the track before it counts as a gap (filled with
/// silence) or as late (its time already held): the moment a block is handed on varies with the load.
constexpr GstClockTime kJitter = 200 * GST_MSECOND;
/// Silence goes out in blocks of at most this length.
constexpr std::int64_t kSilenceBlockSeconds = 1;

GstCaps* TrackCaps(int rate, int channels)
{
    return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
                               "interleaved", "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT, channels,
                               nullptr);
}
} // namespace

SoundTrack::SoundTrack(int sampleRate, int channels)
    : m_rate(std::max(sampleRate, 8000)), m_frameBytes(2 * std::clamp(channels, 1, 8)),
      m_patience(kFirstPatience)
{
    CapsPtr caps(TrackCaps(m_rate, m_frameBytes / 2));
    // Held here too: the callbacks must be taken off before the element can go.
    m_input = GST_ELEMENT(gst_object_ref_sink(MakeElement("appsink")));
    g_object_set(m_input, "caps", caps.get(), "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE,
                 "emit-signals", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* sink, gpointer self)
    { return SoundTrack::OnSample(GST_ELEMENT(sink), self); };
    gst_app_sink_set_callbacks(GST_APP_SINK(m_input), &callbacks, this, nullptr);

    m_output = GST_ELEMENT(gst_object_ref_sink(MakeElement("appsrc")));
    g_object_set(m_output, "caps", caps.get(), "format", GST_FORMAT_TIME, "is-live", FALSE, "block", FALSE,
                 "max-bytes", static_cast<guint64>(0), nullptr);
    m_filler = std::thread([this] { Run(); });
}

SoundTrack::~SoundTrack()
{
    {
        std::lock_guard lock(m_lock);
        m_quit = true;
        m_changed.notify_all();
    }
    // The filler only pushes into an appsrc that never blocks: it ends at once.
    platform::AssertMayBlock(platform::BlockingKind::ThreadJoin, "SoundTrack filler join");
    m_filler.join();
    // The appsink's callbacks point here; the bin that holds the elements may outlive this object by an
    // instant while it stops.
    if (m_input)
    {
        GstAppSinkCallbacks none{};
        gst_app_sink_set_callbacks(GST_APP_SINK(m_input), &none, nullptr, nullptr);
        gst_object_unref(m_input);
    }
    if (m_output)
        gst_object_unref(m_output);
}

void SoundTrack::Start(GstClockTime zero)
{
    std::lock_guard lock(m_lock);
    if (GST_CLOCK_TIME_IS_VALID(m_zero) || m_ended)
        return;
    m_zero = zero;
    m_lastInput = std::chrono::steady_clock::now();
    // Sound that came before the start and was heard after the zero is the file's beginning.
    for (Early& early : m_early)
        Put(early.buffer.get(), early.running, false);
    m_early.clear();
    m_changed.notify_all();
}

void SoundTrack::SetInputEnded(bool ended)
{
    std::lock_guard lock(m_lock);
    m_inputEnded = ended;
    if (!ended)
    {
        // A microphone taken up again is given the time a new one gets.
        m_lastInput = std::chrono::steady_clock::now();
        m_patience = kFirstPatience;
        m_longestInterval = Ms(0);
        m_lag = 0;
        m_filledSinceInput = true;
    }
    m_changed.notify_all();
}

GstFlowReturn SoundTrack::OnSample(GstElement* sink, gpointer data)
{
    auto* self = static_cast<SoundTrack*>(data);
    SamplePtr sample(gst_app_sink_pull_sample(GST_APP_SINK(sink)));

    if (!sample)
        return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    const GstSegment* segment = gst_sample_get_segment(sample.get());
    if (!buffer || !segment || segment->format != GST_FORMAT_TIME || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_FLOW_OK;
    const GstClockTime running =
        gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (GST_CLOCK_TIME_IS_VALID(running))
        self->Place(buffer, running);
    return GST_FLOW_OK;
}

void SoundTrack::Place(GstBuffer* buffer, GstClockTime running)
{
    std::lock_guard lock(m_lock);
    const auto now = std::chrono::steady_clock::now();
    if (!m_filledSinceInput && m_lastInput.time_since_epoch().count() != 0)
    {
        // Pauses between blocks tell how long this microphone may keep its sound back.
        m_longestInterval = std::max(m_longestInterval, std::chrono::duration_cast<Ms>(now - m_lastInput));
        m_patience = std::clamp(m_longestInterval * 3 / 2, kLeastPatience, kMostPatience);
    }
    // The first block after silence went in (the microphone came back or lagged) is placed at its own
    // time: taken as the track's continuation, it would land before or after the moment it was heard, and
    // the rest of the sound with it.
    const bool afterSilence = m_filledSinceInput;
    // How late the sound of the block's first moment came: silence must stay that far behind the clock, or
    // it takes the place of sound that is still on its way. Measured on every block, so that time filled
    // while the microphone kept its sound back cannot hide how long it keeps it.
    const GstClockTime clock = Now();
    if (GST_CLOCK_TIME_IS_VALID(clock) && clock > running)
    {
        m_lag = std::max(m_lag, std::min(clock - running, kMostLag));
        m_patience = std::clamp(std::chrono::duration_cast<Ms>(std::chrono::nanoseconds(m_lag * 3 / 2)),
                                m_patience, kMostPatience);
    }
    m_lastInput = now;
    m_filledSinceInput = false;
    m_changed.notify_all();
    if (m_ended)
        return;
    // The first frame may reach the file after the sound of its time (a loaded machine hands the picture on
    // late): sound that comes before the start is kept until the file's zero is known.
    if (!GST_CLOCK_TIME_IS_VALID(m_zero))
    {
        KeepForStart(buffer, running);
        return;
    }
    Put(buffer, running, afterSilence);
}

void SoundTrack::KeepForStart(GstBuffer* buffer, GstClockTime running)
{
    m_early.push_back({std::unique_ptr<GstBuffer, BufferUnref>(gst_buffer_ref(buffer)), running});
    // Bounded: sound older than the most a microphone keeps its sound back goes, oldest first.
    while (!m_early.empty() && m_early.front().running + kMostLag < running)
        m_early.pop_front();
}

void SoundTrack::Put(GstBuffer* buffer, GstClockTime running, bool afterSilence)
{
    const std::int64_t count = static_cast<std::int64_t>(gst_buffer_get_size(buffer)) / m_frameBytes;
    const std::int64_t jitter = static_cast<std::int64_t>(gst_util_uint64_scale(kJitter, m_rate, GST_SECOND));
    const std::int64_t at =
        running >= m_zero
            ? static_cast<std::int64_t>(gst_util_uint64_scale(running - m_zero, m_rate, GST_SECOND))
            : -static_cast<std::int64_t>(gst_util_uint64_scale(m_zero - running, m_rate, GST_SECOND));
    if (at > m_written + (afterSilence ? 0 : jitter))
        PushSilence(at - m_written);
    // A block close to the end of the track continues it; one for time the track holds already gives only
    // what lies beyond.
    const std::int64_t skip = at < m_written - (afterSilence ? 0 : jitter) ? m_written - at : 0;
    if (skip < count)
        PushSamples(buffer, skip, count - skip);
}

void SoundTrack::PushSilence(std::int64_t samples)
{
    if (m_end >= 0)
        samples = std::min(samples, m_end - m_written);
    while (samples > 0)
    {
        const std::int64_t block = std::min<std::int64_t>(samples, kSilenceBlockSeconds * m_rate);
        GstBuffer* silence =
            gst_buffer_new_allocate(nullptr, static_cast<gsize>(block * m_frameBytes), nullptr);
        gst_buffer_memset(silence, 0, 0, static_cast<gsize>(block * m_frameBytes));
        GST_BUFFER_PTS(silence) = gst_util_uint64_scale(static_cast<guint64>(m_written), GST_SECOND, m_rate);
        GST_BUFFER_DURATION(silence) = gst_util_uint64_scale(static_cast<guint64>(block), GST_SECOND, m_rate);
        m_written += block;
        samples -= block;
        gst_app_src_push_buffer(GST_APP_SRC(m_output), silence);
    }
    m_changed.notify_all();
}

void SoundTrack::PushSamples(GstBuffer* buffer, std::int64_t skip, std::int64_t count)
{
    if (m_end >= 0)
        count = std::min(count, m_end - m_written);
    if (count <= 0)
        return;
    GstBuffer* part =
        gst_buffer_copy_region(buffer, GST_BUFFER_COPY_MEMORY, static_cast<gsize>(skip * m_frameBytes),
                               static_cast<gsize>(count * m_frameBytes));
    if (!part)
        return;
    GST_BUFFER_PTS(part) = gst_util_uint64_scale(static_cast<guint64>(m_written), GST_SECOND, m_rate);
    GST_BUFFER_DURATION(part) = gst_util_uint64_scale(static_cast<guint64>(count), GST_SECOND, m_rate);
    m_written += count;
    gst_app_src_push_buffer(GST_APP_SRC(m_output), part);
    m_changed.notify_all();
}

GstClockTime SoundTrack::Now() const
{
    ObjectPtr<GstClock> clock(gst_element_get_clock(m_input));
    if (!clock)
        return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock.get());
    const GstClockTime base = gst_element_get_base_time(m_input);
    return now >= base ? now - base : GST_CLOCK_TIME_NONE;
}

void SoundTrack::FillStaleTime()
{
    if (!GST_CLOCK_TIME_IS_VALID(m_zero) || m_ended)
        return;
    const bool stale = m_inputEnded || std::chrono::steady_clock::now() - m_lastInput > m_patience;
    // A microphone that ended sends nothing more; one that only keeps quiet may yet deliver the time it
    // keeps back, up to the most the picture may wait for it.
    const GstClockTime holdBack =
        m_inputEnded ? kHeadroom : (stale ? std::min(m_lag + kHeadroom, kMostHoldBack) : kMostHoldBack);
    const GstClockTime now = Now();
    if (!GST_CLOCK_TIME_IS_VALID(now) || now < m_zero + holdBack)
        return;
    const auto upTo =
        static_cast<std::int64_t>(gst_util_uint64_scale(now - m_zero - holdBack, m_rate, GST_SECOND));
    if (upTo > m_written)
    {
        PushSilence(upTo - m_written);
        m_filledSinceInput = true;
    }
}

void SoundTrack::Run()
{
    std::unique_lock lock(m_lock);
    while (!m_quit)
    {
        m_changed.wait_for(lock, kFillPeriod);
        if (!m_quit)
            FillStaleTime();
    }
}

void SoundTrack::End(GstClockTime end)
{
    std::unique_lock lock(m_lock);
    if (m_ended)
        return;
    if (GST_CLOCK_TIME_IS_VALID(m_zero) && GST_CLOCK_TIME_IS_VALID(end))
    {
        m_end = end > m_zero
                    ? static_cast<std::int64_t>(gst_util_uint64_scale(end - m_zero, m_rate, GST_SECOND))
                    : 0;
        // The microphone's sound of the last moments may still be on its way; the filler gives silence once
        // it is later than the picture may wait for it.
        if (!m_waitCut)
            platform::AssertMayBlock(platform::BlockingKind::SoundServer, "SoundTrack::End");
        m_changed.wait_for(lock, std::chrono::nanoseconds(kMostHoldBack) + kFillPeriod * 3,
                           [this] { return m_written >= m_end || m_inputEnded || m_waitCut || m_quit; });
        PushSilence(m_end - m_written);
    }
    m_ended = true;
    m_changed.notify_all();
    gst_app_src_end_of_stream(GST_APP_SRC(m_output));
}

void SoundTrack::StopWaiting()
{
    std::lock_guard lock(m_lock);
    m_waitCut = true;
    m_changed.notify_all();
}
} // namespace platform::dshow::gst

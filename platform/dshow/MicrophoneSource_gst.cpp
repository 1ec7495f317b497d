#include "MicrophoneSource_gst.h"

#include "Gst.h"

#include "platform/wave/RecordStream.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace platform::dshow
{
namespace
{
/// A block that starts this close to where the last one ended continues it: the moment the server hands a
/// block over varies with the load, the sound it carries does not.
constexpr GstClockTime kContinuation = 150 * GST_MSECOND;
/// Sound waiting in the source for the pipeline to take it; more is dropped, oldest first.
constexpr guint64 kQueuedSeconds = 2;

/// Hands a record stream's sound to an appsrc, which never waits on anything outside the process: the
/// pipeline's state changes and its end no longer depend on the sound server answering.
class MicrophoneFeed
{
public:
    MicrophoneFeed(GstElement* appsrc, const std::string& sourceName, int rate, int channels)
        : m_appsrc(GST_ELEMENT(gst_object_ref(appsrc))), m_rate(rate), m_frameBytes(2 * channels)
    {
        m_stream = std::make_unique<wave::RecordStream>(
            sourceName, static_cast<unsigned>(rate), static_cast<unsigned>(channels),
            [this](const void* data, std::size_t bytes, std::int64_t heardUsAgo)
            { OnData(data, bytes, heardUsAgo); },
            [this] { OnEnd(); });
    }
    ~MicrophoneFeed()
    {
        // No callback of the stream runs once it is gone; only then can the source go.
        m_stream.reset();
        gst_object_unref(m_appsrc);
    }
    MicrophoneFeed(const MicrophoneFeed&) = delete;
    MicrophoneFeed& operator=(const MicrophoneFeed&) = delete;

    /// The server refused the stream's connection at once: it is gone.
    bool HasEnded() const { return m_stream->HasEnded(); }

private:
    GstClockTime Duration(std::size_t bytes) const
    {
        return gst_util_uint64_scale(bytes / static_cast<std::size_t>(m_frameBytes), GST_SECOND,
                                     static_cast<guint64>(m_rate));
    }

    // The stream's thread.
    void OnData(const void* data, std::size_t bytes, std::int64_t heardUsAgo)
    {
        bytes -= bytes % static_cast<std::size_t>(m_frameBytes);
        // Sound from before the pipeline plays belongs to no recording, and has no running time yet.
        if (bytes == 0 || GST_STATE(m_appsrc) != GST_STATE_PLAYING)
            return;
        gst::ObjectPtr<GstClock> clock(gst_element_get_clock(m_appsrc));
        if (!clock)
            return;
        const GstClockTime now = gst_clock_get_time(clock.get());
        const GstClockTime base = gst_element_get_base_time(m_appsrc);
        if (now < base)
            return;
        const GstClockTime length = Duration(bytes);
        const GstClockTimeDiff heard =
            GST_CLOCK_DIFF(static_cast<GstClockTimeDiff>(heardUsAgo) * GST_USECOND, now - base);
        GstClockTime start = heard > 0 ? static_cast<GstClockTime>(heard) : 0;
        if (GST_CLOCK_TIME_IS_VALID(m_next) &&
            (start > m_next ? start - m_next : m_next - start) < kContinuation)
            start = m_next;
        m_next = start + length;
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        if (!buffer)
            return;
        // A stretch the server lost is silence.
        if (data)
            gst_buffer_fill(buffer, 0, data, bytes);
        else
            gst_buffer_memset(buffer, 0, 0, bytes);
        GST_BUFFER_PTS(buffer) = start;
        GST_BUFFER_DURATION(buffer) = length;
        gst_app_src_push_buffer(GST_APP_SRC(m_appsrc), buffer);
    }

    // The stream's thread.
    void OnEnd()
    {
        gst_app_src_end_of_stream(GST_APP_SRC(m_appsrc));
        // Told as the microphone's failure: the graph then knows it lost the microphone, even when no device
        // monitor tells of its removal.
        GST_ELEMENT_ERROR(m_appsrc, RESOURCE, NOT_FOUND, ("The microphone went away."),
                          ("its sound server stream ended"));
    }

    GstElement* m_appsrc;
    const int m_rate;
    const int m_frameBytes;
    GstClockTime m_next = GST_CLOCK_TIME_NONE; ///< where the last block ended; the stream's thread only
    std::unique_ptr<wave::RecordStream> m_stream;
};
} // namespace

GstElement* CreateMicrophoneSource(const std::string& sourceName, int rate, int channels,
                                   std::string* missing)
{
    gst::EnsureInit();
    if (std::string absent = gst::FirstMissingFactory({"appsrc"}); !absent.empty())
    {
        if (missing)
            *missing = absent;
        return nullptr;
    }
    rate = std::clamp(rate, 8000, 192000);
    channels = std::clamp(channels, 1, 2);
    GstElement* appsrc = gst::MakeElement("appsrc");
    if (!appsrc)
    {
        if (missing)
            *missing = "appsrc";
        return nullptr;
    }
    gst::CapsPtr caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                          G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, rate, "channels",
                                          G_TYPE_INT, channels, nullptr));
    g_object_set(appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, "caps",
                 caps.get(), "block", FALSE, "max-bytes",
                 static_cast<guint64>(kQueuedSeconds * rate * 2 * channels), nullptr);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(appsrc), "leaky-type"))
        gst_util_set_object_arg(G_OBJECT(appsrc), "leaky-type", "downstream");
    GstElement* bin = gst_bin_new(nullptr);
    gst_bin_add(GST_BIN(bin), appsrc);
    gst::PadPtr pad(gst_element_get_static_pad(appsrc, "src"));
    gst_element_add_pad(bin, gst_ghost_pad_new("src", pad.get()));
    auto feed = std::make_unique<MicrophoneFeed>(appsrc, sourceName, rate, channels);
    if (feed->HasEnded())
    {
        feed.reset();
        gst_object_unref(gst_object_ref_sink(bin));
        return nullptr;
    }
    // The feed goes with the bin, after the bin's elements have left it (it holds the appsrc itself).
    g_object_set_data_full(G_OBJECT(bin), "brevicam-microphone-feed", feed.release(),
                           [](gpointer data) { delete static_cast<MicrophoneFeed*>(data); });
    return bin;
}
} // namespace platform::dshow

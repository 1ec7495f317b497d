#include "PulseConnection.h"
#include "RecordStream.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace platform::wave
{
using detail::Connection;

namespace
{
/// How often a stream that has no server yet looks whether its connection is ready.
constexpr pa_usec_t kConnectTickUs = 100 * 1000;
/// The server hands sound over in fragments this long, where its source allows.
constexpr unsigned kFragmentsPerSecond = 50;
/// Pieces that come within this time of each other are one block of the source's.
constexpr std::int64_t kPieceGapUs = 40 * 1000;
/// A block is handed over once its pieces have been gathered this long, however steadily they come.
constexpr std::int64_t kLongestGatherUs = 200 * 1000;
} // namespace

struct RecordStream::Impl
{
    std::shared_ptr<Connection> connection;
    std::string source;
    pa_sample_spec sampleFormat{};
    DataHandler onData;
    std::function<void()> onEnd;

    // Under the connection's lock (main loop thread, or the destructor).
    detail::StreamPtr stream;
    pa_time_event* tick = nullptr;
    pa_time_event* handOver = nullptr;
    std::vector<std::uint8_t> gathered; ///< pieces of one block, not handed over yet
    std::int64_t gatheredHeardAt = 0;   ///< when its first sample was heard, rtclock microseconds
    std::int64_t gatheringSince = 0;    ///< when its first piece came

    std::atomic<bool> running{false};
    std::atomic<bool> ended{false};

    void End()
    {
        if (ended)
            return;
        // What came before the end is the source's sound all the same.
        HandOver();
        if (ended.exchange(true))
            return;
        running = false;
        if (onEnd)
            onEnd();
    }

    void ArmTimer(pa_time_event*& timer, pa_usec_t afterUs, pa_time_event_cb_t callback)
    {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection->Loop());
        struct timeval tv;
        pa_timeval_add(pa_gettimeofday(&tv), afterUs);
        if (timer)
            api->time_restart(timer, &tv);
        else
            timer = api->time_new(api, &tv, callback, this);
    }
    void ArmTick() { ArmTimer(tick, kConnectTickUs, &Impl::OnTick); }

    // Main loop thread: opens the stream once the connection is up. A server that stopped answering keeps
    // the connection from coming up (it is tried again with back-off), and the stream waits; one that refused
    // the connection is gone, and so is the stream.
    static void OnTick(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        if (self->ended || self->stream)
            return;
        pa_context* context = self->connection->Context();
        const pa_context_state_t state = context ? pa_context_get_state(context) : PA_CONTEXT_CONNECTING;
        if (state == PA_CONTEXT_READY)
        {
            if (!self->Open(context))
                self->End();
            return;
        }
        if (state == PA_CONTEXT_FAILED)
        {
            self->End();
            return;
        }
        self->ArmTick();
    }

    bool Open(pa_context* context)
    {
        pa_channel_map map;
        pa_channel_map_init_auto(&map, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT);
        stream.reset(pa_stream_new(context, "Microphone", &sampleFormat, &map));
        pa_stream* s = stream.get();
        if (!s)
            return false;
        pa_stream_set_read_callback(s, &Impl::OnRead, this);
        pa_stream_set_state_callback(s, &Impl::OnState, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        const std::uint32_t frame = static_cast<std::uint32_t>(pa_frame_size(&sampleFormat));
        attr.fragsize = std::max<std::uint32_t>(frame, sampleFormat.rate / kFragmentsPerSecond * frame);
        // The stream belongs to the chosen source: when that goes, the stream must end rather than be moved
        // to another microphone.
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                           PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        return pa_stream_connect_record(s, source.empty() ? nullptr : source.c_str(), &attr, flags) >= 0;
    }

    static void OnState(pa_stream* s, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY)
            self->running = true;
        else if (!PA_STREAM_IS_GOOD(state))
            self->End();
    }

    /// How long ago the first sample at the stream's read position was heard. The server's timing (updated
    /// by itself as the stream runs) counts the sound still in the source and on its way; before it has come,
    /// the sound already handed over is all that is known.
    std::int64_t HeardUsAgo(pa_stream* s, size_t readable) const
    {
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(s, &latency, &negative) == 0)
            return negative ? -static_cast<std::int64_t>(latency) : static_cast<std::int64_t>(latency);
        return static_cast<std::int64_t>(pa_bytes_to_usec(readable, &sampleFormat));
    }

    static void OnRead(pa_stream* s, size_t, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        const auto now = static_cast<std::int64_t>(pa_rtclock_now());
        for (;;)
        {
            const size_t readable = pa_stream_readable_size(s);
            if (readable == static_cast<size_t>(-1) || readable == 0)
                break;
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                break;
            if (self->gathered.empty())
            {
                self->gatheredHeardAt = now - self->HeardUsAgo(s, readable);
                self->gatheringSince = now;
            }
            const auto* in = static_cast<const std::uint8_t*>(data);
            // A stretch the server lost is silence.
            if (in)
                self->gathered.insert(self->gathered.end(), in, in + bytes);
            else
                self->gathered.insert(self->gathered.end(), bytes, 0);
            pa_stream_drop(s);
        }
        if (self->gathered.empty())
            return;
        if (now - self->gatheringSince >= kLongestGatherUs)
            self->HandOver();
        else
            self->ArmTimer(self->handOver, kPieceGapUs, &Impl::OnHandOver);
    }

    static void OnHandOver(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
    {
        static_cast<Impl*>(userdata)->HandOver();
    }

    // The server sends a block of sound in pieces; a source that hands out seconds at a time sends them all
    // at once. The pieces that come together are handed over as the one block they are, so that the reader
    // sees the source's own rhythm.
    void HandOver()
    {
        if (gathered.empty())
            return;
        const auto now = static_cast<std::int64_t>(pa_rtclock_now());
        if (onData && !ended)
            onData(gathered.data(), gathered.size(), now - gatheredHeardAt);
        gathered.clear();
    }
};

RecordStream::RecordStream(const std::string& sourceName, unsigned rate, unsigned channels,
                           DataHandler onData, std::function<void()> onEnd)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->source = sourceName;
    m_impl->sampleFormat = {PA_SAMPLE_S16LE, std::clamp(rate, 1000u, static_cast<unsigned>(PA_RATE_MAX)),
                            static_cast<std::uint8_t>(std::clamp(channels, 1u, 2u))};
    m_impl->onData = std::move(onData);
    m_impl->onEnd = std::move(onEnd);
    const char* server = std::getenv("PULSE_SERVER");
    // A connection of the stream's own: it connects and reconnects by itself without anyone waiting, and
    // nothing the stream does can hold the audio layer's shared connection.
    m_impl->connection = Connection::Start(server ? server : "", false);
    if (!m_impl->connection)
    {
        m_impl->End();
        return;
    }
    Connection::Lock lock(*m_impl->connection);
    // A server that is gone refuses the connection at once (no one listens on its socket).
    pa_context* context = m_impl->connection->Context();
    if (context && pa_context_get_state(context) == PA_CONTEXT_FAILED)
    {
        m_impl->End();
        return;
    }
    m_impl->ArmTick();
}

RecordStream::~RecordStream()
{
    if (!m_impl->connection)
        return;
    {
        // Once the lock is ours no callback runs, and none will: the stream's are taken off with it.
        Connection::Lock lock(*m_impl->connection);
        m_impl->ended = true;
        m_impl->stream.reset();
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_impl->connection->Loop());
        for (pa_time_event** timer : {&m_impl->tick, &m_impl->handOver})
        {
            if (*timer)
                api->time_free(*timer);
            *timer = nullptr;
        }
    }
    // Stops the connection's own thread, which never waits for the server; nothing is asked of the server.
    m_impl->connection.reset();
}

bool RecordStream::IsRunning() const
{
    return m_impl->running;
}

bool RecordStream::HasEnded() const
{
    return m_impl->ended;
}
} // namespace platform::wave

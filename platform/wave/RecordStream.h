#pragma once

#include "platform/win/Export.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::wave
{
/// A record stream of 16-bit little-endian PCM from one capture source of the server named by
/// `PULSE_SERVER` (else the default one), for a recording's microphone.
///
/// The stream is bound to its source: the server never moves it to another one, so when the source goes
/// away the stream ends, and not one sample of another source is delivered. It connects in the background
/// on a connection of its own: neither construction nor destruction waits for the server, whatever it
/// does. A server that is stopped or slow to answer is connected to once it answers; one that refuses the
/// connection (gone) ends the stream.
class PLATFORM_API RecordStream
{
public:
    /// `onData` gets each block in the order the server captured it: `data` is null for a stretch the server
    /// reports as lost (to be taken as silence of `bytes`), and `heardUsAgo` tells how long ago the block's
    /// first sample was heard, by the server's account of its latency (negative for a source that hands its
    /// sound out ahead of time). `onEnd` is called once, when the stream has ended: the source or the server
    /// went away, or the server refused the stream. Both run on the stream's own thread (`onEnd` before the
    /// constructor returns when no such thread can be started or the server refused the connection at once:
    /// it is gone), must not block and must not destroy the stream; neither is called once the destructor
    /// has begun.
    using DataHandler = std::function<void(const void* data, std::size_t bytes, std::int64_t heardUsAgo)>;
    RecordStream(const std::string& sourceName, unsigned rate, unsigned channels, DataHandler onData,
                 std::function<void()> onEnd);
    /// Any thread but the stream's own; returns without waiting for the server.
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    /// Whether the server has the stream running.
    bool IsRunning() const;
    /// Whether the stream has ended (it never runs again).
    bool HasEnded() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
} // namespace platform::wave

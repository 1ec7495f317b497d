#pragma once

#include "platform/win/Export.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// The PulseAudio capture sources as the audio layer sees them, shared by the wave-in functions and the
/// audio-mixer library. All functions may be called from any thread, the user-interface thread included:
/// they answer from the state the layer keeps of the server named by `PULSE_SERVER` (else the default
/// one), followed through the server's events on a thread of its own, and never wait for the server. The
/// one exception is a worker's first call after the process started or `PULSE_SERVER` changed, which waits
/// at most a few seconds, once, for the server's first answer; the user-interface thread never waits, and
/// before that answer it finds no sources (those the answer brings are then announced as arrivals). A server
/// that is gone, or that leaves a question unanswered for a few seconds, has no sources until it answers
/// again or a new connection to it succeeds (the layer reconnects by itself, with back-off). Failure is
/// reported by an empty result or false.
namespace platform::wave
{
/// The source volume that stands for 100 %.
constexpr std::uint32_t kVolumeNorm = 0x10000;

struct SourceInfo
{
    std::uint32_t index = 0;
    std::string name;        ///< the server's name of the source
    std::string description; ///< the name shown to people (UTF-8)
    std::string vendorId;    ///< USB vendor id as 4 lower-case hex digits, empty when unknown
    std::string productId;   ///< USB product id as 4 lower-case hex digits, empty when unknown
    std::string serial;      ///< the device's serial or bus path, empty when unknown
    std::uint32_t rate = 0;
    std::uint8_t channels = 0;
    std::vector<std::uint32_t> volume; ///< per channel, kVolumeNorm = 100 %
    bool muted = false;
};

/// The capture sources (monitors of sinks left out) in the server's index order; empty without a server.
PLATFORM_API std::vector<SourceInfo> ListCaptureSources();
/// The server's default source when it is a capture source, else the first one.
PLATFORM_API std::optional<SourceInfo> DefaultCaptureSource();
/// A capture source by its server name.
PLATFORM_API std::optional<SourceInfo> FindCaptureSource(const std::string& name);
/// Sets every channel of the source to `volume`. Changes are sent without waiting for the server: the
/// source's state shows the new value at once, and the server's answer corrects it. False when the source
/// is not known or the server is not answering.
PLATFORM_API bool SetSourceVolume(const std::string& name, std::uint32_t volume);
/// Sets the channels one by one; the count must be the source's channel count.
PLATFORM_API bool SetSourceChannelVolumes(const std::string& name, const std::vector<std::uint32_t>& volume);
PLATFORM_API bool SetSourceMute(const std::string& name, bool muted);

/// The average of the channel volumes (0 for none).
PLATFORM_API std::uint32_t AverageVolume(const std::vector<std::uint32_t>& volume);

/// A peak meter on one source: a small record stream in which the server sends `peaksPerSecond` peaks a
/// second (1 to 100), so that no samples reach the program. The peak is 0 to 1 (linear, after the source's
/// volume and mute); it falls to 0 when the source goes away. Starting does not wait for the server; stops
/// on destruction.
class PLATFORM_API PeakMeter
{
public:
    /// `onPeak` gets each peak as it comes and `onEnd` the end of the stream (the source or the server went
    /// away), on the audio layer's thread; they must not block and are never called after destruction.
    explicit PeakMeter(const std::string& sourceName, unsigned peaksPerSecond = 30,
                       std::function<void(float peak)> onPeak = {}, std::function<void()> onEnd = {});
    ~PeakMeter();
    PeakMeter(const PeakMeter&) = delete;
    PeakMeter& operator=(const PeakMeter&) = delete;

    /// Whether the stream runs (false when the source was not found or has gone away).
    bool IsRunning() const;
    /// Waits until the stream runs or has failed, at most `timeoutMs`; whether it runs. Not for the
    /// user-interface thread.
    bool WaitUntilRunning(int timeoutMs) const;
    /// Whether the stream has ended or could not start (then it never runs).
    bool HasEnded() const;
    /// The highest peak since the last call (the latest one when none came in between).
    float TakePeak();

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};
} // namespace platform::wave

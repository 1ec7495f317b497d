/*
 * Implements the waveIn capture calls on a PulseAudio server, with device numbers taken as indexes
 * into the current capture-source list and the mapper standing for the default source. Each open
 * handle is a WaveIn object whose address is the handle, kept alive in g_handles until close. The
 * object owns a record stream whose read callback, on the server's main loop, copies captured
 * bytes into the caller's queued buffers in order and moves each full one to a finished queue. A
 * per-handle thread pops finished buffers and sends WIM_DATA outside the lock. Stop, reset and
 * close first complete buffers and then wait for or end that thread, so no delivery outlives them.
 */
#include "MMSystem.h"
#include "PulseConnection.h"
#include "WaveDevices.h"

#include "platform/win/Blocking.h"
#include "platform/win/CString.h"
#include "platform/win/Kernel.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace
{
using platform::wave::SourceInfo;
using platform::wave::detail::Connection;

// Device numbers are small; anything above is an open handle passed where a number may stand.
constexpr UINT_PTR kFirstHandleValue = 0x10000;

// Accepts the mapper both as WAVE_MAPPER and as the pointer-sized all-ones value, which need not
// be equal once a UINT id is widened to UINT_PTR.
bool IsMapper(UINT_PTR id)
{
    return id == WAVE_MAPPER || id == static_cast<UINT_PTR>(-1);
}

// One open wave-in handle: a record stream on its source, the queue of buffers the caller gave, and a
// thread of ours that hands finished buffers back.
class WaveIn
{
public:
    // Only stores the settings; the stream exists once Connect succeeds under the connection's
    // lock.
    WaveIn(std::shared_ptr<Connection> c, std::string sourceName, const WAVEFORMATEX& fmt, DWORD type,
           DWORD_PTR cb, DWORD_PTR data)
        : connection(std::move(c)), source(std::move(sourceName)), format(fmt), callbackType(type),
          callback(cb), instance(data)
    {
    }

    // waveInGetDevCapsA and waveInMessage tell such a value from a device number by comparing it
    // with kFirstHandleValue.
    HWAVEIN Handle() { return reinterpret_cast<HWAVEIN>(this); }

    // Sends one message the way the open asked for; CALLBACK_NULL falls to the default case and
    // sends nothing, and an event carries neither message nor header.
    void Notify(UINT msg, WAVEHDR* header)
    {
        switch (callbackType)
        {
        case CALLBACK_FUNCTION:
            reinterpret_cast<WAVEINPROC>(callback)(Handle(), msg, instance,
                                                   reinterpret_cast<DWORD_PTR>(header), 0);
            break;
        case CALLBACK_WINDOW:
            // Window messages carry the handle in wParam and the header (null for WIM_OPEN and
            // WIM_CLOSE) in lParam.
            platform::wave::detail::Post(reinterpret_cast<HWND>(callback), msg,
                                         reinterpret_cast<WPARAM>(Handle()),
                                         reinterpret_cast<LPARAM>(header));
            break;
        case CALLBACK_EVENT:
            SetEvent(reinterpret_cast<HANDLE>(callback));
            break;
        default:
            break;
        }
    }

    // Under `lock`.
    void CompleteFront()
    {
        // Precondition: queued is not empty. The flags change before the buffer reaches finished,
        // so the caller never sees a delivered buffer still marked as queued.
        WAVEHDR* header = queued.front();
        queued.pop_front();
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        finished.push_back(header);
        // Wakes Run to deliver it and any WaitDelivered to re-check.
        changed.notify_all();
    }

    // Under `lock`: until every finished buffer has been handed back. The callback thread itself cannot
    // wait for its own deliveries.
    void WaitDelivered(std::unique_lock<std::mutex>& held)
    {
        // Waiting here would deadlock: this thread's own Notify is the delivery in flight.
        if (std::this_thread::get_id() == callbackThreadId)
            return;
        const auto delivered = [&] { return finished.empty() && !delivering; };
        // The blocking check runs only when a wait will really happen.
        if (!delivered())
            platform::AssertMayBlock(platform::BlockingKind::ConditionWait, "wave-in deliveries");
        // A buffer already popped from finished but still inside Notify counts as undelivered
        // through `delivering`.
        changed.wait(held, delivered);
    }

    void Run()
    {
        std::unique_lock held(lock);
        // Known from here on under the lock: the callbacks this thread makes find it.
        callbackThreadId = std::this_thread::get_id();
        for (;;)
        {
            // Wakes for a buffer to deliver or for the close; after a close, buffers still in
            // finished are delivered before the loop ends, unless the close came from a callback.
            changed.wait(held, [&] { return !finished.empty() || closing; });
            if (abandoned || finished.empty())
                break;
            WAVEHDR* header = finished.front();
            finished.pop_front();
            delivering = true;
            // The lock is released around the caller's callback so that it may call
            // waveInAddBuffer and the other calls that take this lock.
            held.unlock();
            Notify(WIM_DATA, header);
            held.lock();
            delivering = false;
            // Lets WaitDelivered see that the last delivery has returned.
            changed.notify_all();
        }
    }

    // Main loop thread.
    void OnData(const void* data, size_t bytes)
    {
        std::lock_guard held(lock);
        // Capture that arrives before waveInStart, after a stop or after a loss is dropped; so is
        // whatever is left once no buffer is queued.
        if (!started || lost)
            return;
        const auto* in = static_cast<const char*>(data);
        size_t offset = 0;
        while (offset < bytes && !queued.empty())
        {
            WAVEHDR* header = queued.front();
            // Whole frames only, as the caller reads frames.
            const DWORD usable = header->dwBufferLength - header->dwBufferLength % format.nBlockAlign;
            // The smaller of the bytes left and the room left, e.g. 1764 bytes into an empty
            // 1000-byte buffer copies 1000, completes it, and the loop puts the other 764 into the
            // next buffer.
            const size_t n = std::min<size_t>(bytes - offset, usable - header->dwBytesRecorded);
            // A null pointer from pa_stream_peek marks a hole in the capture; it is filled with
            // silence, 0x80 for unsigned 8-bit samples and 0 for signed 16-bit ones.
            if (in)
                std::memcpy(header->lpData + header->dwBytesRecorded, in + offset, n);
            else
                std::memset(header->lpData + header->dwBytesRecorded, format.wBitsPerSample == 8 ? 0x80 : 0,
                            n);
            header->dwBytesRecorded += static_cast<DWORD>(n);
            offset += n;
            if (header->dwBytesRecorded >= usable)
                CompleteFront();
        }
    }

    // Main loop thread: the source went away or the server died. The caller's buffers come back at once, so
    // that nothing waits for data that will never come; adding more fails from now on.
    void OnLost()
    {
        // Runs even when nothing is queued, so that later starts and additions fail with
        // MMSYSERR_NODRIVER.
        std::lock_guard held(lock);
        lost = true;
        started = false;
        while (!queued.empty())
            CompleteFront();
    }

    // Drains everything readable at once; each successful peek, a hole included, is followed by
    // pa_stream_drop so the next peek moves on.
    static void OnRead(pa_stream* s, size_t, void* self)
    {
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0)
        {
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                break;
            static_cast<WaveIn*>(self)->OnData(data, bytes);
            pa_stream_drop(s);
        }
    }

    static void OnState(pa_stream* s, void* userdata)
    {
        auto* self = static_cast<WaveIn*>(userdata);
        const auto state = pa_stream_get_state(s);
        // A start asked for before the server had the stream ready takes effect now.
        if (state == PA_STREAM_READY && self->wantRunning)
        {
            // Cork returns early while the stream is not ready, so a waveInStart made before this
            // point only recorded wantRunning; it is applied here.
            if (pa_operation* op = pa_stream_cork(s, 0, nullptr, nullptr))
                pa_operation_unref(op);
        }
        // Failed and terminated states count as a lost device.
        if (!PA_STREAM_IS_GOOD(state))
            self->OnLost();
        self->connection->Signal();
    }

    // Lock of the connection held. Sends the stream's request and returns: the server's answer comes on the
    // main loop, and a stream it refuses ends as a lost device.
    bool Connect()
    {
        // The format was checked by IsValidFormat in waveInOpen, so only unsigned 8-bit or signed
        // 16-bit little-endian samples reach here.
        if (!connection->IsReady())
            return false;
        pa_sample_spec sampleSpec{format.wBitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE,
                                  format.nSamplesPerSec, static_cast<uint8_t>(format.nChannels)};
        pa_channel_map map;
        // The WAVEEX channel map gives the channels the order Windows uses for that channel count.
        pa_channel_map_init_auto(&map, sampleSpec.channels, PA_CHANNEL_MAP_WAVEEX);
        stream.reset(pa_stream_new(connection->Context(), "Wave in", &sampleSpec, &map));
        pa_stream* s = stream.get();
        if (!s)
            return false;
        // The callbacks get the raw object pointer, so the stream is released by Disconnect before
        // the object can go away.
        pa_stream_set_read_callback(s, &WaveIn::OnRead, this);
        pa_stream_set_state_callback(s, &WaveIn::OnState, this);
        pa_buffer_attr attr{};
        // All-ones values let the server choose each of these sizes.
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        // Ten milliseconds per fragment keeps the buffers' completion close to real time.
        attr.fragsize = std::max<uint32_t>(format.nBlockAlign, format.nAvgBytesPerSec / 100 /
                                                                   format.nBlockAlign * format.nBlockAlign);
        // The handle belongs to its device: when the device goes, the stream must end, not move elsewhere.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                          PA_STREAM_DONT_MOVE);
        // Success only means the request was sent; the outcome arrives through OnState.
        return pa_stream_connect_record(s, source.c_str(), &attr, flags) >= 0;
    }

    // Takes the connection's lock itself, so callers must not already hold it, which is why
    // waveInOpen calls it after leaving its own lock scope.
    void Disconnect()
    {
        Connection::Lock held(*connection);
        stream.reset();
    }

    void Cork(bool pause, bool flush)
    {
        Connection::Lock held(*connection);
        // Recorded even when the stream is not ready, for OnState to apply later.
        wantRunning = !pause;
        pa_stream* s = stream.get();
        if (!s || pa_stream_get_state(s) != PA_STREAM_READY)
            return;
        // The operation pointers only give up their references; the cork and flush are not waited
        // for and finish on the server.
        const platform::wave::detail::OperationPtr cork(pa_stream_cork(s, pause ? 1 : 0, nullptr, nullptr));
        // What the server had captured before the reset must not open the next capture.
        const platform::wave::detail::OperationPtr flushing(flush ? pa_stream_flush(s, nullptr, nullptr)
                                                                  : nullptr);
    }

    // Fixed at open; the stream's fields below belong to the connection's lock, the queues and
    // flags after them to `lock`.
    const std::shared_ptr<Connection> connection;
    const std::string source;
    const WAVEFORMATEX format;
    const DWORD callbackType;
    const DWORD_PTR callback;
    const DWORD_PTR instance;

    platform::wave::detail::StreamPtr stream; // under the connection's lock
    bool wantRunning = false;                 // under the connection's lock

    // Start, stop and reset release `lock` before Cork takes the connection's lock.
    std::mutex lock;
    std::condition_variable changed;
    // Buffers the caller added, filled front first; finished holds completed ones awaiting
    // delivery by Run.
    std::deque<WAVEHDR*> queued;
    std::deque<WAVEHDR*> finished;
    // Set by waveInStart and cleared by stop, reset and loss; OnData captures only while it is
    // set.
    bool started = false;
    // Once set, it is never cleared for this handle.
    bool lost = false;
    // Set once by waveInClose; a second close finds it and fails.
    bool closing = false;
    // Makes Run stop without delivering what is left in finished.
    bool abandoned = false;
    // True while Run is inside Notify with the lock released.
    bool delivering = false;

    platform::JoinableThread callbackThread;
    std::thread::id callbackThreadId; // under `lock`
};

// Holds one reference per open handle so Find can return a live object; waveInClose erases the
// entry, and references already handed out keep the object alive until their calls return.
std::mutex g_handlesLock;
std::map<HWAVEIN, std::shared_ptr<WaveIn>> g_handles;

// Returns null for an unknown or already closed handle.
std::shared_ptr<WaveIn> Find(HWAVEIN handle)
{
    std::lock_guard held(g_handlesLock);
    const auto it = g_handles.find(handle);
    return it != g_handles.end() ? it->second : nullptr;
}

// Accepts only PCM, mono or stereo, 8 or 16 bits, whose block align and byte rate agree with the
// rest, e.g. 22050 Hz stereo 16-bit needs nBlockAlign 4 and nAvgBytesPerSec 88200.
bool IsValidFormat(const WAVEFORMATEX& f)
{
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
           (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec >= 1000 &&
           f.nSamplesPerSec <= PA_RATE_MAX && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
           f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

// Fills `device` only through Find; a null header or a header size below WAVEHDR is rejected after
// the handle check.
MMRESULT CheckHeader(HWAVEIN handle, LPWAVEHDR header, UINT headerSize, std::shared_ptr<WaveIn>& device)
{
    device = Find(handle);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    if (!header || headerSize < sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

// The formats a source delivers without upsampling or upmixing: every standard rate up to its own, mono
// always and stereo when it has two channels or more, 8 and 16 bits alike.
DWORD FormatsOf(const SourceInfo& s)
{
    struct Family
    {
        DWORD rate;
        DWORD m08, s08, m16, s16;
    };
    static constexpr Family kFamilies[] = {
        {11025, WAVE_FORMAT_1M08, WAVE_FORMAT_1S08, WAVE_FORMAT_1M16, WAVE_FORMAT_1S16},
        {22050, WAVE_FORMAT_2M08, WAVE_FORMAT_2S08, WAVE_FORMAT_2M16, WAVE_FORMAT_2S16},
        {44100, WAVE_FORMAT_4M08, WAVE_FORMAT_4S08, WAVE_FORMAT_4M16, WAVE_FORMAT_4S16},
    };
    DWORD formats = 0;
    // A source reporting a rate below 11025, or none, still gets the 11025 family.
    const DWORD top = std::max<DWORD>(s.rate, 11025);
    for (const auto& f : kFamilies)
    {
        // E.g. a 32000 Hz mono source: the 44100 family is skipped, leaving 1M08, 1M16, 2M08 and
        // 2M16.
        if (f.rate > top)
            continue;
        formats |= f.m08 | f.m16;
        if (s.channels >= 2)
            formats |= f.s08 | f.s16;
    }
    return formats;
}

// A component of the path: no separators, nothing that is not plainly printable.
std::string PathComponent(const std::string& text)
{
    std::string out;
    for (const char ch : text)
    {
        const auto c = static_cast<unsigned char>(ch);
        // Every byte outside 0x21 to 0x7E, and each of '#', '\\' and '/', becomes '_', e.g. "Mic
        // #1" gives "Mic__1"; each byte of a multibyte character is replaced on its own.
        out += (c <= 0x20 || c >= 0x7F || ch == '#' || ch == '\\' || ch == '/') ? '_' : ch;
    }
    // An empty result becomes "0", so no component of the path is empty.
    return out.empty() ? "0" : out;
}
} // namespace

namespace platform::wave::detail
{
// A device number is the source's index in the list at the time of the call, so numbers can shift
// as sources come and go.
std::optional<SourceInfo> SourceOfDevice(UINT deviceId)
{
    if (IsMapper(deviceId))
        return DefaultCaptureSource();
    auto list = ListCaptureSources();
    if (deviceId >= list.size())
        return std::nullopt;
    return std::move(list[deviceId]);
}

// Linear search by exact name; -1 when the source is no longer listed.
int DeviceNumberOf(const std::string& sourceName)
{
    const auto list = ListCaptureSources();
    for (size_t i = 0; i < list.size(); ++i)
    {
        if (list[i].name == sourceName)
            return static_cast<int>(i);
    }
    return -1;
}

// Reports the source the handle was opened on, which may since have disappeared from the list.
bool SourceOfWaveIn(HWAVEIN handle, std::string& sourceName)
{
    const auto device = Find(handle);
    if (!device)
        return false;
    sourceName = device->source;
    return true;
}

void FillCaps(const SourceInfo& source, WAVEINCAPSA& caps)
{
    caps = {};
    caps.wMid = 0xFFFF; // no registered maker or product number
    caps.wPid = 0xFFFF;
    caps.vDriverVersion = 0x0100;
    platform::CopyTruncated(caps.szPname, sizeof caps.szPname, source.description);
    caps.dwFormats = FormatsOf(source);
    // Capped at two to match the stereo formats FormatsOf reports.
    caps.wChannels = source.channels >= 2 ? 2 : 1;
}

std::string DeviceInterfacePath(const SourceInfo& source)
{
    // The class part names the capture category, so the path reads like that of a capture device.
    static const std::string kCategory = "{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
    if (!source.vendorId.empty() && !source.productId.empty())
    {
        const std::string instance = PathComponent(source.serial.empty() ? source.name : source.serial);
        return "\\\\?\\usb#vid_" + source.vendorId + "&pid_" + source.productId + "#" + instance + "#" +
               kCategory + "\\" + PathComponent(source.name);
    }
    // Otherwise a software-device form keyed by the source name alone.
    return "\\\\?\\swd#pulse#" + PathComponent(source.name) + "#" + kCategory + "\\global";
}
} // namespace platform::wave::detail

using namespace platform::wave;

UINT waveInGetNumDevs()
{
    // One number per capture source; the mapper is not counted.
    return static_cast<UINT>(ListCaptureSources().size());
}

MMRESULT waveInGetDevCapsA(UINT_PTR deviceId, LPWAVEINCAPSA caps, UINT capsSize)
{
    // A size smaller than WAVEINCAPSA is allowed and gets a truncated copy below.
    if (!caps || capsSize == 0)
        return MMSYSERR_INVALPARAM;
    std::optional<SourceInfo> source;
    // Values at or above kFirstHandleValue, other than the mapper, are taken as open handles.
    if (deviceId >= kFirstHandleValue && !IsMapper(deviceId))
    {
        std::string name;
        if (!detail::SourceOfWaveIn(reinterpret_cast<HWAVEIN>(deviceId), name))
            return MMSYSERR_INVALHANDLE;
        // Looked up again by name so the caps describe the source as it is now; a source that has
        // gone gives MMSYSERR_NODRIVER.
        source = FindCaptureSource(name);
        if (!source)
            return MMSYSERR_NODRIVER;
    }
    else
    {
        source = detail::SourceOfDevice(static_cast<UINT>(deviceId));
        if (!source)
            return MMSYSERR_BADDEVICEID;
    }
    WAVEINCAPSA filled;
    detail::FillCaps(*source, filled);
    std::memcpy(caps, &filled, std::min<size_t>(capsSize, sizeof filled));
    return MMSYSERR_NOERROR;
}

MMRESULT waveInOpen(LPHWAVEIN handle, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags)
{
    // With WAVE_FORMAT_QUERY every check runs, but the call returns before any connection, stream
    // or thread is made.
    const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
    if (!format || (!query && !handle))
        return MMSYSERR_INVALPARAM;
    const DWORD type = flags & CALLBACK_TYPEMASK;
    if (type != CALLBACK_NULL && type != CALLBACK_WINDOW && type != CALLBACK_FUNCTION &&
        type != CALLBACK_EVENT)
        return MMSYSERR_INVALFLAG;
    if ((type == CALLBACK_FUNCTION || type == CALLBACK_EVENT) && !callback)
        return MMSYSERR_INVALPARAM;
    if (!IsValidFormat(*format))
        return WAVERR_BADFORMAT;
    const auto source = detail::SourceOfDevice(deviceId);
    if (!source)
        return MMSYSERR_BADDEVICEID;
    if (query)
        return MMSYSERR_NOERROR;

    // Without a server connection the open fails with MMSYSERR_NODRIVER.
    auto connection = detail::Current();
    if (!connection)
        return MMSYSERR_NODRIVER;
    auto device = std::make_shared<WaveIn>(connection, source->name, *format, type, callback, instance);
    bool connected = false;
    {
        // Connect needs the connection's lock; Disconnect, on failure, takes it itself and so runs
        // after this scope.
        Connection::Lock held(*connection);
        connected = device->Connect();
    }
    if (!connected)
    {
        device->Disconnect();
        return MMSYSERR_NODRIVER;
    }
    // Started by the thread starter: an open on the window's thread never waits for a library that another
    // thread loads.
    if (!device->callbackThread.Start([device] { device->Run(); }))
    {
        device->Disconnect();
        return MMSYSERR_NOMEM;
    }
    {
        // Registered only once the thread runs, so Find never returns a handle whose deliveries
        // cannot happen.
        std::lock_guard held(g_handlesLock);
        g_handles.emplace(device->Handle(), device);
    }
    *handle = device->Handle();
    // Sent on the opening thread after the handle is stored, so a direct callback already finds it
    // valid.
    device->Notify(WIM_OPEN, nullptr);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN handle)
{
    const auto device = Find(handle);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    bool onCallbackThread = false;
    {
        std::lock_guard held(device->lock);
        onCallbackThread = std::this_thread::get_id() == device->callbackThreadId;
        // Close is refused while buffers are queued; the caller returns them first with
        // waveInReset.
        if (!device->queued.empty())
            return WAVERR_STILLPLAYING;
        if (device->closing)
            return MMSYSERR_INVALHANDLE;
        device->closing = true;
        // Closed from its own callback: whatever is still waiting is not handed back after the close.
        device->abandoned = onCallbackThread;
        device->changed.notify_all();
    }
    {
        std::lock_guard held(g_handlesLock);
        // Removed before the stream goes, so calls made from here on fail with
        // MMSYSERR_INVALHANDLE.
        g_handles.erase(handle);
    }
    platform::AssertMayBlock(platform::BlockingKind::SoundServer, "waveInClose");
    device->Disconnect();
    // A thread cannot join itself: closed from its own callback, the thread is left to end on its
    // own.
    if (onCallbackThread)
        device->callbackThread.Detach();
    else
        device->callbackThread.Join();
    // When joined, every WIM_DATA has been sent before WIM_CLOSE.
    device->Notify(WIM_CLOSE, nullptr);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT headerSize)
{
    std::shared_ptr<WaveIn> device;
    if (const auto r = CheckHeader(handle, header, headerSize, device); r != MMSYSERR_NOERROR)
        return r;
    // Preparing only checks the data pointer and sets the flag; nothing else is set up.
    if (!header->lpData)
        return MMSYSERR_INVALPARAM;
    std::lock_guard held(device->lock);
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveInUnprepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT headerSize)
{
    std::shared_ptr<WaveIn> device;
    if (const auto r = CheckHeader(handle, header, headerSize, device); r != MMSYSERR_NOERROR)
        return r;
    std::lock_guard held(device->lock);
    // A buffer still queued keeps its prepared flag until it comes back.
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveInAddBuffer(HWAVEIN handle, LPWAVEHDR header, UINT headerSize)
{
    std::shared_ptr<WaveIn> device;
    if (const auto r = CheckHeader(handle, header, headerSize, device); r != MMSYSERR_NOERROR)
        return r;
    std::lock_guard held(device->lock);
    if (device->closing)
        return MMSYSERR_INVALHANDLE;
    if (!(header->dwFlags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    if (device->lost)
        return MMSYSERR_NODRIVER;
    if (!header->lpData || header->dwBufferLength == 0)
        return MMSYSERR_INVALPARAM;
    // Clears the done flag and the recorded count, so a returned buffer can be queued again.
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    header->dwBytesRecorded = 0;
    header->lpNext = nullptr;
    device->queued.push_back(header);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInStart(HWAVEIN handle)
{
    const auto device = Find(handle);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard held(device->lock);
        if (device->lost)
            return MMSYSERR_NODRIVER;
        // Set before uncorking so the first data from the server is not dropped by OnData.
        device->started = true;
    }
    device->Cork(false, false);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInStop(HWAVEIN handle)
{
    const auto device = Find(handle);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard held(device->lock);
        device->started = false;
        // A partly filled front buffer is returned with what it holds; empty ones stay queued for
        // the next start.
        if (!device->queued.empty() && device->queued.front()->dwBytesRecorded > 0)
            device->CompleteFront();
    }
    device->Cork(true, false);
    std::unique_lock held(device->lock);
    // When stop returns, every completed buffer's callback has returned, unless it runs on the
    // callback thread.
    device->WaitDelivered(held);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInReset(HWAVEIN handle)
{
    const auto device = Find(handle);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard held(device->lock);
        device->started = false;
        // Every queued buffer comes back, empty ones with dwBytesRecorded 0.
        while (!device->queued.empty())
            device->CompleteFront();
    }
    // Also flushes, so data the server captured before the reset does not open the next capture.
    device->Cork(true, true);
    std::unique_lock held(device->lock);
    device->WaitDelivered(held);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInGetID(HWAVEIN handle, UINT* deviceId)
{
    if (!deviceId)
        return MMSYSERR_INVALPARAM;
    const auto device = Find(handle);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    // The source's current index, which can differ from the number it was opened with.
    const int number = detail::DeviceNumberOf(device->source);
    if (number < 0)
        return MMSYSERR_NODRIVER;
    *deviceId = static_cast<UINT>(number);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInMessage(HWAVEIN handle, UINT msg, DWORD_PTR param1, DWORD_PTR param2)
{
    if (msg != DRV_QUERYDEVICEINTERFACESIZE && msg != DRV_QUERYDEVICEINTERFACE)
        return MMSYSERR_NOTSUPPORTED;
    const auto value = reinterpret_cast<UINT_PTR>(handle);
    std::optional<SourceInfo> source;
    // The handle argument may also be a device number or the mapper, told apart as in
    // waveInGetDevCapsA.
    if (value < kFirstHandleValue || IsMapper(value))
    {
        source = detail::SourceOfDevice(static_cast<UINT>(value));
        if (!source)
            return MMSYSERR_BADDEVICEID;
    }
    else
    {
        std::string name;
        if (!detail::SourceOfWaveIn(handle, name))
            return MMSYSERR_INVALHANDLE;
        source = FindCaptureSource(name);
        if (!source)
            return MMSYSERR_NODRIVER;
    }
    // Checked after the lookup, so a bad id or handle is reported first.
    if (!param1)
        return MMSYSERR_INVALPARAM;
    const std::wstring path = platform::Utf8ToWide(detail::DeviceInterfacePath(*source));
    // Includes the terminating null, e.g. a 40-character path needs 82 bytes with 2-byte WCHAR.
    const size_t bytes = (path.size() + 1) * sizeof(WCHAR);
    if (msg == DRV_QUERYDEVICEINTERFACESIZE)
    {
        *reinterpret_cast<ULONG*>(param1) = static_cast<ULONG>(bytes);
        return MMSYSERR_NOERROR;
    }
    // param2 is the caller's buffer size in bytes; a short buffer gets nothing copied.
    if (param2 < bytes)
        return MMSYSERR_MOREDATA;
    std::memcpy(reinterpret_cast<WCHAR*>(param1), path.c_str(), bytes);
    return MMSYSERR_NOERROR;
}

/*
 * Tests for the waveIn capture API served from a sound server, with each test starting its own
 * PulseDaemon whose sources show up as devices 0 to 2. Pcm builds formats, Buffers prepares and
 * queues headers, and Capture gathers every callback message and the recorded bytes under one lock
 * that tests wait on. Samples and Frequency turn the captured bytes back into a pitch to compare
 * with the source's sine. Most tests follow the same order of calls: open, prepare, add, start,
 * wait, reset, unprepare, close.
 */
#include "PostedMessages.h"

#include "platform/wave/MMSystem.h"
#include "platform/win/Kernel.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/SoundConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using testing_support::PulseDaemon;

namespace
{
// Device ids follow the order in which the daemon's capture sources are listed; the recording
// cases pair each id with that source's sine frequency.
constexpr UINT kSine440 = 0;
constexpr UINT kSine1000 = 1;
constexpr UINT kWebcam = 2;

// Fills the block size and byte rate from the other fields; e.g. 44100 Hz, 16 bits, 2 channels
// gives nBlockAlign 4 and nAvgBytesPerSec 176400.
WAVEFORMATEX Pcm(DWORD rate, WORD bits, WORD channels)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

std::string DeviceName(UINT id)
{
    WAVEINCAPSA caps{};
    if (waveInGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR)
        return "<none>";
    return caps.szPname;
}

// Two queries: the first asks for the path size in bytes, and the second fills a WCHAR vector
// sized bytes / 2. Characters above 0x7F become '?', and the copy stops at the first NUL.
std::string InterfacePath(UINT id)
{
    ULONG bytes = 0;
    if (waveInMessage(reinterpret_cast<HWAVEIN>(static_cast<UINT_PTR>(id)), DRV_QUERYDEVICEINTERFACESIZE,
                      reinterpret_cast<DWORD_PTR>(&bytes), 0) != MMSYSERR_NOERROR)
        return "<none>";
    std::vector<WCHAR> path(bytes / sizeof(WCHAR));
    if (waveInMessage(reinterpret_cast<HWAVEIN>(static_cast<UINT_PTR>(id)), DRV_QUERYDEVICEINTERFACE,
                      reinterpret_cast<DWORD_PTR>(path.data()), bytes) != MMSYSERR_NOERROR)
        return "<none>";
    std::string narrow;
    for (const WCHAR c : path)
    {
        if (c == 0)
            break;
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return narrow;
}

// What a CALLBACK_FUNCTION client sees: every message, the returned buffers, and the recorded bytes.
// Buffers are queued again from the callback until `wantBytes` have come.
struct Capture
{
    // Guards every field below; Proc takes it for each message and WaitUntil waits on it with
    // changed.
    std::mutex lock;
    std::condition_variable changed;
    int opens = 0;
    int closes = 0;
    std::vector<WAVEHDR*> returned;
    std::vector<char> bytes;
    // Zero means a returned buffer is never queued again, so each buffer comes back at most once.
    size_t wantBytes = 0;

    // Evaluates pred under the lock and returns false when timeoutMs runs out before pred holds.
    template <class Pred> bool WaitUntil(Pred pred, int timeoutMs = 5000)
    {
        std::unique_lock held(lock);
        return changed.wait_for(held, std::chrono::milliseconds(timeoutMs), pred);
    }

    // instance is the Capture pointer given to waveInOpen, so the Capture must outlive the handle
    // until WIM_CLOSE has come.
    static void Proc(HWAVEIN handle, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
    {
        auto* self = reinterpret_cast<Capture*>(instance);
        std::lock_guard held(self->lock);
        if (msg == WIM_OPEN)
            ++self->opens;
        else if (msg == WIM_CLOSE)
            ++self->closes;
        else if (msg == WIM_DATA)
        {
            auto* header = reinterpret_cast<WAVEHDR*>(param1);
            // A returned header must be marked done and no longer queued before the client may
            // read or queue it again.
            EXPECT_TRUE(header->dwFlags & WHDR_DONE);
            EXPECT_FALSE(header->dwFlags & WHDR_INQUEUE);
            self->bytes.insert(self->bytes.end(), header->lpData, header->lpData + header->dwBytesRecorded);
            self->returned.push_back(header);
            // Buffers are queued again from inside the callback while the lock is held; recording
            // stops growing once wantBytes is reached.
            if (self->bytes.size() < self->wantBytes)
                waveInAddBuffer(handle, header, sizeof(WAVEHDR));
        }
        self->changed.notify_all();
    }
};

// Buffers with their headers, prepared on a handle.
struct Buffers
{
    // headers is sized once and never resized, so the &headers[i] pointers given to the engine
    // stay valid for the object's life.
    Buffers(HWAVEIN h, size_t count, DWORD bytes)
        : handle(h), data(count, std::vector<char>(bytes)), headers(count)
    {
        for (size_t i = 0; i < count; ++i)
        {
            headers[i] = {};
            headers[i].lpData = data[i].data();
            headers[i].dwBufferLength = bytes;
            EXPECT_EQ(waveInPrepareHeader(handle, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    }
    // ASSERT in a void helper only returns from the helper, so a failed add does not stop the
    // calling test.
    void AddAll()
    {
        for (auto& h : headers)
            ASSERT_EQ(waveInAddBuffer(handle, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // Callers reset the handle first, because a header that is still queued cannot be unprepared.
    void UnprepareAll()
    {
        for (auto& h : headers)
            EXPECT_EQ(waveInUnprepareHeader(handle, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    HWAVEIN handle;
    std::vector<std::vector<char>> data;
    std::vector<WAVEHDR> headers;
};

// First-channel samples scaled to 16 bits.
std::vector<int> Samples(const std::vector<char>& bytes, const WAVEFORMATEX& f)
{
    std::vector<int> out;
    // Steps a whole frame at a time and reads only its first bytes, so a stereo frame gives its
    // left sample; a trailing part frame is dropped.
    for (size_t i = 0; i + f.nBlockAlign <= bytes.size(); i += f.nBlockAlign)
    {
        // 8-bit PCM is unsigned and centred on 128; e.g. byte 192 gives (192 - 128) * 256 = 16384.
        if (f.wBitsPerSample == 8)
            out.push_back((static_cast<unsigned char>(bytes[i]) - 128) * 256);
        else
        {
            std::int16_t s;
            // memcpy reads the sample without assuming the byte vector is aligned for int16_t.
            std::memcpy(&s, &bytes[i], sizeof s);
            out.push_back(s);
        }
    }
    return out;
}

// Counts rising zero crossings, one per cycle, and scales by samples per second; e.g. 220
// crossings in 11025 samples at 22050 Hz gives 440 Hz.
double Frequency(const std::vector<int>& samples, DWORD rate)
{
    int rising = 0;
    for (size_t i = 1; i < samples.size(); ++i)
    {
        if (samples[i - 1] < 0 && samples[i] >= 0)
            ++rising;
    }
    return rising * static_cast<double>(rate) / static_cast<double>(samples.size());
}

class WaveInTest : public ::testing::Test
{
protected:
    // Each test gets its own daemon, started before the body and stopped after it.
    PulseDaemon daemon;
};
} // namespace

TEST_F(WaveInTest, ListsCaptureSourcesButNotMonitors)
{
    // Three capture sources are expected; monitor sources must not be counted as devices.
    ASSERT_EQ(waveInGetNumDevs(), 3u);
    EXPECT_EQ(DeviceName(kSine440), "Sine 440 Hz");
    EXPECT_EQ(DeviceName(kSine1000), "Sine 1000 Hz");
    // rfind with position 0 returns 0 only when the name starts with the prefix.
    EXPECT_EQ(DeviceName(kWebcam).rfind("Webcam Microphone", 0), 0u);
    for (UINT id = 0; id < 3; ++id)
        EXPECT_EQ(DeviceName(id).find("Monitor"), std::string::npos);
    // Id 3 is one past the last device, so the caps query fails.
    EXPECT_EQ(DeviceName(3), "<none>");
    // The mapper stands for the default source.
    EXPECT_EQ(DeviceName(WAVE_MAPPER), "Sine 440 Hz");
}

TEST_F(WaveInTest, LongNameIsCutAtACharacterBoundaryWithinTheRecord)
{
    struct Guarded
    {
        WAVEINCAPSA caps;
        std::array<unsigned char, 16> guard;
    } g;
    // Filling the whole struct with 0xAB lets the guard bytes after caps show any write past the
    // record.
    std::memset(&g, 0xAB, sizeof g);
    ASSERT_EQ(waveInGetDevCapsA(kWebcam, &g.caps, sizeof g.caps), MMSYSERR_NOERROR);
    // 31 bytes would end inside "ñ"; the name stops before it.
    EXPECT_STREQ(g.caps.szPname, "Webcam Microphone Analogue \xc3\x91o");
    EXPECT_TRUE(std::all_of(g.guard.begin(), g.guard.end(), [](unsigned char b) { return b == 0xAB; }));

    // A short record gets only what fits.
    std::array<unsigned char, 8> small;
    small.fill(0xCD);
    // Only 4 bytes are offered, so the four 0xCD bytes after them must stay as they were.
    ASSERT_EQ(waveInGetDevCapsA(kWebcam, reinterpret_cast<LPWAVEINCAPSA>(small.data()), 4), MMSYSERR_NOERROR);
    EXPECT_TRUE(std::all_of(small.begin() + 4, small.end(), [](unsigned char b) { return b == 0xCD; }));
}

struct FormatsCase
{
    const char* name;
    UINT device;
    DWORD formats;
    WORD channels;
};

class WaveInFormatsTest : public WaveInTest, public ::testing::WithParamInterface<FormatsCase>
{
};

TEST_P(WaveInFormatsTest, FormatsFollowTheSourceRateAndChannels)
{
    WAVEINCAPSA caps{};
    ASSERT_EQ(waveInGetDevCapsA(GetParam().device, &caps, sizeof caps), MMSYSERR_NOERROR);
    // The format flags only go up to the source's own rate: the 22050 Hz source lists the 11.025
    // and 22.05 kHz flags, and the 44100 Hz one adds the 44.1 kHz flags.
    EXPECT_EQ(caps.dwFormats, GetParam().formats);
    EXPECT_EQ(caps.wChannels, GetParam().channels);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, WaveInFormatsTest,
    ::testing::Values(FormatsCase{"Mono22050", kSine440,
                                  WAVE_FORMAT_1M08 | WAVE_FORMAT_1M16 | WAVE_FORMAT_2M08 | WAVE_FORMAT_2M16,
                                  1},
                      FormatsCase{"Mono44100", kSine1000,
                                  WAVE_FORMAT_1M08 | WAVE_FORMAT_1M16 | WAVE_FORMAT_2M08 | WAVE_FORMAT_2M16 |
                                      WAVE_FORMAT_4M08 | WAVE_FORMAT_4M16,
                                  1},
                      FormatsCase{"Stereo44100", kWebcam, 0xFFF, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaveInTest, DeviceInterfacePathCarriesTheUsbIds)
{
    const std::string webcam = InterfacePath(kWebcam);
    // rfind at position 0 checks the prefix; the path is streamed on failure so the actual value
    // shows in the log.
    EXPECT_EQ(webcam.rfind("\\\\?\\usb#vid_046d&pid_0825#WEBCAM0001#", 0), 0u) << webcam;
    // The sine sources have no USB ids, yet each must still get its own path.
    EXPECT_EQ(InterfacePath(kSine440).find("vid_"), std::string::npos);
    EXPECT_NE(InterfacePath(kSine440), InterfacePath(kSine1000));

    // The engine's 1024-byte buffer holds it; a buffer too small gets nothing.
    std::array<WCHAR, 256> buffer{};
    // Here the device id is passed in place of a handle, as InterfacePath does.
    EXPECT_EQ(waveInMessage(reinterpret_cast<HWAVEIN>(static_cast<UINT_PTR>(kWebcam)),
                            DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(buffer.data()),
                            sizeof buffer),
              MMSYSERR_NOERROR);
    std::array<WCHAR, 8> tiny{};
    // Sixteen bytes cannot hold the path, so the query fails with MOREDATA and leaves the buffer
    // untouched, as the next check on its first character shows.
    EXPECT_EQ(waveInMessage(reinterpret_cast<HWAVEIN>(static_cast<UINT_PTR>(kWebcam)),
                            DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(tiny.data()), sizeof tiny),
              MMSYSERR_MOREDATA);
    EXPECT_EQ(tiny[0], 0);
    EXPECT_EQ(waveInMessage(reinterpret_cast<HWAVEIN>(static_cast<UINT_PTR>(7)), DRV_QUERYDEVICEINTERFACE,
                            reinterpret_cast<DWORD_PTR>(buffer.data()), sizeof buffer),
              MMSYSERR_BADDEVICEID);
}

struct RecordCase
{
    const char* name;
    UINT device;
    DWORD rate;
    WORD bits;
    WORD channels;
    double frequency;
};

class WaveInRecordTest : public WaveInTest, public ::testing::WithParamInterface<RecordCase>
{
};

TEST_P(WaveInRecordTest, RecordsTheSineThroughTheCallbackFunction)
{
    const auto& p = GetParam();
    const WAVEFORMATEX format = Pcm(p.rate, p.bits, p.channels);
    Capture capture;
    // Half a second of audio; e.g. 44100 Hz stereo 16-bit gives 176400 / 2 = 88200 bytes.
    capture.wantBytes = format.nAvgBytesPerSec / 2;
    HWAVEIN handle = nullptr;
    ASSERT_EQ(waveInOpen(&handle, p.device, &format, reinterpret_cast<DWORD_PTR>(&Capture::Proc),
                         reinterpret_cast<DWORD_PTR>(&capture), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // WIM_OPEN must already have been delivered by the time waveInOpen returns.
    EXPECT_EQ(capture.opens, 1);
    // 99 is no device id, so an unchanged value would show that waveInGetID wrote nothing.
    UINT id = 99;
    EXPECT_EQ(waveInGetID(handle, &id), MMSYSERR_NOERROR);
    EXPECT_EQ(id, p.device);

    // Two buffers of a thirtieth of a second each, e.g. 1470 bytes at 22050 Hz mono 16-bit, taking
    // turns as Proc queues each again.
    Buffers buffers(handle, 2, format.nAvgBytesPerSec / 30);
    buffers.AddAll();
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(capture.WaitUntil([&] { return capture.bytes.size() >= capture.wantBytes; }));
    // Reset hands back the buffers still queued, so they can be unprepared; unpreparing a queued
    // header fails with STILLPLAYING.
    ASSERT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    buffers.UnprepareAll();
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    // WIM_CLOSE must have come before waveInClose returns, since capture goes out of scope right
    // after.
    EXPECT_EQ(capture.closes, 1);

    const auto samples = Samples(capture.bytes, format);
    const int peak = std::abs(*std::max_element(samples.begin(), samples.end(),
                                                [](int a, int b) { return std::abs(a) < std::abs(b); }));
    // The sine plays at half of full scale.
    EXPECT_NEAR(peak, 16384, 16384 * 0.1);
    // Allows 3 percent, e.g. 440 ± 13.2 Hz, to absorb the count being off by one crossing at the
    // ends.
    EXPECT_NEAR(Frequency(samples, p.rate), p.frequency, p.frequency * 0.03);
}

INSTANTIATE_TEST_SUITE_P(Formats, WaveInRecordTest,
                         ::testing::Values(RecordCase{"Mono16At22050", kSine440, 22050, 16, 1, 440},
                                           RecordCase{"Mono8At11025", kSine1000, 11025, 8, 1, 1000},
                                           RecordCase{"Stereo16At44100", kWebcam, 44100, 16, 2, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaveInTest, ResetReturnsEveryQueuedBufferBeforeItReturns)
{
    const WAVEFORMATEX format = Pcm(22050, 16, 1);
    Capture capture;
    HWAVEIN handle = nullptr;
    ASSERT_EQ(waveInOpen(&handle, kSine440, &format, reinterpret_cast<DWORD_PTR>(&Capture::Proc),
                         reinterpret_cast<DWORD_PTR>(&capture), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // Each buffer holds ten seconds: none fills during the test.
    Buffers buffers(handle, 3, format.nAvgBytesPerSec * 10);
    buffers.AddAll();
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    // Gives the first buffer time to receive some audio before the queue is tested.
    Sleep(200);

    // Both calls are refused while buffers are queued, and the handle stays open.
    EXPECT_EQ(waveInUnprepareHeader(handle, &buffers.headers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInClose(handle), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    {
        std::lock_guard held(capture.lock);
        ASSERT_EQ(capture.returned.size(), 3u);
        // Buffers come back in the order they were queued, the partly filled one first.
        EXPECT_EQ(capture.returned[0], &buffers.headers[0]);
    }
    EXPECT_GT(buffers.headers[0].dwBytesRecorded, 0u);
    // The second buffer never started filling, so it returns empty but still marked done.
    EXPECT_EQ(buffers.headers[1].dwBytesRecorded, 0u);
    for (const auto& h : buffers.headers)
        EXPECT_EQ(h.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    buffers.UnprepareAll();
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    // After a successful close the handle is no longer valid for any call, a second close
    // included.
    EXPECT_EQ(waveInStart(handle), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(handle), MMSYSERR_INVALHANDLE);
}

// A client may close the handle from its own callback once its last buffer came back: its thread is let go
// to end by itself, and nothing is handed back after the close.
TEST_F(WaveInTest, ClosedFromItsOwnCallbackItEndsThere)
{
    struct Closer
    {
        std::mutex lock;
        std::condition_variable changed;
        // Starts as an error so that a callback that never ran cannot pass as a successful close.
        MMRESULT closed = MMSYSERR_ERROR;
        int closes = 0;
        // Counts any WIM_DATA that arrives after the close; the test expects none.
        int dataAfterClose = 0;
        bool done = false;

        static void Proc(HWAVEIN handle, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
        {
            auto* self = reinterpret_cast<Closer*>(instance);
            if (msg == WIM_CLOSE)
            {
                std::lock_guard held(self->lock);
                ++self->closes;
                return;
            }
            if (msg != WIM_DATA)
                return;
            {
                std::lock_guard held(self->lock);
                // Checked under the lock, then let go before closing, because the test expects
                // WIM_CLOSE, which takes the same lock, to have come by the time done is set.
                if (self->done)
                {
                    ++self->dataAfterClose;
                    return;
                }
            }
            auto* header = reinterpret_cast<WAVEHDR*>(param1);
            // The single buffer has just come back, so it can be unprepared before the close,
            // which would otherwise be refused.
            waveInUnprepareHeader(handle, header, sizeof(WAVEHDR));
            const MMRESULT closed = waveInClose(handle);
            std::lock_guard held(self->lock);
            self->closed = closed;
            self->done = true;
            self->changed.notify_all();
        }
    };
    const WAVEFORMATEX format = Pcm(22050, 16, 1);
    Closer closer;
    HWAVEIN handle = nullptr;
    ASSERT_EQ(waveInOpen(&handle, kSine440, &format, reinterpret_cast<DWORD_PTR>(&Closer::Proc),
                         reinterpret_cast<DWORD_PTR>(&closer), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    Buffers buffers(handle, 1, format.nAvgBytesPerSec / 30);
    buffers.AddAll();
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    {
        std::unique_lock held(closer.lock);
        ASSERT_TRUE(closer.changed.wait_for(held, std::chrono::seconds(10), [&] { return closer.done; }));
        EXPECT_EQ(closer.closed, MMSYSERR_NOERROR);
        EXPECT_EQ(closer.closes, 1);
        EXPECT_EQ(closer.dataAfterClose, 0);
    }
    // The handle was closed inside the callback, so closing it again from the test finds it
    // invalid.
    EXPECT_EQ(waveInClose(handle), MMSYSERR_INVALHANDLE);
    // The unprepare done inside the callback cleared the prepared flag on the test's own header.
    EXPECT_EQ(buffers.headers[0].dwFlags & WHDR_PREPARED, 0u);
}

TEST_F(WaveInTest, StopReturnsThePartlyFilledBufferAndKeepsTheEmptyOnes)
{
    const WAVEFORMATEX format = Pcm(22050, 16, 1);
    Capture capture;
    HWAVEIN handle = nullptr;
    ASSERT_EQ(waveInOpen(&handle, kSine440, &format, reinterpret_cast<DWORD_PTR>(&Capture::Proc),
                         reinterpret_cast<DWORD_PTR>(&capture), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // Two ten-second buffers, so nothing fills before Stop is called.
    Buffers buffers(handle, 2, format.nAvgBytesPerSec * 10);
    buffers.AddAll();
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    Sleep(200);
    // Stop returns only the buffer being filled, here the first, and keeps the empty one queued
    // for a later start.
    ASSERT_EQ(waveInStop(handle), MMSYSERR_NOERROR);
    {
        std::lock_guard held(capture.lock);
        ASSERT_EQ(capture.returned.size(), 1u);
    }
    EXPECT_GT(buffers.headers[0].dwBytesRecorded, 0u);
    EXPECT_TRUE(buffers.headers[1].dwFlags & WHDR_INQUEUE);
    // Reset then returns the buffer that Stop kept queued, so both can be unprepared.
    ASSERT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    buffers.UnprepareAll();
    EXPECT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
}

TEST_F(WaveInTest, OpenChecksFormatDeviceAndFlags)
{
    HWAVEIN handle = nullptr;
    WAVEFORMATEX format = Pcm(22050, 16, 1);
    // A query needs no handle and opens nothing.
    EXPECT_EQ(waveInOpen(nullptr, kSine440, &format, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInOpen(&handle, 3, &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    // CALLBACK_FUNCTION with a null callback address is refused.
    EXPECT_EQ(waveInOpen(&handle, kSine440, &format, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInOpen(&handle, kSine440, &format, 0, 0, 0x00020000), MMSYSERR_INVALFLAG);
    WAVEFORMATEX wrongAlign = format;
    // 16-bit mono needs nBlockAlign 2, so 4 does not match the rest of the format.
    wrongAlign.nBlockAlign = 4;
    EXPECT_EQ(waveInOpen(&handle, kSine440, &wrongAlign, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    WAVEFORMATEX notPcm = format;
    notPcm.wFormatTag = 3;
    // A format that is not PCM is refused even when only queried.
    EXPECT_EQ(waveInOpen(nullptr, kSine440, &notPcm, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);

    // The mapper opens the default source.
    ASSERT_EQ(waveInOpen(&handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    UINT id = 99;
    EXPECT_EQ(waveInGetID(handle, &id), MMSYSERR_NOERROR);
    EXPECT_EQ(id, kSine440);
    WAVEHDR unprepared{};
    char byte = 0;
    unprepared.lpData = &byte;
    unprepared.dwBufferLength = 1;
    // A header must be prepared on the handle before it can be queued.
    EXPECT_EQ(waveInAddBuffer(handle, &unprepared, sizeof unprepared), WAVERR_UNPREPARED);
    EXPECT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
}

TEST_F(WaveInTest, WindowAndEventCallbacksAreDelivered)
{
    PostedMessages posted;
    const WAVEFORMATEX format = Pcm(11025, 16, 1);
    // A made-up window value: the messages are only recorded by PostedMessages and never reach a
    // real window.
    const auto window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x4242));
    HWAVEIN handle = nullptr;
    ASSERT_EQ(
        waveInOpen(&handle, kSine1000, &format, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW),
        MMSYSERR_NOERROR);
    Buffers buffers(handle, 1, format.nAvgBytesPerSec / 30);
    buffers.AddAll();
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    EXPECT_TRUE(posted.WaitFor(
        [&](const PostedMessage& m)
        {
            // For the window callback, wParam carries the wave handle and lParam the returned
            // header.
            return m.window == window && m.msg == MM_WIM_DATA &&
                   m.wParam == reinterpret_cast<WPARAM>(handle) &&
                   m.lParam == reinterpret_cast<LPARAM>(&buffers.headers[0]);
        }));
    ASSERT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    buffers.UnprepareAll();
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    const auto messages = posted.Snapshot();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [&](const PostedMessage& m)
                            { return m.window == window && m.msg == MM_WIM_OPEN; }));
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [&](const PostedMessage& m)
                            { return m.window == window && m.msg == MM_WIM_CLOSE; }));

    // Auto-reset and initially unsignalled, so each wait below consumes one signal.
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(waveInOpen(&handle, kSine1000, &format, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT),
              MMSYSERR_NOERROR);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0); // the open
    Buffers more(handle, 1, format.nAvgBytesPerSec / 30);
    more.AddAll();
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    // The second signal comes when the buffer is returned, which the done flag then confirms.
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(more.headers[0].dwFlags & WHDR_DONE);
    ASSERT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    more.UnprepareAll();
    ASSERT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
    CloseHandle(event);
}

// The webcam unplugged while it records, then plugged in again.
TEST_F(WaveInTest, DeviceRemovedWhileOpenReturnsBuffersAndClosesCleanly)
{
    PostedMessages posted;
    // 22050 Hz stereo 16-bit gives 88200 bytes a second, so each buffer holds ten seconds and is
    // still being filled when the source goes away.
    const WAVEFORMATEX format = Pcm(22050, 16, 2);
    Capture capture;
    HWAVEIN handle = nullptr;
    ASSERT_EQ(waveInOpen(&handle, kWebcam, &format, reinterpret_cast<DWORD_PTR>(&Capture::Proc),
                         reinterpret_cast<DWORD_PTR>(&capture), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    Buffers buffers(handle, 2, format.nAvgBytesPerSec * 10);
    buffers.AddAll();
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    Sleep(100);

    const int module = daemon.ModuleOfSource(PulseDaemon::kWebcam);
    ASSERT_GE(module, 0);
    // Unloading the module that supplies the webcam source removes the device while the handle is
    // recording.
    ASSERT_TRUE(daemon.UnloadModule(module));
    // Both queued buffers, the partly filled one and the empty one, must come back on their own.
    EXPECT_TRUE(capture.WaitUntil([&] { return capture.returned.size() == 2; }));
    EXPECT_TRUE(posted.WaitFor(&PostedMessages::IsDeviceChange));
    EXPECT_EQ(waveInGetNumDevs(), 2u);
    // Calls that need the device fail with NODRIVER, while Stop, Reset, unprepare and Close still
    // succeed so the client can clean up.
    EXPECT_EQ(waveInAddBuffer(handle, &buffers.headers[0], sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInStart(handle), MMSYSERR_NODRIVER);
    UINT id = 0;
    EXPECT_EQ(waveInGetID(handle, &id), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInStop(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    buffers.UnprepareAll();
    EXPECT_EQ(waveInClose(handle), MMSYSERR_NOERROR);

    posted.Clear();
    // Loads the module again with the same arguments, which brings the device back under the same
    // id with the same interface path prefix.
    ASSERT_GE(daemon.LoadModule("module-remap-source", PulseDaemon::WebcamModuleArguments()), 0);
    EXPECT_TRUE(posted.WaitFor(&PostedMessages::IsDeviceChange));
    ASSERT_EQ(waveInGetNumDevs(), 3u);
    EXPECT_EQ(InterfacePath(kWebcam).rfind("\\\\?\\usb#vid_046d&pid_0825#", 0), 0u);

    Capture again;
    // A tenth of a second, 8820 bytes at this format, is enough to show that recording works
    // again.
    again.wantBytes = format.nAvgBytesPerSec / 10;
    ASSERT_EQ(waveInOpen(&handle, kWebcam, &format, reinterpret_cast<DWORD_PTR>(&Capture::Proc),
                         reinterpret_cast<DWORD_PTR>(&again), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    Buffers fresh(handle, 2, format.nAvgBytesPerSec / 30);
    fresh.AddAll();
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);
    EXPECT_TRUE(again.WaitUntil([&] { return again.bytes.size() >= again.wantBytes; }));
    ASSERT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    fresh.UnprepareAll();
    EXPECT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
}

TEST(WaveInNoServerTest, NoServerMeansNoDevices)
{
    testing_support::TempDir dir;
    // Points the sound server at a socket path in an empty temporary folder, so no server answers.
    const testing_support::ScopedSoundServer server("unix:" + (dir / "nothing-here").string());
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    EXPECT_EQ(mixerGetNumDevs(), 0u);
    WAVEINCAPSA caps{};
    // With no devices, even the mapper has nothing to stand for.
    EXPECT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    const WAVEFORMATEX format = Pcm(22050, 16, 1);
    HWAVEIN handle = nullptr;
    EXPECT_EQ(waveInOpen(&handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
}

TEST(WaveInServerTest, ServerGoingAwayReturnsBuffersAndIsADeviceChange)
{
    PostedMessages posted;
    // Held in a unique_ptr rather than by the fixture so the test can stop the daemon halfway
    // through.
    auto daemon = std::make_unique<PulseDaemon>();
    ASSERT_EQ(waveInGetNumDevs(), 3u);
    const WAVEFORMATEX format = Pcm(22050, 16, 1);
    Capture capture;
    HWAVEIN handle = nullptr;
    ASSERT_EQ(waveInOpen(&handle, kSine440, &format, reinterpret_cast<DWORD_PTR>(&Capture::Proc),
                         reinterpret_cast<DWORD_PTR>(&capture), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    Buffers buffers(handle, 2, format.nAvgBytesPerSec * 10);
    buffers.AddAll();
    ASSERT_EQ(waveInStart(handle), MMSYSERR_NOERROR);

    // Stopping the daemon mid-capture must both post a device change and hand back every queued
    // buffer.
    daemon.reset();
    EXPECT_TRUE(posted.WaitFor(&PostedMessages::IsDeviceChange));
    EXPECT_TRUE(capture.WaitUntil([&] { return capture.returned.size() == 2; }));
    // The handle stays open but can no longer take buffers; Reset, unprepare and Close still
    // succeed.
    EXPECT_EQ(waveInAddBuffer(handle, &buffers.headers[0], sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInReset(handle), MMSYSERR_NOERROR);
    buffers.UnprepareAll();
    EXPECT_EQ(waveInClose(handle), MMSYSERR_NOERROR);
}

#include "AsfProbe.h"
#include "MediaProbe.h"

#include "platform/dshow/Devices.h"
#include "platform/dshow/FileWriteHook.h"
#include "platform/dshow/Gst.h"
#include "platform/dshow/RecordingBin_gst.h"
#include "platform/dshow/VirtualCamera.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/StuckWrites.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform::dshow;
using namespace std::chrono_literals;

namespace
{
/// A live pipeline like the preview: camera and microphone into tees that may stay unlinked.
class LivePipeline
{
public:
    LivePipeline(const DeviceRecord& camera, const DeviceRecord* microphone)
    {
        gst::EnsureInit();
        m_pipeline = gst_pipeline_new(nullptr);
        VideoMode mode = camera.modes.front();
        GstElement* source = CreateVideoSource(camera, mode, mode.rates.front(), nullptr);
        m_videoTee = gst_element_factory_make("tee", nullptr);
        g_object_set(m_videoTee, "allow-not-linked", TRUE, nullptr);
        GstElement* queue = gst_element_factory_make("queue", nullptr);
        GstElement* preview = gst_element_factory_make("fakesink", nullptr);
        gst_bin_add_many(GST_BIN(m_pipeline), source, m_videoTee, queue, preview, nullptr);
        gst_element_link_many(source, m_videoTee, queue, preview, nullptr);
        GstPad* pad = gst_element_request_pad_simple(m_videoTee, "src_%u");
        GstPad* sink = gst_element_get_static_pad(queue, "sink");
        gst_object_unref(sink);
        gst_object_unref(pad);
        if (microphone)
        {
            GstElement* audio = CreateAudioSource(*microphone, nullptr);
            m_audioTee = gst_element_factory_make("tee", nullptr);
            g_object_set(m_audioTee, "allow-not-linked", TRUE, nullptr);
            gst_bin_add_many(GST_BIN(m_pipeline), audio, m_audioTee, nullptr);
            gst_element_link(audio, m_audioTee);
        }
        GstPad* arrivals = gst_element_get_static_pad(m_videoTee, "sink");
        gst_pad_add_probe(arrivals, GST_PAD_PROBE_TYPE_BUFFER, &LivePipeline::OnFrame, this, nullptr);
        gst_object_unref(arrivals);
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
        gst_element_get_state(m_pipeline, nullptr, nullptr, 5 * GST_SECOND);
    }
    ~LivePipeline()
    {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    /// How many frames the camera delivered to the tee between two moments.
    int FramesArrived(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
    {
        std::lock_guard lock(m_arrivalsLock);
        int count = 0;
        for (const auto& at : m_arrivals)
            count += at >= from && at <= to ? 1 : 0;
        return count;
    }
    GstElement* Pipeline() const { return m_pipeline; }
    GstElement* VideoTee() const { return m_videoTee; }
    GstElement* AudioTee() const { return m_audioTee; }

private:
    static GstPadProbeReturn OnFrame(GstPad*, GstPadProbeInfo*, gpointer self)
    {
        auto* live = static_cast<LivePipeline*>(self);
        std::lock_guard lock(live->m_arrivalsLock);
        live->m_arrivals.push_back(std::chrono::steady_clock::now());
        return GST_PAD_PROBE_OK;
    }

    GstElement* m_pipeline = nullptr;
    GstElement* m_videoTee = nullptr;
    GstElement* m_audioTee = nullptr;
    std::mutex m_arrivalsLock;
    std::vector<std::chrono::steady_clock::time_point> m_arrivals;
};

DeviceRecord Find(DeviceKind kind, const std::string& path)
{
    for (auto& device : EnumerateDevices(kind))
        if (device.devicePath == path)
            return device;
    return {};
}

class RecordingBinTest : public testing::Test
{
protected:
    void SetUp() override
    {
        platform::VirtualCameraConfig config;
        config.sizes = {{320, 240}};
        config.offerMjpeg = false;
        m_camera = platform::VirtualCamera::Create(config);
        m_microphone = platform::VirtualMicrophone::Create();
    }
    void TearDown() override { SetFileWriteHook({}); }

    DeviceRecord Camera() const { return Find(DeviceKind::Video, m_camera->DevicePath()); }
    DeviceRecord Microphone() const { return Find(DeviceKind::Audio, m_microphone->DevicePath()); }
    /// A file of the test's own folder.
    std::string Path(const char* name) const { return (m_dir / name).string(); }

    std::shared_ptr<platform::VirtualCamera> m_camera;
    std::shared_ptr<platform::VirtualMicrophone> m_microphone;
    testing_support::TempDir m_dir;
};
} // namespace

TEST_F(RecordingBinTest, FileStartsAtLinkTimeAndHasTheRecordedDuration)
{
    DeviceRecord camera = Camera();
    DeviceRecord microphone = Microphone();
    ASSERT_FALSE(camera.modes.empty());
    LivePipeline live(camera, &microphone);
    // The preview has run a while before the file stream starts.
    std::this_thread::sleep_for(1s);

    const gst::RecordingFormat format{
        .path = Path("clip.wmv"), .width = 640, .height = 480, .quality = 100, .audio = true};
    auto recording = gst::RecordingBin::Create(format, nullptr);
    ASSERT_NE(recording, nullptr);
    bool attached = false;
    const auto start = testing_support::Timed(
        [&] { attached = recording->Attach(live.Pipeline(), live.VideoTee(), live.AudioTee()); });
    ASSERT_TRUE(attached);
    std::this_thread::sleep_for(3s);
    bool finished = false;
    const auto stop = testing_support::Timed([&] { finished = recording->Finish(5s); });
    EXPECT_TRUE(finished);

    auto info = testing_support::ProbeMedia(format.path);
    ASSERT_TRUE(info.readable);
    const auto* video = info.Stream("video");
    const auto* audio = info.Stream("audio");
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(video->codec, "wmv2");
    EXPECT_EQ(audio->codec, "wmav2");
    // Frames of 320 x 240 are scaled to the file's size.
    EXPECT_EQ(video->width, 640);
    EXPECT_EQ(video->height, 480);
    EXPECT_NEAR(video->frameRate, 29.97, 0.01);
    EXPECT_TRUE(testing_support::DurationFits(info, start, stop));
    int frames = 0;
    std::string errors;
    EXPECT_TRUE(testing_support::DecodesCleanly(format.path, &frames, &errors)) << errors;
    // Every frame the camera delivered while the recording ran is in the file, give or take the one at
    // each end (a loaded machine makes the camera deliver fewer than its rate, never the file lose one).
    EXPECT_GE(frames, live.FramesArrived(start.returned, stop.began) - 2);
    EXPECT_LE(frames, live.FramesArrived(start.began, stop.returned) + 2);
}

TEST_F(RecordingBinTest, SoundHeardFromTheFirstFrameOnIsKeptWhenThatFrameReachesTheFileLate)
{
    // A loaded machine may hand the camera's first frame on to the file after the microphone's sound of
    // that moment: here the frame is held for a second on its way, while the server's tone flows on.
    testing_support::PulseDaemon daemon;
    const auto serverMicrophone = []
    {
        for (auto& device : EnumerateDevices(DeviceKind::Audio))
            if (device.node == testing_support::PulseDaemon::kSine440)
                return device;
        return DeviceRecord{};
    };
    DeviceRecord microphone = serverMicrophone();
    for (int waited = 0; microphone.node.empty() && waited < 15000; waited += 50)
    {
        std::this_thread::sleep_for(50ms);
        microphone = serverMicrophone();
    }
    ASSERT_FALSE(microphone.node.empty()) << "the server's microphone was never listed";
    DeviceRecord camera = Camera();
    ASSERT_FALSE(camera.modes.empty());
    LivePipeline live(camera, &microphone);
    std::this_thread::sleep_for(1s);
    std::atomic<bool> hold{false};
    gst::PadPtr arrivals(gst_element_get_static_pad(live.VideoTee(), "sink"));
    gst_pad_add_probe(
        arrivals.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data)
        {
            if (static_cast<std::atomic<bool>*>(data)->exchange(false))
                std::this_thread::sleep_for(1s);
            return GST_PAD_PROBE_OK;
        },
        &hold, nullptr);

    const gst::RecordingFormat format{.path = Path("late.wmv"), .audio = true};
    auto recording = gst::RecordingBin::Create(format, nullptr);
    ASSERT_NE(recording, nullptr);
    hold = true;
    ASSERT_TRUE(recording->Attach(live.Pipeline(), live.VideoTee(), live.AudioTee()));
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(recording->Finish(5s));
    recording.reset();

    // The tone from the file's first moment on, never silence in its place.
    auto sound = testing_support::ProbeSound(format.path);
    ASSERT_TRUE(sound.hasAudio);
    ASSERT_GE(sound.levels.size(), 8u);
    EXPECT_NEAR(sound.firstAudio, sound.firstVideo, 0.25);
    EXPECT_EQ(sound.LongestQuiet(0.05), 0) << "the first quarter second's level: " << sound.levels.front();
}

// A recording's link and unlink never ask the camera or the microphone to negotiate again: a live source
// asked to stops and queries every branch, the recording's slow scaler among them, before its next frame,
// and the recording's first moments (and the preview's) were lost meanwhile.
TEST_F(RecordingBinTest, TheSourcesAreNotAskedToNegotiateAgain)
{
    DeviceRecord camera = Camera();
    DeviceRecord microphone = Microphone();
    ASSERT_FALSE(camera.modes.empty());
    LivePipeline live(camera, &microphone);
    std::atomic<int> asked{0};
    std::vector<std::pair<GstPad*, gulong>> probes;
    for (GstElement* tee : {live.VideoTee(), live.AudioTee()})
    {
        GstPad* sink = gst_element_get_static_pad(tee, "sink");
        const gulong id = gst_pad_add_probe(
            sink, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
            [](GstPad*, GstPadProbeInfo* info, gpointer data)
            {
                if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_RECONFIGURE)
                    ++*static_cast<std::atomic<int>*>(data);
                return GST_PAD_PROBE_OK;
            },
            &asked, nullptr);
        probes.emplace_back(sink, id);
    }

    const gst::RecordingFormat format{.path = Path("clip.wmv"), .width = 1280, .height = 960, .audio = true};
    auto recording = gst::RecordingBin::Create(format, nullptr);
    ASSERT_NE(recording, nullptr);
    ASSERT_TRUE(recording->Attach(live.Pipeline(), live.VideoTee(), live.AudioTee()));
    EXPECT_TRUE(recording->Finish(10s));
    recording.reset();
    for (const auto& [pad, id] : probes)
    {
        gst_pad_remove_probe(pad, id);
        gst_object_unref(pad);
    }
    EXPECT_EQ(asked.load(), 0);
    int frames = 0;
    std::string errors;
    EXPECT_TRUE(testing_support::DecodesCleanly(format.path, &frames, &errors)) << errors;
    EXPECT_GE(frames, 1);
}

TEST_F(RecordingBinTest, StopRightAfterTheStartStillEndsAPlayableFile)
{
    // The stop comes before the running camera's next frame has reached the recording, as a quick second
    // click does on a busy machine.
    DeviceRecord camera = Camera();
    ASSERT_FALSE(camera.modes.empty());
    LivePipeline live(camera, nullptr);
    const gst::RecordingFormat format{.path = Path("quick.wmv")};
    auto recording = gst::RecordingBin::Create(format, nullptr);
    ASSERT_NE(recording, nullptr);
    ASSERT_TRUE(recording->Attach(live.Pipeline(), live.VideoTee(), nullptr));
    EXPECT_TRUE(recording->Finish(10s));
    recording.reset();

    int frames = 0;
    std::string errors;
    EXPECT_TRUE(testing_support::DecodesCleanly(format.path, &frames, &errors)) << errors;
    EXPECT_GE(frames, 1);
}

TEST_F(RecordingBinTest, RecordingWithoutAFrameLeavesNoEmptyFile)
{
    // A camera that has not delivered its first frame when the recording stops, made certain by a
    // source that never delivers one.
    gst::EnsureInit();
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, nullptr);
    GstElement* tee = gst_element_factory_make("tee", nullptr);
    g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, tee, nullptr);
    ASSERT_TRUE(gst_element_link(source, tee));
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);

    const gst::RecordingFormat format{.path = Path("empty.wmv")};
    auto recording = gst::RecordingBin::Create(format, nullptr);
    ASSERT_NE(recording, nullptr);
    ASSERT_TRUE(recording->Attach(pipeline, tee, nullptr));
    // Nothing could be saved, and the stop says so.
    EXPECT_FALSE(recording->Finish(1s));
    recording.reset();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);

    std::error_code error;
    if (std::filesystem::exists(format.path, error))
    {
        EXPECT_GT(std::filesystem::file_size(format.path), 0u);
        EXPECT_TRUE(testing_support::ProbeMedia(format.path).readable);
    }
}

TEST_F(RecordingBinTest, FullDiskPostsOneErrorAndLeavesAPlayableFile)
{
    DeviceRecord camera = Camera();
    LivePipeline live(camera, nullptr);
    std::atomic<long> budget{60000};
    SetFileWriteHook(
        [&](int fd, const void* data, size_t size) -> ssize_t
        {
            long left = budget.load();
            if (left <= 0)
            {
                errno = ENOSPC;
                return -1;
            }
            size_t n = std::min<size_t>(size, static_cast<size_t>(left));
            ssize_t written = ::write(fd, data, n);
            if (written > 0)
                budget -= written;
            return written;
        });
    std::atomic<int> noSpace{0};
    std::atomic<int> otherErrors{0};
    GstBus* bus = gst_element_get_bus(live.Pipeline());
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer data)
        {
            auto* counters = static_cast<std::pair<std::atomic<int>*, std::atomic<int>*>*>(data);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
            {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                if (g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NO_SPACE_LEFT))
                    ++*counters->first;
                else
                    ++*counters->second;
                g_error_free(error);
            }
            return GST_BUS_PASS;
        },
        new std::pair<std::atomic<int>*, std::atomic<int>*>(&noSpace, &otherErrors),
        [](gpointer p) { delete static_cast<std::pair<std::atomic<int>*, std::atomic<int>*>*>(p); });
    gst_object_unref(bus);

    const gst::RecordingFormat format{.path = Path("full.wmv"), .width = 320, .height = 240, .quality = 100};
    auto recording = gst::RecordingBin::Create(format, nullptr);
    ASSERT_TRUE(recording->Attach(live.Pipeline(), live.VideoTee(), nullptr));
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(recording->Finish(5s));
    EXPECT_EQ(noSpace.load(), 1);
    EXPECT_EQ(otherErrors.load(), 0);

    EXPECT_LE(std::filesystem::file_size(format.path), 60000u);
    int frames = 0;
    std::string errors;
    testing_support::DecodesCleanly(format.path, &frames, &errors);
    EXPECT_GT(frames, 5) << errors;
}

// A camera that could not deliver for a while hands out its next frame stamped with the moment it was taken,
// not with a time from before the stall: a recording started meanwhile would otherwise drop it as too old.
TEST_F(RecordingBinTest, FramesAfterAStallCarryTheTimeTheyWereTaken)
{
    DeviceRecord camera = Camera();
    ASSERT_FALSE(camera.modes.empty());
    struct Watch
    {
        GstElement* pipeline = nullptr;
        int buffers = 0;
        std::atomic<gint64> lag{-1};
    };
    // Outlives the pipeline whose streaming thread writes it.
    Watch watch;
    LivePipeline live(camera, nullptr);
    watch.pipeline = live.Pipeline();
    gst::PadPtr input(gst_element_get_static_pad(live.VideoTee(), "sink"));
    gst_pad_add_probe(
        input.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data)
        {
            auto& watch = *static_cast<Watch*>(data);
            if (++watch.buffers == 1)
                std::this_thread::sleep_for(1s);
            else if (watch.buffers == 2)
            {
                gst::ObjectPtr<GstClock> clock{gst_element_get_clock(watch.pipeline)};
                const GstClockTime running =
                    gst_clock_get_time(clock.get()) - gst_element_get_base_time(watch.pipeline);
                watch.lag = static_cast<gint64>(running) -
                            static_cast<gint64>(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)));
            }
            return GST_PAD_PROBE_OK;
        },
        &watch, nullptr);
    for (int i = 0; i < 1000 && watch.lag < 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(watch.lag, 0);
    // The frame generated on schedule would be a whole second behind.
    EXPECT_LT(watch.lag, 500 * GST_MSECOND);
}

namespace
{
struct SlowDiskCase
{
    const char* name;
    /// How long a write of the file takes.
    std::chrono::milliseconds writeTime;
    /// Whether only the first write after the hold began takes that long; the others are quick.
    bool firstWriteOnly;
    /// Whether the data is held back before the file sink instead, by a pad that stops passing it on.
    bool heldBeforeTheSink;
    /// Whether the file is finished.
    bool finished;
};

class SlowDiskTest : public RecordingBinTest, public testing::WithParamInterface<SlowDiskCase>
{
};

constexpr std::chrono::milliseconds kStopPatience(500);

const SlowDiskCase kSlowDisks[] = {
    // Writes keep coming, each within the patience, though the whole end takes longer than it: the file is
    // finished late, and whole.
    {"SlowButMoving", 150ms, false, false, true},
    // A file system that holds a write far longer than the patience (a hung share) is waited for: the
    // picture still ends at once, and the file is finished whole once the write returns.
    {"AWriteHeldLongerThanThePatience", 3s, true, false, true},
    // Stuck anywhere but inside a write, the stop gives up after its patience and says so.
    {"StuckBeforeTheSink", 0ms, false, true, false},
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Disks, SlowDiskTest, testing::ValuesIn(kSlowDisks),
                         [](const testing::TestParamInfo<SlowDiskCase>& info) { return info.param.name; });

TEST_P(SlowDiskTest, PictureEndsAtOnceAndTheStopWaitsWhileTheFileGrowsOrAWriteIsHeld)
{
    DeviceRecord camera = Camera();
    LivePipeline live(camera, nullptr);
    const gst::RecordingFormat format{.path = Path("slow.wmv"), .width = 320, .height = 240};
    auto recording = gst::RecordingBin::Create(format, nullptr);
    ASSERT_NE(recording, nullptr);
    ASSERT_TRUE(recording->Attach(live.Pipeline(), live.VideoTee(), nullptr));
    std::this_thread::sleep_for(2s);
    const SlowDiskCase& disk = GetParam();
    auto writing = std::make_shared<std::atomic<int>>(0);
    auto slowWrites = std::make_shared<std::atomic<int>>(disk.firstWriteOnly ? 1 : -1);
    SetFileWriteHook(
        [disk, writing, slowWrites](int fd, const void* data, size_t size) -> ssize_t
        {
            ++*writing;
            if (*slowWrites != 0)
            {
                if (*slowWrites > 0)
                    --*slowWrites;
                std::this_thread::sleep_for(disk.writeTime);
            }
            const ssize_t written = ::write(fd, data, size);
            --*writing;
            return written;
        });
    gst::PadPtr sinkInput(gst_element_get_static_pad(recording->FileSink(), "sink"));
    if (disk.heldBeforeTheSink)
        gst_pad_add_probe(sinkInput.get(), GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, nullptr, nullptr, nullptr);
    else
    {
        for (int i = 0; i < 500 && *writing == 0; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_GT(*writing, 0);
    }
    // The picture's end waits on no write: a hung one is still under way when it returns.
    recording->EndPicture();
    if (disk.writeTime > kStopPatience)
    {
        EXPECT_GT(*writing, 0);
    }
    EXPECT_EQ(recording->Finish(kStopPatience), disk.finished);
    SetFileWriteHook({});
    recording.reset();
    if (disk.finished)
    {
        auto info = testing_support::ProbeMedia(format.path);
        ASSERT_TRUE(info.readable);
        EXPECT_GT(info.duration, 1.5);
        const auto fields = testing_support::ReadAsfFields(format.path);
        ASSERT_TRUE(fields.found);
        EXPECT_NEAR(fields.Seconds(), info.duration, 0.3) << "the header does not state the file's length";
        std::string errors;
        EXPECT_TRUE(testing_support::DecodesCleanly(format.path, nullptr, &errors)) << errors;
    }
}

TEST_F(RecordingBinTest, FileEndsWhereThePictureEndedThoughTheDiskAnsweredLater)
{
    DeviceRecord camera = Camera();
    DeviceRecord microphone = Microphone();
    LivePipeline live(camera, &microphone);
    const gst::RecordingFormat format{.path = Path("hung.wmv"), .width = 320, .height = 240, .audio = true};
    auto recording = gst::RecordingBin::Create(format, nullptr);
    ASSERT_NE(recording, nullptr);
    const auto start = testing_support::Timed(
        [&] { ASSERT_TRUE(recording->Attach(live.Pipeline(), live.VideoTee(), live.AudioTee())); });
    std::this_thread::sleep_for(2s);
    std::optional<testing_support::StuckWrites> disk(std::in_place);
    ASSERT_TRUE(disk->WaitForAHeldWrite(10s));
    const auto end = testing_support::Timed([&] { recording->EndPicture(); });
    EXPECT_TRUE(disk->WriteHeld());
    // The bin leaves the pipeline, which could now stop, and the camera runs on meanwhile.
    recording->EndSound();
    recording->Detach();
    std::this_thread::sleep_for(1500ms);
    disk.reset();
    EXPECT_TRUE(recording->Finish(10s));
    recording.reset();

    auto info = testing_support::ProbeMedia(format.path);
    ASSERT_TRUE(info.readable);
    EXPECT_TRUE(testing_support::DurationFits(info, start, end));
    auto sound = testing_support::ProbeSound(format.path);
    ASSERT_TRUE(sound.hasAudio);
    EXPECT_NEAR(sound.audioEnd, sound.videoEnd, 0.2);
    std::string errors;
    EXPECT_TRUE(testing_support::DecodesCleanly(format.path, nullptr, &errors)) << errors;
}

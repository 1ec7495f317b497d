// A recording in a process of its own, for the tests that end that process as a user's machine may: killed,
// out of file size or of disk. It records the virtual camera and microphone into the file named by its
// first argument and reports on standard output, one line each:
//   recorded <ms>   the end of the latest frame the recording has received, in the file's time
//   no-space        the file could not grow (a full disk or the file-size limit)
//   error           any other failure of the recording
//   finished <0|1>  the recording was ended, and whether its file was finished
// With a second argument of N seconds (more than 0) it ends the recording after N seconds of file; otherwise
// it runs until a full disk or an error ends it, or until it is killed. A third argument names the
// sound server's source to record from (the virtual microphone when it is empty or missing), a fourth the
// virtual camera's frames per second (its default when 0 or missing).

#include "platform/dshow/Devices.h"
#include "platform/dshow/Gst.h"
#include "platform/dshow/RecordingBin_gst.h"
#include "platform/dshow/VirtualCamera.h"

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace platform::dshow;

namespace
{
std::atomic<GstClockTime> g_recorded{0};
std::atomic<bool> g_noSpace{false};
std::atomic<bool> g_error{false};

DeviceRecord Find(DeviceKind kind, const std::string& path)
{
    for (auto& device : EnumerateDevices(kind))
        if (device.devicePath == path)
            return device;
    return {};
}

/// A sound server's source by its name, which its device path ends with.
DeviceRecord FindSource(const std::string& name)
{
    for (auto& device : EnumerateDevices(DeviceKind::Audio))
        if (device.devicePath.size() > name.size() &&
            device.devicePath.compare(device.devicePath.size() - name.size(), name.size(), name) == 0)
            return device;
    return {};
}

GstPadProbeReturn OnFrame(GstPad* pad, GstPadProbeInfo* info, gpointer)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!event || !GST_BUFFER_PTS_IS_VALID(buffer))
    {
        if (event)
            gst_event_unref(event);
        return GST_PAD_PROBE_OK;
    }
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    const GstClockTime running =
        gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    gst_event_unref(event);
    if (GST_CLOCK_TIME_IS_VALID(running))
        g_recorded = running + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
    return GST_PAD_PROBE_OK;
}

GstBusSyncReply OnMessage(GstBus*, GstMessage* message, gpointer)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
    {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        if (g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NO_SPACE_LEFT))
            g_noSpace = true;
        else
            g_error = true;
        g_error_free(error);
    }
    return GST_BUS_PASS;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    // As the program does: a file that reaches the size limit fails its write instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const double seconds = argc > 2 ? std::atof(argv[2]) : 0;
    gst::EnsureInit();
    platform::VirtualCameraConfig config;
    config.sizes = {{320, 240}};
    config.offerMjpeg = false;
    if (argc > 4 && std::atoi(argv[4]) > 0)
        config.framesPerSecond = std::atoi(argv[4]);
    auto camera = platform::VirtualCamera::Create(config);
    auto microphone = platform::VirtualMicrophone::Create();
    const DeviceRecord video = Find(DeviceKind::Video, camera->DevicePath());
    // A sound server's sources are listed once its device monitor has heard of them.
    DeviceRecord audio;
    for (int tries = 0; tries < 100 && audio.devicePath.empty(); ++tries)
    {
        audio =
            argc > 3 && argv[3][0] ? FindSource(argv[3]) : Find(DeviceKind::Audio, microphone->DevicePath());
        if (audio.devicePath.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (audio.devicePath.empty())
        return 3;
    if (video.modes.empty())
        return 3;

    GstElement* pipeline = gst_pipeline_new(nullptr);
    const VideoMode mode = video.modes.front();
    GstElement* source = CreateVideoSource(video, mode, mode.rates.front(), nullptr);
    GstElement* videoTee = gst_element_factory_make("tee", nullptr);
    g_object_set(videoTee, "allow-not-linked", TRUE, nullptr);
    GstElement* audioSource = CreateAudioSource(audio, nullptr);
    GstElement* audioTee = gst_element_factory_make("tee", nullptr);
    g_object_set(audioTee, "allow-not-linked", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, videoTee, audioSource, audioTee, nullptr);
    gst_element_link(source, videoTee);
    gst_element_link(audioSource, audioTee);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, OnMessage, nullptr, nullptr);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);

    gst::RecordingFormat format;
    format.path = argv[1];
    format.quality = 100;
    format.keyFrameSeconds = 1;
    format.audio = true;
    auto recording = gst::RecordingBin::Create(format, nullptr);
    if (!recording)
        return 4;
    GstPad* input = gst_element_get_static_pad(recording->Bin(), "video");
    gst_pad_add_probe(input, GST_PAD_PROBE_TYPE_BUFFER, OnFrame, nullptr, nullptr);
    gst_object_unref(input);
    if (!recording->Attach(pipeline, videoTee, audioTee))
        return 5;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (;;)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const GstClockTime recorded = g_recorded;
        std::printf("recorded %llu\n", static_cast<unsigned long long>(recorded / GST_MSECOND));
        if (g_noSpace.exchange(false))
        {
            std::printf("no-space\n");
            break;
        }
        if (g_error.exchange(false))
        {
            std::printf("error\n");
            break;
        }
        if (seconds > 0 && static_cast<double>(recorded) >= seconds * GST_SECOND)
            break;
    }
    const bool finished = recording->Finish(std::chrono::seconds(10));
    recording.reset();
    std::printf("finished %d\n", finished ? 1 : 0);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return 0;
}

#pragma once

#include "brevicam/capture/CaptureGraph.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/DShow.h"
#include "platform/dshow/VirtualCamera.h"
#include "platform/win/Blocking.h"
#include "tests/support/DeviceMonikers.h"
#include "tests/support/WindowThreadWaits.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class CCaptureGraph;
class CCaptureController;

namespace capture_testing
{
using platform::com::ComPtr;

using testing_support::FindMoniker;

/// The photo and video folders of a capture test.
struct CaptureFolders
{
    std::filesystem::path photos;
    std::filesystem::path videos;
};

/// Makes `root` the test's home (HOME, XDG_CONFIG_HOME, so the GIF folder lands there too) with photos/ and
/// videos/ folders, and gives the settings store what a first start has: no devices chosen, photo mode at
/// 640 x 480, JPEG, 3 pictures at 5 a second, no shutter sound; the list of last files emptied and message
/// boxes recorded instead of shown.
CaptureFolders PrepareCaptureSettings(const std::filesystem::path& root);

/// Gives the settings store the camera and microphone to record with (descriptions, empty: none chosen)
/// and the videos folder, in photo mode at 640 x 480 with the first video quality.
void ChooseRecordingSettings(const char* camera, const char* microphone, const std::filesystem::path& videos);

/// Saves photo mode at 640 x 480 as every webcam model's settings, so that a mode or size that an earlier
/// test of the process chose for a model is not read back. Needs the application object (its registry key).
void ForgetCameraSettings();

/// Gives `graph` what a record click's look at the settings' videos folder finds, looked at on the calling
/// thread, as the next build of the recording graph needs it.
void GiveRecordFolder(CCaptureGraph& graph);

/// The names of the filters in the graph, in the graph's order.
std::vector<std::string> FilterNames(IGraphBuilder* graph);

/// A main window with the live-video surface (control 1002) the renderer draws into, registered with
/// the settings store as the main window; both are destroyed with the object.
class VideoWindows
{
public:
    VideoWindows(int width = 640, int height = 480);
    ~VideoWindows();
    VideoWindows(const VideoWindows&) = delete;
    VideoWindows& operator=(const VideoWindows&) = delete;

    HWND Main() const { return m_main; }
    HWND Surface() const { return m_surface; }
    void ResizeSurface(int width, int height);

private:
    HWND m_main = nullptr;
    HWND m_surface = nullptr;
};

/// Dispatches the calling thread's messages for `ms` milliseconds; returns the messages of `message`
/// that arrived for `window` meanwhile (they are dispatched too).
int PumpMessages(int ms, HWND window = nullptr, UINT message = 0);

/// Handles messages until the controller's change of the graph's state (a start, a change of devices or of
/// size, with its settling) has ended, for at most `ms` milliseconds; whether it has.
bool AwaitGraphChange(CCaptureController& controller, int ms = 30000);

/// Handles messages until the graph lists a microphone, for at most `ms` milliseconds: a graph is made on
/// the window's thread, which is answered before the sound server lists its microphones; they come as a
/// change of the list. The graph's events of that change are taken from its queue. Whether one is listed.
bool AwaitMicrophones(CCaptureGraph& graph, int ms = 30000);
/// Handles messages until the device enumerator and the audio library both name a microphone `name`, for at
/// most `ms` milliseconds: the window's thread is answered at once with the lists last known, which a server
/// of an earlier test in the process may have left without it. Whether it is listed by both.
bool AwaitListedMicrophone(const std::string& name, int ms = 30000);

/// From now on the recording's file writes fail for want of space (ENOSPC) once `bytes` have been written;
/// platform::dshow::SetFileWriteHook(nullptr) ends it.
void FillDiskAfter(long bytes);

using WindowWaitsFail = testing_support::WaitsFailTheTest;

/// A virtual camera with the USB ids and sizes given, named `name`.
std::shared_ptr<platform::VirtualCamera> MakeCamera(const std::string& name, unsigned short vendorId,
                                                    unsigned short productId, std::vector<SIZE> sizes = {});
/// A test's own run and stop of the graph it tests (the capture graph, or the filter graph under it), on its
/// one thread, where they wait for the camera, the disk and the file's end: once a test of the program has
/// made a window, that thread is the window's.
template <typename Graph> auto RunOwnGraph(Graph& graph)
{
    const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
    return graph.Run();
}
template <typename Graph> auto StopOwnGraph(Graph& graph)
{
    const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
    return graph.Stop();
}
} // namespace capture_testing

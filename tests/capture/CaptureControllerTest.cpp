#include "brevicam/capture/CaptureController.h"

#include "CaptureTestSupport.h"

#include "brevicam/capture/CaptureMessages.h"
#include "brevicam/capture/StoppedRecordings.h"
#include "brevicam/core/Observer.h"
#include "brevicam/core/Params.h"
#include "brevicam/core/SkinMessageBox.h"
#include "brevicam/core/StartupObjects.h"
#include "brevicam/core/Subject.h"
#include "brevicam/media/GIFConversionTask.h"
#include "platform/dshow/FileWriteHook.h"
#include "platform/dshow/RecordingBin_gst.h"
#include "platform/ostrago/Ostrago.h"
#include "platform/win/NewFile.h"
#include "platform/window/Extras.h"
#include "platform/window/WinApp.h"
#include "platform/zorneth/Zorneth.h"
#include "resources/brevicam/resource.h"
#include "shared/exceptions/Exceptions.h"
#include "tests/platform/dshow/MediaProbe.h"
#include "tests/support/OwnProcess.h"
#include "tests/support/ProcessorShare.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/StalledMount.h"
#include "tests/support/StuckWrites.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowThreadWaits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace capture_testing;
using platform::VirtualCamera;

namespace
{
using testing_support::FilesIn;
using testing_support::Today;
namespace fs = std::filesystem;

const char* VideoName(int state)
{
    static const char* const names[] = {"RUNNING", "IN_USE", "MISSING", "LOST", "RES_CHANGE"};
    return state >= 0 && state < 5 ? names[state] : "?";
}

const char* ProgName(int state)
{
    static const char* const names[] = {"?",
                                        "GRAPH_RUNNING",
                                        "READY",
                                        "RESTARTING",
                                        "INITIAL",
                                        "RECORD_STARTING",
                                        "RECORDING",
                                        "RECORD_ERROR",
                                        "RECORD_STOPPED",
                                        "DEVICE_CHANGED",
                                        "DEVICE_RESELECTED",
                                        "MODE_CHANGED",
                                        "SHOT_STARTED",
                                        "SAVING_IMAGES",
                                        "IMAGES_SAVED",
                                        "RES_LOWERED_800",
                                        "RES_LOWERED_640",
                                        "GRAPH_RESTARTED",
                                        "SAVE_FAILED",
                                        "DISK_FULL",
                                        "VMR_FAILED",
                                        "FATAL",
                                        "RECORD_FINISHING",
                                        "RECORDING_GAP"};
    return state >= 1 && state <= 23 ? names[state] : "?";
}

using Log = std::vector<std::string>;

/// Records every notification of the controller's two subjects as "V:<state>" or "P:<state>"; a message
/// change notifies the program state again, so it shows as a repeated "P:" entry.
class StateLog : public CObserver
{
public:
    explicit StateLog(CCaptureController& controller) : m_controller(controller)
    {
        controller.m_pVideoState->Attach(this);
        controller.m_pProgState->Attach(this);
        entries.clear();
    }
    ~StateLog() override
    {
        m_controller.m_pVideoState->Detach(this);
        m_controller.m_pProgState->Detach(this);
    }
    void Update(CSubject* subject) override
    {
        if (subject == m_controller.m_pVideoState)
            entries.push_back(std::string("V:") + VideoName(m_controller.m_pVideoState->m_state));
        else
            entries.push_back(std::string("P:") + ProgName(m_controller.m_pProgState->m_state));
    }
    /// The entries without the repeats that a message change adds.
    Log States() const
    {
        Log states;
        for (const auto& entry : entries)
            if (states.empty() || states.back() != entry || entry.rfind("P:READY", 0) != 0)
                states.push_back(entry);
        return states;
    }
    Log entries;

private:
    CCaptureController& m_controller;
};

class CaptureControllerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const CaptureFolders folders = PrepareCaptureSettings(m_dir.Path());
        m_photos = folders.photos;
        m_videos = folders.videos;
        m_app.emplace("QPX_SE");
        m_app->SetRegistryKey("Tavisk");
        capture_testing::ForgetCameraSettings();
        g_webcamModel = 0;
        CGIFConversionTask::SetFileOpener(&RecordOpened);
        s_opened.clear();
    }

    void TearDown() override
    {
        m_log.reset();
        if (m_controller)
        {
            // The end of what the test made, as the program's end does it once its windows are gone.
            const platform::ScopedAllowBlocking end(platform::BlockingScope::ProgramEnd);
            m_controller->StopPreview();
            m_controller.reset();
        }
        platform::dshow::SetFileWriteHook({});
        platform::zorneth::ClearScriptedAnswers();
        CGIFConversionTask::SetFileOpener(nullptr);
        m_cameras.clear();
        m_app.reset();
        g_webcamModel = 0;
    }

    static void RecordOpened(const CString& path) { s_opened.push_back(path.Str()); }

    /// The per-model settings the first build of the graph reads.
    void StoreCameraSettings(int model, const char* photo, const char* video, int mode)
    {
        const std::string id = std::to_string(model);
        m_app->WriteProfileString("Settings", ("PhotoResolution_" + id).c_str(), photo);
        m_app->WriteProfileString("Settings", ("VideoResolution_" + id).c_str(), video);
        m_app->WriteProfileInt("Settings", ("CamMode_" + id).c_str(), mode);
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_CamMode = mode;
    }

    std::shared_ptr<VirtualCamera> Plug(platform::VirtualCameraConfig config = {})
    {
        m_cameras.push_back(VirtualCamera::Create(config));
        return m_cameras.back();
    }

    CCaptureController& Controller()
    {
        m_controller = std::make_unique<CCaptureController>();
        m_controller->m_graph.DetectWebcamModel();
        m_log = std::make_unique<StateLog>(*m_controller);
        return *m_controller;
    }

    /// The controller with its preview running and the log emptied.
    CCaptureController& Previewing()
    {
        CCaptureController& controller = Controller();
        controller.StartPreview();
        EXPECT_TRUE(AwaitGraphChange(controller));
        controller.SetMainWindow(m_windows.Surface());
        EXPECT_EQ(controller.m_pVideoState->GetState(), VS_RUNNING);
        WaitForFrame();
        m_log->entries.clear();
        return controller;
    }

    bool WaitForFrame()
    {
        for (int i = 0; i < 100; ++i)
        {
            CWindowlessRenderer* renderer = m_controller->m_graph.GetRenderer();
            if (renderer && renderer->GetCurrentImage())
            {
                renderer->FreeCurrentImage();
                return true;
            }
            PumpMessages(50);
        }
        return false;
    }

    /// Pumps messages for `ms`, handing every WM_GRAPH_NOTIFY to the controller as the main dialog does; the
    /// longest handling of one is kept in m_longestEvent.
    void PumpGraphEvents(int ms)
    {
        for (int elapsed = 0; elapsed < ms; elapsed += 50)
            for (int n = PumpMessages(50, m_windows.Main(), WM_GRAPH_NOTIFY); n > 0; --n)
            {
                const auto span = testing_support::Timed([this] { m_controller->OnGraphEvent(); });
                m_longestEvent = std::max(m_longestEvent, span.returned - span.began);
            }
    }

    /// A photo, and the end of a series, are saved on workers whose answers come back as messages: handles
    /// messages until the save is over.
    bool WaitForSeriesSave(int ms = 30000)
    {
        for (int elapsed = 0; elapsed < ms && m_controller->IsSavingPhotos(); elapsed += 10)
            PumpMessages(10);
        return !m_controller->IsSavingPhotos();
    }

    /// The record click: the start looks at its folder on a worker and goes on when the answer comes as a
    /// message, which this handles (graph events as PumpGraphEvents does) until the start has gone on and the
    /// recording's graph, changed on the pipeline's thread, runs.
    void StartRecording(CCaptureController& controller)
    {
        controller.ToggleRecording(PS_RECORD_STOPPED);
        for (int elapsed = 0;
             elapsed < 20000 && (controller.IsRecordStartPending() || controller.IsChangingGraph());
             elapsed += 5)
            for (int n = PumpMessages(5, m_windows.Main(), WM_GRAPH_NOTIFY); n > 0; --n)
                m_controller->OnGraphEvent();
        EXPECT_FALSE(controller.IsRecordStartPending()) << "the start's look never answered";
    }

    /// Pumps graph events until the log holds `entry` or `ms` have passed.
    bool PumpUntil(const std::string& entry, int ms)
    {
        for (int elapsed = 0; elapsed < ms; elapsed += 50)
        {
            const Log& entries = m_log->entries;
            if (std::find(entries.begin(), entries.end(), entry) != entries.end())
                return true;
            PumpGraphEvents(50);
        }
        return false;
    }

    void SetCamMode(int mode)
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_CamMode = mode;
    }

    std::vector<std::string> Photos() const { return FilesIn(m_photos); }
    fs::path GifFolder() const { return m_dir.Path() / "home" / "Documents" / "Tavisk webcam" / "GIF"; }
    std::vector<std::string> LastFiles()
    {
        std::vector<std::string> files;
        for (const CString& file : g_params.GetLastFiles())
            files.push_back(file.Str());
        return files;
    }

    static inline std::vector<std::string> s_opened;
    testing_support::TempDir m_dir;
    fs::path m_photos;
    fs::path m_videos;
    std::optional<CWinApp> m_app;
    VideoWindows m_windows;
    std::vector<std::shared_ptr<VirtualCamera>> m_cameras;
    std::unique_ptr<CCaptureController> m_controller;
    std::unique_ptr<StateLog> m_log;
    std::chrono::steady_clock::duration m_longestEvent{};
};
} // namespace

// Preview --------------------------------------------------------------------------------------------------

TEST_F(CaptureControllerTest, PreviewRunsAndNamesTheDevices)
{
    Plug();
    CCaptureController& controller = Controller();
    EXPECT_EQ(controller.m_pProgState->GetState(), PS_INITIAL);
    controller.StartPreview();
    EXPECT_STREQ(controller.m_pProgState->GetMessage(), "Starting the camera…");
    ASSERT_TRUE(AwaitGraphChange(controller));
    // The first notification is the message's, which says that the camera is starting.
    EXPECT_EQ(m_log->States(), (Log{"P:INITIAL", "P:GRAPH_RUNNING", "V:RUNNING", "P:READY"}));
    EXPECT_STREQ(controller.m_pProgState->GetMessage(), "Brevicam Virtual Camera / None");
    EXPECT_EQ(g_params.GetVideoDevice(), "Brevicam Virtual Camera");
    EXPECT_TRUE(WaitForFrame());
    EXPECT_EQ(controller.m_graph.GetGraphMode(), 0);

    {
        // The stop of the program's end, its windows gone.
        const platform::ScopedAllowBlocking end(platform::BlockingScope::ProgramEnd);
        controller.StopPreview();
    }
    EXPECT_FALSE(controller.m_graph.IsBuilt());
}

TEST_F(CaptureControllerTest, BusyCameraGivesWayToTheNextOne)
{
    auto first = Plug({.name = "First Camera"});
    Plug({.name = "Second Camera"});
    first->SetBusy(true);
    CCaptureController& controller = Controller();
    controller.StartPreview();
    ASSERT_TRUE(AwaitGraphChange(controller));
    EXPECT_EQ(controller.m_graph.GetVideoDevices().GetSelectedName(), "Second Camera");
    EXPECT_EQ(controller.m_pVideoState->GetState(), VS_RUNNING);
    EXPECT_EQ(controller.m_pProgState->GetState(), PS_READY);
    EXPECT_TRUE(WaitForFrame());
}

TEST_F(CaptureControllerTest, EveryCameraBusyIsInUseWithTheLastOneChosen)
{
    Plug({.name = "First Camera"})->SetBusy(true);
    Plug({.name = "Second Camera"})->SetBusy(true);
    CCaptureController& controller = Controller();
    controller.StartPreview();
    ASSERT_TRUE(AwaitGraphChange(controller));
    EXPECT_EQ(controller.m_pVideoState->GetState(), VS_IN_USE);
    EXPECT_EQ(controller.m_pProgState->GetState(), PS_READY);
    EXPECT_EQ(controller.m_graph.GetVideoDevices().GetSelectedName(), "Second Camera");
    // No graph runs on without a picture.
    EXPECT_FALSE(controller.m_graph.IsBuilt());
}

TEST_F(CaptureControllerTest, NoCameraIsAMissingVideo)
{
    CCaptureController& controller = Controller();
    controller.StartPreview();
    ASSERT_TRUE(AwaitGraphChange(controller));
    EXPECT_EQ(m_log->States(), (Log{"V:MISSING", "P:READY"}));
    EXPECT_STREQ(controller.m_pProgState->GetMessage(), "None / None");
    CxImage frame;
    EXPECT_FALSE(controller.TakeSnapshot(frame));
}

struct BackgroundStopCase
{
    const char* name;
    void (*step)(CCaptureController& controller);
    /// What is announced once the graph has stopped.
    std::vector<std::string> states;
};

class BackgroundStopTest : public CaptureControllerTest,
                           public testing::WithParamInterface<BackgroundStopCase>
{
};

// The failure steps and the idle stop of a suspend stop the running preview on the pipeline's thread: the
// window's thread never waits for the camera's close, nothing acts on the graph until it has stopped, and the
// state is announced after the stop, in the order it always was.
TEST_P(BackgroundStopTest, TheGraphStopsOffTheWindowThreadAndTheStateFollows)
{
    Plug();
    CCaptureController& controller = Previewing();
    const testing_support::WaitsFailTheTest noWaits;
    GetParam().step(controller);
    EXPECT_TRUE(controller.IsChangingGraph());
    EXPECT_TRUE(m_log->States().empty()) << "announced before the graph had stopped";
    controller.Shoot();
    EXPECT_TRUE(Photos().empty()) << "a photo was taken while the graph stopped";
    ASSERT_TRUE(AwaitGraphChange(controller));
    EXPECT_EQ(m_log->States(), GetParam().states);
    EXPECT_FALSE(controller.m_graph.IsBuilt());
    EXPECT_EQ(controller.m_graph.GetRenderer(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BackgroundStopTest,
    testing::Values(
        BackgroundStopCase{
            "MissingVideo", [](CCaptureController& c) { c.OnMissingVideo(); }, {"V:MISSING", "P:READY"}},
        BackgroundStopCase{
            "VideoInUse", [](CCaptureController& c) { c.OnVideoInUse(); }, {"V:IN_USE", "P:READY"}},
        BackgroundStopCase{
            "RendererFailure", [](CCaptureController& c) { c.OnRendererFailure(); }, {"P:VMR_FAILED"}},
        BackgroundStopCase{"IdleStop", [](CCaptureController& c) { c.StopPreviewIfIdle(); }, {}}),
    [](const testing::TestParamInfo<BackgroundStopCase>& info) { return std::string(info.param.name); });

// A suspend's stop that comes while the camera starts follows the start: the start's outcome is announced,
// then the graph stops; the window never waits for the camera meanwhile.
TEST_F(CaptureControllerTest, AnIdleStopDuringTheCamerasStartFollowsIt)
{
    VirtualCamera& camera = *Plug();
    CCaptureController& controller = Controller();
    camera.HoldStart(true);
    controller.StartPreview();
    ASSERT_TRUE(camera.AwaitHeldStart(20000));
    {
        const testing_support::WaitsFailTheTest noWaits;
        // A window thread that waited for the camera is let go after a while, to meet the check.
        bool released = false;
        testing_support::TimedWithWatchdog([&] { controller.StopPreviewIfIdle(); }, std::chrono::seconds(3),
                                           [&] { camera.HoldStart(false); }, &released);
        EXPECT_FALSE(released) << "the window's thread waited for the camera";
        EXPECT_TRUE(controller.IsChangingGraph());
        camera.HoldStart(false);
        ASSERT_TRUE(AwaitGraphChange(controller));
    }
    EXPECT_EQ(m_log->States(), (Log{"P:INITIAL", "P:GRAPH_RUNNING", "V:RUNNING", "P:READY"}));
    EXPECT_FALSE(controller.m_graph.IsBuilt());
}

// Photos ---------------------------------------------------------------------------------------------------

struct PhotoCase
{
    const char* name;
    int format;
    const char* extension;
};

void PrintTo(const PhotoCase& c, std::ostream* os)
{
    *os << c.name;
}

class PhotoRoadTest : public CaptureControllerTest, public testing::WithParamInterface<PhotoCase>
{
};

TEST_P(PhotoRoadTest, ShotBecomesAPhotoOfTheLivePicture)
{
    const PhotoCase& c = GetParam();
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_PhotoFormat = c.format;
        // No sound server here: the shutter sound fails quietly and the shot goes on.
        g_params.m_CameraSound = 1;
    }
    Plug();
    CCaptureController& controller = Previewing();
    controller.Shoot();
    EXPECT_TRUE(controller.IsSavingPhotos()) << "the photo is saved in the background";
    ASSERT_TRUE(WaitForSeriesSave());
    EXPECT_EQ(m_log->States(), (Log{"P:IMAGES_SAVED"}));
    const std::string expected = "Pic-" + Today() + "-001" + c.extension;
    EXPECT_EQ(Photos(), (std::vector<std::string>{expected}));
    EXPECT_EQ(LastFiles(), (std::vector<std::string>{(m_photos / expected).string()}));
    CxImage photo;
    ASSERT_TRUE(photo.Load((m_photos / expected).c_str()));
    EXPECT_EQ(photo.GetWidth(), 640u);
    EXPECT_EQ(photo.GetHeight(), 480u);
    // The test pattern's first bar is white.
    const RGBQUAD white = photo.GetPixelColor(20, 240);
    EXPECT_GT(white.rgbRed, 170);
    EXPECT_GT(white.rgbBlue, 170);

    controller.Shoot();
    ASSERT_TRUE(WaitForSeriesSave());
    EXPECT_EQ(Photos().size(), 2u);
    EXPECT_EQ(LastFiles().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Formats, PhotoRoadTest,
                         testing::Values(PhotoCase{"Jpeg", 3, ".jpg"}, PhotoCase{"Bitmap", 1, ".bmp"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(CaptureControllerTest, InterpolatedSizeIsResampledBehindTheWaitWindow)
{
    // Model 5 captures 640 x 480 and offers larger stills by interpolation.
    StoreCameraSettings(5, "1280 x 1024", "640 x 480", 0);
    Plug({.name = "Model Five", .vendorId = 0x046D, .productId = 0x0804, .sizes = {{640, 480}, {320, 240}}});
    CCaptureController& controller = Previewing();
    ASSERT_EQ(GetWebcamModel(), 5);
    ASSERT_GT(controller.m_graph.GetResolution().m_interpolated, 0);
    controller.Shoot();
    EXPECT_EQ(m_log->States(), (Log{"P:IMAGES_SAVED"}));
    ASSERT_EQ(Photos().size(), 1u);
    CxImage photo;
    ASSERT_TRUE(photo.Load((m_photos / Photos()[0]).c_str()));
    EXPECT_EQ(photo.GetWidth(), 1280u);
    EXPECT_EQ(photo.GetHeight(), 1024u);
}

TEST_F(CaptureControllerTest, ShotWithoutAPictureIsAFailedSaveThatSelectsNothing)
{
    Plug();
    CCaptureController& controller = Controller();
    g_params.AddLastCapturedFile((m_photos / "older.jpg").c_str());
    // No preview: nothing on screen to take.
    controller.Shoot();
    EXPECT_EQ(m_log->States(), (Log{"P:SAVE_FAILED"}));
    EXPECT_TRUE(LastFiles().empty());
    EXPECT_TRUE(Photos().empty());
}

TEST_F(CaptureControllerTest, UnusablePhotoFolderIsRefusedWithoutImagesSaved)
{
    std::ofstream(m_dir.Path() / "not-a-folder") << "x";
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_PhotoPath = (m_dir.Path() / "not-a-folder").string().c_str();
    }
    Plug();
    CCaptureController& controller = Previewing();
    controller.Shoot();
    ASSERT_TRUE(WaitForSeriesSave());
    EXPECT_EQ(m_log->States(), (Log{"P:SAVE_FAILED"}));
    // The self-timer's shot is taken; its save is refused once the folder has answered.
    m_log->entries.clear();
    SetCamMode(2);
    EXPECT_TRUE(controller.OnBurstTimer());
    ASSERT_TRUE(WaitForSeriesSave());
    EXPECT_EQ(m_log->States(), (Log{"P:SAVE_FAILED"}));
    EXPECT_TRUE(Photos().empty());
}

TEST_F(CaptureControllerTest, FailedWriteShowsTheBoxAndLeavesNoFile)
{
    // Room for the free-space test of the windows, not for a 1280 x 720 bitmap.
    if (!testing_support::MountSmallTmpfs(m_photos, 1800))
        GTEST_SKIP() << "no mount namespace available for a small disk";
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_PhotoFormat = 1;
    }
    StoreCameraSettings(25, "1280 x 720", "640 x 480", 0);
    Plug();
    CCaptureController& controller = Previewing();
    ASSERT_EQ(controller.m_graph.GetResolution(), CResolution(1280, 720, false));
    controller.Shoot();
    ASSERT_TRUE(WaitForSeriesSave());
    EXPECT_EQ(m_log->States(), (Log{"P:SAVE_FAILED"}));
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text.rfind("Unable to save the ", 0), 0u) << boxes[0].Text;
    EXPECT_NE(boxes[0].Text.find(".bmp file."), std::string::npos) << boxes[0].Text;
    EXPECT_TRUE(Photos().empty());
    umount2(m_photos.c_str(), MNT_DETACH);
}

TEST_F(CaptureControllerTest, SelfTimerShotSavesAPhotoAndReturnsToReady)
{
    Plug();
    CCaptureController& controller = Previewing();
    SetCamMode(2);
    EXPECT_TRUE(controller.OnBurstTimer());
    ASSERT_TRUE(WaitForSeriesSave());
    EXPECT_EQ(m_log->States(), (Log{"P:IMAGES_SAVED", "P:READY"}));
    EXPECT_EQ(Photos().size(), 1u);
    // The capture button itself does nothing in this mode, nor in the video mode.
    controller.Shoot();
    SetCamMode(3);
    controller.Shoot();
    EXPECT_TRUE(controller.OnBurstTimer());
    EXPECT_EQ(Photos().size(), 1u);
}

// Burst series ---------------------------------------------------------------------------------------------

TEST_F(CaptureControllerTest, CompleteBurstBecomesALoopingGifOfItsFrames)
{
    Plug();
    CCaptureController& controller = Previewing();
    SetCamMode(1);
    controller.Shoot();
    EXPECT_TRUE(controller.IsBurstRunning());
    for (int frame = 1; frame <= 3; ++frame)
    {
        EXPECT_TRUE(controller.OnBurstTimer());
        ASSERT_TRUE(WaitForSeriesSave());
        EXPECT_EQ(controller.GetBurstImageCount(), frame == 3 ? 0 : frame);
    }
    EXPECT_EQ(m_log->States(), (Log{"P:SHOT_STARTED", "P:SAVING_IMAGES", "P:IMAGES_SAVED", "P:READY"}));
    EXPECT_FALSE(controller.IsBurstRunning());
    EXPECT_EQ(Photos().size(), 3u);
    EXPECT_EQ(LastFiles().size(), 3u);
    const auto gifs = FilesIn(GifFolder());
    ASSERT_EQ(gifs.size(), 1u);
    EXPECT_EQ(s_opened.size(), 1u);
    const auto probe = testing_support::ProbeGif(GifFolder() / gifs[0]);
    EXPECT_EQ(probe.frames, 3);
    EXPECT_EQ(probe.width, 640);
    EXPECT_EQ(probe.durations, (std::vector<int>{20, 20, 20}));
}

TEST_F(CaptureControllerTest, BurstEndedEarlyKeepsTheFramesTakenSoFar)
{
    Plug();
    CCaptureController& controller = Previewing();
    SetCamMode(1);
    // Ended before its first frame: nothing is saved.
    controller.Shoot();
    controller.Shoot();
    EXPECT_EQ(m_log->States(), (Log{"P:SHOT_STARTED", "P:IMAGES_SAVED", "P:READY"}));
    EXPECT_TRUE(Photos().empty());

    m_log->entries.clear();
    controller.Shoot();
    EXPECT_TRUE(controller.OnBurstTimer());
    EXPECT_TRUE(controller.OnBurstTimer());
    controller.Shoot();
    ASSERT_TRUE(WaitForSeriesSave());
    EXPECT_EQ(m_log->States(), (Log{"P:SHOT_STARTED", "P:SAVING_IMAGES", "P:IMAGES_SAVED", "P:READY"}));
    EXPECT_EQ(Photos().size(), 2u);
    const auto gifs = FilesIn(GifFolder());
    ASSERT_EQ(gifs.size(), 1u);
    EXPECT_EQ(testing_support::ProbeGif(GifFolder() / gifs[0]).frames, 2);
}

TEST_F(CaptureControllerTest, BurstWithoutRateOrCountEndsAfterOneFrameWithTheDefaultDelay)
{
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_ImagesPerSecond = 0;
        g_params.m_NbPictures = 0;
    }
    Plug();
    CCaptureController& controller = Previewing();
    SetCamMode(1);
    controller.Shoot();
    EXPECT_TRUE(controller.OnBurstTimer());
    ASSERT_TRUE(WaitForSeriesSave());
    EXPECT_FALSE(controller.IsBurstRunning());
    const auto gifs = FilesIn(GifFolder());
    ASSERT_EQ(gifs.size(), 1u);
    EXPECT_EQ(testing_support::ProbeGif(GifFolder() / gifs[0]).durations, (std::vector<int>{100}));
}

TEST_F(CaptureControllerTest, LostFrameEndsTheSeriesAsAFailedSave)
{
    Plug();
    CCaptureController& controller = Previewing();
    SetCamMode(1);
    controller.Shoot();
    EXPECT_TRUE(controller.OnBurstTimer());
    {
        // The picture is gone.
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        controller.StopPreview();
    }
    EXPECT_FALSE(controller.OnBurstTimer());
    ASSERT_TRUE(WaitForSeriesSave());
    EXPECT_EQ(m_log->States(), (Log{"P:SHOT_STARTED", "P:SAVING_IMAGES", "P:SAVE_FAILED", "P:READY"}));
    EXPECT_EQ(controller.GetBurstImageCount(), 0);
    EXPECT_EQ(Photos().size(), 1u);
    EXPECT_EQ(FilesIn(GifFolder()).size(), 1u);
}

TEST_F(CaptureControllerTest, LowDiskStopsTheSeriesWithABoxAndNoGif)
{
    if (!testing_support::MountSmallTmpfs(m_photos, 1024))
        GTEST_SKIP() << "no mount namespace available for a small disk";
    Plug();
    CCaptureController& controller = Previewing();
    SetCamMode(1);
    controller.Shoot();
    EXPECT_TRUE(controller.OnBurstTimer());
    EXPECT_TRUE(controller.OnBurstTimer());
    controller.Shoot();
    ASSERT_TRUE(WaitForSeriesSave());
    EXPECT_EQ(m_log->States(), (Log{"P:SHOT_STARTED", "P:IMAGES_SAVED", "P:READY"}));
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "You don't have enough free space on your hard drive.");
    EXPECT_TRUE(Photos().empty());
    EXPECT_TRUE(FilesIn(GifFolder()).empty());
    umount2(m_photos.c_str(), MNT_DETACH);
}

// Recording ------------------------------------------------------------------------------------------------

TEST_F(CaptureControllerTest, RecordingStartsAndStopsIntoAPlayableFile)
{
    Plug();
    CCaptureController& controller = Previewing();
    g_bCaptureDlgButtonsRestored = 1;
    g_bSmallDlgButtonsRestored = 1;
    // Neither the start nor the stop waits on the window's thread: the graph's changes, the file's making and
    // its end run on the pipeline's and the file's own threads, and come back as messages.
    std::optional<WindowWaitsFail> noWaits(std::in_place);
    StartRecording(controller);
    // The file stream is held back by a timer: the start has returned, and the window answers, before it.
    EXPECT_EQ(m_log->States(), (Log{"P:RECORD_STARTING", "P:GRAPH_RUNNING"}));
    EXPECT_EQ(controller.m_graph.GetGraphMode(), 1);
    const std::string file = g_params.GetCaptureFileName().Str();
    ASSERT_TRUE(PumpUntil("V:RUNNING", 10000));
    EXPECT_EQ(m_log->States(), (Log{"P:RECORD_STARTING", "P:GRAPH_RUNNING", "P:RECORDING", "V:RUNNING"}));
    PumpGraphEvents(2000);

    m_log->entries.clear();
    controller.ToggleRecording(PS_RECORD_STOPPED);
    // The file has ended; it is finished in the background, and a second click meanwhile changes nothing.
    EXPECT_EQ(m_log->States(), (Log{"P:RECORD_FINISHING"}));
    EXPECT_TRUE(controller.IsFinishingRecording());
    controller.ToggleRecording(PS_RECORD_STOPPED);
    EXPECT_EQ(m_log->States(), (Log{"P:RECORD_FINISHING"}));
    ASSERT_TRUE(PumpUntil("V:RUNNING", 20000));
    EXPECT_EQ(m_log->States(),
              (Log{"P:RECORD_FINISHING", "P:GRAPH_RUNNING", "P:RECORD_STOPPED", "P:READY", "V:RUNNING"}));
    EXPECT_FALSE(controller.IsFinishingRecording());
    EXPECT_EQ(controller.m_graph.GetGraphMode(), 0);
    EXPECT_EQ(g_bCaptureDlgButtonsRestored, 0);
    EXPECT_EQ(g_bSmallDlgButtonsRestored, 0);
    noWaits.reset();
    const auto info = testing_support::ProbeMedia(file);
    ASSERT_TRUE(info.readable) << file;
    ASSERT_NE(info.Stream("video"), nullptr);
    EXPECT_EQ(info.Stream("video")->codec, "wmv2");
    // The file starts when the held-back stream is released, about 1.5 s after the run.
    EXPECT_GT(info.duration, 1.0);
    EXPECT_TRUE(WaitForFrame());
}

TEST_F(CaptureControllerTest, AFileThatTakesTheRecordingsNameBeforeItsFileIsMadeIsNeverEmptied)
{
    Plug();
    CCaptureController& controller = Previewing();
    StartRecording(controller);
    // The name is chosen; another program takes it while the file stream is held back. The writer made
    // no file yet, and does not take that one for its own: a start failing now would remove nothing.
    const std::string chosen = g_params.GetCaptureFileName().Str();
    {
        std::ofstream(chosen) << "another program's file";
    }
    EXPECT_EQ(controller.m_graph.GetMadeFileName().Str(), "");
    ASSERT_TRUE(PumpUntil("V:RUNNING", 10000));
    EXPECT_EQ(m_log->States(), (Log{"P:RECORD_STARTING", "P:GRAPH_RUNNING", "P:RECORDING", "V:RUNNING"}));
    PumpGraphEvents(1500);
    // The recording went to the next number, and the program knows it by that name.
    const std::string recorded = g_params.GetCaptureFileName().Str();
    EXPECT_EQ(recorded, platform::NextNumberedName(chosen));
    EXPECT_EQ(controller.m_graph.GetMadeFileName().Str(), recorded);

    m_log->entries.clear();
    controller.ToggleRecording(PS_RECORD_STOPPED);
    ASSERT_TRUE(PumpUntil("V:RUNNING", 20000));
    EXPECT_TRUE(testing_support::ReadFile(chosen) == "another program's file") << "the file was written over";
    const auto info = testing_support::ProbeMedia(recorded);
    ASSERT_TRUE(info.readable) << recorded;
    ASSERT_NE(info.Stream("video"), nullptr);
    EXPECT_GT(info.duration, 1.0);
}

TEST_F(CaptureControllerTest, StopDuringTheHoldBackLeavesNoFileAndThePreview)
{
    Plug();
    CCaptureController& controller = Previewing();
    StartRecording(controller);
    const std::string file = g_params.GetCaptureFileName().Str();
    m_log->entries.clear();
    // Before the file stream's release: there is no file to finish, and the release never comes. The
    // preview comes back in the background.
    controller.ToggleRecording(PS_RECORD_STOPPED);
    ASSERT_TRUE(AwaitGraphChange(controller));
    EXPECT_EQ(m_log->States(), (Log{"P:GRAPH_RUNNING", "P:RECORD_STOPPED", "P:READY", "V:RUNNING"}));
    PumpGraphEvents(1500);
    EXPECT_EQ(m_log->States(), (Log{"P:GRAPH_RUNNING", "P:RECORD_STOPPED", "P:READY", "V:RUNNING"}));
    EXPECT_EQ(controller.m_graph.GetGraphMode(), 0);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(CaptureControllerTest, StopReturnsWhileTheDiskHangsAndTheFileEndsAtTheStop)
{
    Plug();
    CCaptureController& controller = Previewing();
    const auto start = testing_support::Timed([&] { StartRecording(controller); });
    const std::string file = g_params.GetCaptureFileName().Str();
    ASSERT_TRUE(PumpUntil("P:RECORDING", 10000));
    PumpGraphEvents(1500);

    std::optional<testing_support::StuckWrites> disk(std::in_place);
    ASSERT_TRUE(disk->WaitForAHeldWrite(std::chrono::seconds(10)));
    m_log->entries.clear();
    const auto stop = testing_support::Timed([&] { controller.ToggleRecording(PS_RECORD_STOPPED); });
    // The stop came back while the disk still holds a write, and the window goes on answering.
    EXPECT_TRUE(disk->WriteHeld());
    EXPECT_EQ(m_log->States(), (Log{"P:RECORD_FINISHING"}));
    PumpGraphEvents(1500);
    EXPECT_EQ(m_log->States(), (Log{"P:RECORD_FINISHING"}));

    // The disk answers: the file is finished, and the preview and the outcome come back.
    disk.reset();
    ASSERT_TRUE(PumpUntil("V:RUNNING", 30000));
    EXPECT_EQ(m_log->States(),
              (Log{"P:RECORD_FINISHING", "P:GRAPH_RUNNING", "P:RECORD_STOPPED", "P:READY", "V:RUNNING"}));
    EXPECT_EQ(controller.m_graph.GetGraphMode(), 0);
    const auto info = testing_support::ProbeMedia(file);
    ASSERT_TRUE(info.readable) << file;
    // The file ends at the stop, not when the disk answered a second and a half later.
    using Seconds = std::chrono::duration<double>;
    EXPECT_LE(info.duration, Seconds(stop.returned - start.began).count() + 0.25);
    EXPECT_GT(info.duration, 1.0);
    std::string errors;
    EXPECT_TRUE(testing_support::DecodesCleanly(file, nullptr, &errors)) << errors;
}

// The videos folder stops answering (a FUSE mount whose daemon is stopped) during a recording, which is then
// stopped as the program's end stops it. The end's wait for the file goes on past its patience for as long
// as the folder holds the file back, and the file comes out whole, ending at the stop, once it answers.
TEST_F(CaptureControllerTest, TheEndWaitsForAFileThatItsFolderHoldsBack)
{
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), m_dir.Path() / "share");
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_VideoPath = (mount.Where().string() + "/").c_str();
    }
    Plug();
    CCaptureController& controller = Previewing();
    const auto start = testing_support::Timed([&] { StartRecording(controller); });
    const std::string file = g_params.GetCaptureFileName().Str();
    ASSERT_EQ(fs::path(file).parent_path(), mount.Where());
    ASSERT_TRUE(PumpUntil("P:RECORDING", 10000));
    PumpGraphEvents(2000);
    mount.Stop();
    ASSERT_TRUE(mount.WaitUntilLooksHang(file));
    const auto stop = testing_support::Timed([&] { controller.ToggleRecording(PS_RECORD_STOPPED); });
    // The patience is the time without progress on a folder that answers; a loaded machine may take
    // seconds to write the file's end once the folder answers again.
    auto ended = std::async(std::launch::async, [] { return WaitForStoppedRecordings(5000); });
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(8)), std::future_status::timeout)
        << "the end gave up on a file that its folder holds back";
    mount.Resume();
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(ended.get());
    ASSERT_TRUE(PumpUntil("V:RUNNING", 30000));
    const auto info = testing_support::ProbeMedia(file);
    ASSERT_TRUE(info.readable) << file;
    using Seconds = std::chrono::duration<double>;
    EXPECT_LE(info.duration, Seconds(stop.returned - start.began).count() + 0.25);
    EXPECT_GT(info.duration, 1.5);
}

TEST_F(CaptureControllerTest, RecordingWithTooLittleSpaceKeepsThePreview)
{
    if (!testing_support::MountSmallTmpfs(m_videos, 9 * 1024))
        GTEST_SKIP() << "no mount namespace available for a small disk";
    Plug();
    CCaptureController& controller = Previewing();
    {
        // The preview's stop and its return after the refusal are the pipeline's thread's.
        const WindowWaitsFail noWaits;
        StartRecording(controller);
    }
    EXPECT_EQ(m_log->States(),
              (Log{"P:RECORD_STARTING", "P:GRAPH_RUNNING", "P:DISK_FULL", "P:GRAPH_RESTARTED"}));
    EXPECT_EQ(controller.m_graph.GetGraphMode(), 0);
    EXPECT_TRUE(controller.m_graph.IsRunning());
    EXPECT_TRUE(FilesIn(m_videos).empty());
    umount2(m_videos.c_str(), MNT_DETACH);
}

TEST_F(CaptureControllerTest, RecordingWhoseEncoderCannotBeSetUpTellsSoAndBringsThePreviewBack)
{
    Plug();
    CCaptureController& controller = Previewing();
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_VideoResolution = "unreadable";
    }
    {
        // The preview's stop and its return after the refusal are the pipeline's thread's.
        const WindowWaitsFail noWaits;
        StartRecording(controller);
        ASSERT_TRUE(PumpUntil("P:GRAPH_RESTARTED", 20000));
    }
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    CString codecText;
    codecText.LoadString(IDS_CODEC_UNUSABLE);
    EXPECT_EQ(boxes[0].Text, codecText.Str());
    EXPECT_EQ(m_log->States(),
              (Log{"P:RECORD_STARTING", "P:GRAPH_RUNNING", "V:RUNNING", "P:GRAPH_RESTARTED"}));
    EXPECT_EQ(controller.m_graph.GetGraphMode(), 0);
    EXPECT_TRUE(controller.m_graph.IsRunning()) << "the preview goes on";
    EXPECT_TRUE(FilesIn(m_videos).empty());
}

TEST_F(CaptureControllerTest, DiskFillingUpStopsTheRecordingOnceAndForAll)
{
    capture_testing::FillDiskAfter(200000);
    Plug();
    CCaptureController& controller = Previewing();
    StartRecording(controller);
    ASSERT_EQ(controller.m_graph.GetGraphMode(), 1);
    ASSERT_TRUE(PumpUntil("P:RECORDING", 10000));
    m_log->entries.clear();
    ASSERT_TRUE(PumpUntil("P:RECORD_STOPPED", 15000));
    PumpGraphEvents(1500);
    EXPECT_EQ(m_log->States(), (Log{"P:DISK_FULL", "P:RECORD_FINISHING", "P:GRAPH_RUNNING",
                                    "P:RECORD_STOPPED", "P:READY", "V:RUNNING"}));
    // Nothing that arrives later starts a recording again.
    EXPECT_EQ(controller.m_graph.GetGraphMode(), 0);
}

// A recording whose file cannot grow stops, keeps its file whole and playable, and says why: a full disk, or
// the file at the process's file-size limit (ulimit -f; SIGXFSZ is ignored, as the program does, so the
// write fails with EFBIG). A disk that fills up under a larger limit is still a full disk.
struct RefusedFileCase
{
    const char* name;
    long diskBytes;   ///< the disk fills up once this much is written; 0: it does not
    rlim_t sizeLimit; ///< the process's file-size limit while it records
    const char* message;
};

void PrintTo(const RefusedFileCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr const char* kDiskFullText =
    "You don't have enough free space on your hard drive. The capture will stop.";
constexpr const char* kSizeLimitText = "The video file has reached the largest size the system allows this "
                                       "program (its file-size limit). The capture will stop.";

class RefusedFileTest : public CaptureControllerTest, public testing::WithParamInterface<RefusedFileCase>
{
protected:
    void SetUp() override
    {
        CaptureControllerTest::SetUp();
        getrlimit(RLIMIT_FSIZE, &m_limit);
        m_xfsz = std::signal(SIGXFSZ, SIG_IGN);
    }
    void TearDown() override
    {
        RestoreLimit();
        std::signal(SIGXFSZ, m_xfsz);
        CaptureControllerTest::TearDown();
    }
    void RestoreLimit() { setrlimit(RLIMIT_FSIZE, &m_limit); }

    rlimit m_limit = {};
    void (*m_xfsz)(int) = SIG_DFL;
};

INSTANTIATE_TEST_SUITE_P(Causes, RefusedFileTest,
                         testing::Values(RefusedFileCase{"DiskFull", 1000000, RLIM_INFINITY, kDiskFullText},
                                         RefusedFileCase{"DiskFullUnderALargerLimit", 1000000, 64 << 20,
                                                         kDiskFullText},
                                         RefusedFileCase{"FileAtTheSizeLimit", 0, 1500000, kSizeLimitText}),
                         [](const testing::TestParamInfo<RefusedFileCase>& info) { return info.param.name; });

TEST_P(RefusedFileTest, RecordingStopsWithItsReasonAndKeepsAWholeFile)
{
    const RefusedFileCase& c = GetParam();
    if (c.diskBytes > 0)
        capture_testing::FillDiskAfter(c.diskBytes);
    Plug();
    CCaptureController& controller = Previewing();
    if (c.sizeLimit != RLIM_INFINITY)
    {
        rlimit limit = m_limit;
        limit.rlim_cur = std::min(c.sizeLimit, m_limit.rlim_max);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    StartRecording(controller);
    const std::string file = g_params.GetCaptureFileName().Str();
    ASSERT_TRUE(PumpUntil("P:RECORDING", 10000));
    m_log->entries.clear();
    ASSERT_TRUE(PumpUntil("V:RUNNING", 30000));
    // The programs that look at the file do not inherit the limit.
    RestoreLimit();
    EXPECT_EQ(m_log->States(), (Log{"P:DISK_FULL", "P:RECORD_FINISHING", "P:GRAPH_RUNNING",
                                    "P:RECORD_STOPPED", "P:READY", "V:RUNNING"}));
    // The main window shows this text with the state.
    CString text;
    text.LoadString(controller.GetFileRefusedTextId());
    EXPECT_EQ(text.Str(), c.message);
    const auto info = testing_support::ProbeMedia(file);
    ASSERT_TRUE(info.readable) << file;
    EXPECT_GT(info.duration, 0.5);
    std::string errors;
    EXPECT_TRUE(testing_support::DecodesCleanly(file, nullptr, &errors)) << errors;
    if (c.diskBytes == 0)
    {
        EXPECT_LE(fs::file_size(file), c.sizeLimit);
    }
}

// A videos folder that stops answering during a recording for longer than the recording holds its data
// (shortened to two seconds): the controller tells once how many seconds the file lost, with the program's
// text for it, and the recording goes on.
TEST_F(CaptureControllerTest, AStretchLostToAHungFolderIsToldWithItsLengthWhileTheRecordingGoesOn)
{
    struct HoldBoundBack
    {
        ~HoldBoundBack() { platform::dshow::gst::SetRecordingHoldBound({}); }
    } back;
    platform::dshow::gst::SetRecordingHoldBound({std::chrono::seconds(2), 256ull << 20});
    Plug();
    CCaptureController& controller = Previewing();
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), m_videos);
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    StartRecording(controller);
    ASSERT_TRUE(PumpUntil("P:RECORDING", 10000));
    m_log->entries.clear();
    const auto stopped = std::chrono::steady_clock::now();
    mount.Stop();
    PumpGraphEvents(7000);
    mount.Resume();
    ASSERT_TRUE(PumpUntil("P:RECORDING_GAP", 30000)) << "the lost stretch was never told";
    const std::chrono::duration<double> toldAfter = std::chrono::steady_clock::now() - stopped;
    PumpGraphEvents(1000);
    EXPECT_EQ(m_log->States(), (Log{"P:RECORDING_GAP"}));
    EXPECT_EQ(controller.m_pProgState->GetState(), PS_RECORDING);
    // The folder hung five seconds longer than the hold; the stretch lasts until it has taken what waited,
    // which a loaded machine makes longer, but never past the moment it was told.
    EXPECT_GE(controller.GetMissingSeconds(), 3);
    EXPECT_LE(controller.GetMissingSeconds(), std::ceil(toldAfter.count()))
        << "told " << toldAfter.count() << " s after the folder stopped";
    EXPECT_EQ(LoadStringWithText(IDS_RECORDING_GAP, "4").Str(),
              "4 seconds of the video are missing, picture and sound: its folder did not answer for longer "
              "than the recording could be held in memory.");
    controller.ToggleRecording(PS_RECORD_STOPPED);
    EXPECT_TRUE(PumpUntil("P:READY", 30000));
}

// A capture folder on a share or disk that stops answering (a FUSE mount whose daemon is stopped) just
// before the files are written: the controller gives the folder's message after a bounded wait instead of
// holding the window for as long as the folder hangs, and writes nothing.
struct StalledSaveCase
{
    const char* name;
    bool videos; // the stalled folder: videos (a recording's start) or photos (a burst's end)
    const char* message;
    std::vector<std::string> states;
};

class StalledSaveTest : public CaptureControllerTest, public testing::WithParamInterface<StalledSaveCase>
{
};

TEST_P(StalledSaveTest, TheFolderCountsAsMissingAfterABoundedWait)
{
    const StalledSaveCase& c = GetParam();
    Plug();
    CCaptureController& controller = Previewing();
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), c.videos ? m_videos : m_photos);
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    if (!c.videos)
    {
        SetCamMode(1);
        controller.Shoot();
        EXPECT_TRUE(controller.OnBurstTimer());
        EXPECT_TRUE(controller.OnBurstTimer());
        ASSERT_EQ(controller.GetBurstImageCount(), 2);
    }
    mount.Stop();
    ASSERT_TRUE(mount.RunsWithin(std::chrono::seconds(20),
                                 [&]
                                 {
                                     if (c.videos)
                                         StartRecording(controller);
                                     else
                                     {
                                         controller.Shoot(); // the series' end saves its frames
                                         ASSERT_TRUE(WaitForSeriesSave());
                                     }
                                 }))
        << "the controller waited on the stopped folder";
    // The preview comes back on the pipeline's thread after a recording's start.
    if (c.videos)
    {
        ASSERT_TRUE(PumpUntil("P:GRAPH_RESTARTED", 20000));
    }
    EXPECT_EQ(m_log->States(), c.states);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, c.message);
    EXPECT_FALSE(controller.IsBurstRunning());
    EXPECT_EQ(controller.GetBurstImageCount(), 0);
    EXPECT_EQ(controller.m_graph.GetGraphMode(), 0);
    EXPECT_TRUE(controller.m_graph.IsRunning()) << "the preview goes on";
    // Nothing reached the folder, read beside the mount, nor the GIF folder.
    mount.Resume();
    EXPECT_TRUE(FilesIn(source.Path()).empty());
    EXPECT_TRUE(FilesIn(GifFolder()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, StalledSaveTest,
    testing::Values(
        StalledSaveCase{"RecordingStart",
                        true,
                        "The video destination folder did not answer in time.\nThe recording did not start; "
                        "try again once the folder answers.",
                        {"P:RECORD_STARTING", "P:GRAPH_RUNNING", "V:RUNNING", "P:GRAPH_RESTARTED"}},
        StalledSaveCase{
            "BurstEnd",
            false,
            "The photo destination folder did not answer in time.\nTry again once the folder answers.",
            {"P:SHOT_STARTED", "P:SAVE_FAILED", "P:READY"}}),
    [](const testing::TestParamInfo<StalledSaveCase>& info) { return std::string(info.param.name); });

// The record click with the videos folder on a share or disk that stops answering (a FUSE mount whose
// daemon is stopped): the click returns and the window answers within a second while the start's look at
// the folder waits on a worker. A folder that does not answer within the bound is reported as invalid once
// the bound has run out, and the preview goes on; one that answers after a second is recorded into.
struct RecordClickCase
{
    const char* name;
    /// The folder answers again this long after the click; 0: not before the bound has run out.
    int resumeAfterMs;
};

void PrintTo(const RecordClickCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordClickStallTest : public CaptureControllerTest, public testing::WithParamInterface<RecordClickCase>
{
};

TEST_P(RecordClickStallTest, TheWindowAnswersWhileTheStartLooksAtTheVideosFolder)
{
    using Clock = std::chrono::steady_clock;
    const RecordClickCase& c = GetParam();
    Plug();
    CCaptureController& controller = Previewing();
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), m_videos);
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    mount.Stop();
    ASSERT_TRUE(mount.WaitUntilLooksHang(m_videos));
    // Resumed from another thread: a click that waits on the folder must not keep it from answering.
    std::thread resumer;
    if (c.resumeAfterMs > 0)
        resumer = std::thread(
            [&mount, c]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.resumeAfterMs));
                mount.Resume();
            });
    // A turn of a second on a busy machine is no wait: the bound stretches with what share of a processor a
    // thread got meanwhile. A wait on the folder lasts the second it is stopped however idle the machine.
    testing_support::ProcessorShare control;
    const auto clicked = Clock::now();
    controller.ToggleRecording(PS_RECORD_STOPPED);
    ::SendMessage(m_windows.Main(), WM_NULL, 0, 0);
    Clock::duration longest = Clock::now() - clicked;
    // The turns of the message loop while the start waits for its look.
    while ((controller.IsRecordStartPending() || controller.IsChangingGraph()) &&
           Clock::now() - clicked < std::chrono::seconds(20))
    {
        const auto began = Clock::now();
        PumpMessages(5);
        longest = std::max(longest, Clock::now() - began);
    }
    const auto answered = Clock::now() - clicked;
    control.Stop();
    if (resumer.joinable())
        resumer.join();
    const auto bound = control.Scaled(std::chrono::seconds(1));
    EXPECT_LT(longest, bound) << "the window waited on the stopped folder (a share of " << control.Share()
                              << " of a processor)";
    ASSERT_FALSE(controller.IsRecordStartPending());

    if (c.resumeAfterMs > 0)
    {
        ASSERT_TRUE(PumpUntil("P:RECORDING", 10000));
        EXPECT_TRUE(platform::zorneth::ScriptedBoxes().empty());
        PumpGraphEvents(1500);
        controller.ToggleRecording(PS_RECORD_STOPPED);
        ASSERT_TRUE(PumpUntil("P:RECORD_STOPPED", 20000));
        const std::vector<std::string> files = FilesIn(source.Path());
        ASSERT_EQ(files.size(), 1u) << "the recording is in the folder";
        const auto info = testing_support::ProbeMedia((source.Path() / files.front()).string());
        EXPECT_TRUE(info.readable);
        return;
    }
    EXPECT_GE(answered, std::chrono::milliseconds(kCaptureFolderAnswerMs)) << "the folder was given up early";
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text,
              "The video destination folder did not answer in time.\nThe recording did not start; "
              "try again once the folder answers.");
    ASSERT_TRUE(PumpUntil("P:GRAPH_RESTARTED", 20000));
    EXPECT_EQ(m_log->States(),
              (Log{"P:RECORD_STARTING", "P:GRAPH_RUNNING", "V:RUNNING", "P:GRAPH_RESTARTED"}));
    EXPECT_EQ(controller.m_graph.GetGraphMode(), 0);
    EXPECT_TRUE(controller.m_graph.IsRunning()) << "the preview goes on";
    mount.Resume();
    EXPECT_TRUE(FilesIn(source.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Folders, RecordClickStallTest,
                         testing::Values(RecordClickCase{"FolderThatDoesNotAnswer", 0},
                                         RecordClickCase{"FolderThatAnswersAfterASecond", 1200}),
                         [](const testing::TestParamInfo<RecordClickCase>& info)
                         { return std::string(info.param.name); });

// A missing videos folder: the record click asks whether to make it, and the recording goes into the folder
// made, or is refused with the preview back when the user declines.
struct MissingFolderCase
{
    const char* name;
    int answer;
};

void PrintTo(const MissingFolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class MissingVideoFolderTest : public CaptureControllerTest,
                               public testing::WithParamInterface<MissingFolderCase>
{
};

TEST_P(MissingVideoFolderTest, TheStartAsksWhetherToMakeItAndGoesOnWithTheAnswer)
{
    const MissingFolderCase& c = GetParam();
    const fs::path missing = m_dir.Path() / "Not there";
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_VideoPath = (missing.string() + "/").c_str();
    }
    Plug();
    CCaptureController& controller = Previewing();
    platform::zorneth::SetScriptedAnswers({c.answer});
    StartRecording(controller);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].Text.find("Not there"), std::string::npos) << boxes[0].Text;
    EXPECT_EQ(boxes[0].Style, UINT(MB_YESNO | MB_ICONQUESTION));
    if (c.answer != IDYES)
    {
        ASSERT_TRUE(PumpUntil("P:GRAPH_RESTARTED", 20000));
        EXPECT_EQ(m_log->States(),
                  (Log{"P:RECORD_STARTING", "P:GRAPH_RUNNING", "V:RUNNING", "P:GRAPH_RESTARTED"}));
        EXPECT_EQ(controller.m_graph.GetGraphMode(), 0);
        EXPECT_TRUE(controller.m_graph.IsRunning()) << "the preview goes on";
        EXPECT_FALSE(fs::exists(missing));
        return;
    }
    ASSERT_TRUE(PumpUntil("P:RECORDING", 10000));
    PumpGraphEvents(1500);
    controller.ToggleRecording(PS_RECORD_STOPPED);
    ASSERT_TRUE(PumpUntil("P:RECORD_STOPPED", 20000));
    EXPECT_EQ(FilesIn(missing).size(), 1u) << "the recording is in the folder made";
}

INSTANTIATE_TEST_SUITE_P(Answers, MissingVideoFolderTest,
                         testing::Values(MissingFolderCase{"Declined", IDNO},
                                         MissingFolderCase{"Accepted", IDYES}),
                         [](const testing::TestParamInfo<MissingFolderCase>& info)
                         { return std::string(info.param.name); });

// The photo folder answers its check, but the photo's own file leads onto a share that stops answering (a
// link left in the folder to a file on a FUSE mount whose daemon is stopped), so that naming and writing
// the photo hang in the kernel. The window goes on handling its messages meanwhile, and once the bound has
// passed the folder counts as not answering in time: its box, a failed save, no photo reported and no
// animated GIF.
struct HungWriteCase
{
    const char* name;
    int mode;
    bool interpolated; // behind the wait window
    Log states;
};

class HungWriteTest : public CaptureControllerTest, public testing::WithParamInterface<HungWriteCase>
{
protected:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) { ++s_ticks; }
    static inline int s_ticks = 0;
};

TEST_P(HungWriteTest, TheWindowAnswersAndTheFolderCountsAsNotAnsweringAfterTheBound)
{
    const HungWriteCase& c = GetParam();
    if (c.interpolated)
    {
        // Model 5 captures 640 x 480 and offers larger stills by interpolation.
        StoreCameraSettings(5, "1280 x 1024", "640 x 480", 0);
        Plug({.name = "Model Five",
              .vendorId = 0x046D,
              .productId = 0x0804,
              .sizes = {{640, 480}, {320, 240}}});
    }
    else
        Plug();
    CCaptureController& controller = Previewing();
    ASSERT_EQ(controller.m_graph.GetResolution().m_interpolated > 0, c.interpolated);
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), m_dir.Path() / "share");
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    const std::string first = "Pic-" + Today() + "-001.jpg";
    fs::create_symlink(mount.Where() / "photo.jpg", m_photos / first);
    SetCamMode(c.mode);
    if (c.mode == 1)
    {
        controller.Shoot();
        EXPECT_TRUE(controller.OnBurstTimer());
        EXPECT_TRUE(controller.OnBurstTimer());
        ASSERT_EQ(controller.GetBurstImageCount(), 2);
    }
    m_log->entries.clear();
    mount.Stop();
    s_ticks = 0;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, &Tick);
    int ticksDuringTheSave = 0;
    ASSERT_TRUE(mount.RunsWithin(std::chrono::seconds(20),
                                 [&]
                                 {
                                     controller.Shoot();
                                     ASSERT_TRUE(WaitForSeriesSave());
                                     ticksDuringTheSave = s_ticks;
                                 }))
        << "the controller waited on the stopped share";
    KillTimer(nullptr, timer);
    EXPECT_GT(ticksDuringTheSave, 0) << "the window handled no message while the photo was written";
    EXPECT_EQ(m_log->States(), c.states);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The folder answered its check: it is no invalid folder, it did not answer in time.
    EXPECT_EQ(boxes[0].Text, "The photo destination folder did not answer in time.\nThe photo is saved there "
                             "if the folder answers again.");
    EXPECT_TRUE(LastFiles().empty());
    EXPECT_FALSE(controller.IsBurstRunning());
    EXPECT_EQ(controller.GetBurstImageCount(), 0);
    EXPECT_TRUE(controller.m_graph.IsRunning()) << "the preview goes on";
    EXPECT_TRUE(FilesIn(GifFolder()).empty());
    EXPECT_EQ(Photos(), (std::vector<std::string>{first})) << "only the link is in the folder";
}

INSTANTIATE_TEST_SUITE_P(
    Shots, HungWriteTest,
    testing::Values(HungWriteCase{"Photo", 0, false, {"P:SAVE_FAILED"}},
                    HungWriteCase{"PhotoAtAnInterpolatedSize", 0, true, {"P:SAVE_FAILED"}},
                    HungWriteCase{"BurstEnd", 1, false, {"P:SAVE_FAILED", "P:READY"}}),
    [](const testing::TestParamInfo<HungWriteCase>& info) { return std::string(info.param.name); });

// The documents folder, where the GIF folder lies, is a share that stops answering (a FUSE mount whose
// daemon is stopped) while the photo folder answers: the series' photos are saved, and the animation's wait
// ends after the bound with the box that the folder cannot be made, instead of holding the window for as long
// as the share hangs.
TEST_F(CaptureControllerTest, AGifFolderThatStopsAnsweringEndsTheAnimationsWaitAfterTheBound)
{
    Plug();
    CCaptureController& controller = Previewing();
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), m_dir.Path() / "home" / "Documents");
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    SetCamMode(1);
    controller.Shoot();
    EXPECT_TRUE(controller.OnBurstTimer());
    EXPECT_TRUE(controller.OnBurstTimer());
    m_log->entries.clear();
    mount.Stop();
    ASSERT_TRUE(mount.RunsWithin(std::chrono::seconds(20),
                                 [&]
                                 {
                                     controller.Shoot();
                                     ASSERT_TRUE(WaitForSeriesSave());
                                 }))
        << "the animation waited on the stopped share";
    EXPECT_EQ(m_log->States(), (Log{"P:SAVING_IMAGES", "P:IMAGES_SAVED", "P:READY"}));
    EXPECT_EQ(Photos().size(), 2u);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].Text.starts_with("Cannot create folder ")) << boxes[0].Text;
    EXPECT_TRUE(s_opened.empty());
    EXPECT_TRUE(FilesIn(source.Path()).empty());
}

TEST_F(CaptureControllerTest, StreamErrorInPreviewChangesNothing)
{
    auto camera = Plug();
    CCaptureController& controller = Previewing();
    camera->InjectStreamError();
    PumpGraphEvents(1500);
    EXPECT_EQ(m_log->States(), Log{});
    EXPECT_EQ(controller.m_graph.GetGraphMode(), 0);
}

struct UnplugCase
{
    const char* name;
    bool recording;
    Log states;
};

void PrintTo(const UnplugCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnplugTest : public CaptureControllerTest, public testing::WithParamInterface<UnplugCase>
{
};

TEST_P(UnplugTest, UnpluggedCameraEndsInLost)
{
    const UnplugCase& c = GetParam();
    auto camera = Plug();
    CCaptureController& controller = Previewing();
    std::string file;
    if (c.recording)
    {
        StartRecording(controller);
        file = g_params.GetCaptureFileName().Str();
        ASSERT_TRUE(PumpUntil("P:RECORDING", 10000));
        PumpGraphEvents(2000);
    }
    m_log->entries.clear();
    m_longestEvent = {};
    camera->Unplug();
    ASSERT_TRUE(PumpUntil(c.states.back(), 10000));
    EXPECT_EQ(m_log->States(), c.states);
    // The graph that lost its camera stops, and a recording's file is finished, on threads of their own.
    EXPECT_LT(m_longestEvent, std::chrono::milliseconds(500)) << "the window waited for the stop";
    EXPECT_EQ(controller.m_graph.GetVideoDevices().GetCount(), 0);
    EXPECT_FALSE(controller.m_graph.IsBuilt());
    if (c.recording)
    {
        int frames = 0;
        std::string errors;
        EXPECT_TRUE(testing_support::DecodesCleanly(file, &frames, &errors)) << errors;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, UnplugTest,
    testing::Values(UnplugCase{"Preview", false, {"V:LOST"}},
                    // The recording stops; the preview cannot come back without the camera. The outcome
                    // follows once the file is finished.
                    UnplugCase{
                        "Recording", true, {"P:RECORD_FINISHING", "V:LOST", "P:RECORD_STOPPED", "P:READY"}}),
    [](const auto& info) { return info.param.name; });

// Devices, sizes and modes ---------------------------------------------------------------------------------

TEST_F(CaptureControllerTest, SameSizeOrSameModeDoesNothing)
{
    Plug();
    CCaptureController& controller = Previewing();
    controller.ChangeResolution(controller.m_graph.GetResolution());
    controller.SetCamMode(0);
    EXPECT_EQ(m_log->States(), Log{});
}

TEST_F(CaptureControllerTest, ChangingTheSizeRebuildsThePreview)
{
    Plug();
    CCaptureController& controller = Previewing();
    controller.ChangeResolution(CResolution(1280, 720, false));
    ASSERT_TRUE(AwaitGraphChange(controller));
    // With the messages' notifications: the camera starting, then the devices named again.
    EXPECT_EQ(m_log->States(),
              (Log{"V:RES_CHANGE", "P:READY", "P:GRAPH_RUNNING", "V:RUNNING", "P:GRAPH_RUNNING"}));
    CWindowlessRenderer* renderer = controller.m_graph.GetRenderer();
    ASSERT_TRUE(WaitForFrame());
    BITMAPINFOHEADER header;
    std::memcpy(&header, renderer->GetCurrentImage(), sizeof header);
    renderer->FreeCurrentImage();
    EXPECT_EQ(header.biWidth, 1280);
    EXPECT_EQ(header.biHeight, 720);
}

TEST_F(CaptureControllerTest, ChoosingTheSameCameraAgainIsAReselection)
{
    Plug();
    CCaptureController& controller = Previewing();
    controller.SelectDevice(CDeviceGraph::kVideo, 0);
    ASSERT_TRUE(AwaitGraphChange(controller));
    EXPECT_EQ(m_log->States(),
              (Log{"P:DEVICE_RESELECTED", "P:DEVICE_RESELECTED", "P:GRAPH_RUNNING", "V:RUNNING", "P:READY"}));
    EXPECT_TRUE(WaitForFrame());
}

struct HeldCameraCase
{
    const char* name;
    /// The camera held: 0 the first, 1 the second.
    int held;
    /// Whether the preview runs before the action.
    bool previewing;
    void (*act)(CCaptureController& controller);
};

class HeldCameraTest : public CaptureControllerTest, public testing::WithParamInterface<HeldCameraCase>
{
};

// A camera held inside its opening, as a driver that does not answer holds it: the preview's start, a change
// of camera and a change of size return at once on the window's thread, which shows the camera starting and
// takes no capture meanwhile; once the camera lets go, the preview runs with it and names it.
TEST_P(HeldCameraTest, TheWindowAnswersAtOnceAndThePreviewRunsOnceTheCameraLetsGo)
{
    const HeldCameraCase& c = GetParam();
    std::vector<std::shared_ptr<VirtualCamera>> cameras{Plug({.name = "First Camera"}),
                                                        Plug({.name = "Second Camera"})};
    CCaptureController& controller = c.previewing ? Previewing() : Controller();
    VirtualCamera& held = *cameras[static_cast<std::size_t>(c.held)];
    held.HoldStart(true);
    bool released = false;
    {
        // The answer at once is one without a wait: any wait of the window's thread fails the test, and one
        // for the camera is let go after a while. How long the call's own work takes is the machine's.
        const testing_support::WaitsFailTheTest noWaits;
        testing_support::TimedWithWatchdog([&] { c.act(controller); }, std::chrono::seconds(3),
                                           [&] { held.HoldStart(false); }, &released);
    }
    EXPECT_FALSE(released) << "the window's thread waited for the camera";
    // A change of camera or size stops the graph first: its end comes as a message.
    for (int waited = 0; waited < 20000 && held.HeldStarts() == 0; waited += 10)
        PumpMessages(10);
    ASSERT_EQ(held.HeldStarts(), 1) << "the camera was never started";
    EXPECT_TRUE(controller.IsChangingGraph());
    EXPECT_STREQ(controller.m_pProgState->GetMessage(), "Starting the camera…");
    controller.Shoot();
    EXPECT_TRUE(Photos().empty()) << "a photo was taken of a camera that had not started";

    held.HoldStart(false);
    ASSERT_TRUE(AwaitGraphChange(controller));
    EXPECT_EQ(controller.m_pVideoState->GetState(), VS_RUNNING);
    EXPECT_EQ(controller.m_graph.GetVideoDevices().GetSelectedName().Str(), held.Config().name);
    EXPECT_EQ(std::string(controller.m_pProgState->GetMessage()), held.Config().name + " / None");
    EXPECT_TRUE(WaitForFrame());
}

INSTANTIATE_TEST_SUITE_P(
    Actions, HeldCameraTest,
    testing::Values(HeldCameraCase{"PreviewStart", 0, false,
                                   [](CCaptureController& controller) { controller.StartPreview(); }},
                    HeldCameraCase{"CameraChange", 1, true,
                                   [](CCaptureController& controller)
                                   { controller.SelectDevice(CDeviceGraph::kVideo, 1); }},
                    HeldCameraCase{"SizeChange", 0, true,
                                   [](CCaptureController& controller)
                                   { controller.ChangeResolution(CResolution(1280, 720, false)); }}),
    [](const testing::TestParamInfo<HeldCameraCase>& info) { return std::string(info.param.name); });

struct BusyChoiceCase
{
    const char* name;
    void (*choose)(CCaptureController& controller, int camera, std::function<void()> inUse);
};

class BusyChoiceTest : public CaptureControllerTest, public testing::WithParamInterface<BusyChoiceCase>
{
};

TEST_P(BusyChoiceTest, ChosenBusyCameraIsAnnouncedInUseAndLeavesNoGraph)
{
    Plug({.name = "First Camera"});
    Plug({.name = "Second Camera"})->SetBusy(true);
    CCaptureController& controller = Previewing();
    // The caller still learns of it, once it is announced, and may offer the next camera.
    bool told = false;
    {
        const testing_support::WaitsFailTheTest noWaits;
        GetParam().choose(controller, 1,
                          [&] { told = controller.m_pVideoState->GetState() == VS_IN_USE && !told; });
        ASSERT_TRUE(AwaitGraphChange(controller));
    }
    EXPECT_TRUE(told);
    EXPECT_EQ(m_log->States(), (Log{"P:DEVICE_CHANGED", "P:DEVICE_CHANGED", "V:IN_USE", "P:READY"}));
    EXPECT_EQ(controller.m_pVideoState->GetState(), VS_IN_USE);
    EXPECT_FALSE(controller.m_graph.IsBuilt());
}

INSTANTIATE_TEST_SUITE_P(
    Choices, BusyChoiceTest,
    testing::Values(
        BusyChoiceCase{"Camera", [](CCaptureController& controller, int camera, std::function<void()> inUse)
                       { controller.SelectDevice(CDeviceGraph::kVideo, camera, std::move(inUse)); }},
        BusyChoiceCase{"CameraAndMicrophone",
                       [](CCaptureController& controller, int camera, std::function<void()> inUse)
                       {
                           controller.SelectDevices(camera,
                                                    controller.m_graph.GetSelectedIndex(CDeviceGraph::kAudio),
                                                    std::move(inUse));
                       }}),
    [](const testing::TestParamInfo<BusyChoiceCase>& info) { return std::string(info.param.name); });

struct ModeCase
{
    const char* name;
    const char* photoSize;
    const char* videoSize;
    int mode;
    Log states;
    const char* photoAfter;
    const char* videoAfter;
    CResolution largestOffered;
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ModeRulesTest : public CaptureControllerTest, public testing::WithParamInterface<ModeCase>
{
};

TEST_P(ModeRulesTest, ModelFiveSizesFollowTheMode)
{
    const ModeCase& c = GetParam();
    StoreCameraSettings(5, c.photoSize, c.videoSize, 0);
    Plug({.name = "Model Five", .vendorId = 0x046D, .productId = 0x0804, .sizes = {{640, 480}, {320, 240}}});
    CCaptureController& controller = Previewing();
    ASSERT_EQ(GetWebcamModel(), 5);
    controller.SetCamMode(c.mode);
    ASSERT_TRUE(AwaitGraphChange(controller));
    EXPECT_EQ(m_log->States(), c.states);
    EXPECT_EQ(g_params.GetCamMode(), c.mode);
    EXPECT_EQ(g_params.GetPhotoResolution(), c.photoAfter);
    EXPECT_EQ(g_params.GetVideoResolution(), c.videoAfter);
    const auto& offered = controller.m_graph.GetResolutions();
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(*offered.rbegin(), c.largestOffered);
    // The model's settings were saved with the new mode.
    EXPECT_EQ(m_app->GetProfileInt("Settings", "CamMode_5", -1), c.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ModeRulesTest,
    testing::Values(ModeCase{"BurstLowersALargePhotoSize",
                             "1280 x 1024",
                             "640 x 480",
                             1,
                             {"P:RES_LOWERED_640", "V:RES_CHANGE", "P:RES_LOWERED_640", "P:MODE_CHANGED",
                              "P:GRAPH_RUNNING", "V:RUNNING", "P:GRAPH_RUNNING"},
                             "640 x 480",
                             "640 x 480",
                             CResolution(640, 480, false)},
                    ModeCase{"BurstKeepsVga",
                             "640 x 480",
                             "640 x 480",
                             1,
                             {"P:MODE_CHANGED"},
                             "640 x 480",
                             "640 x 480",
                             CResolution(640, 480, false)},
                    ModeCase{"VideoLowersToSvga",
                             "640 x 480",
                             "1280 x 1024",
                             3,
                             {"V:RES_CHANGE", "P:READY", "P:RES_LOWERED_800", "P:MODE_CHANGED",
                              "P:GRAPH_RUNNING", "V:RUNNING", "P:GRAPH_RUNNING"},
                             "640 x 480",
                             "800 x 600",
                             CResolution(800, 600, true)}),
    [](const auto& info) { return info.param.name; });

// Fatal errors ---------------------------------------------------------------------------------------------

struct FatalCase
{
    const char* name;
    /// The camera is held in its start, as by a driver that does not answer, when the error comes: the
    /// graph's change is still under way and cannot be stopped.
    bool held;
    /// The held camera lets go once the window has answered after the error; else it is held for good.
    bool letsGo;
};

class FatalErrorTest : public CaptureControllerTest, public testing::WithParamInterface<FatalCase>
{
};

/// Tells on stderr, which the death test's parent reads, when the fatal state is announced and whether the
/// graph was gone by then.
class FatalWatch : public CObserver
{
public:
    explicit FatalWatch(CCaptureController& controller) : m_controller(controller)
    {
        controller.m_pProgState->Attach(this);
    }
    ~FatalWatch() override { m_controller.m_pProgState->Detach(this); }
    void Update(CSubject*) override
    {
        if (m_controller.m_pProgState->GetState() == PS_FATAL)
            std::fprintf(stderr, "fatal told, graph %s\n", m_controller.m_graph.IsBuilt() ? "built" : "gone");
    }

private:
    CCaptureController& m_controller;
};

// The fatal error stops the graph on its pipeline thread and the window keeps answering; the user is told
// once the graph has stopped, and the process ends with a failure code. A change under way is waited for
// before the stop; a graph that cannot be stopped ends the process after the bound all the same.
TEST_P(FatalErrorTest, EndsTheProcessWithAFailureCodeOnceTheGraphHasStopped)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    VirtualCamera& camera = *Plug();
    // The child ends at once, without unwinding: the folders it makes are made inside this test's own.
    const std::string childTemp = (m_dir / "child").string();
    std::filesystem::create_directories(childTemp);
    const testing_support::ScopedEnv temp("TMPDIR", childTemp);
    const FatalCase c = GetParam();
    const bool hung = c.held && !c.letsGo;
    // Each way the child may end but the one expected has a code of its own.
    EXPECT_EXIT(
        {
            CCaptureController* controller = nullptr;
            if (c.held)
            {
                controller = &Controller();
                camera.HoldStart(true);
                controller->StartPreview();
                if (!camera.AwaitHeldStart(20000))
                    std::_Exit(10);
                // A window thread that waited for the graph would wait here for good: the camera lets go
                // long after the bound, so that such a wait meets the check.
                std::thread(
                    [&camera]
                    {
                        std::this_thread::sleep_for(
                            std::chrono::milliseconds(CCaptureController::kFatalStopBoundMs * 3));
                        camera.HoldStart(false);
                    })
                    .detach();
            }
            else
                controller = &Previewing();
            const FatalWatch watch(*controller);
            // The state, not the box of a desktop with fewer colours, tells the user.
            platform::SetDesktopDepth(16);
            platform::SetBlockingCheckMode(platform::CheckMode::Fatal);
            platform::SetFatalBlockingHandler([](const platform::BlockingReport&) { std::_Exit(11); });
            controller->OnFatalError();
            // The window answers while the graph stops.
            bool answered = false;
            platform::window::PostToUiThread([&answered] { answered = true; });
            for (int waited = 0; waited < 1000 && !answered; waited += 10)
                PumpMessages(10);
            if (!answered)
                std::_Exit(12);
            if (c.letsGo)
                camera.HoldStart(false);
            // A graph that stops ends the process before the bound; one that cannot, after it.
            const int limit = hung ? static_cast<int>(CCaptureController::kFatalStopBoundMs) * 2
                                   : static_cast<int>(CCaptureController::kFatalStopBoundMs) - 2000;
            for (int waited = 0; waited < limit; waited += 10)
                PumpMessages(10);
            std::_Exit(13);
        },
        testing::ExitedWithCode(EXIT_FAILURE), hung ? "fatal told, graph built" : "fatal told, graph gone");
}

INSTANTIATE_TEST_SUITE_P(Graphs, FatalErrorTest,
                         testing::Values(FatalCase{"Stops", false, false},
                                         FatalCase{"AfterAChange", true, true},
                                         FatalCase{"Hangs", true, false}),
                         [](const testing::TestParamInfo<FatalCase>& info)
                         { return std::string(info.param.name); });

namespace
{
/// The controller with a private sound server, there before anything asks for microphones.
class MicrophoneReturnTest : public CaptureControllerTest
{
protected:
    /// The preview running with the private server's webcam microphone chosen.
    CCaptureController& PreviewingWithTheWebcamMicrophone()
    {
        Plug();
        CCaptureController& controller = Previewing();
        EXPECT_TRUE(capture_testing::AwaitMicrophones(controller.m_graph));
        CDevicesSubj& microphones = controller.m_graph.GetAudioDevices();
        controller.SelectDevice(CDeviceGraph::kAudio,
                                microphones.IndexOf(testing_support::PulseDaemon::kWebcamDescription));
        EXPECT_TRUE(AwaitGraphChange(controller));
        return controller;
    }

    /// A recording of about `ms` started and stopped as the capture button does; its file.
    std::string RecordFor(CCaptureController& controller, int ms)
    {
        StartRecording(controller);
        const std::string file = g_params.GetCaptureFileName().Str();
        EXPECT_TRUE(PumpUntil("P:RECORDING", 10000));
        PumpGraphEvents(ms);
        controller.ToggleRecording(PS_RECORD_STOPPED);
        EXPECT_TRUE(PumpUntil("P:RECORD_STOPPED", 20000));
        return file;
    }

    /// Whether the device status the main window shows (camera / microphone) names `microphone`.
    static bool StatusNames(CCaptureController& controller, const std::string& microphone)
    {
        const std::string text = controller.m_pProgState->GetMessage();
        const std::string tail = " / " + microphone;
        return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }

    /// The file's sound is the microphone's from start to end, for at least `seconds`.
    static void ExpectSoundAllThrough(const std::string& file, double seconds)
    {
        const auto sound = testing_support::ProbeSound(file);
        ASSERT_TRUE(sound.hasAudio) << file;
        EXPECT_GT(sound.decodedSeconds, seconds);
        EXPECT_EQ(sound.LongestQuiet(0.05), 0);
    }

    testing_support::PulseDaemon m_daemon;
};
} // namespace

// A sound server that answers only after the start (stopped while the program came up, then let go on):
// the microphone it lists is chosen as a start would have chosen it (the settings' one, else the webcam's
// own), named in the window, and heard in the recordings.
struct LateServerCase
{
    const char* name;
    const char* setting; ///< the settings' microphone
    const char* chosen;
};

void PrintTo(const LateServerCase& c, std::ostream* os)
{
    *os << c.name;
}

class LateSoundServerTest : public MicrophoneReturnTest, public testing::WithParamInterface<LateServerCase>
{
};

INSTANTIATE_TEST_SUITE_P(
    Settings, LateSoundServerTest,
    testing::Values(LateServerCase{"Fresh", "", testing_support::PulseDaemon::kWebcamDescription},
                    LateServerCase{"NamingOne", testing_support::PulseDaemon::kSine1000Description,
                                   testing_support::PulseDaemon::kSine1000Description}),
    [](const testing::TestParamInfo<LateServerCase>& info) { return info.param.name; });

// The start with a stopped server is a first look at the devices: the device layer answers at once with
// the last list it knew, for the life of the process, and remembers a slow start. So each case runs in a
// process of its own: a child of the test program when that runs more tests.
TEST_P(LateSoundServerTest, TheMicrophoneIsChosenAsAtAStartAndNamed)
{
    if (!testing_support::RunsInOwnProcess())
        return;
    const LateServerCase& c = GetParam();
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_AudioDevice = c.setting;
    }
    // A camera with the USB ids of the server's webcam microphone, which a start chooses for it.
    Plug({.name = "Webcam C270", .vendorId = 0x046D, .productId = 0x0825});
    m_daemon.Suspend();
    CCaptureController& controller = Previewing();
    CDevicesSubj& microphones = controller.m_graph.GetAudioDevices();
    EXPECT_FALSE(microphones.HasSelection());
    EXPECT_TRUE(StatusNames(controller, "None")) << controller.m_pProgState->GetMessage();

    m_daemon.Resume();
    for (int waited = 0; waited < 20000 && !StatusNames(controller, c.chosen); waited += 50)
        PumpGraphEvents(50);
    EXPECT_TRUE(StatusNames(controller, c.chosen)) << controller.m_pProgState->GetMessage();
    EXPECT_EQ(microphones.GetSelectedName(), c.chosen);
    EXPECT_EQ(g_params.GetAudioDevice(), c.chosen);
    m_log->entries.clear();
    ExpectSoundAllThrough(RecordFor(controller, 2000), 1.0);
}

TEST_F(MicrophoneReturnTest, UnpluggedAndPluggedAgainItIsTakenUpAgain)
{
    using testing_support::PulseDaemon;
    PulseDaemon& daemon = m_daemon;
    CCaptureController& controller = PreviewingWithTheWebcamMicrophone();
    CDevicesSubj& microphones = controller.m_graph.GetAudioDevices();
    ASSERT_EQ(microphones.GetSelectedName(), PulseDaemon::kWebcamDescription);
    ASSERT_TRUE(controller.m_graph.IsAudioAvailable());

    ASSERT_TRUE(daemon.UnloadModule(daemon.ModuleOfSource(PulseDaemon::kWebcam)));
    for (int waited = 0; waited < 10000 && microphones.HasSelection(); waited += 50)
        PumpGraphEvents(50);
    ASSERT_FALSE(microphones.HasSelection());
    // The window no longer names it.
    EXPECT_TRUE(StatusNames(controller, "None")) << controller.m_pProgState->GetMessage();

    // Plugged in again, it is chosen and named again, and the next recording carries its sound.
    ASSERT_GE(daemon.LoadModule("module-remap-source", PulseDaemon::WebcamModuleArguments()), 0);
    for (int waited = 0; waited < 10000 && !microphones.HasSelection(); waited += 50)
        PumpGraphEvents(50);
    // The preview restarts with it in the background.
    EXPECT_TRUE(AwaitGraphChange(controller));
    EXPECT_EQ(microphones.GetSelectedName(), PulseDaemon::kWebcamDescription);
    EXPECT_TRUE(StatusNames(controller, PulseDaemon::kWebcamDescription))
        << controller.m_pProgState->GetMessage();
    EXPECT_EQ(controller.m_pVideoState->GetState(), VS_RUNNING);
    ExpectSoundAllThrough(RecordFor(controller, 2000), 1.0);
}

TEST_F(MicrophoneReturnTest, MicrophoneBackDuringARecordingIsTakenUpForTheNextOne)
{
    using testing_support::PulseDaemon;
    PulseDaemon& daemon = m_daemon;
    CCaptureController& controller = PreviewingWithTheWebcamMicrophone();
    CDevicesSubj& microphones = controller.m_graph.GetAudioDevices();
    ASSERT_TRUE(controller.m_graph.IsAudioAvailable());
    StartRecording(controller);
    ASSERT_TRUE(PumpUntil("P:RECORDING", 10000));

    // Unplugged and plugged in again while the recording runs.
    ASSERT_TRUE(daemon.UnloadModule(daemon.ModuleOfSource(PulseDaemon::kWebcam)));
    for (int waited = 0; waited < 10000 && microphones.HasSelection(); waited += 50)
        PumpGraphEvents(50);
    ASSERT_FALSE(microphones.HasSelection());
    ASSERT_GE(daemon.LoadModule("module-remap-source", PulseDaemon::WebcamModuleArguments()), 0);
    PumpGraphEvents(1000);
    controller.ToggleRecording(PS_RECORD_STOPPED);
    ASSERT_TRUE(PumpUntil("P:RECORD_STOPPED", 20000));
    for (int waited = 0; waited < 10000 && !microphones.HasSelection(); waited += 50)
        PumpGraphEvents(50);
    EXPECT_EQ(microphones.GetSelectedName(), PulseDaemon::kWebcamDescription);

    // The next recording has its sound.
    m_log->entries.clear();
    ExpectSoundAllThrough(RecordFor(controller, 2000), 1.5);
}

TEST_F(MicrophoneReturnTest, NoSoundServerAtTheRecordClickRecordsThePicture)
{
    using testing_support::PulseDaemon;
    CCaptureController& controller = PreviewingWithTheWebcamMicrophone();
    ASSERT_TRUE(controller.m_graph.IsAudioAvailable());
    // The server goes just before the click, before the program has heard of it.
    m_daemon.Kill();
    StartRecording(controller);
    const std::string file = g_params.GetCaptureFileName().Str();
    ASSERT_TRUE(PumpUntil("P:RECORDING", 10000));
    PumpGraphEvents(2000);
    controller.ToggleRecording(PS_RECORD_STOPPED);
    ASSERT_TRUE(PumpUntil("P:RECORD_STOPPED", 20000));
    // The window says why there is no sound, and blames no file.
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "The microphone is unavailable: the video is recorded without sound.");
    EXPECT_FALSE(controller.m_graph.GetAudioDevices().HasSelection());
    const auto info = testing_support::ProbeMedia(file);
    ASSERT_TRUE(info.readable) << file;
    EXPECT_GT(info.duration, 1.5);
}

TEST_F(MicrophoneReturnTest, SoundServerDyingMidRecordingLeavesTheRecordingRunning)
{
    using testing_support::PulseDaemon;
    CCaptureController& controller = PreviewingWithTheWebcamMicrophone();
    ASSERT_TRUE(controller.m_graph.IsAudioAvailable());
    StartRecording(controller);
    const std::string file = g_params.GetCaptureFileName().Str();
    ASSERT_TRUE(PumpUntil("P:RECORDING", 10000));
    PumpGraphEvents(1500);
    m_log->entries.clear();
    m_daemon.Kill();
    // The device status changes (no microphone), which notifies the recording state again; it comes once the
    // server's death has been heard, however busy the machine.
    ASSERT_TRUE(PumpUntil("P:RECORDING", 20000));
    PumpGraphEvents(2000);
    // The picture goes on without sound: nothing ends the recording but the user.
    EXPECT_EQ(m_log->States(), Log{"P:RECORDING"});
    EXPECT_EQ(controller.m_graph.GetGraphMode(), 1);
    controller.ToggleRecording(PS_RECORD_STOPPED);
    ASSERT_TRUE(PumpUntil("V:RUNNING", 20000));
    EXPECT_EQ(m_log->States(), (Log{"P:RECORDING", "P:RECORD_FINISHING", "P:GRAPH_RUNNING",
                                    "P:RECORD_STOPPED", "P:READY", "V:RUNNING"}));
    const auto info = testing_support::ProbeMedia(file);
    ASSERT_TRUE(info.readable);
    EXPECT_GT(info.duration, 2.5);
    const auto sound = testing_support::ProbeSound(file);
    EXPECT_TRUE(sound.hasAudio);
    EXPECT_GT(sound.decodedSeconds, 0.5);
}

TEST_F(MicrophoneReturnTest, ChosenMicrophoneLeavingMidRecordingIsShownGoneThenBack)
{
    using testing_support::PulseDaemon;
    CCaptureController& controller = PreviewingWithTheWebcamMicrophone();
    CDevicesSubj& microphones = controller.m_graph.GetAudioDevices();
    ASSERT_TRUE(controller.m_graph.IsAudioAvailable());
    StartRecording(controller);
    const std::string file = g_params.GetCaptureFileName().Str();
    ASSERT_TRUE(PumpUntil("P:RECORDING", 10000));
    const auto status = [&] { return std::string(controller.m_pProgState->GetMessage()); };
    const auto names = [&](const std::string& microphone) { return StatusNames(controller, microphone); };
    PumpGraphEvents(1000);
    m_log->entries.clear();

    ASSERT_TRUE(m_daemon.UnloadModule(m_daemon.ModuleOfSource(PulseDaemon::kWebcam)));
    for (int waited = 0; waited < 10000 && !names("None"); waited += 50)
        PumpGraphEvents(50);
    EXPECT_TRUE(names("None")) << status();
    EXPECT_FALSE(microphones.HasSelection());
    // Nothing ends the recording but the user; the status's change notifies the recording state again.
    EXPECT_EQ(m_log->States(), Log{"P:RECORDING"});
    EXPECT_EQ(controller.m_graph.GetGraphMode(), 1);

    ASSERT_GE(m_daemon.LoadModule("module-remap-source", PulseDaemon::WebcamModuleArguments()), 0);
    for (int waited = 0; waited < 10000 && !names(PulseDaemon::kWebcamDescription); waited += 50)
        PumpGraphEvents(50);
    EXPECT_TRUE(names(PulseDaemon::kWebcamDescription)) << status();
    EXPECT_EQ(microphones.GetSelectedName(), PulseDaemon::kWebcamDescription);
    EXPECT_EQ(m_log->States(), (Log{"P:RECORDING", "P:RECORDING"}));
    // The named microphone is heard again in the same file.
    PumpGraphEvents(2000);
    controller.ToggleRecording(PS_RECORD_STOPPED);
    ASSERT_TRUE(PumpUntil("P:RECORD_STOPPED", 20000));
    const auto sound = testing_support::ProbeSound(file);
    ASSERT_TRUE(sound.hasAudio) << file;
    ASSERT_GE(sound.levels.size(), 8u);
    for (std::size_t quarter = sound.levels.size() - 5; quarter + 1 < sound.levels.size(); ++quarter)
        EXPECT_GT(sound.levels[quarter], 0.05) << "at " << 0.25 * static_cast<double>(quarter) << " s";
}

TEST_F(MicrophoneReturnTest, SoundServerStartedAgainWhileIdleGivesTheNextRecordingItsSound)
{
    using testing_support::PulseDaemon;
    CCaptureController& controller = PreviewingWithTheWebcamMicrophone();
    CDevicesSubj& microphones = controller.m_graph.GetAudioDevices();
    ASSERT_TRUE(controller.m_graph.IsAudioAvailable());

    m_daemon.Kill();
    PumpGraphEvents(1500);
    m_daemon.Restart();
    for (int waited = 0;
         waited < 15000 && microphones.GetSelectedName().Str() != PulseDaemon::kWebcamDescription;
         waited += 50)
        PumpGraphEvents(50);
    ASSERT_EQ(microphones.GetSelectedName(), PulseDaemon::kWebcamDescription);

    ExpectSoundAllThrough(RecordFor(controller, 2000), 1.5);
}

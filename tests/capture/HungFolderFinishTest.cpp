#include "CaptureTestSupport.h"

#include "brevicam/capture/CaptureGraph.h"
#include "brevicam/capture/StoppedRecordings.h"
#include "brevicam/core/InstanceMutex.h"
#include "brevicam/core/Params.h"
#include "platform/dshow/FilterGraph_gst.h"
#include "platform/dshow/RecordingBin_gst.h"
#include "platform/window/WinApp.h"
#include "platform/zorneth/Zorneth.h"
#include "tests/platform/dshow/AsfProbe.h"
#include "tests/platform/dshow/MediaProbe.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StalledMount.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace capture_testing;
using platform::VirtualCamera;
using testing_support::CallSpan;
using testing_support::PulseDaemon;
using testing_support::StalledMount;

namespace
{
/// The background finish's patience for a recording that stopped writing, shortened from its minute.
constexpr auto kPatience = std::chrono::milliseconds(1000);
/// How long the folder hangs after the stop click: well beyond the patience.
constexpr int kHangMs = 4000;

/// A recording with sound into a videos folder on a FUSE mount whose daemon can be stopped, as a network
/// share that stops answering.
class HungFolderFinishTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir.Path() / "share");
        m_mount = std::make_unique<StalledMount>(m_dir.Path() / "share", m_dir.Path() / "videos");
        if (!m_mount->Ready())
            GTEST_SKIP() << m_mount->Why();
        platform::dshow::gst::SetBackgroundFinishPatience(kPatience);
        m_app.emplace("QPX_SE");
        m_app->SetRegistryKey("Tavisk");
        capture_testing::ChooseRecordingSettings("Webcam C270", PulseDaemon::kWebcamDescription,
                                                 m_mount->Where());
        // A moving ball: each half second of picture differs from the one before.
        platform::VirtualCameraConfig camera;
        camera.name = "Webcam C270";
        camera.vendorId = 0x046D;
        camera.productId = 0x0825;
        camera.pattern = "ball";
        m_camera = VirtualCamera::Create(camera);
    }
    void TearDown() override
    {
        if (m_mount)
            m_mount->Resume();
        {
            const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
            if (m_graph)
            {
                m_graph->Stop();
                m_graph->TearDown();
            }
            m_graph.reset();
            platform::dshow::WaitForFileStreamsFinished(30000);
        }
        platform::dshow::gst::SetBackgroundFinishPatience(std::chrono::milliseconds(0));
        platform::dshow::gst::SetRecordingHoldBound({});
        m_app.reset();
        m_mount.reset();
    }

    /// Runs a recording from the webcam and its microphone into the mount; the file's name, as the share
    /// shows it.
    std::filesystem::path StartRecording(CallSpan* start)
    {
        m_graph = std::make_unique<CCaptureGraph>();
        EXPECT_TRUE(capture_testing::AwaitMicrophones(*m_graph));
        EXPECT_EQ(m_graph->GetAudioDevices().GetSelectedName(), PulseDaemon::kWebcamDescription);
        GiveRecordFolder(*m_graph);
        EXPECT_TRUE(m_graph->SetGraphMode(1));
        EXPECT_TRUE(m_graph->IsAudioAvailable());
        const std::string name = g_params.GetCaptureFileName().Str();
        *start = testing_support::Timed([&] { EXPECT_EQ(RunGraph(), S_OK); });
        return m_dir.Path() / "share" / std::filesystem::path(name).filename();
    }

    /// The test's own run of the graph it tests, on its one thread, where it waits for the camera and the
    /// folder.
    HRESULT RunGraph()
    {
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        const HRESULT hr = m_graph->Run();
        // S_FALSE: the pipeline was not yet playing when Run stopped waiting, which a loaded machine's start
        // outlasts.
        OAFilterState state = State_Stopped;
        if (hr == S_FALSE && m_graph->GetState(60000, &state) == S_OK && state == State_Running)
            return S_OK;
        return hr;
    }

    /// Ends the recording and waits for its file, which must be finished whole; when it was ended.
    CallSpan FinishRecording()
    {
        const CallSpan stop = testing_support::Timed(
            [&] { EXPECT_EQ(platform::dshow::EndFileStreams(m_graph->GetGraph()), S_OK); });
        {
            const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
            EXPECT_TRUE(platform::dshow::WaitForFileStreamsFinished(60000)) << "the file was never finished";
        }
        EXPECT_EQ(FileStreamOutcome(5000), std::optional<HRESULT>(S_OK)) << "the file was given up";
        return stop;
    }

    /// The outcome the graph queued for the file stream it finished (S_OK: the file was finished), taken
    /// from its events within `timeoutMs`; nullopt when none came. The lengths of the stretches the file
    /// lost go to m_gapsMs.
    std::optional<HRESULT> FileStreamOutcome(int timeoutMs)
    {
        IMediaEventEx* events = nullptr;
        if (FAILED(m_graph->GetGraph()->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events))))
            return std::nullopt;
        std::optional<HRESULT> outcome;
        for (int waited = 0; waited < timeoutMs && !outcome; waited += 50)
        {
            long code = 0;
            LONG_PTR param1 = 0;
            LONG_PTR param2 = 0;
            while (!outcome && events->GetEvent(&code, &param1, &param2, 0) == S_OK)
            {
                if (code == platform::dshow::EC_FILE_STREAM_ENDED)
                    outcome = static_cast<HRESULT>(param1);
                else if (code == platform::dshow::EC_RECORDING_GAP)
                    m_gapsMs.push_back(static_cast<long long>(param1));
                events->FreeEventParams(code, param1, param2);
            }
            if (!outcome)
                PumpMessages(50);
        }
        events->Release();
        return outcome;
    }

    testing_support::TempDir m_dir;
    PulseDaemon m_daemon;
    std::unique_ptr<StalledMount> m_mount;
    std::optional<CWinApp> m_app;
    VideoWindows m_windows;
    std::shared_ptr<VirtualCamera> m_camera;
    std::unique_ptr<CCaptureGraph> m_graph;
    std::vector<long long> m_gapsMs;
};

/// The file plays for as long as the recording ran, and its header states that length.
void ExpectLengthOfItsClock(const std::filesystem::path& file, const CallSpan& start, const CallSpan& stop)
{
    const auto info = testing_support::ProbeMedia(file);
    ASSERT_TRUE(info.readable) << file;
    EXPECT_TRUE(testing_support::DurationFits(info, start, stop));
    const auto fields = testing_support::ReadAsfFields(file);
    ASSERT_TRUE(fields.found) << file;
    EXPECT_NEAR(fields.Seconds(), info.duration, 0.3);
}

/// Each half second of the file's picture differs from the one before, and each half second of its sound,
/// after the microphone's first, holds the webcam microphone's tone.
void ExpectMovingPictureAndSoundThroughout(const std::filesystem::path& file)
{
    const std::vector<int> changes = testing_support::ChangedPixels(file, 2);
    ASSERT_FALSE(changes.empty());
    std::string still;
    for (std::size_t half = 0; half < changes.size(); ++half)
        if (changes[half] == 0)
            still += " " + std::to_string(0.5 * static_cast<double>(half + 1));
    EXPECT_TRUE(still.empty()) << "still picture at (s):" << still;
    const auto sound = testing_support::ProbeSound(file);
    ASSERT_TRUE(sound.hasAudio);
    std::string quiet;
    for (std::size_t quarter = 4; quarter + 1 < sound.levels.size(); quarter += 2)
        if (std::hypot(sound.levels[quarter], sound.levels[quarter + 1]) / std::sqrt(2.0) < 0.1)
            quiet += " " + std::to_string(0.25 * static_cast<double>(quarter));
    EXPECT_TRUE(quiet.empty()) << "silence at (s):" << quiet;
}
} // namespace

// The share stops answering right after the stop click, while the file's last data and its header are still
// to be written, and answers again only long after the finish's patience: the file is finished whole all the
// same, its header stating its length, with its picture and sound.
TEST_F(HungFolderFinishTest, AFileHeldByAHungFolderIsFinishedWholeOnceTheFolderAnswers)
{
    CallSpan start;
    const std::filesystem::path file = StartRecording(&start);
    ASSERT_FALSE(HasFailure());
    PumpMessages(2500);

    const CallSpan stop = testing_support::Timed(
        [&] { EXPECT_EQ(platform::dshow::EndFileStreams(m_graph->GetGraph()), S_OK); });
    m_mount->Stop();
    // The finish is held by the folder, and goes on waiting past its patience.
    {
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        EXPECT_FALSE(platform::dshow::WaitForFileStreamsFinished(kHangMs))
            << "the file was finished on a hung share";
    }
    m_mount->Resume();
    {
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        ASSERT_TRUE(platform::dshow::WaitForFileStreamsFinished(30000)) << "the file was never finished";
    }
    EXPECT_EQ(FileStreamOutcome(5000), std::optional<HRESULT>(S_OK)) << "the file was given up as incomplete";

    // Looked at in the folder the share shows, now that it answers.
    const auto info = testing_support::ProbeMedia(file);
    ASSERT_TRUE(info.readable) << file;
    EXPECT_TRUE(testing_support::DurationFits(info, start, stop));
    const auto fields = testing_support::ReadAsfFields(file);
    ASSERT_TRUE(fields.found) << file;
    EXPECT_NEAR(fields.Seconds(), info.duration, 0.3) << "the header does not state the file's length";
    int frames = 0;
    std::string errors;
    EXPECT_TRUE(testing_support::DecodesCleanly(file, &frames, &errors)) << errors;
    EXPECT_GT(frames, 0);
    const auto sound = testing_support::ProbeSound(file);
    ASSERT_TRUE(sound.hasAudio);
    EXPECT_NEAR(sound.decodedSeconds, info.duration, 0.4);
    // The webcam's microphone plays a tone; it reached the file.
    ASSERT_FALSE(sound.levels.empty());
    EXPECT_GT(*std::max_element(sound.levels.begin(), sound.levels.end()), 0.1);
}

// The share stops answering for half a minute in the middle of a recording, well within what the recording
// holds in memory: the recording goes on encoding meanwhile, and once the share answers the file gets it
// all, with a moving picture and the tone in every half second and a header that states its length.
TEST_F(HungFolderFinishTest, AHangWithinTheHoldCostsTheFileNothing)
{
    CallSpan start;
    const std::filesystem::path file = StartRecording(&start);
    ASSERT_FALSE(HasFailure());
    PumpMessages(2000);
    m_mount->Stop();
    PumpMessages(30000);
    m_mount->Resume();
    PumpMessages(2000);
    const CallSpan stop = FinishRecording();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(m_gapsMs.empty());

    ExpectLengthOfItsClock(file, start, stop);
    ASSERT_FALSE(HasFailure());
    ExpectMovingPictureAndSoundThroughout(file);
}

// A hang longer than the recording holds (shortened here to three seconds): the file loses one stretch, of
// picture and sound alike, the user is told its length, and the rest of the file, before and after, is whole.
TEST_F(HungFolderFinishTest, AHangPastTheHoldCostsPictureAndSoundAlikeAndIsTold)
{
    platform::dshow::gst::SetRecordingHoldBound({std::chrono::seconds(3), 256ull << 20});
    CallSpan start;
    const std::filesystem::path file = StartRecording(&start);
    ASSERT_FALSE(HasFailure());
    PumpMessages(2000);
    m_mount->Stop();
    PumpMessages(10000);
    m_mount->Resume();
    PumpMessages(3000);
    const CallSpan stop = FinishRecording();
    ASSERT_FALSE(HasFailure());

    ASSERT_EQ(m_gapsMs.size(), 1u) << "the user was not told of the lost stretch once";
    const double missing = static_cast<double>(m_gapsMs.front()) / 1000;
    // The hang outlasted the hold by seven seconds; the stretch ends once the share has taken what waited.
    EXPECT_GT(missing, 5.0);
    EXPECT_LT(missing, 12.0);
    double videoGapAt = 0;
    double audioGapAt = 0;
    EXPECT_NEAR(testing_support::LongestPacketGap(file, "v", &videoGapAt), missing, 0.2);
    EXPECT_NEAR(testing_support::LongestPacketGap(file, "a", &audioGapAt), missing, 0.2);
    EXPECT_NEAR(videoGapAt, audioGapAt, 0.2) << "picture and sound lost different stretches";
    // The header states the whole length, the lost stretch included.
    ExpectLengthOfItsClock(file, start, stop);
    ASSERT_FALSE(HasFailure());
    std::string errors;
    EXPECT_TRUE(testing_support::DecodesCleanly(file, nullptr, &errors)) << errors;
}

// The end of the program, its windows gone, waits for a recording's file that the share holds back: a second
// start meanwhile learns from the instance lock which file of which folder it waits for, and says so, and
// hears nothing more once the file is finished.
TEST_F(HungFolderFinishTest, ASecondStartWhileTheEndWaitsForTheFileNamesTheFileAndItsFolder)
{
    // This copy's instance lock, in a runtime folder of the test's own.
    testing_support::TempDir runtime;
    testing_support::ScopedEnv runtimeFolder("XDG_RUNTIME_DIR", runtime.Path().string());
    DWORD firstError = 1;
    HANDLE first = OpenInstanceMutex("WebCam Vistrel 2", &firstError);
    ASSERT_EQ(firstError, 0u);
    const HANDLE programs = std::exchange(g_hInstanceMutex, first);
    struct Restore
    {
        HANDLE programs;
        HANDLE first;
        ~Restore()
        {
            g_hInstanceMutex = programs;
            CloseInstanceMutex(first);
            platform::zorneth::ClearScriptedAnswers();
        }
    } restore{programs, first};

    m_graph = std::make_unique<CCaptureGraph>();
    ASSERT_TRUE(capture_testing::AwaitMicrophones(*m_graph));
    GiveRecordFolder(*m_graph);
    ASSERT_TRUE(m_graph->SetGraphMode(1));
    const CString name = g_params.GetCaptureFileName();
    ASSERT_EQ(RunGraph(), S_OK);
    PumpMessages(1500);
    EXPECT_EQ(platform::dshow::EndFileStreams(m_graph->GetGraph()), S_OK);
    NoteStoppedRecording(name);
    m_mount->Stop();
    std::atomic<bool> finished{false};
    std::thread end([&] { finished = WaitForStoppedRecordings(static_cast<DWORD>(kPatience.count())); });
    struct Join
    {
        StalledMount& mount;
        std::thread& end;
        ~Join()
        {
            mount.Resume();
            if (end.joinable())
                end.join();
        }
    } join{*m_mount, end};

    DWORD secondError = 0;
    HANDLE second = OpenInstanceMutex("WebCam Vistrel 2", &secondError);
    ASSERT_EQ(secondError, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The end notes the file once a look at it has gone unanswered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadInstanceWait(second).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    platform::zorneth::SetScriptedAnswers({IDOK});
    EXPECT_TRUE(TellOfWaitingInstance(second));
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    const std::filesystem::path file(name.Str());
    EXPECT_EQ(boxes[0].Text, "The program is still ending: it waits to finish the video " +
                                 file.filename().string() + " in the folder " + m_mount->Where().string() +
                                 ", which does not answer.\nIt ends by itself once the folder answers again; "
                                 "start the program then.");

    m_mount->Resume();
    end.join();
    EXPECT_TRUE(finished) << "the file was never finished";
    EXPECT_EQ(ReadInstanceWait(second), "");
    EXPECT_FALSE(TellOfWaitingInstance(second));
    EXPECT_EQ(platform::zorneth::ScriptedBoxes().size(), 1u);
    ForgetStoppedRecording(name);
    CloseInstanceMutex(second);
}

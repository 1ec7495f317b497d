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
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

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
        m_camera = MakeCamera("Webcam C270", 0x046D, 0x0825);
    }
    void TearDown() override
    {
        if (m_mount)
            m_mount->Resume();
        if (m_graph)
        {
            m_graph->Stop();
            m_graph->TearDown();
        }
        m_graph.reset();
        platform::dshow::WaitForFileStreamsFinished(30000);
        platform::dshow::gst::SetBackgroundFinishPatience(std::chrono::milliseconds(0));
        m_app.reset();
        m_mount.reset();
    }

    /// The outcome the graph queued for the file stream it finished (S_OK: the file was finished), taken
    /// from its events within `timeoutMs`; nullopt when none came.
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
};
} // namespace

// The share stops answering right after the stop click, while the file's last data and its header are still
// to be written, and answers again only long after the finish's patience: the file is finished whole all the
// same, its header stating its length, with its picture and sound.
TEST_F(HungFolderFinishTest, AFileHeldByAHungFolderIsFinishedWholeOnceTheFolderAnswers)
{
    m_graph = std::make_unique<CCaptureGraph>();
    ASSERT_TRUE(capture_testing::AwaitMicrophones(*m_graph));
    ASSERT_EQ(m_graph->GetAudioDevices().GetSelectedName(), PulseDaemon::kWebcamDescription);
    GiveRecordFolder(*m_graph);
    ASSERT_TRUE(m_graph->SetGraphMode(1));
    ASSERT_TRUE(m_graph->IsAudioAvailable());
    const std::string name = g_params.GetCaptureFileName().Str();
    const CallSpan start = testing_support::Timed([&] { ASSERT_EQ(m_graph->Run(), S_OK); });
    ASSERT_FALSE(HasFatalFailure());
    PumpMessages(2500);

    const CallSpan stop = testing_support::Timed(
        [&] { EXPECT_EQ(platform::dshow::EndFileStreams(m_graph->GetGraph()), S_OK); });
    m_mount->Stop();
    // The finish is held by the folder, and goes on waiting past its patience.
    EXPECT_FALSE(platform::dshow::WaitForFileStreamsFinished(kHangMs))
        << "the file was finished on a hung share";
    m_mount->Resume();
    ASSERT_TRUE(platform::dshow::WaitForFileStreamsFinished(30000)) << "the file was never finished";
    EXPECT_EQ(FileStreamOutcome(5000), std::optional<HRESULT>(S_OK)) << "the file was given up as incomplete";

    // Looked at in the folder the share shows, now that it answers.
    const std::filesystem::path file = m_dir.Path() / "share" / std::filesystem::path(name).filename();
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
    ASSERT_EQ(m_graph->Run(), S_OK);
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

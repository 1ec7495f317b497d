#include "platform/win/NewFile.h"
#include "tests/ui_panel/CaptureDlgTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>

// Photo and burst presses whose photo folder lies on a share or disk that stops answering (a FUSE mount
// whose daemon is stopped): the window answers within a second, and the shot or the series ends once the
// folder answers again, or says that the folder did not answer in time once its bound has run out.

using namespace capture_panel_test;

namespace
{
/// The window's answer bound: no press may hold the window longer.
constexpr auto kAnswerBound = std::chrono::milliseconds(1000);
const char* const kPressNoAnswer =
    "The photo destination folder did not answer in time.\nTry again once the folder answers.";

using Clock = std::chrono::steady_clock;

std::vector<std::string> PicturesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const std::string& name : FilesIn(folder))
        if (name.starts_with("Pic-"))
            names.push_back(name);
    return names;
}

struct StalledPressCase
{
    const char* name;
    int modeButton; // 0: photo mode as the panel opens
    /// Burst only: the series is ended by its count (a tick of the series timer), not by a second press.
    bool endedByCount;
    /// The folder answers again right after the press, within the bound.
    bool resumes;
};

/// The nanoseconds the calling thread has run or stood ready to run (the kernel's schedstat); nothing when
/// the kernel does not tell.
std::optional<std::int64_t> RunnableNs()
{
    std::ifstream stat("/proc/thread-self/schedstat");
    long long running = 0, queued = 0;
    if (!(stat >> running >> queued))
        return std::nullopt;
    return running + queued;
}

/// How long the calling thread waited while `turn` ran: the time it neither ran nor stood ready to run, so
/// that a loaded machine that keeps a busy thread from running adds nothing. All of the time when the kernel
/// does not tell.
Clock::duration WaitedDuring(const std::function<void()>& turn)
{
    const auto ranBefore = RunnableNs();
    const auto began = Clock::now();
    turn();
    const auto took = Clock::now() - began;
    const auto ranAfter = RunnableNs();
    if (!ranBefore || !ranAfter)
        return took;
    return std::max(Clock::duration::zero(), took - std::chrono::nanoseconds(*ranAfter - *ranBefore));
}

/// Times the waits of the panel's thread while a press's folder does not answer.
class StallTimingTest : public CaptureDlgTest
{
protected:
    /// How long the panel's thread waits to answer a harmless message sent to the panel.
    Clock::duration RoundTrip()
    {
        return WaitedDuring([&] { ::SendMessage(Panel().GetSafeHwnd(), WM_NULL, 0, 0); });
    }

    /// Handles messages until `done` holds; the longest wait of a single turn of the loop goes to `longest`.
    bool PumpTimedUntil(const std::function<bool()>& done, Clock::duration& longest)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(kEventLimitMs);
        while (!done())
        {
            if (Clock::now() > end)
                return false;
            int handled = 0;
            longest =
                std::max(longest, WaitedDuring([&] { handled = platform::window::PumpPendingMessages(); }));
            if (handled == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

class StalledPressTest : public StallTimingTest, public testing::WithParamInterface<StalledPressCase>
{
};

TEST_P(StalledPressTest, TheWindowAnswersWithinASecondAndThePressEndsWhenTheFolderAnswersOrItsBoundRunsOut)
{
    const StalledPressCase& c = GetParam();
    const bool burst = c.modeButton == IDC_PANEL_BURST_MODE;
    CCaptureDlg& panel = OpenPanel();
    if (c.modeButton)
        ChooseMode(c.modeButton);
    SetSetting(&CParams::m_NbPictures, c.endedByCount ? 8 : 40);
    SetSetting(&CParams::m_ImagesPerSecond, 2);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), m_photos);
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    platform::zorneth::SetScriptedAnswers({IDOK});
    size_t frames = 0;
    if (burst)
    {
        // The series starts while its folder answers; its frames are kept until it ends.
        Command(IDC_PANEL_CAPTURE);
        ASSERT_TRUE(PumpUntil([&] { return m_controller->GetBurstImageCount() >= 1; }, kEventLimitMs));
    }
    mount.Stop();
    ASSERT_TRUE(mount.WaitUntilLooksHang(m_photos));

    Clock::duration longest{};
    if (c.endedByCount)
    {
        // The series' last tick comes from the message loop: no turn of it may hold the window.
        ASSERT_TRUE(PumpTimedUntil(
            [&] { return m_controller->IsSavingPhotos() || !m_controller->IsBurstRunning(); }, longest));
        frames = static_cast<size_t>(m_controller->GetBurstImageCount());
    }
    else
    {
        if (burst)
            frames = static_cast<size_t>(m_controller->GetBurstImageCount());
        longest = WaitedDuring([&] { Command(IDC_PANEL_CAPTURE); }) + RoundTrip();
    }
    if (burst)
    {
        // The series' frames wait for their folder's answer: the capture button shows that until then.
        EXPECT_TRUE(m_controller->IsSavingPhotos());
        EXPECT_FALSE(CaptureEnabled());
    }
    if (c.resumes)
        mount.Resume();
    const bool ended = PumpTimedUntil(
        [&]
        {
            if (!platform::zorneth::ScriptedBoxes().empty())
                return true;
            const bool shotsDone = burst ? !m_controller->IsBurstRunning() && !m_controller->IsSavingPhotos()
                                         : !PicturesIn(source.Path()).empty();
            return shotsDone && CaptureEnabled();
        },
        longest);
    mount.Resume();
    EXPECT_LT(longest, kAnswerBound) << "the window waited on the stopped folder";
    ASSERT_TRUE(ended);

    if (c.resumes)
    {
        // The folder answered in time: the shot or every frame of the series is in it.
        EXPECT_TRUE(platform::zorneth::ScriptedBoxes().empty());
        ASSERT_TRUE(
            PumpUntil([&] { return CaptureEnabled() && !m_controller->IsSavingPhotos(); }, kEventLimitMs));
        EXPECT_EQ(PicturesIn(source.Path()).size(), burst ? frames : 1u);
        if (burst)
        {
            EXPECT_EQ(FilesIn(GifFolder()).size(), 1u);
        }
        return;
    }
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, kPressNoAnswer);
    EXPECT_TRUE(PicturesIn(source.Path()).empty());
    EXPECT_TRUE(FilesIn(GifFolder()).empty());
    // The series is over and the panel takes the next press.
    ASSERT_TRUE(
        PumpUntil([&] { return CaptureEnabled() && !m_controller->IsSavingPhotos(); }, kEventLimitMs));
    EXPECT_FALSE(m_controller->IsBurstRunning());
    EXPECT_EQ(m_controller->GetBurstImageCount(), 0);
    EXPECT_NE(m_controller->m_pProgState->GetState(), PS_IMAGES_SAVED);
    EXPECT_TRUE(PumpUntil([&] { return !panel.m_bSeriesTimerRunning; }, kEventLimitMs));
}

INSTANTIATE_TEST_SUITE_P(Presses, StalledPressTest,
                         testing::Values(StalledPressCase{"PhotoAfterTheBound", 0, false, false},
                                         StalledPressCase{"PhotoWhenTheFolderAnswersAgain", 0, false, true},
                                         StalledPressCase{"BurstStoppedByThePressAfterTheBound",
                                                          IDC_PANEL_BURST_MODE, false, false},
                                         StalledPressCase{"BurstStoppedByThePressWhenTheFolderAnswersAgain",
                                                          IDC_PANEL_BURST_MODE, false, true},
                                         StalledPressCase{"BurstEndedByItsCountAfterTheBound",
                                                          IDC_PANEL_BURST_MODE, true, false}),
                         [](const testing::TestParamInfo<StalledPressCase>& info)
                         { return std::string(info.param.name); });
} // namespace

namespace
{
const char* const kFolderNoAnswer =
    "The photo destination folder did not answer in time.\nThe photo is saved there "
    "if the folder answers again.";

class StalledWriteTest : public StallTimingTest
{
protected:
    void TearDown() override
    {
        platform::SetPlaceHook(nullptr);
        StallTimingTest::TearDown();
    }
};

// The folder answers its looks, then stops while the photo is placed in it: a folder that answered is no
// invalid one, and the photo it places once it answers again was never lost.
TEST_F(StalledWriteTest, APhotoWhoseWriteStallsKeepsTheWindowAnsweringAndLandsOnceTheFolderAnswers)
{
    OpenPanel();
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), m_photos);
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    std::atomic<bool> stopped{false};
    platform::SetPlaceHook(
        [&](const std::string&, const std::string& target)
        {
            if (target.find("/Pic-") == std::string::npos || stopped.exchange(true))
                return;
            mount.Stop();
            mount.WaitUntilLooksHang(m_photos);
        });
    platform::zorneth::SetScriptedAnswers({IDOK});

    Clock::duration longest = WaitedDuring([&] { Command(IDC_PANEL_CAPTURE); }) + RoundTrip();
    const bool told = PumpTimedUntil([&] { return !platform::zorneth::ScriptedBoxes().empty(); }, longest);
    mount.Resume();
    EXPECT_LT(longest, std::chrono::milliseconds(500)) << "the window waited on the stopped folder";
    ASSERT_TRUE(told);
    EXPECT_TRUE(stopped);
    ASSERT_EQ(platform::zorneth::ScriptedBoxes().size(), 1u);
    EXPECT_EQ(platform::zorneth::ScriptedBoxes()[0].Text, kFolderNoAnswer);

    // The write goes on once the folder answers: the photo is there, and no box calls it lost.
    ASSERT_TRUE(PumpUntil([&] { return PicturesIn(source.Path()).size() == 1; }, kEventLimitMs));
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    PumpMessages(100);
    EXPECT_EQ(platform::zorneth::ScriptedBoxes().size(), 1u);
    const fs::path photo = source.Path() / PicturesIn(source.Path())[0];
    EXPECT_TRUE(QImage(QString::fromStdString(photo.string())).size() == QSize(640, 480)) << photo;
}
} // namespace

#include "platform/shell/Volumes.h"
#include "tests/ui_panel/CaptureDlgTestSupport.h"

#include <gtest/gtest.h>

// Delete while the volume of the photo folder and of the trash stops answering: the panel takes the click
// at once, and the files go once the volume answers again or its ask has run out.

using namespace capture_panel_test;

namespace
{
struct StalledTrashCase
{
    const char* name;
    /// Whether the volume stays stopped until its ask has run out (else it resumes right after the click).
    bool pastTheBound;
};

class PanelStalledTrashTest : public CaptureDlgTest, public testing::WithParamInterface<StalledTrashCase>
{
};

TEST_P(PanelStalledTrashTest, DeleteIsTakenAtOnceAndTheFilesGoToTheTrashWhenTheVolumeAnswers)
{
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), m_photos);
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    // The trash lies on the same volume as the photos, so that a move into it never leaves the volume.
    const fs::path share = m_photos / ".share";
    fs::create_directories(share / "Trash" / "files");
    ScopedEnv dataHome("XDG_DATA_HOME", share.string());
    ScopedEnv dataDirs("XDG_DATA_DIRS", (m_dir.Path() / "nothing").string());
    {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(qRgb(20, 120, 220));
        ASSERT_TRUE(picture.save(QString::fromStdString((m_photos / "a.jpg").string())));
    }
    CCaptureDlg& panel = OpenPanel();
    ASSERT_TRUE(PumpUntil([&] { return panel.GetList()->GetItemCount() == 1; }, kEventLimitMs));
    panel.GetList()->SelectAll(TRUE);
    PumpMessages(20);
    ASSERT_TRUE(::IsWindowEnabled(Item(IDC_PANEL_DELETE)));

    mount.Stop();
    ASSERT_TRUE(mount.WaitUntilLooksHang(m_photos / "a.jpg"));
    // No answer kept from before the stop: the volume is asked afresh.
    platform::shell::ForgetVolumeAnswers();
    platform::zorneth::SetScriptedAnswers({IDYES});
    std::chrono::steady_clock::duration took{};
    ASSERT_TRUE(mount.RunsWithin(std::chrono::seconds(20),
                                 [&]
                                 {
                                     const auto start = std::chrono::steady_clock::now();
                                     Command(IDC_PANEL_DELETE);
                                     ::SendMessage(panel.GetSafeHwnd(), WM_NULL, 0, 0);
                                     took = std::chrono::steady_clock::now() - start;
                                 }))
        << "the click waited on the stopped volume";
    EXPECT_LT(took, std::chrono::seconds(1)) << "the panel answered only after the volume's ask";
    EXPECT_TRUE(panel.m_bFileActionBusy);
    EXPECT_TRUE(fs::exists(source.Path() / "a.jpg")) << "nothing goes while the volume does not answer";

    if (GetParam().pastTheBound)
    {
        // The panel keeps answering while the ask runs out.
        ASSERT_TRUE(PumpUntil([&] { return platform::shell::VolumeKnownNotToAnswer(m_photos.string()); },
                              kEventLimitMs));
        const auto start = std::chrono::steady_clock::now();
        ::SendMessage(panel.GetSafeHwnd(), WM_NULL, 0, 0);
        PumpMessages(20);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_TRUE(fs::exists(source.Path() / "a.jpg"));
    }
    mount.Resume();

    ASSERT_TRUE(PumpUntil([&] { return !panel.m_bFileActionBusy; }, kEventLimitMs));
    // What the volume holds, read beside the mount: the photo went into the trash, not for good.
    EXPECT_FALSE(fs::exists(source.Path() / "a.jpg"));
    EXPECT_EQ(FilesIn(source.Path() / ".share" / "Trash" / "files"), std::vector<std::string>{"a.jpg"});
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u) << "the question only, no error";
    EXPECT_EQ(boxes[0].Text, "Are you sure you want to delete this (these) file(s)?");
    ASSERT_TRUE(PumpUntil([&] { return panel.GetList()->GetItemCount() == 0; }, kEventLimitMs));
}

INSTANTIATE_TEST_SUITE_P(Volume, PanelStalledTrashTest,
                         testing::Values(StalledTrashCase{"ResumedRightAfterTheClick", false},
                                         StalledTrashCase{"ResumedAfterItsAskRanOut", true}),
                         [](const testing::TestParamInfo<StalledTrashCase>& info)
                         { return std::string(info.param.name); });
} // namespace

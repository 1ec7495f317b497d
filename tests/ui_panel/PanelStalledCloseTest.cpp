#include "platform/shell/Volumes.h"
#include "tests/platform/dshow/MediaProbe.h"
#include "tests/support/ProcessorShare.h"
#include "tests/ui_panel/CaptureDlgTestSupport.h"

#include <gtest/gtest.h>

// A file action whose folder stops answering (a FUSE mount whose daemon is stopped) while it works, and the
// panel or the program closing meanwhile: the close never waits for the action, which goes on or stops by
// itself, and what it has to say once the folder answers is dropped with the panel.

using namespace capture_panel_test;

namespace
{
using Clock = std::chrono::steady_clock;

/// The longest a close may take on an idle machine: it never waits for the folder.
constexpr auto kCloseBound = std::chrono::seconds(1);
/// A close that waits for the folder is let go by resuming the folder after this.
constexpr auto kWatchdog = std::chrono::seconds(20);

enum class Action
{
    Delete,
    CopyToFolder,
    Email
};

struct StalledCloseCase
{
    const char* name;
    Action action;
    /// The whole program's window ends, instead of the panel alone.
    bool programEnds;
};

class PanelStalledCloseTest : public PanelMailTest, public testing::WithParamInterface<StalledCloseCase>
{
protected:
    /// Closes the panel, or ends the main window with it, as the case says; true when that took no longer
    /// than the bound. A close that waits on the folder has the folder resumed by the watchdog.
    void CloseTimed(testing_support::StalledMount& mount)
    {
        bool rescued = false;
        // A close that waits for nothing outside lasts its own work, stretched by how busy the machine is.
        testing_support::ProcessorShare share;
        const testing_support::CallSpan span = testing_support::TimedWithWatchdog(
            [&]
            {
                if (GetParam().programEnds)
                    m_dlg->DestroyWindow();
                else
                    m_dlg->CloseCaptureWindow();
            },
            kWatchdog, [&] { mount.Resume(); }, &rescued);
        EXPECT_FALSE(rescued) << "the close waited on the stopped folder";
        share.Stop();
        EXPECT_LT(span.returned - span.began, share.Scaled(kCloseBound));
        EXPECT_FALSE(::IsWindow(m_panel));
    }

    static void WritePicture(const fs::path& path)
    {
        QImage picture(800, 600, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(x & 0xff, y & 0xff, (x ^ y) & 0xff));
        ASSERT_TRUE(picture.save(QString::fromStdString(path.string())));
    }

    /// Opens the panel on the photo folder holding `count` files, every one selected.
    void OpenOnSelected(std::size_t count)
    {
        OpenOnFiles(count);
        m_panel = Panel().GetSafeHwnd();
        Panel().GetList()->SelectAll(TRUE);
        PumpMessages(20);
    }

    HWND m_panel = nullptr;
};

TEST_P(PanelStalledCloseTest, TheCloseNeverWaitsForTheActionOnTheStoppedFolder)
{
    const StalledCloseCase& c = GetParam();
    testing_support::TempDir source;
    // The folder that stops answering: the photos' for Delete (the trash lying on the same volume), the
    // destination for Copy to folder, the Emails folder for Copy to e-mail.
    const fs::path stalled = c.action == Action::Delete         ? m_photos
                             : c.action == Action::CopyToFolder ? m_dir.Path() / "destination"
                                                                : Emails();
    testing_support::StalledMount mount(source.Path(), stalled);
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    std::optional<ScopedEnv> dataHome;
    const std::size_t pictures = c.action == Action::Email ? 40 : 1;
    for (std::size_t i = 0; i < pictures; ++i)
        WritePicture(m_photos / ("Pic-" + std::to_string(i) + ".png"));
    if (c.action == Action::Delete)
    {
        fs::create_directories(m_photos / ".share" / "Trash" / "files");
        dataHome.emplace("XDG_DATA_HOME", (m_photos / ".share").string());
    }
    if (c.action == Action::CopyToFolder)
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_CopyToFolderPath = CString(stalled.string() + "/");
    }
    OpenOnSelected(pictures);
    // Every box is recorded; the delete's question is answered Yes, the mail client's Cancel.
    platform::zorneth::SetScriptedAnswers({IDYES});

    switch (c.action)
    {
    case Action::Delete:
    {
        mount.Stop();
        ASSERT_TRUE(mount.WaitUntilLooksHang(m_photos / "Pic-0.png"));
        platform::shell::ForgetVolumeAnswers();
        Command(IDC_PANEL_DELETE);
        ASSERT_TRUE(Panel().m_bFileActionBusy);
        CloseTimed(mount);
        mount.Resume();
        // The delete went on without the panel: the photo is in the trash, read beside the mount.
        EXPECT_TRUE(PumpUntil([&] { return !fs::exists(source.Path() / "Pic-0.png"); }, kEventLimitMs));
        EXPECT_EQ(FilesIn(source.Path() / ".share" / "Trash" / "files"),
                  std::vector<std::string>{"Pic-0.png"});
        break;
    }
    case Action::CopyToFolder:
    {
        mount.Stop();
        ASSERT_TRUE(mount.WaitUntilLooksHang(stalled));
        bool closed = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout,
                         [&]
                         {
                             const HWND dialog = media_test::WindowWithControl(IDC_COPY_FOLDER);
                             if (closed || !dialog)
                                 return;
                             if (::IsWindowEnabled(dialog))
                             {
                                 ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                                 return;
                             }
                             // The copy runs and waits on the stopped destination.
                             closed = true;
                             CloseTimed(mount);
                         });
        poll.start();
        Command(IDC_PANEL_COPY_TO_FOLDER);
        poll.stop();
        ASSERT_TRUE(closed);
        EXPECT_EQ(media_test::WindowWithControl(IDC_COPY_FOLDER), nullptr);
        break;
    }
    case Action::Email:
    {
        // The folder stops once the first copies are in it, while the others are being written.
        bool closed = false;
        std::size_t writtenAtClose = 0;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout,
                         [&]
                         {
                             if (closed || FilesIn(source.Path()).empty())
                                 return;
                             closed = true;
                             mount.Stop();
                             CloseTimed(mount);
                             writtenAtClose = FilesIn(source.Path()).size();
                             // Whatever still waits for the e-mail's copies must not wait for the folder.
                             mount.Resume();
                         });
        poll.start();
        Command(IDC_PANEL_COPY_TO_EMAIL);
        poll.stop();
        ASSERT_TRUE(closed);
        EXPECT_LT(writtenAtClose, pictures) << "every copy was written before the stop";
        break;
    }
    }
    // Once the folder answers, the action ends without a word to a panel that is gone.
    mount.Resume();
    PumpMessages(200);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    const std::size_t questions = c.action == Action::Delete ? 1 : 0;
    EXPECT_EQ(boxes.size(), questions);
    if (c.programEnds)
        m_dlg.reset();
}

INSTANTIATE_TEST_SUITE_P(Actions, PanelStalledCloseTest,
                         testing::Values(StalledCloseCase{"DeleteThenThePanelCloses", Action::Delete, false},
                                         StalledCloseCase{"DeleteThenTheProgramEnds", Action::Delete, true},
                                         StalledCloseCase{"CopyToFolderThenThePanelCloses",
                                                          Action::CopyToFolder, false},
                                         StalledCloseCase{"EmailThenThePanelCloses", Action::Email, false}),
                         [](const testing::TestParamInfo<StalledCloseCase>& info)
                         { return std::string(info.param.name); });
} // namespace

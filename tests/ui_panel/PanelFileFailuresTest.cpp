// The capture panel's file actions and captures with names that are not UTF-8, and the failures they name:
// e-mail copies onto a full disk, a documents folder that cannot be made.

#include "tests/ui_panel/CaptureDlgTestSupport.h"

#include <random>

using namespace capture_panel_test;

namespace
{
std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

std::string Quote(const fs::path& path)
{
    std::string quoted = "'";
    for (char c : path.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

/// The main window with its panel over a photo folder, on a desktop whose mail hand-off is a stand-in that
/// records its arguments.
class PanelFileFailuresTest : public PanelMailTest
{
protected:
    fs::path Documents() const { return m_dir.Path() / "home" / "Documents"; }
};

struct VideoNameCase
{
    const char* name;
    std::string stem; // the video's name without its extension
    friend void PrintTo(const VideoNameCase& c, std::ostream* os) { *os << c.name; }
};

class EmailVideoNameTest : public PanelFileFailuresTest, public testing::WithParamInterface<VideoNameCase>
{
};

TEST_P(EmailVideoNameTest, TheVideoIsConvertedIntoASmallAviOfItsName)
{
    const fs::path video = m_photos / (GetParam().stem + ".wmv");
    ASSERT_EQ(Output("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=15 -t 2 -c:v wmv2 -f asf " +
                     Quote(video) + " 2>&1"),
              "");
    OpenOnFiles(1);
    EmailAll({IDYES});

    const fs::path copy = Emails() / (GetParam().stem + ".avi");
    EXPECT_EQ(MailedFiles(), std::vector<std::string>{copy.string()});
    EXPECT_EQ(FilesIn(Emails()), std::vector<std::string>{copy.filename().string()}) << "sent unconverted";
    EXPECT_EQ(Output("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " +
                     Quote(copy)),
              "320,240");
}

INSTANTIATE_TEST_SUITE_P(Names, EmailVideoNameTest,
                         testing::Values(VideoNameCase{"Utf8Name", "f\xC3\xAAte"},
                                         VideoNameCase{"Latin1Name", "f\xEAte"}),
                         [](const testing::TestParamInfo<VideoNameCase>& info)
                         { return std::string(info.param.name); });

TEST_F(PanelFileFailuresTest, AnEmailCopyOntoAFullDiskNamesTheFileAndTheReason)
{
    // A picture of noise, whose JPEG copy is far larger than the disk.
    QImage noise(1600, 1200, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random() & 0xFFFFFF);
    ASSERT_TRUE(noise.save(QString::fromStdString((m_photos / "noise.bmp").string())));
    // The action's workers start after the mount and see it.
    if (!testing_support::MountSmallTmpfs(Emails(), 32))
        GTEST_SKIP() << "no mount namespace for a small disk here";
    OpenOnFiles(1);
    EmailAll({IDOK});
    const auto boxes = platform::zorneth::ScriptedBoxes();
    const std::vector<std::string> left = FilesIn(Emails());
    m_dlg.reset();
    ::umount2(Emails().c_str(), MNT_DETACH);

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text,
              "Some files could not be attached to your email. The process was interrupted.\n\n"
              "noise.bmp: The file could not be written: No space left on device.");
    EXPECT_TRUE(left.empty()) << "nothing of the failed copy is left";
    EXPECT_TRUE(testing_support::RecordedMailRuns(Records()).empty()) << "nothing was sent";
}

TEST_F(PanelFileFailuresTest, EmailCopiesWithoutADocumentsFolderNameIt)
{
    // A file stands where the documents folder belongs: no Emails folder can be made in it.
    std::ofstream(Documents()) << "not a folder";
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString((m_photos / "a.bmp").string())));
    OpenOnFiles(1);
    EmailAll({IDOK});
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text,
              "Some files could not be attached to your email. The process was interrupted.\n\n" +
                  Documents().string() + ": Not a directory.");
    EXPECT_TRUE(testing_support::RecordedMailRuns(Records()).empty()) << "nothing was sent";
}

struct CaptureFolderCase
{
    const char* name;
    int modeButton;           // the mode chosen before the capture press; 0 keeps the photo mode
    CString CParams::*folder; // the setting that names the mode's folder
    const char* notice;
    friend void PrintTo(const CaptureFolderCase& c, std::ostream* os) { *os << c.name; }
};

class CaptureFolderMissingTest : public PanelFileFailuresTest,
                                 public testing::WithParamInterface<CaptureFolderCase>
{
};

TEST_P(CaptureFolderMissingTest, AFolderInADocumentsFolderThatCannotBeMadeIsNamedWithTheReason)
{
    // A file stands where the documents folder belongs: nothing can be made in it.
    std::ofstream(Documents()) << "not a folder";
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.*GetParam().folder = (Documents() / "Tavisk webcam" / "Captures").string().c_str();
    }
    OpenOnFiles(0);
    if (GetParam().modeButton)
        Command(GetParam().modeButton);
    const HWND capture = ::GetDlgItem(Panel().GetSafeHwnd(), IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return ::IsWindowEnabled(capture) != FALSE; }, kEventLimitMs));
    platform::zorneth::SetScriptedAnswers({IDOK});
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([] { return !platform::zorneth::ScriptedBoxes().empty(); }, kEventLimitMs));
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, std::string(GetParam().notice) +
                                 "\nPlease correct it in the \"Options/Capture "
                                 "Settings\" menu.\n\n" +
                                 Documents().string() + ": Not a directory.");
    EXPECT_EQ(boxes[0].Owner, Panel().GetSafeHwnd());
}

INSTANTIATE_TEST_SUITE_P(Modes, CaptureFolderMissingTest,
                         testing::Values(CaptureFolderCase{"Photo", 0, &CParams::m_PhotoPath,
                                                           "The photo destination folder is invalid."},
                                         CaptureFolderCase{"Video", IDC_PANEL_VIDEO_MODE,
                                                           &CParams::m_VideoPath,
                                                           "The video destination folder is invalid."}),
                         [](const testing::TestParamInfo<CaptureFolderCase>& info)
                         { return std::string(info.param.name); });
} // namespace

/*
 * Tests the copy-to-folder dialog as a user would drive it. Run opens the dialog modally over a
 * list of files, and a thread timer fires DriveDialog inside the modal loop. DriveDialog reads and
 * fills the folder field, browses, presses OK or Cancel and records what it saw in the Script. A
 * timer callback gets no context, so s_script and s_dialog carry both for the length of Run.
 * Message boxes, the folder browser and the overwrite prompt are answered from scripted lists, and
 * what they were shown is read back. g_params holds the photo folder and the remembered copy
 * folder, which each test starts empty.
 */
#include "brevicam/media/CopyToFolderDlg.h"

#include "brevicam/core/Params.h"
#include "brevicam/media/AskOverWriteDlg.h"
#include "platform/ostrago/BrowsePath.h"
#include "platform/win/Blocking.h"
#include "platform/win/DetachedWork.h"
#include "platform/zorneth/Zorneth.h"
#include "resources/brevicam/resource.h"
#include "tests/media/WindowFinder.h"
#include "tests/support/AppLoopSupport.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/StalledMount.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using testing_support::FilesIn;
using testing_support::ReadFile;

// The style expected of error boxes; kInformationBox is that of the success box.
constexpr UINT kErrorBox = MB_OK | MB_ICONHAND;
constexpr UINT kInformationBox = MB_OK | MB_ICONASTERISK;

/// How a test drives the dialog and what it saw.
struct Script
{
    std::optional<std::string> typed;  // put into the folder field before OK
    std::optional<std::string> browse; // chosen in the folder browser before OK
    bool cancelAtOnce = false;         // only look at the dialog, then Cancel
    bool cancelWhenOffered = false;    // Cancel as soon as it can be pressed during the copy

    // The folder field's text on the first tick the dialog was visible.
    std::string initialFolder;
    // The field's text just before OK, after any browse or typing.
    std::string folderAtOk;
    // Set when the dialog was still open after its copy, or when Cancel was offered while OK was
    // disabled.
    bool stayedOpen = false;
    // Whether any tick, or the check after DoModal, found a window holding the wait progress
    // control.
    bool sawWaitWindow = false;
    // Cancel was found enabled during the copy and pressed.
    bool cancelOffered = false;
    // 0 until the dialog's first visible tick, then 1.
    int step = 0;
};

Script* s_script = nullptr;
CCopyToFolderDlg* s_dialog = nullptr;

bool WaitWindowShown()
{
    return media_test::WindowWithControl(IDC_WAIT_PROGRESS) != nullptr;
}

std::string FolderText(HWND dialog)
{
    // A folder name past MAX_PATH-1 characters would be cut here.
    char text[MAX_PATH] = {};
    ::GetDlgItemText(dialog, IDC_COPY_FOLDER, text, sizeof text);
    return text;
}

// Called on each tick of Run's 1 ms thread timer by the modal loop; it does nothing until the
// dialog exists and is visible.
void CALLBACK DriveDialog(HWND, UINT, UINT_PTR id, DWORD)
{
    Script& s = *s_script;
    s.sawWaitWindow = s.sawWaitWindow || WaitWindowShown();
    HWND dialog = s_dialog ? s_dialog->GetSafeHwnd() : nullptr;
    if (!dialog || !::IsWindowVisible(dialog))
        return;
    // The first visible tick does all the input at once; OK is sent, not posted, so the dialog's
    // handling of OK runs inside this call.
    if (s.step == 0)
    {
        s.initialFolder = FolderText(dialog);
        s.step = 1;
        if (s.cancelAtOnce)
        {
            ::KillTimer(nullptr, id);
            ::PostMessage(dialog, WM_COMMAND, IDCANCEL, 0);
            return;
        }
        if (s.browse)
        {
            // The scripted answer is given to the browser that the Browse click opens.
            platform::ostrago::SetScriptedBrowse(*s.browse);
            ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDC_COPY_BROWSE, BN_CLICKED), 0);
        }
        if (s.typed)
            ::SetDlgItemText(dialog, IDC_COPY_FOLDER, s.typed->c_str());
        s.folderAtOk = FolderText(dialog);
        ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        return;
    }
    // Cancel only counts as offered while the dialog itself takes input; stayedOpen then records
    // whether OK was disabled, i.e. the copy was still under way.
    if (s.cancelWhenOffered && ::IsWindowEnabled(dialog) && ::IsWindowEnabled(::GetDlgItem(dialog, IDCANCEL)))
    {
        ::KillTimer(nullptr, id);
        s.cancelOffered = true;
        s.stayedOpen = !::IsWindowEnabled(::GetDlgItem(dialog, IDOK));
        ::PostMessage(dialog, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    // The copy has ended once OK takes input again; a dialog about to close has its close queued.
    if (!::IsWindowEnabled(dialog) || !::IsWindowEnabled(::GetDlgItem(dialog, IDOK)))
        return;
    ::KillTimer(nullptr, id);
    MSG close;
    // A queued WM_CLOSE means the dialog is closing by itself; otherwise it stayed open after the
    // copy, and Cancel ends it.
    if (!::PeekMessage(&close, dialog, WM_CLOSE, WM_CLOSE, PM_NOREMOVE))
    {
        s.stayedOpen = true;
        ::PostMessage(dialog, WM_COMMAND, IDCANCEL, 0);
    }
}

class CopyToFolderDlgTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_photos = m_dir / "photos";
        fs::create_directories(m_photos);
        {
            // g_params is shared, so it is written under its lock. The copy folder starts empty,
            // so the dialog opens at the photo folder.
            CSingleLock lock(&g_params.m_cs, TRUE);
            g_params.m_PhotoPath = m_photos.string().c_str();
            g_params.m_CopyToFolderPath = "";
        }
        m_parent.CreateEx(0, AfxRegisterWndClass(0), "parent", WS_POPUP | WS_VISIBLE, 10, 10, 600, 400,
                          nullptr, nullptr);
    }
    void TearDown() override
    {
        platform::zorneth::ClearScriptedAnswers();
        platform::ostrago::ClearScriptedBrowse();
        CAskOverWriteDlg::ClearScriptedAnswers();
        // Waits up to 5000 for a wait window left from the copy to close, so that it does not
        // reach the next test.
        testing_support::PumpAppUntil([] { return !WaitWindowShown(); }, 5000);
        m_parent.DestroyWindow();
    }

    /// Runs the dialog over `files`, driven by `script`, with the message boxes answered by `answers`.
    INT_PTR Run(const std::vector<fs::path>& files, Script& script, std::vector<int> answers = {})
    {
        // Answers are taken in order, one per message box.
        platform::zorneth::SetScriptedAnswers(std::move(answers));
        std::vector<CString> list;
        for (const fs::path& file : files)
            list.emplace_back(file.string());
        CCopyToFolderDlg dialog(list, &m_parent);
        s_dialog = &dialog;
        s_script = &script;
        // A thread timer with no window, dispatched by DoModal's loop on this thread.
        const UINT_PTR timer = ::SetTimer(nullptr, 0, 1, &DriveDialog);
        const INT_PTR result = dialog.DoModal();
        ::KillTimer(nullptr, timer);
        // A wait window asked for during the copy is up at least until its first tick.
        script.sawWaitWindow = script.sawWaitWindow || WaitWindowShown();
        // Cleared after the timer is killed, as the dialog goes out of scope here.
        s_dialog = nullptr;
        s_script = nullptr;
        return result;
    }

    // Writes the file into the photo folder and returns its path.
    fs::path Photo(const std::string& name, const std::string& content = "picture") const
    {
        std::ofstream(m_photos / name) << content;
        return m_photos / name;
    }
    static std::string CopyFolderSetting()
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        return g_params.m_CopyToFolderPath.Str();
    }
    static std::vector<platform::zorneth::ShownBox> Boxes() { return platform::zorneth::ScriptedBoxes(); }

    testing_support::TempDir m_dir;
    fs::path m_photos;
    CWnd m_parent;
};

TEST_F(CopyToFolderDlgTest, CopiesIntoAnExistingFolderAndRemembersIt)
{
    const fs::path into = m_dir / "backup";
    fs::create_directories(into);
    Script script;
    script.typed = into.string();
    // IDOK answers the success box.
    Run({Photo("a.jpg", "a"), Photo("b.jpg", "b")}, script, {IDOK});

    EXPECT_FALSE(script.stayedOpen) << "the dialog closes once it has copied";
    // The dialog adds a trailing slash, and the setting is saved with it too.
    EXPECT_EQ(script.initialFolder, m_photos.string() + "/") << "the photo folder, without an earlier copy";
    EXPECT_EQ(ReadFile(into / "a.jpg"), "a");
    EXPECT_EQ(ReadFile(into / "b.jpg"), "b");
    EXPECT_EQ(CopyFolderSetting(), into.string() + "/");
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Your file(s) has (have) been copied to the destination folder.");
    EXPECT_EQ(boxes[0].Style, kInformationBox);
    EXPECT_EQ(boxes[0].Caption, CParams::GetAppTitle().Str());
    // The parent takes input again once the modal dialog has closed.
    EXPECT_TRUE(m_parent.IsWindowEnabled());
}

// A copy into a folder that stopped answering (for ever, on a dead mount) would hold the modal dialog, and
// with it the panel and the program. Cancel is offered once the copy outlasts its bound; the copy, told to
// stop, copies nothing and says nothing once the folder answers.
TEST_F(CopyToFolderDlgTest, ACopyWaitingOnAFolderThatStoppedAnsweringCanBeCancelledAndThenCopiesNothing)
{
    // The backing folder that the mount under m_dir/share serves.
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), m_dir / "share");
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    const fs::path photo = Photo("a.jpg", "a");
    // Once stopped, any access to the mount hangs until Resume.
    mount.Stop();
    ASSERT_TRUE(mount.WaitUntilLooksHang(mount.Where()));
    Script script;
    script.typed = mount.Where().string();
    script.cancelWhenOffered = true;

    INT_PTR result = 0;
    // A dialog that waits for the folder ends only once the folder answers: resumed after the bound.
    EXPECT_TRUE(mount.RunsWithin(std::chrono::seconds(20), [&] { result = Run({photo}, script); }))
        << "the dialog waited for the folder";
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(script.cancelOffered);
    EXPECT_TRUE(script.stayedOpen) << "OK stays disabled while the copy is under way";
    EXPECT_TRUE(m_parent.IsWindowEnabled());
    // The folder answers again, and the blocked copy can go on.
    mount.Resume();
    {
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        ASSERT_TRUE(platform::DetachedWorkEnded(60000)) << "the copy did not end once the folder answered";
    }
    // The copy was told to stop, so nothing reached the backing folder.
    EXPECT_TRUE(FilesIn(source.Path()).empty());
    EXPECT_TRUE(Boxes().empty()) << Boxes().front().Text;
    EXPECT_EQ(CopyFolderSetting(), "");
}

TEST_F(CopyToFolderDlgTest, StartsAtTheLastCopyFolder)
{
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_CopyToFolderPath = "/somewhere/else";
    }
    Script script;
    script.cancelAtOnce = true;
    EXPECT_EQ(Run({Photo("a.jpg")}, script), IDCANCEL);
    // The stored folder is shown with a trailing slash added.
    EXPECT_EQ(script.initialFolder, "/somewhere/else/");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(CopyToFolderDlgTest, BrowsedFolderIsUsed)
{
    const fs::path into = m_dir / "chosen";
    fs::create_directories(into);
    Script script;
    script.browse = into.string();
    Run({Photo("a.jpg")}, script, {IDOK});

    // A browsed folder is shown as the browser returned it, with no slash added.
    EXPECT_EQ(script.folderAtOk, into.string());
    const auto request = platform::ostrago::LastBrowseRequest();
    EXPECT_EQ(request.Title, "Select the destination folder for your file(s).");
    EXPECT_EQ(request.InitialFolder, m_photos.string() + "/");
    EXPECT_NE(request.Owner, nullptr);
    EXPECT_EQ(ReadFile(into / "a.jpg"), "picture");
}

TEST_F(CopyToFolderDlgTest, MissingFolderIsCreatedWhenTheUserAgrees)
{
    const fs::path into = m_dir / "new" / "nested";
    Script script;
    // The extra slashes are folded into one in the question, the copy and the saved folder.
    script.typed = into.string() + "//";
    // IDYES answers the creation question, IDOK the success box.
    Run({Photo("a.jpg")}, script, {IDYES, IDOK});

    EXPECT_EQ(ReadFile(into / "a.jpg"), "picture");
    EXPECT_EQ(CopyFolderSetting(), into.string() + "/");
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Text,
              "The folder\n" + into.string() + "/\ndoes not exist. Would you like to create it now?");
    EXPECT_EQ(boxes[0].Style, UINT(MB_YESNO | MB_ICONHAND));
    EXPECT_EQ(boxes[1].Style, kInformationBox);
}

TEST_F(CopyToFolderDlgTest, DeclinedFolderKeepsTheDialogOpen)
{
    const fs::path into = m_dir / "new";
    Script script;
    script.typed = into.string();
    // With IDNO no folder is made and no copy starts.
    Run({Photo("a.jpg")}, script, {IDNO});

    EXPECT_TRUE(script.stayedOpen);
    EXPECT_FALSE(fs::exists(into));
    EXPECT_EQ(CopyFolderSetting(), "");
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(CopyToFolderDlgTest, InvalidFolderIsReportedAndTheDialogStaysOpen)
{
    Script script;
    // A relative path is rejected before any copy.
    script.typed = "relative/folder";
    Run({Photo("a.jpg")}, script, {IDOK});

    EXPECT_TRUE(script.stayedOpen);
    EXPECT_EQ(CopyFolderSetting(), "");
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "relative/folder\nDirectory name is invalid.");
    EXPECT_EQ(boxes[0].Style, kErrorBox);
}

TEST_F(CopyToFolderDlgTest, FolderThatCannotBeMadeIsReported)
{
    // A file stands where a parent folder must go, so the folder cannot be made.
    std::ofstream(m_dir / "file.jpg") << "in the way";
    const std::string into = (m_dir / "file.jpg" / "sub").string();
    Script script;
    script.typed = into;
    Run({Photo("a.jpg")}, script, {IDYES, IDOK});

    EXPECT_TRUE(script.stayedOpen);
    EXPECT_EQ(CopyFolderSetting(), "");
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    // The box starts with the fixed text and ends with the path that blocked it and the reason.
    EXPECT_EQ(boxes[1].Text.rfind("Cannot create folder ", 0), 0u) << boxes[1].Text;
    const std::string reason = "\n\n" + (m_dir / "file.jpg").string() + ": Not a directory.";
    EXPECT_TRUE(boxes[1].Text.ends_with(reason)) << boxes[1].Text;
    EXPECT_EQ(boxes[1].Style, kErrorBox);
}

struct FolderNameCase
{
    const char* name;
    std::string folder; // the destination's name, in the test's folder
    bool browsed;       // chosen in the folder browser; else the last copy's folder, shown at the start
    std::string shown;  // the name as the folder field shows it
    // Names each instance in gtest output.
    friend void PrintTo(const FolderNameCase& c, std::ostream* os) { *os << c.name; }
};

class CopyToFolderNameTest : public CopyToFolderDlgTest, public testing::WithParamInterface<FolderNameCase>
{
};

TEST_P(CopyToFolderNameTest, TheChosenFolderKeepsItsBytesAndIsRemembered)
{
    const fs::path into = m_dir / GetParam().folder;
    fs::create_directories(into);
    Script script;
    // Browsed cases go through the browser; the others put the folder in the setting, which the
    // dialog shows at the start.
    if (GetParam().browsed)
        script.browse = into.string();
    else
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_CopyToFolderPath = into.string().c_str();
    }
    Run({Photo("a.jpg", "a")}, script, {IDOK});

    EXPECT_FALSE(script.stayedOpen);
    // Browsed names are shown without a trailing slash and remembered names with one. In the
    // Latin1 cases the field shows other bytes than the name has, yet the copy, the folder list
    // and the setting all use the folder's own bytes.
    EXPECT_EQ(script.folderAtOk, (m_dir / GetParam().shown).string() + (GetParam().browsed ? "" : "/"));
    EXPECT_EQ(ReadFile(into / "a.jpg"), "a");
    EXPECT_EQ(FilesIn(m_dir.Path()), (std::vector<std::string>{GetParam().folder, "photos"}))
        << "no look-alike folder";
    EXPECT_EQ(CopyFolderSetting(), into.string() + "/");
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Style, kInformationBox) << boxes[0].Text;
}

// The UTF-8 names are shown as they are; the Latin1 names are shown with other bytes.
INSTANTIATE_TEST_SUITE_P(
    Names, CopyToFolderNameTest,
    testing::Values(FolderNameCase{"BrowsedUtf8", "Sauvegard\xC3\xA9", true, "Sauvegard\xC3\xA9"},
                    FolderNameCase{"BrowsedLatin1", "Sauvegard\xE9", true, "Sauvegard\xEF\xBF\xBD"},
                    FolderNameCase{"LastUtf8", "Sauvegard\xC3\xA9", false, "Sauvegard\xC3\xA9"},
                    FolderNameCase{"LastLatin1", "Sauvegard\xE9", false, "Sauvegard\xEF\xBF\xBD"}),
    [](const testing::TestParamInfo<FolderNameCase>& info) { return std::string(info.param.name); });

TEST_F(CopyToFolderDlgTest, EmptyListCopiesNothingAndSaysNothing)
{
    Script script;
    script.typed = m_photos.string();
    // No answers are given: no box is expected.
    Run({}, script);
    EXPECT_FALSE(script.stayedOpen);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(CopyFolderSetting(), "");
}

TEST_F(CopyToFolderDlgTest, ListOfOnlyAFolderIsAnError)
{
    fs::create_directories(m_dir / "album");
    Script script;
    script.typed = m_photos.string();
    // A folder in the list fails like a file that cannot be copied, and the dialog still closes.
    Run({m_dir / "album"}, script, {IDOK});
    EXPECT_FALSE(script.stayedOpen);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "An error occured while copying the file(s).\n\nalbum: Is a directory.");
    EXPECT_EQ(boxes[0].Style, kErrorBox);
    EXPECT_EQ(CopyFolderSetting(), "");
}

TEST_F(CopyToFolderDlgTest, FilesIntoTheFolderWhereTheyLieAnsweredYesAreASuccess)
{
    // One YES per file, each of which would be copied over itself.
    CAskOverWriteDlg::SetScriptedAnswers({OVERWRITE_YES, OVERWRITE_YES});
    Script script;
    script.typed = m_photos.string();
    Run({Photo("a.jpg", "a"), Photo("b.jpg", "b")}, script, {IDOK});

    EXPECT_EQ(ReadFile(m_photos / "a.jpg"), "a");
    EXPECT_EQ(ReadFile(m_photos / "b.jpg"), "b");
    EXPECT_EQ(FilesIn(m_photos), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    const auto prompts = CAskOverWriteDlg::ScriptedPrompts();
    ASSERT_EQ(prompts.size(), 2u);
    // The prompt is offered without a Cancel button.
    EXPECT_TRUE(prompts[0].NoCancel);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Style, kInformationBox);
    // This counts as a success, so the folder is remembered.
    EXPECT_EQ(CopyFolderSetting(), m_photos.string() + "/");
}

TEST_F(CopyToFolderDlgTest, FileSkippedAtThePromptLeavesTheSettingAlone)
{
    const fs::path into = m_dir / "backup";
    fs::create_directories(into);
    std::ofstream(into / "a.jpg") << "old";
    // One NO and no box answers, since no box should be shown.
    CAskOverWriteDlg::SetScriptedAnswers({OVERWRITE_NO});
    Script script;
    script.typed = into.string();
    Run({Photo("a.jpg", "new")}, script);

    EXPECT_EQ(ReadFile(into / "a.jpg"), "old");
    EXPECT_TRUE(Boxes().empty()) << "nothing copied, nothing failed, nothing missing";
    EXPECT_EQ(CopyFolderSetting(), "");
    EXPECT_FALSE(script.stayedOpen);
}

TEST_F(CopyToFolderDlgTest, FailedCopyIsReportedAndTheOthersAreStillCopied)
{
    const fs::path into = m_dir / "backup";
    fs::create_directories(into);
    // A named pipe is no file that can be copied.
    const fs::path pipe = m_photos / "pipe.jpg";
    // A named pipe; gone.jpg is never made.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    Script script;
    script.typed = into.string();
    // The error box lists the failures in the list's order.
    Run({pipe, Photo("b.jpg", "b"), m_photos / "gone.jpg"}, script, {IDOK});

    EXPECT_EQ(ReadFile(into / "b.jpg"), "b");
    EXPECT_FALSE(fs::exists(into / "pipe.jpg"));
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text,
              "An error occurred while trying to copy the file(s) to the destination folder.\n\n"
              "pipe.jpg: Operation not supported.\ngone.jpg: No such file or directory.");
    EXPECT_EQ(boxes[0].Style, kErrorBox);
    EXPECT_EQ(CopyFolderSetting(), "") << "the folder is kept only after a copy without failures";
}

TEST_F(CopyToFolderDlgTest, FullDiskIsReportedWithTheFileAndLeavesNothingBehind)
{
    const fs::path small = m_dir / "small";
    // The dialog's worker starts after the mount and sees it.
    if (!testing_support::MountSmallTmpfs(small, 256))
        GTEST_SKIP() << "no mount namespace for a small disk here";
    Script script;
    script.typed = small.string();
    // A 1 MiB file, more than the small mount holds; a.jpg fits.
    Run({Photo("a.jpg", "a"), Photo("big.bin", std::string(1 << 20, 'b'))}, script, {IDOK});
    // Read before the unmount, which detaches so the mount goes even if it is still busy.
    const std::vector<std::string> left = FilesIn(small);
    ::umount2(small.c_str(), MNT_DETACH);
    EXPECT_EQ(left, (std::vector<std::string>{"a.jpg"})) << "nothing of the failed copy is left";

    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text,
              "An error occurred while trying to copy the file(s) to the destination folder.\n\n"
              "big.bin: the disk of the destination folder is full.");
    EXPECT_EQ(boxes[0].Style, kErrorBox);
}

struct SizeCase
{
    std::uint64_t bytes;
    bool window;
};

class CopyToFolderSizeTest : public CopyToFolderDlgTest, public testing::WithParamInterface<SizeCase>
{
};

TEST_P(CopyToFolderSizeTest, OnlyFilesAboveTheThresholdShowTheWaitWindow)
{
    const fs::path video = m_photos / "video.wmv";
    // Created empty, then resized to the case's size.
    std::ofstream(video).close();
    fs::resize_file(video, GetParam().bytes);
    const fs::path into = m_dir / "backup";
    fs::create_directories(into);
    Script script;
    script.typed = into.string();
    Run({video}, script, {IDOK});

    EXPECT_EQ(fs::file_size(into / "video.wmv"), GetParam().bytes);
    EXPECT_EQ(script.sawWaitWindow, GetParam().window);
    if (GetParam().window)
    {
        EXPECT_TRUE(testing_support::PumpAppUntil([] { return !WaitWindowShown(); }))
            << "the wait window closes by itself";
    }
}

// 15,000,000 bytes shows no wait window and one byte more does, so the threshold lies between
// them.
INSTANTIATE_TEST_SUITE_P(Sizes, CopyToFolderSizeTest,
                         testing::Values(SizeCase{15'000'000, false}, SizeCase{15'000'001, true}),
                         [](const testing::TestParamInfo<SizeCase>& info)
                         { return std::to_string(info.param.bytes) + "Bytes"; });
} // namespace

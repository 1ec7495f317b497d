/*
 * Drives the file list through its window messages and checks drags out, drops in, the context
 * menu and tooltips. The fixture puts a popup panel in a private home with the list filling it.
 * Show waits until the list's worker has read the folder, then zeroes the list's refresh count, so
 * each test counts only the refreshes its own action causes. Drags and menus are answered through
 * hooks that run inside the sent mouse messages. Asynchronous results are awaited by pumping the
 * app loop. Tests built on a stalled mount skip themselves where no FUSE mount can be made.
 */
#include "brevicam/explorer/ShellList.h"
#include "platform/listview/ListView.h"
#include "platform/menu/Menu.h"
#include "platform/shell/Volumes.h"
#include "platform/window/Controls.h"
#include "tests/explorer/ExplorerTestSupport.h"
#include "tests/kestavo/KestavoTestSupport.h"
#include "tests/platform/shell_ui/DropTestSupport.h"
#include "tests/platform/window/WindowTestSupport.h"
#include "tests/support/AppLoopSupport.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ShellTestSupport.h"
#include "tests/support/StalledMount.h"
#include "tests/support/TempDir.h"

#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using explorer_test::FolderRecord;
using testing_support::PrivateHome;
using testing_support::PumpAppUntil;
using testing_support::SendDrop;
namespace fs = std::filesystem;

namespace
{
// Name of the list's private drag format; a drag out is expected to carry exactly one zero byte
// under it.
const char* const kPrivateMime = "application/x-Tavisk_QPW_E22F87D5_51AC_4e53_83FF_9E54CC150017";

/// An owner that shows every file, refuses dropped text files and writes down what it was asked.
class DropMediator : public CExplorerMediator
{
public:
    // Every path passed to FilterItem, in call order; the drop test compares it with the dropped
    // paths in their URL order.
    std::vector<std::string> filtered;

    bool IsReady() override { return true; }
    LRESULT OnExplorerEvent(int, WPARAM, LPARAM) override { return 0; }
    void OnFolderSelected(tagTShellItemData*) override {}
    void OnFolderExpanding(tagTShellItemData*, BOOL) override {}
    void OpenItem(tagTShellItemData*) override {}
    bool FilterItem(const char* path) override
    {
        filtered.emplace_back(path);
        // Answering true for ".txt" keeps that file out of a drop, as the RefusedTypesCopyNothing
        // case shows.
        return fs::path(path).extension() == ".txt";
    }
    // Returning false for every shell item leaves the folder listing unfiltered.
    bool FilterShellItem(IShellFolder*, LPCITEMIDLIST, LPCITEMIDLIST) override { return false; }
};

/// The file list, counting the refreshes of its folder that it asks of itself.
class CRecordingList : public CShellListCtrl
{
public:
    // Counts only populate requests of kind ShellListShowFolder with lParam 0, which the tests
    // treat as the list re-reading its own folder; Show resets the count after the first read.
    explicit CRecordingList(CExplorerMediator* mediator) : CShellListCtrl(mediator) {}
    int refreshes = 0;

protected:
    // Takes WM_SHELLLIST_POPULATE ahead of the base class, counts it, then hands it to OnPopulate
    // unchanged, so the list behaves as before.
    afx_msg LRESULT OnPopulateRequest(WPARAM wParam, LPARAM lParam)
    {
        if (wParam == ShellListShowFolder && lParam == 0)
            ++refreshes;
        return OnPopulate(wParam, lParam);
    }
    DECLARE_MESSAGE_MAP()
};

// Routes the populate message to the counting handler; any other message falls through to
// CShellListCtrl's map.
BEGIN_MESSAGE_MAP(CRecordingList, CShellListCtrl)
ON_MESSAGE(WM_SHELLLIST_POPULATE, OnPopulateRequest)
END_MESSAGE_MAP()

std::string ReadAll(const fs::path& path)
{
    // A missing file gives an empty string, so polling loops can call this before the opener's log
    // exists.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAll(const fs::path& path, const std::string& content)
{
    // Parent folders are made first so cases can write straight into nested or long folders.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> NamesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorted so results compare with sorted expectations, e.g. "Copy of photo.jpg" before
    // "photo.jpg" because 'C' sorts before 'p'.
    std::sort(names.begin(), names.end());
    return names;
}

/// A list in a panel showing a folder of the private home.
class ShellListUiTest : public window_test::WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        // The panel's client area is 600x400 and the list fills it, so drop points such as
        // (300,200) and the far corner (590,390) both land on the list.
        ASSERT_TRUE(m_panel.CreateEx(0, AfxRegisterWndClass(0), "panel", WS_POPUP | WS_VISIBLE,
                                     CRect(100, 100, 700, 500), nullptr, 0));
        // Icon view with auto-arrange gives every item an icon rectangle, which IconCentre uses to
        // aim the mouse.
        ASSERT_TRUE(m_list.Create(WS_CHILD | WS_VISIBLE | LVS_ICON | LVS_AUTOARRANGE, CRect(0, 0, 600, 400),
                                  &m_panel, 1005));
        m_list.InitializeCtrl();
    }
    void TearDown() override
    {
        // Hooks are cleared before anything else, so no later test calls a lambda that holds
        // references to this test's dead locals.
        platform::shell::SetDragHook(nullptr);
        platform::menu::SetTrackHook(nullptr);
        m_list.DestroyWindow();
        m_panel.DestroyWindow();
        // The folder record is freed only after the list window is gone.
        FreeShellItemData(m_folder);
        testing_support::ReturnToStartFolder();
        WindowFixture::TearDown();
    }

    /// Shows `folder` (made when missing) in the list.
    void Show(const fs::path& folder)
    {
        fs::create_directories(folder);
        m_shown = folder;
        m_folder = FolderRecord(folder);
        EXPECT_NE(m_folder, nullptr) << folder;
        m_list.ShowFolder(m_folder);
        // The folder's items are read on a worker.
        EXPECT_TRUE(PumpAppUntil([&] { return !m_list.IsReading(); }));
        // Zeroed after the read so the initial populate is not counted against the test's action.
        m_list.refreshes = 0;
    }

    int IndexOf(const std::string& name)
    {
        // Matches on the file name of each item's path; -1 means the name is not listed.
        for (int i = 0; i < m_list.GetItemCount(); ++i)
            if (fs::path(m_list.GetItemPath(i).Str()).filename() == name)
                return i;
        return -1;
    }

    CPoint IconCentre(int index)
    {
        CRect icon;
        m_list.GetItemRect(index, &icon, LVIR_ICON);
        return icon.CenterPoint();
    }

    void Select(std::initializer_list<int> indexes)
    {
        // Clears every item's selection first, so afterwards only the given indexes are selected.
        for (int i = 0; i < m_list.GetItemCount(); ++i)
            m_list.SetItemState(i, 0, LVIS_SELECTED);
        for (int i : indexes)
            m_list.SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
    }

    void RightClick(int index)
    {
        const CPoint p = IconCentre(index);
        // Down and up are both sent at the icon's centre; the menu hook runs inside these calls,
        // since tests read its results right after.
        m_list.SendMessage(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(p.x, p.y));
        m_list.SendMessage(WM_RBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    }

    PrivateHome m_home;
    DropMediator m_mediator;
    CWnd m_panel;
    // Declared after m_mediator, so the mediator already exists when the list is constructed with
    // its address.
    CRecordingList m_list{&m_mediator};
    tagTShellItemData* m_folder = nullptr;
    fs::path m_shown;
};

// Dragging files out -------------------------------------------------------------------------------------

struct DragCase
{
    const char* name;
    DROPEFFECT answer;     // what the other program's target took
    bool targetMovedFirst; // the target moved the first file itself and answered "none"
    // Refreshes the list must make of its own folder once the drag has ended.
    int refreshes;
};

class DragOutTest : public ShellListUiTest, public testing::WithParamInterface<DragCase>
{
};

// Only a moved file, whether moved by the list's drag or by the target itself, makes the list
// re-read its folder. Copied or refused drags leave the refresh count at zero.
TEST_P(DragOutTest, TheSelectedFilesGoOutAsUriListWithThePrivateFormat)
{
    const DragCase& c = GetParam();
    // Paths longer than the old 260-character limit travel whole.
    const fs::path folder = m_home.Home() / "Pictures" / std::string(120, 'p') / std::string(120, 'q');
    WriteAll(folder / "a photo été.jpg", "a");
    WriteAll(folder / "b.jpg", "b");
    WriteAll(folder / "c.jpg", "c");
    Show(folder);
    ASSERT_EQ(m_list.GetItemCount(), 3);
    const int a = IndexOf("a photo été.jpg");
    const int b = IndexOf("b.jpg");
    Select({b});

    QList<QUrl> urls;
    QByteArray marker;
    DWORD allowed = 0;
    platform::shell::SetDragHook(
        [&](const QMimeData& data, DWORD effects)
        {
            urls = data.urls();
            marker = data.data(kPrivateMime);
            allowed = effects;
            // Renaming during the drag acts as a target that moved the file on its own while still
            // answering "none".
            if (c.targetMovedFirst)
                fs::rename(folder / "a photo été.jpg", m_home.Home() / "elsewhere.jpg");
            return c.answer;
        });
    // Ctrl adds the pressed item to the selection; the drag starts once the pointer has moved.
    const CPoint p = IconCentre(a);
    m_list.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, MAKELPARAM(p.x, p.y));
    m_list.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(p.x + 20, p.y + 20));

    // URLs follow list order, a before b, although b was selected first and a was added with Ctrl.
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0].toLocalFile().toStdString(), (folder / "a photo été.jpg").string());
    EXPECT_EQ(urls[1].toLocalFile().toStdString(), (folder / "b.jpg").string());
    EXPECT_GT((folder / "a photo été.jpg").string().size(), 260u);
    EXPECT_EQ(marker, QByteArray(1, '\0'));
    // The drag offers copy and move together and lets the target choose between them.
    EXPECT_EQ(allowed, DROPEFFECT_COPY | DROPEFFECT_MOVE);
    // Whether a target moved the files itself is asked on a worker; its answer comes as a posted message.
    EXPECT_TRUE(PumpAppUntil([&] { return m_list.refreshes >= c.refreshes; }));
    EXPECT_EQ(m_list.refreshes, c.refreshes);
}

// Each case's name becomes the test's name through the lambda below.
INSTANTIATE_TEST_SUITE_P(Effects, DragOutTest,
                         testing::Values(DragCase{"Copied", DROPEFFECT_COPY, false, 0},
                                         DragCase{"Moved", DROPEFFECT_MOVE, false, 1},
                                         DragCase{"Refused", DROPEFFECT_NONE, false, 0},
                                         DragCase{"MovedByTheTargetItself", DROPEFFECT_NONE, true, 1}),
                         [](const testing::TestParamInfo<DragCase>& info)
                         { return std::string(info.param.name); });

// The drag hook drops the dragged data straight back onto the list at (300,200). The list refuses
// it, so the filter is never asked, the folder keeps its one file and nothing refreshes.
TEST_F(ShellListUiTest, FilesDraggedOntoTheListItselfAreRefused)
{
    const fs::path folder = m_home.Home() / "Pictures";
    WriteAll(folder / "a.jpg", "a");
    Show(folder);
    ASSERT_EQ(m_list.GetItemCount(), 1);
    Qt::DropAction answered = Qt::CopyAction;
    platform::shell::SetDragHook(
        [&](const QMimeData& data, DWORD)
        {
            answered = SendDrop(m_list.m_hWnd, data, QPoint(300, 200), Qt::CopyAction | Qt::MoveAction);
            return answered == Qt::IgnoreAction ? DROPEFFECT_NONE : DROPEFFECT_COPY;
        });
    const CPoint p = IconCentre(0);
    m_list.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    m_list.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(p.x + 20, p.y + 20));

    EXPECT_EQ(answered, Qt::IgnoreAction);
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>({"a.jpg"}));
    EXPECT_TRUE(m_mediator.filtered.empty());
    EXPECT_EQ(m_list.refreshes, 0);
}

// Dropping files in --------------------------------------------------------------------------------------

struct DropCase
{
    const char* name;
    std::vector<std::string> dropped;   // paths relative to the home
    std::vector<std::string> afterward; // the shown folder's files after the drop
};

class DropInTest : public ShellListUiTest, public testing::WithParamInterface<DropCase>
{
};

// A 200-character folder name; with the 100-character file name, the dropped path runs well past
// 300 characters.
const std::string kLongFolder = "Outside/" + std::string(200, 'd');
const std::string kLongName = std::string(100, 'n') + ".jpg";

// Photos already holds "photo.jpg" with "old", so a clashing drop must get a new name rather than
// overwrite it. Each dropped path reaches FilterItem in order, and the list refreshes exactly once
// for the whole drop.
TEST_P(DropInTest, AcceptedFilesAreCopiedIntoTheShownFolderWhichRefreshes)
{
    const DropCase& c = GetParam();
    WriteAll(m_home.Home() / "Photos/photo.jpg", "old");
    WriteAll(m_home.Home() / "Outside/photo.jpg", "new");
    WriteAll(m_home.Home() / "Outside/notes.txt", "text");
    WriteAll(m_home.Home() / kLongFolder / kLongName, "long");
    Show(m_home.Home() / "Photos");

    QMimeData data;
    QList<QUrl> urls;
    std::vector<std::string> offered;
    for (const std::string& path : c.dropped)
    {
        urls.append(QUrl::fromLocalFile(QString::fromStdString((m_home.Home() / path).string())));
        offered.push_back((m_home.Home() / path).string());
    }
    data.setUrls(urls);
    // The drop answers copy even when move is allowed, and even when every file is refused, as in
    // RefusedTypesCopyNothing.
    EXPECT_EQ(SendDrop(m_list.m_hWnd, data, QPoint(300, 200), Qt::CopyAction | Qt::MoveAction),
              Qt::CopyAction);

    // The list refreshes once the files are in, and lists them once their folder's read answered.
    EXPECT_TRUE(PumpAppUntil([&] { return m_list.refreshes > 0 && !m_list.IsReading(); }));
    EXPECT_EQ(m_mediator.filtered, offered);
    EXPECT_EQ(NamesIn(m_shown), c.afterward);
    EXPECT_EQ(ReadAll(m_shown / "photo.jpg"), "old");
    EXPECT_EQ(m_list.refreshes, 1);
    for (const std::string& name : c.afterward)
        EXPECT_NE(IndexOf(name), -1) << name << " is not listed";
}

// In the first case notes.txt is refused and photo.jpg clashes, so the folder ends with "Copy of
// photo.jpg" beside "photo.jpg".
INSTANTIATE_TEST_SUITE_P(
    Drops, DropInTest,
    testing::Values(
        DropCase{"TakenFileGetsANewNameBesideTheOldOne",
                 {"Outside/photo.jpg", "Outside/notes.txt"},
                 {"Copy of photo.jpg", "photo.jpg"}},
        DropCase{
            "PhotoDroppedOntoItsOwnFolderIsCopied", {"Photos/photo.jpg"}, {"Copy of photo.jpg", "photo.jpg"}},
        DropCase{"RefusedTypesCopyNothing", {"Outside/notes.txt"}, {"photo.jpg"}},
        DropCase{"LongPathIsReadWhole", {kLongFolder + "/" + kLongName}, {kLongName, "photo.jpg"}}),
    [](const testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

TEST_F(ShellListUiTest, AFileDroppedFromAFolderThatStopsAnsweringIsCopiedOnceItAnswersWithoutHoldingTheList)
{
    testing_support::TempDir source;
    source.WriteFile("photo.jpg", "photo");
    // Mounts the temp folder at Share through FUSE, so the test can later make it stop answering.
    testing_support::StalledMount share(source.Path(), m_home.Home() / "Share");
    if (!share.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << share.Why();
    WriteAll(m_home.Home() / "Photos/old.jpg", "old");
    Show(m_home.Home() / "Photos");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((share.Where() / "photo.jpg").string()))});

    // From here on, reads through the mount block until Resume.
    share.Stop();
    Qt::DropAction answered = Qt::IgnoreAction;
    // The drop must return within 20 seconds although its only file sits on the stopped share.
    ASSERT_TRUE(
        share.RunsWithin(std::chrono::seconds(20),
                         [&] { answered = SendDrop(m_list.m_hWnd, data, QPoint(300, 200), Qt::CopyAction); }))
        << "the drop waited on the stopped folder";
    EXPECT_EQ(answered, Qt::CopyAction);
    // Nothing has been copied yet, so the list has not refreshed.
    EXPECT_EQ(m_list.refreshes, 0);

    share.Resume();
    EXPECT_TRUE(PumpAppUntil([&] { return IndexOf("photo.jpg") != -1; })) << "the copy is not listed";
    EXPECT_EQ(ReadAll(m_shown / "photo.jpg"), "photo");
    // At least one refresh; the exact count is not checked here.
    EXPECT_GE(m_list.refreshes, 1);
}

// No folder is shown, so the drop is ignored and FilterItem is never called.
TEST_F(ShellListUiTest, NothingIsTakenWhileNoFolderIsShown)
{
    WriteAll(m_home.Home() / "Outside/photo.jpg", "new");
    QMimeData data;
    data.setUrls(
        {QUrl::fromLocalFile(QString::fromStdString((m_home.Home() / "Outside/photo.jpg").string()))});
    EXPECT_EQ(SendDrop(m_list.m_hWnd, data, QPoint(300, 200), Qt::CopyAction), Qt::IgnoreAction);
    EXPECT_TRUE(m_mediator.filtered.empty());
}

// The context menu ---------------------------------------------------------------------------------------

TEST_F(ShellListUiTest, MoveToTrashOfTheContextMenuTrashesTheSelectedFile)
{
    // The menu hook records every item's text and returns the command ID of "Move to Trash", as if
    // the user picked it.
    const fs::path folder = m_home.Home() / "Pictures";
    WriteAll(folder / "a.jpg", "a");
    WriteAll(folder / "b.jpg", "b");
    Show(folder);
    const int b = IndexOf("b.jpg");
    ASSERT_NE(b, -1);
    Select({b});
    std::vector<std::string> shown;
    platform::menu::SetTrackHook(
        [&](HMENU menu, QWidget*)
        {
            UINT chosen = 0;
            for (int i = 0; i < GetMenuItemCount(menu); ++i)
            {
                // 64 bytes is enough for the short menu texts read here; the buffer starts zeroed,
                // so it is empty if reading fails.
                char text[64] = {};
                GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
                shown.emplace_back(text);
                if (shown.back() == "Move to Trash")
                    chosen = GetMenuItemID(menu, i);
            }
            // A zero answer picks nothing; an ID runs that menu command.
            return chosen;
        });
    RightClick(b);

    // The menu for a selected file holds exactly these two items, in this order.
    EXPECT_EQ(shown, std::vector<std::string>({"Open", "Move to Trash"}));
    // The move runs on a worker; the list reads its folder again once it is done.
    EXPECT_TRUE(PumpAppUntil([&] { return m_list.refreshes >= 1 && IndexOf("b.jpg") == -1; }));
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>({"a.jpg"}));
    // The trashed file keeps its content in the trash under the private home.
    EXPECT_EQ(ReadAll(m_home.Home() / ".local/share/Trash/files/b.jpg"), "b");
}

TEST_F(ShellListUiTest, WithTheContextMenuOffARightClickShowsNothing)
{
    const fs::path folder = m_home.Home() / "Pictures";
    WriteAll(folder / "a.jpg", "a");
    Show(folder);
    int menus = 0;
    platform::menu::SetTrackHook(
        [&](HMENU, QWidget*)
        {
            ++menus;
            // Answering 0 picks no command, so the folder stays unchanged after the menu shows.
            return 0u;
        });
    // While the context menu is off, a right click must not reach the menu hook at all.
    m_list.EnableContextMenu(FALSE);
    Select({0});
    RightClick(0);
    EXPECT_EQ(menus, 0);

    m_list.EnableContextMenu(TRUE);
    RightClick(0);
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>({"a.jpg"}));
}

struct StalledMenuCase
{
    const char* name;
    // Menu text to pick, matched exactly against each item.
    const char* command;
};

class StalledMenuTest : public ShellListUiTest, public testing::WithParamInterface<StalledMenuCase>
{
};

// The shown file lies on a share that stops answering: the trash waits for it, and so does the desktop's
// opener, which reads the file. The menu's command is taken at once; its work ends once the share answers.
TEST_P(StalledMenuTest, TheCommandIsTakenAtOnceAndDoneOnceTheShareAnswers)
{
    testing_support::TempDir source;
    source.WriteFile("photo.jpg", "photo");
    testing_support::StalledMount share(source.Path(), m_home.Home() / "Share");
    if (!share.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << share.Why();
    // The trash lies on the share, so that a move into it never leaves the share's volume.
    fs::create_directories(share.Where() / ".data" / "Trash" / "files");
    // Pointing XDG_DATA_HOME at the share puts the trash there for this test only; ScopedEnv
    // restores it afterwards.
    testing_support::ScopedEnv data("XDG_DATA_HOME", (share.Where() / ".data").string());
    const fs::path bin = m_home.Home() / "bin";
    const fs::path opened = m_home.Home() / "opened.log";
    testing_support::WriteScript(bin / "xdg-open", "cat \"$1\" > '" + opened.string() + "'\n");
    const char* path = std::getenv("PATH");
    // Puts the fake opener first on PATH, falling back to the usual system folders when PATH is
    // unset.
    testing_support::ScopedEnv onPath("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    Show(share.Where());
    const int photo = IndexOf("photo.jpg");
    ASSERT_NE(photo, -1);
    Select({photo});
    platform::menu::SetTrackHook(
        [&](HMENU menu, QWidget*)
        {
            for (int i = 0; i < GetMenuItemCount(menu); ++i)
            {
                char text[64] = {};
                GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
                // Returns the ID of the item whose text equals the case's command, or 0 if none
                // matches.
                if (std::string(text) == GetParam().command)
                    return GetMenuItemID(menu, i);
            }
            return 0u;
        });

    share.Stop();
    // Waits until reading the photo really blocks, so the timing below measures a stalled share.
    ASSERT_TRUE(share.WaitUntilLooksHang(share.Where() / "photo.jpg"));
    std::chrono::steady_clock::duration took{};
    ASSERT_TRUE(share.RunsWithin(std::chrono::seconds(20),
                                 [&]
                                 {
                                     const auto start = std::chrono::steady_clock::now();
                                     RightClick(photo);
                                     took = std::chrono::steady_clock::now() - start;
                                 }))
        << "the command waited on the stopped share";
    // A right click that returns within one second shows the command was handed off rather than
    // run in place.
    EXPECT_LT(took, std::chrono::seconds(1)) << "the list answered only after the command's work";
    // The stalled share still holds the photo, so nothing has happened to it yet.
    EXPECT_TRUE(fs::exists(source.Path() / "photo.jpg"));

    share.Resume();
    if (std::string(GetParam().command) == "Open")
    {
        EXPECT_TRUE(PumpAppUntil([&] { return ReadAll(opened) == "photo"; })) << "the opener never read it";
        EXPECT_TRUE(fs::exists(source.Path() / "photo.jpg"));
        return;
    }
    // What the share holds, read beside the mount: the photo went into its trash, and the list reads its
    // folder again.
    EXPECT_TRUE(PumpAppUntil([&] { return m_list.refreshes >= 1 && IndexOf("photo.jpg") == -1; }));
    // Reading through the source folder bypasses the mount to check the photo left the share.
    EXPECT_FALSE(fs::exists(source.Path() / "photo.jpg"));
    EXPECT_EQ(ReadAll(source.Path() / ".data" / "Trash" / "files" / "photo.jpg"), "photo");
}

INSTANTIATE_TEST_SUITE_P(Commands, StalledMenuTest,
                         testing::Values(StalledMenuCase{"Open", "Open"},
                                         StalledMenuCase{"MoveToTrash", "Move to Trash"}),
                         [](const testing::TestParamInfo<StalledMenuCase>& info)
                         { return std::string(info.param.name); });

// Tooltips -----------------------------------------------------------------------------------------------

struct TipCase
{
    const char* name;
    std::string file;
    // Builds the case's file at the given path.
    std::function<void(const fs::path&)> make;
    std::string text;
};

// Lets gtest print a case by its name alone, rather than by the raw bytes of its std::function and
// strings.
void PrintTo(const TipCase& c, std::ostream* os)
{
    *os << c.name;
}

std::function<void(const fs::path&)> Converted(std::vector<std::string> inputs,
                                               std::vector<std::string> options)
{
    // Captures both argument lists by value, so the function can be stored in a case and called
    // long after this returns.
    return [=](const fs::path& path) { kestavo_test::MakeClip(path, inputs, options); };
}

std::vector<std::string> TestPicture(const std::string& size)
{
    // Input arguments for a generated still test pattern of the given size.
    return {"-f", "lavfi", "-i", "testsrc=size=" + size};
}

std::vector<std::string> TestVideo(const std::string& size, int rate, int seconds)
{
    // Input arguments for a generated test pattern of the given size, frame rate and length; e.g.
    // "320x240", 15, 2 yields testsrc=duration=2:size=320x240:rate=15.
    return {"-f", "lavfi", "-i",
            "testsrc=duration=" + std::to_string(seconds) + ":size=" + size +
                ":rate=" + std::to_string(rate)};
}

/// A photo cut short after its header: only the header tells its size.
void TruncatedJpeg(const fs::path& path)
{
    // Cutting a 640x480 JPEG to 2000 bytes keeps its header, so the tooltip still shows
    // kPhotoText.
    kestavo_test::MakeClip(path, TestPicture("640x480"), {"-frames:v", "1"});
    fs::resize_file(path, 2000);
}

// Shared by the whole photo and the one cut short, since both must describe the same 640x480
// 24-bit picture.
const std::string kPhotoText =
    "Media type: jpg\nWidth (in pixels): 640\nHeight (in pixels): 480\nColor depth: 24";

class ToolTipTest : public ShellListUiTest, public testing::WithParamInterface<TipCase>
{
};

// A 10 ms initial delay lets the tooltip appear quickly once the pointer rests on the single item.
// The test then waits for exactly the case's text, and checks the tooltip's style, its 10-second
// auto-pop time and the wide text request.
TEST_P(ToolTipTest, TheItemUnderThePointerIsDescribed)
{
    const TipCase& c = GetParam();
    const fs::path folder = m_home.Home() / "Videos";
    fs::create_directories(folder);
    c.make(folder / c.file);
    Show(folder);
    ASSERT_EQ(m_list.GetItemCount(), 1);

    CToolTipCtrl* tip = platform::window::ThreadToolTip();
    ASSERT_NE(tip, nullptr);
    tip->SetDelayTime(TTDT_INITIAL, 10);
    Mouse(m_list.m_hWnd, QEvent::MouseMove, QPoint(IconCentre(0).x, IconCentre(0).y));
    std::string shown;
    EXPECT_TRUE(PumpAppUntil(
        [&]
        {
            CString text;
            tip->GetWindowText(text);
            shown = text.Str();
            return tip->IsWindowVisible() && shown == c.text;
        }))
        << shown;
    const DWORD style = static_cast<DWORD>(::GetWindowLongPtr(tip->m_hWnd, GWL_STYLE));
    // Only the low 16 style bits, which hold the tooltip's own styles, are compared.
    EXPECT_EQ(style & 0xFFFF, static_cast<DWORD>(TTS_ALWAYSTIP | TTS_NOPREFIX | TTS_BALLOON));
    EXPECT_EQ(tip->GetDelayTime(TTDT_AUTOPOP), 10000);

    // The wide request gets the same text.
    NMTTDISPINFOW wide{};
    // Builds a wide text request as if sent by the tooltip itself; the list answers by setting
    // lpszText.
    wide.hdr = NMHDR{tip->m_hWnd, 0, TTN_NEEDTEXTW};
    m_list.SendMessage(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&wide));
    ASSERT_NE(wide.lpszText, nullptr);
    EXPECT_EQ(std::wstring(wide.lpszText), platform::Utf8ToWide(c.text));
}

// Values that cannot be read show "N/A", and a file that cannot be read at all shows only "N/A".
// Frame rates show two decimals and times show hh:mm:ss, e.g. a 2-second clip gives 00:00:02.
INSTANTIATE_TEST_SUITE_P(
    Files, ToolTipTest,
    testing::Values(
        TipCase{"Photo", "photo.jpg", Converted(TestPicture("640x480"), {"-frames:v", "1"}), kPhotoText},
        TipCase{"GreyPicture", "grey.png",
                Converted(TestPicture("320x200"), {"-frames:v", "1", "-pix_fmt", "gray"}),
                "Media type: png\nWidth (in pixels): 320\nHeight (in pixels): 200\nColor depth: 8"},
        TipCase{"PhotoCutShortIsDescribedFromItsHeader", "cut.jpg", TruncatedJpeg, kPhotoText},
        TipCase{"CorruptPhoto", "corrupt.jpg",
                [](const fs::path& path) { WriteAll(path, std::string(4000, 'x')); },
                "Media type: jpg\nWidth (in pixels): N/A\nHeight (in pixels): N/A\nColor depth: N/A"},
        TipCase{
            "Video", "clip.avi", Converted(TestVideo("320x240", 15, 2), {"-c:v", "mpeg4", "-vtag", "XVID"}),
            "Media type: AVI\nWidth (in pixels): 320\nHeight (in pixels): 240\nFrame rate (in fps): 15.00\n"
            "Coding: XVID\nTime (in seconds): 00:00:02"},
        TipCase{
            "UncompressedVideo", "raw.avi",
            Converted(TestVideo("160x120", 10, 1), {"-c:v", "rawvideo", "-pix_fmt", "yuyv422"}),
            "Media type: AVI\nWidth (in pixels): 160\nHeight (in pixels): 120\nFrame rate (in fps): 10.00\n"
            "Coding: Uncompressed\nTime (in seconds): 00:00:01"},
        TipCase{"VideoWithoutPictureSize", "sound.avi",
                Converted({"-f", "lavfi", "-i", "sine=duration=2"}, {"-c:a", "pcm_s16le"}),
                "Media type: AVI\nWidth (in pixels): N/A\nHeight (in pixels): N/A\nFrame rate (in fps): N/A\n"
                "Coding: N/A\nTime (in seconds): N/A"},
        TipCase{
            "WindowsMediaVideo", "clip.wmv", Converted(TestVideo("320x240", 15, 2), {"-c:v", "wmv2"}),
            "Media type: WMV\nWidth (in pixels): 320\nHeight (in pixels): 240\nFrame rate (in fps): 15.00\n"
            "Coding: Windows Media Video V8\nTime (in seconds): 00:00:02"},
        TipCase{"UnreadableVideo", "broken.mp4", [](const fs::path& path) { WriteAll(path, "not a video"); },
                "N/A"}),
    [](const testing::TestParamInfo<TipCase>& info) { return std::string(info.param.name); });

struct HungTipCase
{
    const char* name;
    std::string file;
    std::function<void(const fs::path&)> make;
    // Ellipsis placeholders stand in for every value that needs the file.
    std::string atOnce; // what the item's name tells
    std::string read;   // what the file tells
};

void PrintTo(const HungTipCase& c, std::ostream* os)
{
    *os << c.name;
}

class HungFolderTipTest : public ShellListUiTest, public testing::WithParamInterface<HungTipCase>
{
};

// A file in a folder that stopped answering: the tooltip answers at once with what the item's name tells,
// and the file's description takes its place on the shown tooltip once the folder answers again.
TEST_P(HungFolderTipTest, TheTooltipAnswersAtOnceAndTheDescriptionFollowsWhenTheFolderAnswers)
{
    // A file on a stalled share is first described from its name alone, without blocking, and then
    // from its content once the share answers.
    const HungTipCase& c = GetParam();
    testing_support::TempDir source;
    c.make(source.Path() / c.file);
    testing_support::StalledMount share(source.Path(), m_home.Home() / "Share");
    if (!share.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << share.Why();
    Show(share.Where());
    ASSERT_EQ(m_list.GetItemCount(), 1);
    CToolTipCtrl* tip = platform::window::ThreadToolTip();
    ASSERT_NE(tip, nullptr);
    tip->SetDelayTime(TTDT_INITIAL, 10);
    auto describe = [&]
    {
        NMTTDISPINFOW request{};
        request.hdr = NMHDR{tip->m_hWnd, 0, TTN_NEEDTEXTW};
        m_list.SendMessage(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&request));
        // An empty string means the list left lpszText unset.
        return request.lpszText ? platform::WideToUtf8(request.lpszText) : std::string();
    };
    auto shown = [&]
    {
        CString text;
        tip->GetWindowText(text);
        return text.Str();
    };

    ASSERT_TRUE(
        explorer_test::OwnLookUp([&] { return platform::shell::VolumeAnswers(share.Where().string()); }));
    share.Stop();
    ASSERT_TRUE(share.WaitUntilLooksHang(share.Where() / c.file));

    std::string text;
    std::chrono::steady_clock::duration took{};
    ASSERT_TRUE(share.RunsWithin(std::chrono::seconds(20),
                                 [&]
                                 {
                                     const auto start = std::chrono::steady_clock::now();
                                     text = describe();
                                     took = std::chrono::steady_clock::now() - start;
                                 }))
        << "the description waited on the stopped folder";
    // The request must come back within a second, while reading the file still blocks.
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_EQ(text, c.atOnce);

    // The pointer rests on the item, and comes back to it: the tooltip shows at once each time.
    for (int pass = 0; pass < 2; ++pass)
    {
        Mouse(m_list.m_hWnd, QEvent::MouseMove, QPoint(IconCentre(0).x, IconCentre(0).y));
        EXPECT_TRUE(PumpAppUntil([&] { return tip->IsWindowVisible() && shown() == c.atOnce; })) << shown();
        if (pass == 0)
        {
            // (590,390) is an empty corner away from the only item, so the tooltip must hide
            // before the pointer comes back.
            Mouse(m_list.m_hWnd, QEvent::MouseMove, QPoint(590, 390));
            EXPECT_TRUE(PumpAppUntil([&] { return !tip->IsWindowVisible(); }));
        }
    }

    share.Resume();
    // After Resume, the tooltip that is already shown takes the file's description without the
    // pointer moving, and a fresh request returns the same text.
    EXPECT_TRUE(PumpAppUntil([&] { return tip->IsWindowVisible() && shown() == c.read; })) << shown();
    EXPECT_EQ(describe(), c.read);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HungFolderTipTest,
    testing::Values(
        HungTipCase{
            "Photo", "photo.jpg", Converted(TestPicture("640x480"), {"-frames:v", "1"}),
            "Media type: jpg\nWidth (in pixels): \u2026\nHeight (in pixels): \u2026\nColor depth: \u2026",
            kPhotoText},
        HungTipCase{
            "Video", "clip.avi", Converted(TestVideo("320x240", 15, 2), {"-c:v", "mpeg4", "-vtag", "XVID"}),
            "Media type: AVI\nWidth (in pixels): \u2026\nHeight (in pixels): \u2026\nFrame rate (in fps): "
            "\u2026\nCoding: \u2026\nTime (in seconds): \u2026",
            "Media type: AVI\nWidth (in pixels): 320\nHeight (in pixels): 240\nFrame rate (in fps): 15.00\n"
            "Coding: XVID\nTime (in seconds): 00:00:02"}),
    [](const testing::TestParamInfo<HungTipCase>& info) { return std::string(info.param.name); });
} // namespace

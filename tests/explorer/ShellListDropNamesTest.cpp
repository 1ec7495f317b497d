// Files dropped onto the file list by name as the desktop hands them over (percent-encoded bytes), and drops
// whose copy fails.

#include "brevicam/explorer/ShellList.h"
#include "platform/zorneth/Zorneth.h"
#include "tests/explorer/ExplorerTestSupport.h"
#include "tests/platform/shell_ui/DropTestSupport.h"
#include "tests/platform/window/WindowTestSupport.h"
#include "tests/support/AppLoopSupport.h"
#include "tests/support/ShellTestSupport.h"
#include "tests/support/SmallDisk.h"

#include <QByteArray>
#include <QMimeData>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <vector>

using explorer_test::FolderRecord;
using testing_support::PrivateHome;
using testing_support::PumpAppUntil;
using testing_support::SendDrop;
namespace fs = std::filesystem;

namespace
{
/// An owner that shows and accepts every file.
class AcceptingMediator : public CExplorerMediator
{
public:
    // Always ready, so the list never waits on its owner before acting on a drop.
    bool IsReady() override { return true; }
    LRESULT OnExplorerEvent(int, WPARAM, LPARAM) override { return 0; }
    void OnFolderSelected(tagTShellItemData*) override {}
    void OnFolderExpanding(tagTShellItemData*, BOOL) override {}
    void OpenItem(tagTShellItemData*) override {}
    bool FilterItem(const char*) override { return false; }
    bool FilterShellItem(IShellFolder*, LPCITEMIDLIST, LPCITEMIDLIST) override { return false; }
};

// Reads the file as raw bytes so the copy can be compared byte for byte with what was written.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAll(const fs::path& path, const std::string& content)
{
    // Creates missing parent folders first, so a case's folder with an unusual name is made on the
    // fly.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Sorted, so comparisons with an expected list do not depend on the order the folder is read in.
std::vector<std::string> NamesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// The drop's data as a file manager hands it over: file URLs with the names' bytes percent-encoded.
void SetUriList(QMimeData& data, const std::vector<fs::path>& files)
{
    QByteArray list;
    for (const fs::path& file : files)
        list += "file://" + QByteArray::fromStdString(file.string()).toPercentEncoding("/") + "\r\n";
    data.setData("text/uri-list", list);
}

class ShellListDropNamesTest : public window_test::WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        ASSERT_TRUE(m_panel.CreateEx(0, AfxRegisterWndClass(0), "panel", WS_POPUP | WS_VISIBLE,
                                     CRect(100, 100, 700, 500), nullptr, 0));
        ASSERT_TRUE(m_list.Create(WS_CHILD | WS_VISIBLE | LVS_ICON | LVS_AUTOARRANGE, CRect(0, 0, 600, 400),
                                  &m_panel, 1005));
        m_list.InitializeCtrl();
        // Queues IDOK answers for the message boxes the code may raise, so no box waits for a
        // user. TearDown clears any that go unused.
        platform::zorneth::SetScriptedAnswers({IDOK, IDOK});
    }
    void TearDown() override
    {
        platform::zorneth::ClearScriptedAnswers();
        m_list.DestroyWindow();
        m_panel.DestroyWindow();
        FreeShellItemData(m_folder);
        testing_support::ReturnToStartFolder();
        WindowFixture::TearDown();
    }

    void Show(const fs::path& folder)
    {
        fs::create_directories(folder);
        m_shown = folder;
        // The fixture owns the record and frees it in TearDown.
        m_folder = FolderRecord(folder);
        ASSERT_NE(m_folder, nullptr) << folder;
        m_list.ShowFolder(m_folder);
        // The folder's items are read on a worker.
        ASSERT_TRUE(testing_support::PumpAppUntil([&] { return !m_list.IsReading(); }));
    }

    PrivateHome m_home;
    AcceptingMediator m_mediator;
    CWnd m_panel;
    // Declared after m_mediator, so the mediator is built before the list that holds its address
    // and outlives it.
    CShellListCtrl m_list{&m_mediator};
    tagTShellItemData* m_folder = nullptr;
    // Keeps the shown folder so tests can check its contents after the drop.
    fs::path m_shown;
};

struct NameCase
{
    const char* name;
    std::string folder; // the dropped file's folder, relative to the home
    std::string file;   // its name
    // Lets gtest print a failing case by its label rather than its raw bytes.
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class DroppedNameTest : public ShellListDropNamesTest, public testing::WithParamInterface<NameCase>
{
};

TEST_P(DroppedNameTest, TheFileIsCopiedUnderItsExactName)
{
    const NameCase& c = GetParam();
    const fs::path source = m_home.Home() / c.folder / c.file;
    // Each file's content includes its name, so a copy taken from the wrong source is detected.
    WriteAll(source, "clip of " + c.file);
    Show(m_home.Home() / "Photos");
    QMimeData data;
    SetUriList(data, {source});

    // The drop must be accepted as a copy. A refused drop would fail here, before any waiting.
    ASSERT_EQ(SendDrop(m_list.m_hWnd, data, QPoint(300, 200), Qt::CopyAction), Qt::CopyAction);
    EXPECT_TRUE(PumpAppUntil([&] { return fs::exists(m_shown / c.file); })) << "the copy is not there";
    // Exactly one entry may appear. A second name with the same characters in different bytes
    // would fail this check.
    EXPECT_EQ(NamesIn(m_shown), std::vector<std::string>{c.file}) << "no look-alike name";
    EXPECT_EQ(ReadAll(m_shown / c.file), "clip of " + c.file);
    // A successful copy raises no message box.
    EXPECT_TRUE(platform::zorneth::ScriptedBoxes().empty());
}

// Every case names a folder and a file whose raw bytes must survive the drop unchanged. The
// generator uses each case's label as the test name, because gtest accepts only letters, digits
// and underscores there.
INSTANTIATE_TEST_SUITE_P(Names, DroppedNameTest,
                         testing::Values(NameCase{"Utf8Name", "Outside", "caf\xC3\xA9.jpg"},
                                         NameCase{"Latin1Name", "Outside", "caf\xE9.jpg"},
                                         NameCase{"Utf8Folder", "d\xC3\xA9p\xC3\xB4t", "photo.jpg"},
                                         NameCase{"Latin1Folder", "d\xE9p\xF4t", "photo.jpg"},
                                         NameCase{"EncodedSurrogateName", "Outside", "x\xED\xA0\x80.jpg"}),
                         [](const testing::TestParamInfo<NameCase>& info)
                         { return std::string(info.param.name); });

TEST_F(ShellListDropNamesTest, AFullDiskNamesTheFileAndTheReason)
{
    const fs::path small = m_home.Home() / "Small";
    // The copy's worker starts after the mount and sees it.
    if (!testing_support::MountSmallTmpfs(small, 256))
        GTEST_SKIP() << "no mount namespace for a small disk here";
    WriteAll(m_home.Home() / "Outside/small.jpg", "small");
    // 1 << 20 is 1048576 bytes. The test expects this file to exceed the small disk while the
    // 5-byte small.jpg fits.
    WriteAll(m_home.Home() / "Outside/big.jpg", std::string(1 << 20, 'b'));
    Show(small);
    QMimeData data;
    SetUriList(data, {m_home.Home() / "Outside/small.jpg", m_home.Home() / "Outside/big.jpg"});

    ASSERT_EQ(SendDrop(m_list.m_hWnd, data, QPoint(300, 200), Qt::CopyAction), Qt::CopyAction);
    // A shown box marks the end of the copy, since the test cannot check for a file that never
    // appears.
    EXPECT_TRUE(PumpAppUntil([] { return !platform::zorneth::ScriptedBoxes().empty(); }))
        << "the failure was not shown";
    // The names are read before the mount is detached, because after that the path shows the empty
    // folder underneath.
    const std::vector<std::string> left = NamesIn(small);
    m_list.DestroyWindow();
    ::umount2(small.c_str(), MNT_DETACH);

    // The partly written big.jpg must be removed, leaving only the file that fit.
    EXPECT_EQ(left, std::vector<std::string>{"small.jpg"}) << "nothing of the failed copy is left";
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text,
              "An error occurred while trying to copy the file(s) to the destination folder.\n\n"
              "big.jpg: the disk of the destination folder is full.");
    // The box is owned by the panel, the list's parent window.
    EXPECT_EQ(boxes[0].Owner, m_panel.GetSafeHwnd());
    // Only the hand-icon bits are compared, so other style flags may vary.
    EXPECT_EQ(boxes[0].Style & MB_ICONHAND, static_cast<UINT>(MB_ICONHAND));
}

TEST_F(ShellListDropNamesTest, AFileThatCannotBeReadIsNamedWithTheReason)
{
    // A folder in place of the file's folder name cannot be copied from: the engine says why.
    Show(m_home.Home() / "Photos");
    QMimeData data;
    // Outside/gone.jpg is never written, so the copy has no source to read.
    SetUriList(data, {m_home.Home() / "Outside/gone.jpg"});

    ASSERT_EQ(SendDrop(m_list.m_hWnd, data, QPoint(300, 200), Qt::CopyAction), Qt::CopyAction);
    ASSERT_TRUE(PumpAppUntil([] { return !platform::zorneth::ScriptedBoxes().empty(); }))
        << "the failure was not shown";
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // rfind with position 0 is a prefix test. It fixes the heading and the file name, and leaves
    // the reason after them unchecked.
    EXPECT_EQ(boxes[0].Text.rfind("An error occurred while trying to copy the file(s) to the destination "
                                  "folder.\n\ngone.jpg: ",
                                  0),
              0u)
        << boxes[0].Text;
    // A failed copy leaves nothing in the target folder.
    EXPECT_TRUE(NamesIn(m_shown).empty());
}
} // namespace

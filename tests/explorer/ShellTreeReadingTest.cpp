#include "brevicam/explorer/ShellClass.h"
#include "brevicam/explorer/ShellTree.h"
#include "platform/shell/Volumes.h"
#include "tests/explorer/ExplorerTestSupport.h"
#include "tests/support/AppLoopSupport.h"
#include "tests/support/ShellTestSupport.h"
#include "tests/support/StalledMount.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

using testing_support::PrivateHome;
using testing_support::PumpAppUntil;

namespace
{
/// An owner that counts the folders selected.
class QuietMediator : public CExplorerMediator
{
public:
    int selections = 0;

    bool IsReady() override { return true; }
    LRESULT OnExplorerEvent(int, WPARAM, LPARAM) override { return 0; }
    void OnFolderSelected(tagTShellItemData*) override { ++selections; }
    void OnFolderExpanding(tagTShellItemData*, BOOL) override {}
    void OpenItem(tagTShellItemData*) override {}
    bool FilterItem(const char*) override { return false; }
    bool FilterShellItem(IShellFolder*, LPCITEMIDLIST, LPCITEMIDLIST) override { return false; }
};

class ShellTreeReadingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), "panel", WS_POPUP | WS_VISIBLE,
                                    CRect(0, 0, 300, 500), nullptr, 0));
        ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 300, 500), &parent, 1));
    }
    void TearDown() override
    {
        tree.DestroyWindow();
        parent.DestroyWindow();
    }
    std::vector<std::string> ChildTexts(HTREEITEM item)
    {
        std::vector<std::string> texts;
        for (HTREEITEM child = tree.GetChildItem(item); child; child = tree.GetNextSiblingItem(child))
            texts.push_back(std::string(tree.GetItemText(child)));
        return texts;
    }
    std::string Path(const std::string& relative) const { return (home.Home() / relative).string(); }
    HTREEITEM ChildNamed(HTREEITEM item, const std::string& text)
    {
        for (HTREEITEM child = tree.GetChildItem(item); child; child = tree.GetNextSiblingItem(child))
            if (std::string(tree.GetItemText(child)) == text)
                return child;
        return nullptr;
    }
    /// Makes the tree and explores `path` once the folders on the way, read on workers, answered.
    HTREEITEM InitializeAndExplore(const std::string& path)
    {
        tree.InitializeCtrl();
        tree.Explore(path.c_str());
        if (!PumpAppUntil([&] { return !tree.IsExploring(); }))
            return nullptr;
        return tree.GetSelectedItem();
    }

    PrivateHome home;
    QuietMediator mediator;
    CWnd parent;
    CShellTreeCtrl tree{&mediator};
};

const std::vector<std::string> kReading{"reading\u2026"};

TEST_F(ShellTreeReadingTest, ASlowFolderShowsItIsBeingReadAtOnceAndFillsWhenItAnswers)
{
    testing_support::TempDir source;
    std::filesystem::create_directories(source.Path() / "Inside" / "Deeper");
    std::filesystem::create_directories(source.Path() / "Inside" / "Other");
    testing_support::StalledMount share(source.Path(), home.Home() / "Share");
    if (!share.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << share.Why();
    const HTREEITEM inside = InitializeAndExplore(Path("Share/Inside"));
    ASSERT_EQ(std::string(tree.GetItemText(inside)), "Inside");
    ASSERT_EQ(tree.GetChildItem(inside), nullptr);

    // The volume answered a moment ago; then its server stops for longer than any bound of the window. The
    // folder's contents were never read, so its read has to ask the stopped server.
    ASSERT_TRUE(
        explorer_test::OwnLookUp([&] { return platform::shell::VolumeAnswers(Path("Share/Inside")); }));
    share.Stop();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(share.RunsWithin(std::chrono::seconds(1),
                                 [&]
                                 {
                                     tree.Expand(inside, TVE_EXPAND);
                                     tree.SendMessage(WM_NULL, 0, 0);
                                 }))
        << "the expansion waited on the slow folder";
    EXPECT_TRUE(tree.IsReading(inside));
    EXPECT_EQ(ChildTexts(inside), kReading);
    // The item that says so is no folder to show.
    const int selections = mediator.selections;
    tree.SelectItem(tree.GetChildItem(inside));
    EXPECT_EQ(mediator.selections, selections);

    // Three seconds on, the folder is still being read, never shown as not answering.
    PumpAppUntil([&] { return std::chrono::steady_clock::now() - stopped > std::chrono::seconds(3); });
    EXPECT_EQ(ChildTexts(inside), kReading);
    share.Resume();
    EXPECT_TRUE(PumpAppUntil([&] { return !tree.IsReading(inside); }, 20000));
    EXPECT_EQ(ChildTexts(inside), (std::vector<std::string>{"Deeper", "Other"}));
    EXPECT_TRUE(tree.ItemHasChildren(inside));
}

TEST_F(ShellTreeReadingTest, AnAnswerForATreeThatIsGoneIsDropped)
{
    testing_support::TempDir source;
    std::filesystem::create_directories(source.Path() / "Inside" / "Deeper");
    testing_support::StalledMount share(source.Path(), home.Home() / "Share");
    if (!share.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << share.Why();
    const HTREEITEM inside = InitializeAndExplore(Path("Share/Inside"));
    ASSERT_EQ(std::string(tree.GetItemText(inside)), "Inside");
    share.Stop();
    ASSERT_TRUE(share.WaitUntilLooksHang(share.Where() / "Inside" / "Deeper"));
    ASSERT_TRUE(share.RunsWithin(std::chrono::seconds(1), [&] { tree.Expand(inside, TVE_EXPAND); }))
        << "the expansion waited on the slow folder";
    ASSERT_TRUE(tree.IsReading(inside));

    // The tree goes while the read hangs; its answer, once the folder answers, finds no one to fill.
    tree.DestroyWindow();
    share.Resume();
    CShellTreeCtrl another{&mediator};
    ASSERT_TRUE(another.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 300, 500), &parent, 2));
    another.InitializeCtrl();
    const HTREEITEM root = another.GetRootItem();
    ASSERT_TRUE(PumpAppUntil([&] { return !another.IsReading(root); }));
    const auto before = std::vector<std::string>{std::string(another.GetItemText(root))};
    PumpAppUntil([] { return false; }, 500);
    EXPECT_EQ(std::vector<std::string>{std::string(another.GetItemText(root))}, before);
    another.DestroyWindow();
}

// A folder with thousands of subfolders is filled in one turn of the window's thread, short enough for the
// hang watch (fatal in the suite): each insertion used to set the scroll state over every visible row.
TEST_F(ShellTreeReadingTest, AFolderWithThousandsOfSubfoldersFillsAtOnceWithItsScrollRange)
{
    constexpr int kFolders = 5000;
    std::filesystem::create_directory(home.Home() / "Many");
    for (int i = 0; i < kFolders; ++i)
        std::filesystem::create_directory(home.Home() / "Many" / ("Folder " + std::to_string(i)));
    tree.InitializeCtrl();
    tree.Explore(Path("Many/Folder 4999").c_str());
    ASSERT_TRUE(PumpAppUntil([&] { return !tree.IsExploring(); }, 60000));
    const HTREEITEM selected = tree.GetSelectedItem();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(std::string(tree.GetItemText(selected)), "Folder 4999");
    const HTREEITEM many = tree.GetParentItem(selected);
    ASSERT_NE(many, nullptr);
    const std::vector<std::string> texts = ChildTexts(many);
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kFolders));
    EXPECT_EQ(texts.front(), "Folder 0");
    // The scroll range, set once as redraw came back on, counts every row.
    SCROLLINFO rows{sizeof rows, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(::GetScrollInfo(tree.GetSafeHwnd(), SB_VERT, &rows));
    EXPECT_GT(rows.nMax + 1, kFolders);
}

TEST_F(ShellTreeReadingTest, ARebuildWhileADesktopVolumeStopsAnsweringAnswersAtOnceAndFillsWhenItAnswers)
{
    home.Folders({"Documents/Photos"});
    testing_support::TempDir source;
    std::filesystem::create_directories(source.Path() / "Inside");
    testing_support::StalledMount share(source.Path(), home.Home() / "Share");
    if (!share.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << share.Why();
    const HTREEITEM photos = InitializeAndExplore(Path("Documents/Photos"));
    ASSERT_EQ(std::string(tree.GetItemText(photos)), "Photos");

    // The volume answered a moment ago, then its server stops for a few seconds. Reading the desktop
    // again looks at the volume's own folder; the tree says it is reading meanwhile.
    ASSERT_TRUE(explorer_test::OwnLookUp([&] { return platform::shell::VolumeAnswers(Path("Share")); }));
    share.Stop();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(share.RunsWithin(std::chrono::seconds(1),
                                 [&]
                                 {
                                     tree.Rebuild();
                                     tree.SendMessage(WM_NULL, 0, 0);
                                 }))
        << "the rebuild waited on the stopped volume";
    const HTREEITEM root = tree.GetRootItem();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(tree.IsReading(root));
    EXPECT_EQ(ChildTexts(root), kReading);
    EXPECT_TRUE(tree.IsExploring());

    // Three seconds on, the desktop is still being read, never shown without its folders.
    PumpAppUntil([&] { return std::chrono::steady_clock::now() - stopped > std::chrono::seconds(3); });
    EXPECT_EQ(ChildTexts(root), kReading);
    share.Resume();
    ASSERT_TRUE(PumpAppUntil([&] { return !tree.IsExploring(); }, 20000));
    EXPECT_NE(ChildNamed(root, "Share"), nullptr) << "the volume answered: it is not unavailable";
    const HTREEITEM selected = tree.GetSelectedItem();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(std::string(tree.GetItemText(selected)), "Photos");
}
} // namespace

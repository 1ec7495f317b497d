#include "brevicam/explorer/ShellClass.h"
#include "brevicam/explorer/ShellTree.h"
#include "platform/shell/ShlObj.h"
#include "platform/shell/Volumes.h"
#include "shared/exceptions/Exceptions.h"
#include "tests/explorer/ExplorerTestSupport.h"
#include "tests/support/AppLoopSupport.h"
#include "tests/support/ExceptionTestSupport.h"
#include "tests/support/ShellTestSupport.h"
#include "tests/support/StalledMount.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using testing_support::PrivateHome;
using testing_support::PumpAppUntil;

namespace
{
/// An owner that writes down every call, naming folders by their paths.
class RecordingMediator : public CExplorerMediator
{
public:
    std::vector<std::string> calls;
    std::vector<LPARAM> shellEvents;
    std::function<void()> onShellChange;

    bool IsReady() override { return true; }
    LRESULT OnExplorerEvent(int code, WPARAM, LPARAM second) override
    {
        if (code == EXN_SHELL_CHANGE)
        {
            shellEvents.push_back(second);
            if (onShellChange)
                onShellChange();
        }
        return 0;
    }
    void OnFolderSelected(tagTShellItemData* folder) override
    {
        calls.push_back("selected " + PathOf(folder));
    }
    void OnFolderExpanding(tagTShellItemData* folder, BOOL expanding) override
    {
        calls.push_back((expanding ? "expanding " : "collapsing ") + PathOf(folder));
    }
    void OpenItem(tagTShellItemData*) override {}
    bool FilterItem(const char*) override { return false; }
    bool FilterShellItem(IShellFolder*, LPCITEMIDLIST, LPCITEMIDLIST) override { return false; }

private:
    static std::string PathOf(const tagTShellItemData* record)
    {
        if (!record)
            return "<none>";
        if (!record->pidlParent)
            return "Desktop";
        return std::string(CShellClass::GetParsingName(record->pFolder, record->pidlRelative));
    }
};

class ShellTreeCtrlTest : public testing::Test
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
    HTREEITEM ChildNamed(HTREEITEM item, const std::string& text)
    {
        for (HTREEITEM child = tree.GetChildItem(item); child; child = tree.GetNextSiblingItem(child))
            if (std::string(tree.GetItemText(child)) == text)
                return child;
        return nullptr;
    }
    std::string Path(const std::string& relative) const { return (home.Home() / relative).string(); }
    /// Expands `item` and lets the read of its folder, done on a worker, fill it.
    bool ExpandAndRead(HTREEITEM item)
    {
        const bool expanded = tree.Expand(item, TVE_EXPAND);
        return PumpAppUntil([&] { return !tree.IsReading(item); }) && expanded;
    }
    /// Makes the tree with its desktop's folders read.
    void InitializeAndRead()
    {
        tree.InitializeCtrl();
        ASSERT_TRUE(PumpAppUntil([&] { return !tree.IsReading(tree.GetRootItem()); }));
    }
    /// Explores `path` and lets the folders on the way, read on workers, answer; the item selected then.
    HTREEITEM ExploreAndRead(const std::string& path)
    {
        if (const HTREEITEM reached = tree.Explore(path.c_str()))
            return reached;
        if (!PumpAppUntil([&] { return !tree.IsExploring(); }))
            return nullptr;
        return tree.GetSelectedItem();
    }

    PrivateHome home;
    RecordingMediator mediator;
    CWnd parent;
    CShellTreeCtrl tree{&mediator};
};

TEST_F(ShellTreeCtrlTest, StartsWithTheDesktopAndItsFoldersInSideBarOrder)
{
    home.Folders({"Documents/Photos", "Pictures"});
    {
        // Opened as the capture panel opens it: the window's thread waits for no disk.
        explorer_test::FatalBlockingCheck fatal;
        tree.InitializeCtrl();
    }
    ASSERT_TRUE(PumpAppUntil([&] { return !tree.IsReading(tree.GetRootItem()); }));
    const HTREEITEM root = tree.GetRootItem();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::string(tree.GetItemText(root)), "Desktop");
    EXPECT_NE(tree.GetItemState(root, TVIS_EXPANDED), 0u);
    const auto texts = ChildTexts(root);
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 4),
              (std::vector<std::string>{"Home", "Documents", "Pictures", "File System"}));
    EXPECT_TRUE(tree.ItemHasChildren(ChildNamed(root, "Documents")));
    EXPECT_FALSE(tree.ItemHasChildren(ChildNamed(root, "Pictures")));
    EXPECT_EQ(tree.GetImageList(TVSIL_NORMAL)->GetSafeHandle(), CShellClass::GetSystemImageList(TRUE));
    EXPECT_EQ(mediator.calls, std::vector<std::string>{"expanding Desktop"});
    EXPECT_NE(tree.GetStyle() & TVS_HASBUTTONS, 0u);
}

TEST_F(ShellTreeCtrlTest, ANodeIsFilledOnItsFirstExpansionOnlyInNameOrder)
{
    home.Folders({"a/f10", "a/f2", "a/F3", "a/.hidden"});
    home.File("a/file.txt");
    InitializeAndRead();
    const HTREEITEM a = ExploreAndRead(Path("a"));
    ASSERT_EQ(std::string(tree.GetItemText(a)), "a");
    EXPECT_EQ(tree.GetChildItem(a), nullptr);
    EXPECT_TRUE(tree.ItemHasChildren(a)); // the button shows before the first expansion
    mediator.calls.clear();
    ASSERT_TRUE(ExpandAndRead(a));
    EXPECT_EQ(ChildTexts(a), (std::vector<std::string>{"f2", "F3", "f10"}));
    EXPECT_EQ(mediator.calls, std::vector<std::string>{"expanding " + Path("a")});

    // Expanding again, even as the mouse does (always notified), adds nothing.
    home.Folders({"a/f1"});
    NMTREEVIEW again{};
    again.action = TVE_EXPAND;
    again.itemNew.hItem = a;
    again.itemNew.lParam = static_cast<LPARAM>(tree.GetItemData(a));
    tree.PopulateTree(&again);
    EXPECT_EQ(ChildTexts(a), (std::vector<std::string>{"f2", "F3", "f10"}));
}

TEST_F(ShellTreeCtrlTest, ExploreOpensTheChainToADeepFolderAndSelectsIt)
{
    home.Folders({"x/y/z/deep", "x/other"});
    InitializeAndRead();
    mediator.calls.clear();
    const HTREEITEM deep = ExploreAndRead(Path("x/y/z/deep"));
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(tree.GetSelectedItem(), deep);
    EXPECT_EQ(std::string(tree.GetItemText(deep)), "deep");
    EXPECT_EQ(mediator.calls,
              (std::vector<std::string>{"expanding " + home.Home().string(), "expanding " + Path("x"),
                                        "expanding " + Path("x/y"), "expanding " + Path("x/y/z"),
                                        "selected " + Path("x/y/z/deep")}));
}

TEST_F(ShellTreeCtrlTest, ExploreEdgeCases)
{
    home.Folders({"h/.secret", "drive:"});
    InitializeAndRead();
    // A drive-style name ending in a colon is a folder of that name.
    EXPECT_EQ(std::string(tree.GetItemText(ExploreAndRead(Path("drive:")))), "drive:");
    EXPECT_THROW_MESSAGE(tree.Explore(""), CInvalidArgumentException,
                         ".\\ShellTree[CShellTreeCtrl::Explore]: No path received for exploration");
    EXPECT_EQ(ExploreAndRead(Path("missing/folder")), tree.GetRootItem());
    EXPECT_EQ(tree.GetSelectedItem(), tree.GetRootItem());
    // The only way on is a hidden folder, which the tree never shows.
    EXPECT_THROW_MESSAGE(tree.Explore(Path("h/.secret").c_str()), CUserInterfaceException,
                         ".\\ShellTree[CShellTreeCtrl::ExploreFrom]: Exploration failed");
}

TEST_F(ShellTreeCtrlTest, LinkedFoldersShowTheLinkOverlayAndALoopEndsThere)
{
    home.Folders({"a/real/inside"});
    home.Link("a/loop", "a");
    home.Link("a/shortcut", "a/real");
    InitializeAndRead();
    const HTREEITEM a = ExploreAndRead(Path("a"));
    ASSERT_TRUE(ExpandAndRead(a));
    EXPECT_EQ(ChildTexts(a), (std::vector<std::string>{"loop", "real", "shortcut"}));
    const HTREEITEM loop = ChildNamed(a, "loop");
    EXPECT_EQ(tree.GetItemState(loop, TVIS_OVERLAYMASK), INDEXTOOVERLAYMASK(2));
    EXPECT_FALSE(tree.ItemHasChildren(loop));
    EXPECT_FALSE(tree.Expand(loop, TVE_EXPAND));
    const HTREEITEM shortcut = ChildNamed(a, "shortcut");
    EXPECT_EQ(tree.GetItemState(shortcut, TVIS_OVERLAYMASK), INDEXTOOVERLAYMASK(2));
    ASSERT_TRUE(ExpandAndRead(shortcut));
    EXPECT_EQ(ChildTexts(shortcut), std::vector<std::string>{"inside"});
    EXPECT_EQ(tree.GetItemState(ChildNamed(a, "real"), TVIS_OVERLAYMASK), 0u);
}

TEST_F(ShellTreeCtrlTest, FoldersChangedOutsideArriveAsOneMergedNotificationEach)
{
    home.Folders({"a/old"});
    InitializeAndRead();
    // An owner that shows the changes: it rebuilds the tree, which comes back to the selected folder.
    mediator.onShellChange = [this] { tree.Rebuild(); };
    HTREEITEM a = ExploreAndRead(Path("a"));
    ASSERT_TRUE(ExpandAndRead(a));
    auto childrenOfA = [this]
    {
        PumpAppUntil([&] { return !tree.IsExploring(); });
        const HTREEITEM item = tree.GetSelectedItem();
        ExpandAndRead(item);
        return ChildTexts(item);
    };
    auto waitForEvents = [this](std::size_t count)
    { return PumpAppUntil([&] { return mediator.shellEvents.size() >= count; }); };

    std::filesystem::create_directory(Path("a/new"));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(mediator.shellEvents.back(), SHCNE_MKDIR);
    EXPECT_EQ(childrenOfA(), (std::vector<std::string>{"new", "old"}));

    std::filesystem::rename(Path("a/new"), Path("a/renamed"));
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(mediator.shellEvents.back(), SHCNE_RENAMEFOLDER);
    EXPECT_EQ(childrenOfA(), (std::vector<std::string>{"old", "renamed"}));

    std::filesystem::remove(Path("a/renamed"));
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(mediator.shellEvents.back(), SHCNE_RMDIR);
    EXPECT_EQ(childrenOfA(), std::vector<std::string>{"old"});

    // Twenty folders at once: one notification, then the marker's own.
    for (int i = 1; i <= 20; ++i)
        std::filesystem::create_directory(Path("a/b" + std::to_string(i)));
    ASSERT_TRUE(waitForEvents(4));
    std::filesystem::create_directory(Path("a/marker"));
    ASSERT_TRUE(waitForEvents(5));
    EXPECT_EQ(mediator.shellEvents, (std::vector<LPARAM>{SHCNE_MKDIR, SHCNE_RENAMEFOLDER, SHCNE_RMDIR,
                                                         SHCNE_UPDATEDIR, SHCNE_MKDIR}));
    const auto texts = childrenOfA();
    EXPECT_EQ(texts.size(), 22u);
    EXPECT_EQ(texts.front(), "b1");
    EXPECT_EQ(texts[1], "b2");
    EXPECT_EQ(texts.back(), "old");
}

TEST_F(ShellTreeCtrlTest, AVolumeThatStopsAnsweringNeitherHoldsTheTreeNorOpens)
{
    home.Folders({"Documents/Photos"});
    testing_support::TempDir source;
    std::filesystem::create_directories(source.Path() / "Inside");
    testing_support::StalledMount share(source.Path(), home.Home() / "Share");
    if (!share.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << share.Why();
    share.Stop();
    platform::shell::ForgetVolumeAnswers();

    // The tree comes up and sets out for the capture folder at once: the desktop's folders, and the
    // volumes among them, are asked on a worker.
    ASSERT_TRUE(share.RunsWithin(std::chrono::seconds(1),
                                 [&]
                                 {
                                     tree.InitializeCtrl();
                                     tree.Explore(Path("Documents/Photos").c_str());
                                     tree.SendMessage(WM_NULL, 0, 0);
                                 }))
        << "the tree waited on the stopped volume";
    ASSERT_TRUE(PumpAppUntil([&] { return !tree.IsExploring(); }));
    const HTREEITEM photos = tree.GetSelectedItem();
    ASSERT_NE(photos, nullptr);
    EXPECT_EQ(std::string(tree.GetItemText(photos)), "Photos");
    const HTREEITEM root = tree.GetRootItem();
    const HTREEITEM stalled = ChildNamed(root, "Share (unavailable)");
    ASSERT_NE(stalled, nullptr) << "the volume is still shown";
    EXPECT_FALSE(tree.ItemHasChildren(stalled));

    // Opening it, by the mouse or by a path, fails without waiting.
    bool expanded = true;
    HTREEITEM reached = nullptr;
    ASSERT_TRUE(share.RunsWithin(std::chrono::seconds(1),
                                 [&]
                                 {
                                     expanded =
                                         tree.Expand(stalled, TVE_EXPAND) && tree.GetChildItem(stalled);
                                     reached = tree.Explore(Path("Share/Inside").c_str());
                                 }))
        << "opening the stopped volume waited on it";
    EXPECT_FALSE(expanded);
    EXPECT_EQ(reached, root);
}

/// A desktop folder on a share that does not answer as the tree comes up, and answers again later.
struct AnswersAgainCase
{
    const char* label;
    /// Where the share is mounted, relative to the home: a volume of its own, or a user folder (the
    /// pictures folder) that lies on it. The tree names its item by it.
    const char* mountedAt;
    /// Whether the user chooses another folder while the share does not answer.
    bool userChoosesAnother;
    /// Whether the share, instead of answering, is dropped (unmounted while it does not answer) and then
    /// mounted again.
    bool droppedAndMountedAgain = false;
};

void PrintTo(const AnswersAgainCase& test, std::ostream* out)
{
    *out << test.label;
}

class ShellTreeAnswersAgainTest : public ShellTreeCtrlTest,
                                  public testing::WithParamInterface<AnswersAgainCase>
{
};

TEST_P(ShellTreeAnswersAgainTest, TheFolderTakesItsNameAgainAndTheWayToTheCaptureFolderIsTakenUp)
{
    const AnswersAgainCase& test = GetParam();
    const std::string mountedAt = test.mountedAt;
    testing_support::TempDir source;
    std::filesystem::create_directories(source.Path() / "Photos" / "Day");
    testing_support::StalledMount share(source.Path(), home.Home() / mountedAt);
    if (!share.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << share.Why();
    share.Stop();
    platform::shell::ForgetVolumeAnswers();

    // The capture folder lies on the share: the way ends at the desktop, and the share is shown as not
    // answering.
    const std::string captureFolder = Path(mountedAt + "/Photos");
    ASSERT_TRUE(share.RunsWithin(std::chrono::seconds(1),
                                 [&]
                                 {
                                     tree.InitializeCtrl();
                                     tree.Explore(captureFolder.c_str());
                                     tree.SendMessage(WM_NULL, 0, 0);
                                 }))
        << "the tree waited on the stopped share";
    ASSERT_TRUE(PumpAppUntil([&] { return !tree.IsExploring(); }));
    const HTREEITEM root = tree.GetRootItem();
    ASSERT_EQ(tree.GetSelectedItem(), root);
    const HTREEITEM shared = ChildNamed(root, mountedAt + " (unavailable)");
    ASSERT_NE(shared, nullptr) << "the share is shown as not answering";
    EXPECT_FALSE(tree.ItemHasChildren(shared));
    if (test.userChoosesAnother)
        tree.SelectItem(ChildNamed(root, "Home"));
    mediator.calls.clear();

    if (test.droppedAndMountedAgain)
    {
        // The share is dropped while it does not answer: its place is an empty folder of the home again.
        ASSERT_TRUE(share.Unmount());
        EXPECT_TRUE(PumpAppUntil(
            [&]
            {
                return !ChildNamed(root, mountedAt + " (unavailable)") && !ChildNamed(root, mountedAt) &&
                       !tree.IsExploring();
            },
            20000))
            << "the desktop shows " << testing::PrintToString(ChildTexts(root))
            << (tree.IsExploring() ? ", exploring" : "");
        // The way to the capture folder, taken up, ends at the desktop, as it does for a missing folder.
        EXPECT_EQ(tree.GetSelectedItem(), root);
        EXPECT_FALSE(platform::shell::VolumeKnownNotToAnswer(captureFolder));

        // Mounted again at its place, it comes back whole.
        testing_support::StalledMount again(source.Path(), home.Home() / mountedAt);
        ASSERT_TRUE(again.Ready()) << again.Why();
        EXPECT_TRUE(PumpAppUntil([&] { return ChildNamed(root, mountedAt) != nullptr; }, 20000))
            << "the share mounted again is not shown";
        const HTREEITEM back = ChildNamed(root, mountedAt);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(tree.ItemHasChildren(back));
        EXPECT_EQ(ChildNamed(root, mountedAt + " (unavailable)"), nullptr);
        ASSERT_TRUE(ExpandAndRead(back));
        EXPECT_EQ(ChildTexts(back), std::vector<std::string>{"Photos"});
        return;
    }

    // The share answers again. Nothing else happens: no change in a folder, no click, no mount.
    share.Resume();
    EXPECT_TRUE(PumpAppUntil([&] { return std::string(tree.GetItemText(shared)) == mountedAt; }, 20000))
        << "still shown as " << std::string(tree.GetItemText(shared));
    EXPECT_TRUE(tree.ItemHasChildren(shared));

    if (test.userChoosesAnother)
    {
        // The folder the user chose stays chosen: the name came back with the answer that would have
        // taken the way up.
        EXPECT_FALSE(tree.IsExploring());
        EXPECT_EQ(std::string(tree.GetItemText(tree.GetSelectedItem())), "Home");
        EXPECT_EQ(mediator.calls, std::vector<std::string>{});
        return;
    }
    ASSERT_TRUE(PumpAppUntil([&] { return !tree.IsExploring() && tree.GetSelectedItem() != root; }, 20000))
        << "the tree stayed at the desktop";
    const HTREEITEM selected = tree.GetSelectedItem();
    EXPECT_EQ(std::string(tree.GetItemText(selected)), "Photos");
    EXPECT_EQ(tree.GetParentItem(selected), shared);
    EXPECT_TRUE(tree.ItemHasChildren(selected));
    ASSERT_FALSE(mediator.calls.empty());
    EXPECT_EQ(mediator.calls.back(), "selected " + captureFolder);
}

INSTANTIATE_TEST_SUITE_P(Shares, ShellTreeAnswersAgainTest,
                         testing::Values(AnswersAgainCase{"AVolume", "Share", false},
                                         AnswersAgainCase{"AUserFolderOnAShare", "Pictures", false},
                                         AnswersAgainCase{"AVolumeWhileTheUserChoseAnother", "Share", true},
                                         AnswersAgainCase{"AVolumeDroppedAndMountedAgain", "Share", false,
                                                          true}),
                         [](const testing::TestParamInfo<AnswersAgainCase>& info)
                         { return info.param.label; });

TEST_F(ShellTreeCtrlTest, AFolderThatStopsAnsweringOpensEmptyWithoutHoldingTheTreeAndFillsWhenItAnswers)
{
    testing_support::TempDir source;
    std::filesystem::create_directories(source.Path() / "Inside" / "Deeper");
    testing_support::StalledMount share(source.Path(), home.Home() / "Share");
    if (!share.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << share.Why();
    InitializeAndRead();
    const HTREEITEM inside = ExploreAndRead(Path("Share/Inside"));
    ASSERT_NE(inside, nullptr);
    ASSERT_EQ(std::string(tree.GetItemText(inside)), "Inside");
    ASSERT_TRUE(tree.ItemHasChildren(inside));
    ASSERT_EQ(tree.GetChildItem(inside), nullptr);

    // The volume answered a moment ago, then its server stops: the expansion reads the folder itself, on
    // a worker, and the node says so meanwhile.
    ASSERT_TRUE(
        explorer_test::OwnLookUp([&] { return platform::shell::VolumeAnswers(Path("Share/Inside")); }));
    share.Stop();
    ASSERT_TRUE(share.RunsWithin(std::chrono::seconds(20), [&] { tree.Expand(inside, TVE_EXPAND); }))
        << "the expansion waited on the stopped folder";
    EXPECT_TRUE(tree.IsReading(inside));

    // Answering again, the read fills the node without another expansion.
    share.Resume();
    EXPECT_TRUE(PumpAppUntil([&] { return !tree.IsReading(inside); }, 20000));
    EXPECT_TRUE(tree.ItemHasChildren(inside));
    EXPECT_EQ(ChildTexts(inside), std::vector<std::string>{"Deeper"});
}

TEST_F(ShellTreeCtrlTest, ExploringAPathOnASlowVolumeAnswersAtOnceAndArrivesWhenTheVolumeAnswers)
{
    testing_support::TempDir source;
    std::filesystem::create_directories(source.Path() / "Inside");
    testing_support::StalledMount share(source.Path(), home.Home() / "Share");
    if (!share.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << share.Why();
    InitializeAndRead();
    const HTREEITEM volume = ChildNamed(tree.GetRootItem(), "Share");
    ASSERT_NE(volume, nullptr);

    // The volume answered a moment ago, then its server stops for a few seconds: the way goes through its
    // folder, which is read on a worker.
    ASSERT_TRUE(explorer_test::OwnLookUp([&] { return platform::shell::VolumeAnswers(Path("Share")); }));
    share.Stop();
    const auto stopped = std::chrono::steady_clock::now();
    HTREEITEM reached = nullptr;
    ASSERT_TRUE(share.RunsWithin(std::chrono::seconds(1),
                                 [&]
                                 {
                                     reached = tree.Explore(Path("Share/Inside").c_str());
                                     tree.SendMessage(WM_NULL, 0, 0);
                                 }))
        << "the exploration waited on the stopped volume";
    EXPECT_EQ(reached, nullptr);
    EXPECT_TRUE(tree.IsExploring());
    EXPECT_TRUE(tree.IsReading(volume));

    // Three seconds on, the way is still being read: the volume is not shown as unavailable, nor the
    // exploration ended elsewhere.
    PumpAppUntil([&] { return std::chrono::steady_clock::now() - stopped > std::chrono::seconds(3); });
    EXPECT_TRUE(tree.IsExploring());
    EXPECT_EQ(std::string(tree.GetItemText(volume)), "Share");
    share.Resume();
    ASSERT_TRUE(PumpAppUntil([&] { return !tree.IsExploring(); }, 20000));
    reached = tree.GetSelectedItem();
    ASSERT_NE(reached, nullptr);
    EXPECT_EQ(std::string(tree.GetItemText(reached)), "Inside");
}
} // namespace

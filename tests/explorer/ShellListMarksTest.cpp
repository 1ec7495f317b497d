/*
 * Checks that painting the file list over a FUSE share that has stopped answering returns within a
 * second, and that a symlink's overlay mark still arrives once the share answers again.
 * FollowingMediator passes each folder the tree selects to the list, so exploring the share in the
 * tree fills the list too. The test runs in a fixed order: explore, pump until neither reader is
 * busy, stop the share, wait until the link looks hung, paint and query under a time limit,
 * resume, then pump until the mark appears.
 */
#include "brevicam/explorer/ShellList.h"
#include "brevicam/explorer/ShellTree.h"
#include "platform/listview/ListView.h"
#include "tests/support/AppLoopSupport.h"
#include "tests/support/ShellTestSupport.h"
#include "tests/support/StalledMount.h"
#include "tests/support/TempDir.h"
#include "tests/support/WorkingFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using testing_support::PrivateHome;
using testing_support::PumpAppUntil;

namespace
{
namespace fs = std::filesystem;

/// An owner that shows the folder its tree selects in the list.
class FollowingMediator : public CExplorerMediator
{
public:
    CShellListCtrl* list = nullptr;

    bool IsReady() override { return true; }
    LRESULT OnExplorerEvent(int, WPARAM, LPARAM) override { return 0; }
    void OnFolderSelected(tagTShellItemData* folder) override
    {
        // The pointer is null until SetUp has created the list, so selections made before then are
        // dropped.
        if (list)
            list->ShowFolder(folder);
    }
    void OnFolderExpanding(tagTShellItemData*, BOOL) override {}
    void OpenItem(tagTShellItemData*) override {}
    bool FilterItem(const char*) override { return false; }
    bool FilterShellItem(IShellFolder*, LPCITEMIDLIST, LPCITEMIDLIST) override { return false; }
};

class ShellListMarksTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), "panel", WS_POPUP | WS_VISIBLE,
                                    CRect(0, 0, 700, 500), nullptr, 0));
        ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 200, 500), &parent, 1));
        // Hidden until the test paints it: nothing of it is drawn before.
        ASSERT_TRUE(list.Create(WS_CHILD | LVS_ICON | LVS_AUTOARRANGE, CRect(200, 0, 700, 500), &parent, 2));
        list.InitializeCtrl();
        // Set only after InitializeCtrl, so no selection reaches a list that is not ready yet.
        mediator.list = &list;
    }
    void TearDown() override
    {
        list.DestroyWindow();
        tree.DestroyWindow();
        parent.DestroyWindow();
        testing_support::ReturnToStartFolder();
    }
    // Searches linearly by the column-0 text and returns -1 when no item has that name. The
    // callers assert on that result before using the index.
    int IndexOf(const std::string& name)
    {
        for (int i = 0; i < list.GetItemCount(); ++i)
            if (std::string(list.GetItemText(i, 0)) == name)
                return i;
        return -1;
    }

    PrivateHome home;
    FollowingMediator mediator;
    CWnd parent;
    // The tree and list are declared after the mediator, so they are built after it and destroyed
    // before it while they still hold its address.
    CShellTreeCtrl tree{&mediator};
    CShellListCtrl list{&mediator};
};

TEST_F(ShellListMarksTest, PaintingAHungFolderAnswersAtOnceAndTheMarksComeWhenItAnswers)
{
    testing_support::TempDir source;
    std::ofstream(source.Path() / "a.txt") << "text";
    // The relative target resolves inside the source folder, so the link stays valid when the
    // folder is seen through the mount.
    fs::create_symlink("a.txt", source.Path() / "link.txt");
    testing_support::StalledMount share(source.Path(), home.Home() / "Share");
    if (!share.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << share.Why();
    tree.InitializeCtrl();
    tree.Explore(share.Where().string().c_str());
    // The list is filled as the tree selects the folder, both read on workers; the list is hidden, so
    // nothing paints it before the stop.
    ASSERT_TRUE(PumpAppUntil([&] { return !tree.IsExploring() && !list.IsReading(); }));
    // Exactly two items are expected: the plain file and the link.
    ASSERT_EQ(list.GetItemCount(), 2);
    const int plain = IndexOf("a.txt");
    const int link = IndexOf("link.txt");
    ASSERT_GE(plain, 0);
    ASSERT_GE(link, 0);

    share.Stop();
    // Stopping alone is not enough; the test waits until a lookup of link.txt itself blocks, so
    // the paint below really meets the hang.
    ASSERT_TRUE(share.WaitUntilLooksHang(share.Where() / "link.txt"));
    ASSERT_TRUE(share.RunsWithin(std::chrono::seconds(1),
                                 [&]
                                 {
                                     list.ShowWindow(SW_SHOW);
                                     list.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
                                     // Requests each item's image, the data the list draws with,
                                     // inside the same one-second limit.
                                     for (int i = 0; i < list.GetItemCount(); ++i)
                                     {
                                         LVITEM item{};
                                         item.mask = LVIF_IMAGE;
                                         item.iItem = i;
                                         list.GetItem(&item);
                                     }
                                     // SendMessage returns only after the list's window procedure
                                     // has handled the message, so this confirms the list is not
                                     // stuck behind the hung folder.
                                     list.SendMessage(WM_NULL, 0, 0);
                                 }))
        << "painting the list waited on the hung folder";

    // Once the folder answers, the link gets its mark without another paint.
    share.Resume();
    EXPECT_TRUE(
        PumpAppUntil([&] { return list.GetItemState(link, LVIS_OVERLAYMASK) == INDEXTOOVERLAYMASK(2); }));
    // The plain file carries no overlay bits at all.
    EXPECT_EQ(list.GetItemState(plain, LVIS_OVERLAYMASK), 0u);
}
} // namespace

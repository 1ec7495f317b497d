/*
 * Runs the same focus, right-button and image-list checks against a list view and a tree view,
 * chosen by the ViewKind parameter. SetUp creates one control of that kind under a recording
 * Parent, fills it with kItems rows, finds a point on the second item's label, and clears the
 * notes that the filling produced. Each test then drives the control with mouse messages sent
 * straight to its window and reads the Parent's notes and menus. ViewKind holds the message and
 * notification codes that differ between the two controls, so the test bodies stay the same for
 * both.
 */
#include "ViewTestSupport.h"

#include "platform/listview/ListView.h"
#include "platform/listview/TreeView.h"

#include <ostream>
#include <string>

using view_test::kListId;
using view_test::kTreeId;
using view_test::MousePoint;
using view_test::Parent;

namespace
{
// What the list and the tree view do alike with the focus and the right mouse button, run on both.

constexpr LPARAM kSecondItemData = 101;
constexpr int kItems = 12; // more rows than fit, so that the scroll state's page is what fits
constexpr int kLeft =
    10; // the control's place in its parent, whose client area starts at the screen's corner
// A client point (x, y) of the control lies at screen point (kLeft + x, kTop + y), which is what
// the menu test checks.
constexpr int kTop = 20;

struct ViewKind
{
    const char* name;
    // The notification the control sends when a right-button drag starts; for the tree view it is
    // the ANSI code, which the Parent also records.
    UINT beginRightDrag;
    UINT getImageList;
    UINT setImageList;
    int rowImages; // the image list whose pictures set the height of a row
    UINT getToolTips;
    UINT setToolTips;
};

// Found by argument-dependent lookup, so gtest prints a parameter by its name instead of its raw
// bytes.
void PrintTo(const ViewKind& kind, std::ostream* out)
{
    *out << kind.name;
}

class ViewCommonTest : public testing::TestWithParam<ViewKind>
{
protected:
    void SetUp() override
    {
        // The 100-pixel height is what the image-list test divides by the row height to get the
        // scroll page.
        const CRect place(kLeft, kTop, kLeft + 200, kTop + 100);
        RECT label{};
        if (IsList())
        {
            // LVS_SHAREIMAGELISTS keeps the list view from destroying the image lists given to it,
            // because the image-list test destroys them itself.
            ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHAREIMAGELISTS, place, &parent,
                                    kListId));
            // A report view draws its item labels in column 0, so the label rectangle taken below
            // needs this column.
            list.InsertColumn(0, "Name", LVCFMT_LEFT, 150);
            // Each item gets its own lParam (100, then 101 for the second, then 100 + i, so item
            // 11 gets 111), so a notification's lParam tells which item it names.
            list.InsertItem(LVIF_TEXT | LVIF_PARAM, 0, "first", 0, 0, 0, 100);
            list.InsertItem(LVIF_TEXT | LVIF_PARAM, 1, "second", 0, 0, 0, kSecondItemData);
            for (int i = 2; i < kItems; ++i)
                list.InsertItem(LVIF_TEXT | LVIF_PARAM, i, "more", 0, 0, 0, 100 + i);
            ASSERT_TRUE(list.GetItemRect(1, &label, LVIR_LABEL));
            control = list.GetSafeHwnd();
        }
        else
        {
            ASSERT_TRUE(
                tree.Create(WS_CHILD | WS_VISIBLE | TVS_HASLINES | TVS_LINESATROOT, place, &parent, kTreeId));
            tree.InsertItem(TVIF_TEXT | TVIF_PARAM, "first", 0, 0, 0, 0, 100, TVI_ROOT, TVI_LAST);
            second = tree.InsertItem(TVIF_TEXT | TVIF_PARAM, "second", 0, 0, 0, 0, kSecondItemData, TVI_ROOT,
                                     TVI_LAST);
            for (int i = 2; i < kItems; ++i)
                tree.InsertItem(TVIF_TEXT | TVIF_PARAM, "more", 0, 0, 0, 0, 100 + i, TVI_ROOT, TVI_LAST);
            // TRUE asks for the rectangle of the item's text only, which matches the list view's
            // LVIR_LABEL.
            ASSERT_TRUE(tree.GetItemRect(second, &label, TRUE));
            control = tree.GetSafeHwnd();
        }
        // A point 3 right and 2 down from the label's corner is on the second item's text in both
        // controls.
        onSecond = POINT{label.left + 3, label.top + 2};
        // The insertions above already produced notifications, so the notes are cleared and every
        // count in a test starts from zero.
        parent.notes.clear();
    }

    // The name must match the instantiation below exactly, or the tree branch runs.
    bool IsList() const { return std::string(GetParam().name) == "ListView"; }
    // Measures the second row's full height (LVIR_BOUNDS, or FALSE for the whole tree line), so
    // the result changes with the image list that sets the row height.
    int RowHeight() const
    {
        RECT r{};
        if (IsList())
            list.GetItemRect(1, &r, LVIR_BOUNDS);
        else
            tree.GetItemRect(second, &r, FALSE);
        return r.bottom - r.top;
    }
    // Sends synchronously in client coordinates, so the control has handled the message when the
    // call returns, and the real cursor does not matter.
    LRESULT Send(UINT msg, WPARAM wParam, POINT p) const
    {
        return SendMessage(control, msg, wParam, MousePoint(p.x, p.y));
    }

    Parent parent;
    CListCtrl list;
    CTreeCtrl tree;
    HWND control = nullptr;
    HTREEITEM second = nullptr;
    POINT onSecond{0, 0};
};

TEST_P(ViewCommonTest, GainingAndLosingTheFocusIsReported)
{
    SetFocus(control);
    ASSERT_EQ(GetFocus(), control);
    EXPECT_EQ(parent.CountOf(NM_SETFOCUS), 1);
    EXPECT_EQ(parent.CountOf(NM_KILLFOCUS), 0);
    // Handing the focus to the parent must report one loss and must not send another gain.
    SetFocus(parent.GetSafeHwnd());
    EXPECT_EQ(parent.CountOf(NM_KILLFOCUS), 1);
    EXPECT_EQ(parent.CountOf(NM_SETFOCUS), 1);
}

TEST_P(ViewCommonTest, ARightPressThatStaysPutIsAClickThatAsksForTheMenuWhereTheButtonWentUp)
{
    const POINT wobble{onSecond.x + 3, onSecond.y + 3}; // within a click's wobble
    Send(WM_RBUTTONDOWN, MK_RBUTTON, onSecond);
    Send(WM_MOUSEMOVE, MK_RBUTTON, wobble);
    Send(WM_RBUTTONUP, 0, wobble);
    // The move stayed within the drag threshold, so no drag may begin.
    EXPECT_EQ(parent.CountOf(GetParam().beginRightDrag), 0);
    EXPECT_EQ(parent.CountOf(NM_RCLICK), 1);
    ASSERT_EQ(parent.menus.size(), 1u);
    // The menu point is in screen coordinates: for example, a button-up at client (16, 25) must be
    // reported at (26, 45).
    EXPECT_EQ(parent.menus[0].x, kLeft + wobble.x);
    EXPECT_EQ(parent.menus[0].y, kTop + wobble.y);
}

TEST_P(ViewCommonTest, ARightPressThatMovesAwayDragsItsItemOnceAndIsNoClick)
{
    const POINT away{onSecond.x + 30, onSecond.y + 30};
    Send(WM_RBUTTONDOWN, MK_RBUTTON, onSecond);
    Send(WM_MOUSEMOVE, MK_LBUTTON, away); // only the other button down: no drag of this press
    EXPECT_EQ(parent.CountOf(GetParam().beginRightDrag), 0);
    // The first move with the right button held and beyond the threshold starts the drag.
    Send(WM_MOUSEMOVE, MK_RBUTTON, away);
    // A further move during the same press must not send a second begin notification.
    Send(WM_MOUSEMOVE, MK_RBUTTON, POINT{away.x + 20, away.y});
    Send(WM_RBUTTONUP, 0, POINT{away.x + 20, away.y});
    ASSERT_EQ(parent.CountOf(GetParam().beginRightDrag), 1);
    // The drag must name the item under the press, identified by its lParam, and not the item
    // under the pointer later.
    for (const auto& n : parent.notes)
    {
        if (n.code == GetParam().beginRightDrag)
        {
            EXPECT_EQ(n.lParam, kSecondItemData);
        }
    }
    // A drag takes over the release, so neither a right click nor a menu request may follow.
    EXPECT_EQ(parent.CountOf(NM_RCLICK), 0);
    EXPECT_TRUE(parent.menus.empty());
}

TEST_P(ViewCommonTest, ImageListsAndTheTooltipWindowAreHandedBackWhenReplaced)
{
    const ViewKind& k = GetParam();
    // The 40-pixel pictures are taller than a row with 16-pixel pictures, so they show whether the
    // row grows.
    HIMAGELIST small = ImageList_Create(16, 16, ILC_COLOR32, 0, 1);
    HIMAGELIST tall = ImageList_Create(40, 40, ILC_COLOR32, 0, 1);
    auto get = [&](WPARAM which)
    { return reinterpret_cast<HIMAGELIST>(SendMessage(control, k.getImageList, which, 0)); };
    auto set = [&](WPARAM which, HIMAGELIST list)
    {
        return reinterpret_cast<HIMAGELIST>(
            SendMessage(control, k.setImageList, which, reinterpret_cast<LPARAM>(list)));
    };

    // Index 2 is the state image list in both controls; with none set before, setting it returns
    // null.
    EXPECT_EQ(set(2, small), nullptr);
    EXPECT_EQ(get(2), small);
    EXPECT_LT(RowHeight(), 40);
    // rowImages is the small list (1) for the list view and the normal list (0) for the tree;
    // setting it with no list set before also returns null.
    EXPECT_EQ(set(static_cast<WPARAM>(k.rowImages), tall), nullptr);
    EXPECT_EQ(get(static_cast<WPARAM>(k.rowImages)), tall);
    // The rows grow to the pictures, and the scroll state counts the rows that now fit.
    const int row = RowHeight();
    EXPECT_GE(row, 40);
    SCROLLINFO v{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(control, SB_VERT, &v));
    // The page counts whole rows in the 100-pixel height: a 44-pixel row gives 100 / 44 = 2.
    EXPECT_EQ(v.nPage, static_cast<UINT>(100 / row));
    // Replacing a list hands back the one it replaced.
    EXPECT_EQ(set(2, tall), small);
    EXPECT_EQ(get(2), tall);
    EXPECT_EQ(set(3, small), nullptr); // no such list: refused
    EXPECT_EQ(get(3), nullptr);

    // Any window handle is accepted as the tooltip window; setting it returns 0 when there was
    // none before.
    HWND tips = parent.GetSafeHwnd();
    EXPECT_EQ(SendMessage(control, k.setToolTips, reinterpret_cast<WPARAM>(tips), 0), 0);
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessage(control, k.getToolTips, 0, 0)), tips);
    // Setting null hands back the current tooltip window and leaves none, as the next get shows.
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessage(control, k.setToolTips, 0, 0)), tips);
    EXPECT_EQ(SendMessage(control, k.getToolTips, 0, 0), 0);

    // All three slots are cleared before the lists are destroyed, so the control never keeps a
    // destroyed handle.
    for (WPARAM which = 0; which < 3; ++which)
        set(which, nullptr);
    ImageList_Destroy(small);
    ImageList_Destroy(tall);
}

// The name generator gives the test instances the suffixes ListView and TreeView.
INSTANTIATE_TEST_SUITE_P(
    Views, ViewCommonTest,
    testing::Values(ViewKind{"ListView", LVN_BEGINRDRAG, LVM_GETIMAGELIST, LVM_SETIMAGELIST, LVSIL_SMALL,
                             LVM_GETTOOLTIPS, LVM_SETTOOLTIPS},
                    ViewKind{"TreeView", TVN_BEGINRDRAGA, TVM_GETIMAGELIST, TVM_SETIMAGELIST, TVSIL_NORMAL,
                             TVM_GETTOOLTIPS, TVM_SETTOOLTIPS}),
    [](const testing::TestParamInfo<ViewKind>& info) { return std::string(info.param.name); });
} // namespace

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
constexpr int kLeft =
    10; // the control's place in its parent, whose client area starts at the screen's corner
constexpr int kTop = 20;

struct ViewKind
{
    const char* name;
    UINT beginRightDrag;
};

void PrintTo(const ViewKind& kind, std::ostream* out)
{
    *out << kind.name;
}

class ViewCommonTest : public testing::TestWithParam<ViewKind>
{
protected:
    void SetUp() override
    {
        const CRect place(kLeft, kTop, kLeft + 200, kTop + 100);
        RECT label{};
        if (IsList())
        {
            ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, place, &parent, kListId));
            list.InsertColumn(0, "Name", LVCFMT_LEFT, 150);
            list.InsertItem(LVIF_TEXT | LVIF_PARAM, 0, "first", 0, 0, 0, 100);
            list.InsertItem(LVIF_TEXT | LVIF_PARAM, 1, "second", 0, 0, 0, kSecondItemData);
            ASSERT_TRUE(list.GetItemRect(1, &label, LVIR_LABEL));
            control = list.GetSafeHwnd();
        }
        else
        {
            ASSERT_TRUE(
                tree.Create(WS_CHILD | WS_VISIBLE | TVS_HASLINES | TVS_LINESATROOT, place, &parent, kTreeId));
            tree.InsertItem(TVIF_TEXT | TVIF_PARAM, "first", 0, 0, 0, 0, 100, TVI_ROOT, TVI_LAST);
            HTREEITEM second = tree.InsertItem(TVIF_TEXT | TVIF_PARAM, "second", 0, 0, 0, 0, kSecondItemData,
                                               TVI_ROOT, TVI_LAST);
            ASSERT_TRUE(tree.GetItemRect(second, &label, TRUE));
            control = tree.GetSafeHwnd();
        }
        onSecond = POINT{label.left + 3, label.top + 2};
        parent.notes.clear();
    }

    bool IsList() const { return std::string(GetParam().name) == "ListView"; }
    LRESULT Send(UINT msg, WPARAM wParam, POINT p) const
    {
        return SendMessage(control, msg, wParam, MousePoint(p.x, p.y));
    }

    Parent parent;
    CListCtrl list;
    CTreeCtrl tree;
    HWND control = nullptr;
    POINT onSecond{0, 0};
};

TEST_P(ViewCommonTest, GainingAndLosingTheFocusIsReported)
{
    SetFocus(control);
    ASSERT_EQ(GetFocus(), control);
    EXPECT_EQ(parent.CountOf(NM_SETFOCUS), 1);
    EXPECT_EQ(parent.CountOf(NM_KILLFOCUS), 0);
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
    EXPECT_EQ(parent.CountOf(GetParam().beginRightDrag), 0);
    EXPECT_EQ(parent.CountOf(NM_RCLICK), 1);
    ASSERT_EQ(parent.menus.size(), 1u);
    EXPECT_EQ(parent.menus[0].x, kLeft + wobble.x);
    EXPECT_EQ(parent.menus[0].y, kTop + wobble.y);
}

TEST_P(ViewCommonTest, ARightPressThatMovesAwayDragsItsItemOnceAndIsNoClick)
{
    const POINT away{onSecond.x + 30, onSecond.y + 30};
    Send(WM_RBUTTONDOWN, MK_RBUTTON, onSecond);
    Send(WM_MOUSEMOVE, MK_LBUTTON, away); // only the other button down: no drag of this press
    EXPECT_EQ(parent.CountOf(GetParam().beginRightDrag), 0);
    Send(WM_MOUSEMOVE, MK_RBUTTON, away);
    Send(WM_MOUSEMOVE, MK_RBUTTON, POINT{away.x + 20, away.y});
    Send(WM_RBUTTONUP, 0, POINT{away.x + 20, away.y});
    ASSERT_EQ(parent.CountOf(GetParam().beginRightDrag), 1);
    for (const auto& n : parent.notes)
    {
        if (n.code == GetParam().beginRightDrag)
        {
            EXPECT_EQ(n.lParam, kSecondItemData);
        }
    }
    EXPECT_EQ(parent.CountOf(NM_RCLICK), 0);
    EXPECT_TRUE(parent.menus.empty());
}

INSTANTIATE_TEST_SUITE_P(Views, ViewCommonTest,
                         testing::Values(ViewKind{"ListView", LVN_BEGINRDRAG},
                                         ViewKind{"TreeView", TVN_BEGINRDRAGA}),
                         [](const testing::TestParamInfo<ViewKind>& info)
                         { return std::string(info.param.name); });
} // namespace

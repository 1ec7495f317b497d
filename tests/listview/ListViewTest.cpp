/*
 * Tests the list control through CListCtrl, created as a child of a test Parent. The Parent
 * records each notification (notes, Codes, CountOf) and may answer it through its answer callback.
 * The tests cover insertion and state changes with their changing/changed notices, callback text
 * and images, and row-based scrolling in the report view. They also cover pixel-based cells in the
 * icon view, mouse and keyboard selection, paging in four views, deletion notices, info tips,
 * sorting and finding, custom draw and image-list ownership. Filled items carry data 100 + i,
 * which many checks use to tell which item a notice is about.
 */
#include "platform/listview/ListView.h"

#include "ViewTestSupport.h"

#include <cstdio>
#include <ostream>
#include <string>

using view_test::kListId;
using view_test::MousePoint;
using view_test::Parent;

namespace
{
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);

class ListViewTest : public testing::Test
{
protected:
    // ASSERT_TRUE in a void helper returns only from Make, so a failed create does not by itself
    // stop the calling test.
    void Make(DWORD style, int width = 240, int height = 160)
    {
        ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | style, CRect(0, 0, width, height), &parent, kListId));
    }
    // Inserts count items at indices 0 to count - 1 with text "item i", state 0, image 0 and item
    // data 100 + i. Item 1 of a fresh fill therefore carries 101.
    void Fill(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            const std::string text = "item " + std::to_string(i);
            list.InsertItem(LVIF_TEXT | LVIF_PARAM, i, text.c_str(), 0, 0, 0, 100 + i);
        }
    }
    // Reads range, page and position of the vertical scroll bar as the control last set them.
    SCROLLINFO Vertical() const
    {
        SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
        GetScrollInfo(list.GetSafeHwnd(), SB_VERT, &info);
        return info;
    }

    // Members are destroyed in reverse order, so the list goes before its parent window and its
    // final notices still reach a live Parent.
    Parent parent;
    CListCtrl list;
};

TEST_F(ListViewTest, InsertAndSelectNotifyTheParentAndSingleSelectionKeepsOne)
{
    Make(LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS);
    list.InsertColumn(0, "Name", LVCFMT_LEFT, 120);
    Fill(3);
    // Each of the three inserts sends one LVN_INSERTITEM.
    EXPECT_EQ(parent.CountOf(LVN_INSERTITEM), 3);
    // Index 99 lies past the three items and appends at 3. A negative index is refused with -1.
    EXPECT_EQ(list.InsertItem(99, "last"), 3); // past the end: appended
    EXPECT_EQ(list.InsertItem(-1, "bad"), -1);

    parent.notes.clear();
    // Exactly one changing notice and one changed notice follow. The changed one carries the item,
    // old state 0, the new bits and the item's data 101.
    ASSERT_TRUE(list.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED));
    ASSERT_EQ(parent.Codes(), (std::vector<UINT>{LVN_ITEMCHANGING, LVN_ITEMCHANGED}));
    EXPECT_EQ(parent.notes[1].item, 1);
    EXPECT_EQ(parent.notes[1].newState, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(parent.notes[1].oldState, 0u);
    EXPECT_EQ(parent.notes[1].lParam, 101);

    // Under LVS_SINGLESEL, selecting item 2 also clears item 1's selection and focus.
    list.SetItemState(2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(list.GetSelectedCount(), 1u);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 2);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), 2);
    EXPECT_EQ(list.GetItemState(1, LVIS_SELECTED | LVIS_FOCUSED), 0u);

    // A parent that answers TRUE to LVN_ITEMCHANGING keeps the state as it is.
    parent.answer = [](NMHDR* h) { return h->code == LVN_ITEMCHANGING ? TRUE : FALSE; };
    // Vetoed by the parent, SetItemState reports failure and item 0 stays unselected.
    EXPECT_FALSE(list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED));
    EXPECT_EQ(list.GetItemState(0, LVIS_SELECTED), 0u);
}

TEST_F(ListViewTest, ItemFieldsRoundTripAndOutOfRangeRequestsFail)
{
    Make(LVS_REPORT);
    list.InsertColumn(0, "Name", LVCFMT_LEFT, 100);
    list.InsertColumn(1, "Size", LVCFMT_RIGHT, 60);
    Fill(2);
    // Subitem 1 is the "Size" column. Subitem 0 still holds the text Fill gave.
    EXPECT_TRUE(list.SetItemText(1, 1, "12 KB"));
    EXPECT_EQ(list.GetItemText(1, 1), CString("12 KB"));
    EXPECT_EQ(list.GetItemText(1, 0), CString("item 1"));
    // Fill gave item 0 the data 100.
    EXPECT_EQ(list.GetItemData(0), 100u);
    EXPECT_TRUE(list.SetItemData(0, 7));
    EXPECT_EQ(list.GetItemData(0), 7u);
    LVITEM item{};
    item.mask = LVIF_IMAGE;
    // With two items, indices 5 and 9 are out of range and each request below fails.
    item.iItem = 5;
    EXPECT_FALSE(list.GetItem(&item));
    EXPECT_FALSE(list.DeleteItem(5));
    EXPECT_FALSE(list.SetItemState(9, LVIS_SELECTED, LVIS_SELECTED));
    RECT r{};
    EXPECT_FALSE(list.GetItemRect(9, &r, LVIR_BOUNDS));
    EXPECT_EQ(list.GetColumnWidth(1), 60);
}

TEST_F(ListViewTest, CallbackTextAndImageAreAskedAndKeptWhenTheParentSaysSo)
{
    Make(LVS_ICON);
    int asked = 0;
    parent.answer = [&](NMHDR* h) -> LRESULT
    {
        // Only display-info requests are answered. Every other notice gets 0.
        if (h->code != LVN_GETDISPINFOA)
            return 0;
        ++asked;
        auto* info = reinterpret_cast<NMLVDISPINFOA*>(h);
        if (info->item.mask & LVIF_TEXT)
            std::snprintf(info->item.pszText, static_cast<size_t>(info->item.cchTextMax), "asked");
        if (info->item.mask & LVIF_IMAGE)
        {
            info->item.iImage = 4;
            // LVIF_DI_SETITEM asks the control to store image 4. The text is never flagged this
            // way.
            info->item.mask |= LVIF_DI_SETITEM;
        }
        return 0;
    };
    // LPSTR_TEXTCALLBACK and I_IMAGECALLBACK make the control ask the parent for both text and
    // image.
    list.InsertItem(LVIF_TEXT | LVIF_IMAGE, 0, LPSTR_TEXTCALLBACK, 0, 0, I_IMAGECALLBACK, 0);
    EXPECT_EQ(list.GetItemText(0, 0), CString("asked"));
    EXPECT_EQ(list.GetItemText(0, 0), CString("asked"));
    EXPECT_EQ(asked, 2); // text without LVIF_DI_SETITEM is asked every time
    LVITEM item{};
    item.mask = LVIF_IMAGE;
    item.iItem = 0;
    // The first GetItem asks the parent, so asked goes from 2 to 3. The second finds the stored
    // image and does not ask.
    ASSERT_TRUE(list.GetItem(&item));
    EXPECT_EQ(item.iImage, 4);
    ASSERT_TRUE(list.GetItem(&item));
    EXPECT_EQ(asked, 3); // the image was kept
}

TEST_F(ListViewTest, ReportViewScrollStateCountsRowsAndFollowsScrolling)
{
    Make(LVS_REPORT, 200, 100);
    list.InsertColumn(0, "Name", LVCFMT_LEFT, 150);
    Fill(50);
    const SCROLLINFO start = Vertical();
    EXPECT_EQ(start.nMin, 0);
    // The report view scrolls in rows: 50 items give range 0 to 49, and the page equals the count
    // per page.
    EXPECT_EQ(start.nMax, 49);
    ASSERT_GT(start.nPage, 0u);
    const int page = static_cast<int>(start.nPage);
    EXPECT_EQ(page, list.GetCountPerPage());
    EXPECT_EQ(start.nPos, 0);

    // EnsureVisible scrolls just far enough to put row 40 at the bottom, so the top becomes 40 -
    // page + 1. A page of 4 rows would give top 37.
    ASSERT_TRUE(list.EnsureVisible(40, FALSE));
    EXPECT_EQ(Vertical().nPos, 40 - page + 1);
    EXPECT_EQ(list.GetTopIndex(), 40 - page + 1);

    // With count -1 and size (-1,-1), the reply packs the width of the view for all items in the
    // low word and its height in the high word. Dividing the height by the 50 rows gives one row's
    // height.
    const int rowHeight = HIWORD(static_cast<DWORD>(list.SendMessage(
                              LVM_APPROXIMATEVIEWRECT, static_cast<WPARAM>(-1), MAKELPARAM(-1, -1)))) /
                          50;
    ASSERT_GT(rowHeight, 0);
    // Scroll takes pixels, so minus three row heights moves the top up three rows.
    list.Scroll(CSize(0, -3 * rowHeight));
    EXPECT_EQ(Vertical().nPos, 40 - page + 1 - 3);

    // The thumb position is a row number, so row 10 becomes the top.
    list.SendMessage(WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 10));
    EXPECT_EQ(list.GetTopIndex(), 10);
    // SB_BOTTOM shows the last page: top 50 - page.
    list.SendMessage(WM_VSCROLL, MAKEWPARAM(SB_BOTTOM, 0));
    EXPECT_EQ(Vertical().nPos, 50 - page);
    // One wheel notch up scrolls three rows here.
    list.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA));
    EXPECT_EQ(Vertical().nPos, 50 - page - 3);

    // The item under a point follows the scrolled rows.
    UINT flags = 0;
    // A point one row height plus 1 down lies in the second visible row, so the hit item is the
    // top index plus 1.
    EXPECT_EQ(list.HitTest(CPoint(5, rowHeight + 1), &flags), 50 - page - 3 + 1);
    EXPECT_NE(flags & LVHT_ONITEM, 0u);

    // Emptying the list resets both the range and the position to 0.
    list.DeleteAllItems();
    EXPECT_EQ(Vertical().nMax, 0);
    EXPECT_EQ(Vertical().nPos, 0);
}

TEST_F(ListViewTest, IconViewLaysItemsOutInCellsAndScrollsInPixels)
{
    Make(LVS_ICON, 240, 160);
    list.SetIconSpacing(80, 70);
    Fill(10); // three columns, four rows of 70 pixels
    RECT r{};
    // Item 4 is row 1, column 1 (4 = 1 * 3 + 1), so its cell spans x 80 to 160 and y 70 to 140.
    ASSERT_TRUE(list.GetItemRect(4, &r, LVIR_BOUNDS));
    EXPECT_EQ(CRect(r), CRect(80, 70, 160, 140));
    RECT icon{};
    RECT label{};
    // The icon part starts at the cell top and the label part fills from the icon's bottom to the
    // cell's bottom.
    list.GetItemRect(4, &icon, LVIR_ICON);
    list.GetItemRect(4, &label, LVIR_LABEL);
    EXPECT_EQ(icon.top, 70);
    EXPECT_EQ(label.top, icon.bottom);
    EXPECT_EQ(label.bottom, 140);

    UINT flags = 0;
    // (120,80) falls in item 4's icon part. A point just inside label.top falls in its label part.
    EXPECT_EQ(list.HitTest(CPoint(120, 80), &flags), 4);
    EXPECT_EQ(flags, LVHT_ONITEMICON);
    EXPECT_EQ(list.HitTest(CPoint(120, label.top + 1), &flags), 4);
    EXPECT_EQ(flags, LVHT_ONITEMLABEL);
    // (100,150) is row 2, column 1, which is item 7. (100,220) is row 3, column 1, index 10, which
    // is past the last item 9.
    EXPECT_EQ(list.HitTest(CPoint(100, 150), &flags), 7);
    EXPECT_EQ(list.HitTest(CPoint(100, 220), &flags), -1); // the cell after the last item
    // A point below every row reports LVHT_BELOW.
    EXPECT_EQ(list.HitTest(CPoint(5, 500), &flags), -1);
    EXPECT_EQ(flags, LVHT_BELOW);

    const SCROLLINFO v = Vertical();
    // Icon views scroll in pixels: 4 rows of 70 give a height of 280 and a range maximum of 279.
    // The page is the window's height of 160.
    EXPECT_EQ(v.nMax, 4 * 70 - 1);
    EXPECT_EQ(v.nPage, 160u);
    const DWORD approx = static_cast<DWORD>(
        list.SendMessage(LVM_APPROXIMATEVIEWRECT, static_cast<WPARAM>(-1), MAKELPARAM(-1, -1)));
    // The estimate matches the laid-out cells: three 80-pixel columns make 240 wide, four 70-pixel
    // rows make 280 high.
    EXPECT_EQ(LOWORD(approx), 240);
    EXPECT_EQ(HIWORD(approx), 280);

    list.Scroll(CSize(0, 50));
    EXPECT_EQ(Vertical().nPos, 50);
    list.Scroll(CSize(0, 1000)); // clamped to the last page
    // The last page starts at 280 - 160 = 120.
    EXPECT_EQ(Vertical().nPos, 280 - 160);
    ASSERT_TRUE(list.EnsureVisible(0, FALSE));
    EXPECT_EQ(Vertical().nPos, 0);
    // Below item 4 is the same column one row down, item 7. To its right is item 5.
    EXPECT_EQ(list.GetNextItem(4, LVNI_BELOW), 7);
    EXPECT_EQ(list.GetNextItem(4, LVNI_TORIGHT), 5);
}

TEST_F(ListViewTest, MouseSelectsClicksAndStartsOneDragPerPress)
{
    Make(LVS_ICON | LVS_SHOWSELALWAYS, 240, 160);
    list.SetIconSpacing(80, 70);
    Fill(6);
    // (40,10) is in item 0's cell. A plain press and release selects it and sends one NM_CLICK.
    list.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MousePoint(40, 10));
    list.SendMessage(WM_LBUTTONUP, 0, MousePoint(40, 10));
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 0);
    EXPECT_EQ(parent.CountOf(NM_CLICK), 1);

    // (200,10) is item 2's cell. Ctrl adds it to the selection and moves the focus there, keeping
    // item 0 selected.
    list.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, MousePoint(200, 10));
    list.SendMessage(WM_LBUTTONUP, MK_CONTROL, MousePoint(200, 10));
    EXPECT_EQ(list.GetSelectedCount(), 2u);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), 2);

    // A shift-click replaces the selection, so item 0 is dropped and the first selected item
    // becomes 2.
    list.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, MousePoint(120, 80));
    list.SendMessage(WM_LBUTTONUP, MK_SHIFT, MousePoint(120, 80));
    EXPECT_EQ(list.GetSelectedCount(), 3u); // 2..4 from the mark
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 2);

    // With six items, (230,150) would be item 8's cell, and a plain click there clears the
    // selection.
    list.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MousePoint(230, 150)); // empty space
    list.SendMessage(WM_LBUTTONUP, 0, MousePoint(230, 150));
    EXPECT_EQ(list.GetSelectedCount(), 0u);

    parent.notes.clear();
    // The press lands on item 1's cell, which is the item the drag notice must name.
    list.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MousePoint(120, 10));
    list.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MousePoint(122, 11)); // within the drag distance
    // Once a move passes the drag distance one drag starts. Later moves in the same press start no
    // other.
    list.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MousePoint(140, 40));
    list.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MousePoint(160, 60));
    list.SendMessage(WM_LBUTTONUP, 0, MousePoint(160, 60));
    EXPECT_EQ(parent.CountOf(LVN_BEGINDRAG), 1);
    EXPECT_EQ(parent.CountOf(NM_CLICK), 0); // a drag is no click
    for (const auto& n : parent.notes)
    {
        if (n.code == LVN_BEGINDRAG)
        {
            EXPECT_EQ(n.item, 1);
        }
    }

    parent.notes.clear();
    // A double click on item 1 sends one NM_DBLCLK and one LVN_ITEMACTIVATE.
    list.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MousePoint(120, 10));
    ASSERT_EQ(parent.CountOf(NM_DBLCLK), 1);
    EXPECT_EQ(parent.CountOf(LVN_ITEMACTIVATE), 1);
}

TEST_F(ListViewTest, ArrowKeysMoveTheFocusThroughTheGrid)
{
    Make(LVS_ICON, 240, 160);
    list.SetIconSpacing(80, 70);
    Fill(8);
    list.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // In the three-column grid, Down from item 1 goes to 1 + 3 = 4. Selection follows the focus
    // and stays single.
    list.SendMessage(WM_KEYDOWN, VK_DOWN);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), 4);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 4);
    EXPECT_EQ(list.GetSelectedCount(), 1u);
    list.SendMessage(WM_KEYDOWN, VK_RIGHT);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), 5);
    // End goes to the last item, 7. Home then selects item 0.
    list.SendMessage(WM_KEYDOWN, VK_END);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), 7);
    list.SendMessage(WM_KEYDOWN, VK_DOWN); // stays on the last item
    EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), 7);
    list.SendMessage(WM_KEYDOWN, VK_HOME);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 0);
    // Each of the five key presses is passed to the parent as LVN_KEYDOWN.
    EXPECT_EQ(parent.CountOf(LVN_KEYDOWN), 5);
}

// One view style for a parameterized run, with the name gtest shows for it.
struct PageCase
{
    const char* name;
    DWORD view;
};

// gtest calls this to print a case by its name.
void PrintTo(const PageCase& c, std::ostream* out)
{
    *out << c.name;
}

class ListViewPageTest : public ListViewTest, public testing::WithParamInterface<PageCase>
{
};

TEST_P(ListViewPageTest, PageKeysMoveTheFocusByWhatFitsInTheWindow)
{
    Make(GetParam().view, 240, 160);
    // Both the column and the icon spacing are set so the same setup serves every view in the case
    // list.
    list.InsertColumn(0, "Name", LVCFMT_LEFT, 120);
    list.SetIconSpacing(80, 70);
    Fill(40);
    // A page: the items whose rectangles lie wholly in the window before any scrolling.
    int page = 0;
    for (int i = 0; i < list.GetItemCount(); ++i)
    {
        CRect r;
        ASSERT_TRUE(list.GetItemRect(i, &r, LVIR_BOUNDS));
        // Counts the items wholly inside 240 x 160. In the icon view, 80 x 70 cells give 3 columns
        // and 2 whole rows, so page is 6.
        page += r.left >= 0 && r.top >= 0 && r.right <= 240 && r.bottom <= 160 ? 1 : 0;
    }
    // A page above 1 makes paging move more than one item.
    ASSERT_GT(page, 1);
    EXPECT_EQ(list.GetCountPerPage(), page);

    list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // Page Down from item 0 lands on index page, the first item not wholly shown (item 6 in the
    // icon view). The rectangle checks then show it was scrolled into view.
    list.SendMessage(WM_KEYDOWN, VK_NEXT);
    const int down = list.GetNextItem(-1, LVNI_FOCUSED);
    EXPECT_EQ(down, page);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), page);
    EXPECT_EQ(list.GetSelectedCount(), 1u);
    CRect shown;
    ASSERT_TRUE(list.GetItemRect(down, &shown, LVIR_BOUNDS));
    EXPECT_GE(shown.top, 0);
    EXPECT_LE(shown.bottom, 160);

    list.SendMessage(WM_KEYDOWN, VK_PRIOR);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), 0);
    // From item 38 a full page would pass the end, so the focus stops at the last item, 39.
    list.SetItemState(38, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    list.SendMessage(WM_KEYDOWN, VK_NEXT); // stops at the last item
    EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), 39);
}

// Runs the page test once per view, naming each run after its case.
INSTANTIATE_TEST_SUITE_P(Views, ListViewPageTest,
                         testing::Values(PageCase{"Icon", LVS_ICON}, PageCase{"SmallIcon", LVS_SMALLICON},
                                         PageCase{"Report", LVS_REPORT}, PageCase{"List", LVS_LIST}),
                         [](const testing::TestParamInfo<PageCase>& info)
                         { return std::string(info.param.name); });

TEST_F(ListViewTest, DeletionsReportEveryItemUnlessTheParentDeclines)
{
    Make(LVS_ICON);
    Fill(4);
    list.SetItemState(3, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    parent.notes.clear();
    // Deleting item 1 sends one LVN_DELETEITEM carrying that item's data, 101.
    ASSERT_TRUE(list.DeleteItem(1));
    ASSERT_EQ(parent.CountOf(LVN_DELETEITEM), 1);
    EXPECT_EQ(parent.notes.back().lParam, 101);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), 2); // the state moves with its item
    parent.notes.clear();
    // The parent answers 0, so emptying the list sends one LVN_DELETEALLITEMS plus one
    // LVN_DELETEITEM for each of the three remaining items.
    ASSERT_TRUE(list.DeleteAllItems());
    EXPECT_EQ(parent.CountOf(LVN_DELETEALLITEMS), 1);
    EXPECT_EQ(parent.CountOf(LVN_DELETEITEM), 3);

    Fill(3);
    parent.notes.clear();
    // Answering TRUE to LVN_DELETEALLITEMS suppresses the per-item notices, yet the items are
    // still removed.
    parent.answer = [](NMHDR* h) { return h->code == LVN_DELETEALLITEMS ? TRUE : FALSE; };
    list.DeleteAllItems();
    EXPECT_EQ(parent.CountOf(LVN_DELETEITEM), 0);
    EXPECT_EQ(list.GetItemCount(), 0);

    // Items still there when the window goes are reported too, so their owners can free their data.
    parent.answer = nullptr;
    Fill(2);
    parent.notes.clear();
    list.DestroyWindow();
    EXPECT_EQ(parent.CountOf(LVN_DELETEITEM), 2);
}

TEST_F(ListViewTest, DeletingASelectedItemReportsItsSelectionLostFirst)
{
    Make(LVS_ICON);
    Fill(3);
    list.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    parent.notes.clear();
    ASSERT_TRUE(list.DeleteItem(1));
    // The changed notice comes first, while the item's data 101 can still be reported.
    ASSERT_EQ(parent.Codes(), (std::vector<UINT>{LVN_ITEMCHANGED, LVN_DELETEITEM}));
    const auto& lost = parent.notes.front();
    EXPECT_EQ(lost.item, 1);
    EXPECT_EQ(lost.lParam, 101);
    // The old state held both selection and focus, and the new state holds neither.
    EXPECT_EQ(lost.oldState & (LVIS_SELECTED | LVIS_FOCUSED),
              static_cast<UINT>(LVIS_SELECTED | LVIS_FOCUSED));
    EXPECT_EQ(lost.newState & (LVIS_SELECTED | LVIS_FOCUSED), 0u);
    EXPECT_EQ(list.GetSelectedCount(), 0u);

    // An item that was neither selected nor focused goes with its deletion notice alone.
    parent.notes.clear();
    ASSERT_TRUE(list.DeleteItem(0));
    EXPECT_EQ(parent.Codes(), std::vector<UINT>{LVN_DELETEITEM});

    // Emptying the list tells of each selection lost, before the items go.
    Fill(3);
    list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    list.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    parent.notes.clear();
    ASSERT_TRUE(list.DeleteAllItems());
    // Only the two selected items get a change notice, in index order, and the LVN_DELETEALLITEMS
    // notice follows as the third note.
    ASSERT_EQ(parent.CountOf(LVN_ITEMCHANGED), 2);
    EXPECT_EQ(parent.notes[0].code, static_cast<UINT>(LVN_ITEMCHANGED));
    EXPECT_EQ(parent.notes[0].item, 0);
    EXPECT_EQ(parent.notes[1].item, 2);
    EXPECT_EQ(parent.notes[1].newState & LVIS_SELECTED, 0u);
    EXPECT_EQ(parent.notes[2].code, static_cast<UINT>(LVN_DELETEALLITEMS));
}

TEST_F(ListViewTest, HoverAsksForAnInfoTipOnlyWhenTheStyleWantsOne)
{
    Make(LVS_ICON, 240, 160);
    list.SetIconSpacing(80, 70);
    Fill(3);
    // (120,10) is item 1's cell. Without LVS_EX_INFOTIP a hover sends NM_HOVER only.
    list.SendMessage(WM_MOUSEHOVER, 0, MousePoint(120, 10));
    EXPECT_EQ(parent.CountOf(NM_HOVER), 1);
    EXPECT_EQ(parent.CountOf(LVN_GETINFOTIPA), 0);
    list.SetExtendedStyle(LVS_EX_INFOTIP);
    list.SendMessage(WM_MOUSEHOVER, 0, MousePoint(120, 10));
    // With the style set, the same hover asks once for item 1's tip.
    ASSERT_EQ(parent.CountOf(LVN_GETINFOTIPA), 1);
    EXPECT_EQ(parent.notes.back().item, 1);
    list.SendMessage(WM_MOUSEHOVER, 0, MousePoint(230, 150)); // over no item
    EXPECT_EQ(parent.CountOf(LVN_GETINFOTIPA), 1);
}

// Returns b - a of the item data, so larger data sorts first. a = 100 and b = 103 give 3, which
// places 100 after 103. Data 100 to 103 keeps the difference small enough for an int.
int CALLBACK Descending(LPARAM a, LPARAM b, LPARAM)
{
    return static_cast<int>(b - a);
}

TEST_F(ListViewTest, SortAndFindUseTheItemData)
{
    Make(LVS_ICON);
    Fill(4);
    list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    // Sorting data 100 to 103 descending puts "item 3" first and "item 0" at index 3, and item 0's
    // selection goes with it.
    ASSERT_TRUE(list.SortItems(Descending, 0));
    EXPECT_EQ(list.GetItemText(0, 0), CString("item 3"));
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 3); // the selection stays with its item
    LVFINDINFO find{};
    find.flags = LVFI_PARAM;
    find.lParam = 102;
    // Data 102 belongs to "item 2", now at index 1.
    EXPECT_EQ(list.FindItem(&find), 1);
    find.flags = LVFI_STRING | LVFI_PARTIAL;
    // The partial search for "ITEM 0" finds "item 0" at index 3, so the match ignores case.
    find.psz = "ITEM 0";
    EXPECT_EQ(list.FindItem(&find), 3);
}

TEST_F(ListViewTest, CustomDrawLetsTheParentPaintItemsAndDefaultDrawingShowsImages)
{
    // LVS_SHAREIMAGELISTS keeps the control from destroying `images`, which the CImageList object
    // destroys itself.
    Make(LVS_ICON | LVS_SHAREIMAGELISTS, 240, 160);
    list.SetIconSpacing(80, 70);
    CImageList images;
    ASSERT_TRUE(images.Create(16, 16, ILC_COLOR32, 1, 1));
    HBITMAP red = view_test::SolidBitmap(16, 16, kRed);
    ASSERT_EQ(ImageList_Add(images, red, nullptr), 0);
    DeleteObject(red);
    list.SetImageList(&images, LVSIL_NORMAL);
    list.InsertItem(0, "", 0);
    list.InsertItem(1, "", 0);
    parent.answer = [&](NMHDR* h) -> LRESULT
    {
        if (h->code != NM_CUSTOMDRAW)
            return 0;
        auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(h);
        // Answering prepaint with CDRF_NOTIFYITEMDRAW makes the control send a prepaint notice for
        // each item.
        if (cd->nmcd.dwDrawStage == CDDS_PREPAINT)
            return CDRF_NOTIFYITEMDRAW;
        // Item 1 is painted green by the parent and its default drawing is skipped. Other items
        // draw normally.
        if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && cd->nmcd.dwItemSpec == 1)
        {
            HBRUSH green = CreateSolidBrush(kGreen);
            FillRect(cd->nmcd.hdc, &cd->nmcd.rc, green);
            DeleteObject(green);
            return CDRF_SKIPDEFAULT;
        }
        return CDRF_DODEFAULT;
    };
    list.Invalidate();
    const QImage image = view_test::Grab(list.GetSafeHwnd());
    RECT icon{};
    list.GetItemRect(0, &icon, LVIR_ICON);
    const int cx = (icon.left + icon.right) / 2;
    const int cy = (icon.top + icon.bottom) / 2;
    // The centre of item 0's icon part is red from image 0, while icon.left + 2 still shows the
    // window colour, so the image does not reach that edge of the rectangle.
    EXPECT_EQ(view_test::Pixel(image, cx, cy), kRed);
    EXPECT_EQ(view_test::Pixel(image, icon.left + 2, cy), GetSysColor(COLOR_WINDOW));
    // (120,30) lies in item 1's cell (x 80 to 160, row 0), which the parent painted green.
    EXPECT_EQ(view_test::Pixel(image, 120, 30), kGreen);
    // At least one list prepaint plus an item prepaint for each of the two items.
    EXPECT_GE(parent.CountOf(NM_CUSTOMDRAW), 3);
}

TEST_F(ListViewTest, TheControlDestroysItsImageListsUnlessTheyAreShared)
{
    Make(LVS_ICON);
    // Without LVS_SHAREIMAGELISTS the control is left to destroy this list, so the test never
    // destroys it.
    HIMAGELIST owned = ImageList_Create(8, 8, ILC_COLOR32, 0, 1);
    list.SetImageList(owned, LVSIL_NORMAL);
    list.SetImageList(owned, LVSIL_SMALL); // the same list twice is destroyed once
    // The wrapper returned for the normal slot holds the same handle that was set.
    EXPECT_EQ(list.GetImageList(LVSIL_NORMAL)->GetSafeHandle(), owned);
    list.DestroyWindow(); // the sanitizer build catches a double free or a leak here
    SUCCEED();
}
} // namespace

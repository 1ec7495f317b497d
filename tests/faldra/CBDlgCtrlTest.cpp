/*
 * Tests the CCBDlgCtrl drop-down popup against a real popup parent window and a drop-down-list
 * combo with control ID 9. SetUp creates the parent, then the combo, then the popup object around
 * the combo. Each test still has to call Create on the popup to get its window, and TearDown
 * releases things in reverse order. The tests cover sizing to whole rows and when the scroll bar
 * shows, and LBS_NOINTEGRALHEIGHT. They also cover the notifications the combo's parent receives
 * through Parent, keys, the wheel, and the popup hiding itself when the combo is not dropped.
 */
#include "shared/faldra/CBDlgCtrl.h"

#include "FaldraTestSupport.h"

#include "platform/win/Blocking.h"

#include <memory>
#include <vector>

using faldra::CCBDlgCtrl;

namespace
{
// Records, in order of arrival, the notification code of each WM_COMMAND from control 9, and hands
// every message on to the default handling.
class Parent : public CWnd
{
public:
    std::vector<UINT> codes;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // 9 is the ID given to the combo in SetUp; the high word of wParam carries the
        // notification code.
        if (message == WM_COMMAND && LOWORD(wParam) == 9)
            codes.push_back(HIWORD(wParam));
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

class CBDlgCtrlTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), "parent", WS_POPUP | WS_VISIBLE,
                                    CRect(0, 0, 300, 300), nullptr, 0));
        ASSERT_TRUE(combo.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_HASSTRINGS,
                                 CRect(10, 10, 110, 32), &parent, 9));
        popup = std::make_unique<CCBDlgCtrl>(combo);
    }
    void TearDown() override
    {
        // The popup is released first, while the combo it was built from still has its window.
        popup.reset();
        combo.DestroyWindow();
        parent.DestroyWindow();
    }
    // Pumps up to 2000 times with a 1 ms sleep between passes, so it waits at least about two
    // seconds. The ScopedAllowBlocking lets each sleep pass as a test wait. Returns whether the
    // popup ended hidden.
    bool PumpUntilHidden()
    {
        for (int i = 0; i < 2000 && popup->IsWindowVisible(); ++i)
        {
            faldra_test::Pump();
            const platform::ScopedAllowBlocking pause(platform::BlockingScope::TestWait);
            Sleep(1);
        }
        return !popup->IsWindowVisible();
    }
    int Height() const
    {
        CRect window;
        popup->GetWindowRect(&window);
        return window.Height();
    }

    Parent parent;
    CComboBox combo;
    std::unique_ptr<CCBDlgCtrl> popup;
};
} // namespace

TEST_F(CBDlgCtrlTest, HeightFitsWholeRowsAndTheScrollBarShowsWhenTheyRunOut)
{
    ASSERT_TRUE(popup->Create(CRect(0, 0, 100, 100), 0, CSize(1, 1)));
    EXPECT_EQ(popup->AddString("first"), 0);
    const int row = popup->GetItemHeight(0);
    ASSERT_GT(row, 0);
    // With one item the popup is one row high plus two pixels.
    EXPECT_EQ(Height(), row + 2);
    EXPECT_FALSE(popup->GetScrollbar().GetStyle() & WS_VISIBLE);
    EXPECT_FALSE(popup->GetListBox().GetIsScrollVisible());

    // The number of whole rows that fit in 97 pixels; adding that many more gives one item too
    // many. For example, with 16-pixel rows: rows is 6 and there are 7 items, the height is 6 * 16
    // + 2 = 98, and the scroll maximum is 6.
    const int rows = 97 / row;
    for (int i = 1; i <= rows; ++i)
        popup->AddString("more");
    EXPECT_TRUE(popup->GetScrollbar().GetStyle() & WS_VISIBLE);
    EXPECT_TRUE(popup->GetListBox().GetIsScrollVisible());
    EXPECT_EQ(Height(), rows * row + 2);
    int min = -1;
    int max = -1;
    popup->GetScrollbar().GetScrollRange(&min, &max);
    EXPECT_EQ(max, rows);

    // Deleting every item brings the scroll maximum back to 0 and the scroll bar is hidden again.
    while (popup->GetCount() > 0)
        popup->DeleteString(0);
    popup->GetScrollbar().GetScrollRange(&min, &max);
    EXPECT_EQ(max, 0);
    EXPECT_EQ(Height(), row + 2); // fitted down to one row; the last deletion leaves it
    EXPECT_FALSE(popup->GetScrollbar().GetStyle() & WS_VISIBLE);
}

TEST_F(CBDlgCtrlTest, NoIntegralHeightKeepsTheCreatedHeight)
{
    // With LBS_NOINTEGRALHEIGHT, 30 items leave the created 100-pixel height alone and no scroll
    // bar shows.
    ASSERT_TRUE(popup->Create(CRect(0, 0, 100, 100), LBS_NOINTEGRALHEIGHT, CSize(1, 1)));
    for (int i = 0; i < 30; ++i)
        popup->AddString("x");
    EXPECT_EQ(Height(), 100);
    EXPECT_FALSE(popup->GetScrollbar().GetStyle() & WS_VISIBLE);
}

TEST_F(CBDlgCtrlTest, ChoosingAnItemNotifiesTheComboParent)
{
    ASSERT_TRUE(popup->Create(CRect(0, 0, 100, 100), 0, CSize(1, 1)));
    popup->AddString("one");
    popup->AddString("two");
    // A click one row height plus two pixels down lands in the second row. It selects index 1, and
    // the parent hears CBN_SELENDOK before CBN_SELCHANGE.
    popup->GetListBox().SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, popup->GetItemHeight(0) + 2));
    EXPECT_EQ(popup->GetCurSel(), 1);
    EXPECT_EQ(parent.codes, (std::vector<UINT>{CBN_SELENDOK, CBN_SELCHANGE}));
}

TEST_F(CBDlgCtrlTest, KeysMoveFromTheHotItemAndStopAtTheEnds)
{
    ASSERT_TRUE(popup->Create(CRect(0, 0, 100, 100), 0, CSize(1, 1)));
    popup->AddString("one");
    popup->AddString("two");
    popup->SetCurSel(0); // also the hot item
    // VK_UP on the first item goes nowhere and sends nothing; VK_DOWN then moves to item 1 and
    // sends only CBN_SELCHANGE.
    popup->SendMessage(WM_KEYDOWN, VK_UP, 0);
    EXPECT_TRUE(parent.codes.empty());
    popup->SendMessage(WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(parent.codes, (std::vector<UINT>{CBN_SELCHANGE}));

    MSG escape{popup->GetSafeHwnd(), WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}};
    EXPECT_TRUE(popup->PreTranslateMessage(&escape)); // forwarded to the combo, never the dialog's Cancel
    EXPECT_TRUE(IsWindow(popup->GetSafeHwnd()));
}

TEST_F(CBDlgCtrlTest, WheelAtTheTopKeepsTheListAtZeroAndShowingNeedsADroppedCombo)
{
    ASSERT_TRUE(popup->Create(CRect(0, 0, 100, 100), 0, CSize(1, 1)));
    for (int i = 0; i < 30; ++i)
        popup->AddString("x");
    // A positive wheel delta at the top leaves both the list and the scroll bar at 0. Two negative
    // deltas move the top index down by two rows.
    popup->SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
    EXPECT_EQ(popup->GetTopIndex(), 0);
    EXPECT_EQ(popup->GetScrollbar().GetScrollPos(), 0);
    popup->SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-2 * WHEEL_DELTA)), 0);
    EXPECT_EQ(popup->GetTopIndex(), 2);

    popup->ShowWindow(SW_SHOW); // the combo is not dropped: the popup hides again
    EXPECT_TRUE(PumpUntilHidden());
    // Destroy drops the window handle, so TearDown later releases an object that has no window.
    popup->Destroy();
    EXPECT_EQ(popup->GetSafeHwnd(), nullptr);
}

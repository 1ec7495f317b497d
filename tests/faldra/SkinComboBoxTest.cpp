/*
 * Tests for CSkinComboBox. The fixture creates a native drop-down-list combo box under a popup
 * parent, fills it, and only then subclasses it, so the skinned control has to take over items the
 * native control already holds. The Parent window records the notification code of every
 * WM_COMMAND from control id 9, which lets a test check which notifications reached the parent, in
 * what order and how often. The fixture's combo is constructed with 20, and the first test expects
 * its popup to be exactly that many pixels wider than the native list. A parameterised face test
 * and a test with no window at all finish the suite.
 */
#include "shared/faldra/SkinComboBox.h"

#include "FaldraTestSupport.h"

#include "shared/exceptions/Exceptions.h"

#include <string>
#include <vector>

using faldra::CSkinComboBox;

namespace
{
// Keeps the HIWORD of each WM_COMMAND from id 9 and still passes every message on to
// CWnd::WindowProc, so default handling goes on as usual.
class Parent : public CWnd
{
public:
    std::vector<UINT> codes;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // Id 9 is the HMENU value given to CreateWindowEx in SetUp, so only the combo box's
        // notifications are recorded.
        if (message == WM_COMMAND && LOWORD(wParam) == 9)
            codes.push_back(HIWORD(wParam));
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

class SkinComboBoxTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), "parent", WS_POPUP | WS_VISIBLE,
                                    CRect(0, 0, 300, 300), nullptr, 0));
        InitComboBoxClass();
        native =
            CreateWindowEx(0, WC_COMBOBOX, "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_HASSTRINGS, 10,
                           10, 100, 22, parent.GetSafeHwnd(), reinterpret_cast<HMENU>(9), nullptr, nullptr);
        ASSERT_NE(native, nullptr);
        // Two items with item data 5 and 6 are added before subclassing, so the first test can
        // check that texts and data both reach the popup.
        SendMessage(native, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("one"));
        SendMessage(native, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("two"));
        SendMessage(native, CB_SETITEMDATA, 0, 5);
        SendMessage(native, CB_SETITEMDATA, 1, 6);
        // Subclassing comes last, after the native control already holds its items.
        ASSERT_TRUE(combo.SubclassWindow(native));
    }
    void TearDown() override
    {
        // The combo box is destroyed before the parent that owns it.
        combo.DestroyWindow();
        parent.DestroyWindow();
    }
    Parent parent;
    HWND native = nullptr;
    // The first test checks this 20: popup width = native list width + 20.
    CSkinComboBox combo{20};
};
} // namespace

TEST_F(SkinComboBoxTest, SubclassingMovesTheItemsIntoTheWiderPopup)
{
    ASSERT_NE(combo.GetPopupCtrl(), nullptr);
    COMBOBOXINFO info{sizeof(COMBOBOXINFO), {}, {}, 0, nullptr, nullptr, nullptr};
    ASSERT_TRUE(GetComboBoxInfo(native, &info));
    // After subclassing the native list is empty, yet GetCount still reports 2, because the items
    // now live in the popup.
    EXPECT_EQ(SendMessage(info.hwndList, LB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(combo.GetCount(), 2);
    CString text;
    combo.GetLBText(1, text);
    EXPECT_STREQ(static_cast<LPCTSTR>(text), "two");
    EXPECT_EQ(combo.GetPopupCtrl()->GetItemData(0), 5u);
    EXPECT_EQ(combo.GetPopupCtrl()->GetItemData(1), 6u);
    CRect list;
    GetWindowRect(info.hwndList, &list);
    CRect popup;
    combo.GetPopupCtrl()->GetWindowRect(&popup);
    EXPECT_EQ(popup.Width(), list.Width() + 20);
    // The edit rectangle reported by the skinned box must match the native box's rcItem.
    EXPECT_EQ(combo.GetEditRectangle(), CRect(info.rcItem));
}

TEST_F(SkinComboBoxTest, SelectionIsTheWindowText)
{
    EXPECT_EQ(combo.SetCurSel(1), 1);
    char text[8];
    // The window text is the selected item's text; GetWindowText returns 3, the length of "two".
    EXPECT_EQ(combo.GetWindowText(text, sizeof text), 3);
    EXPECT_STREQ(text, "two");
    char small[3];
    // With a 3-byte buffer the text is cut to "tw" plus its terminator, and the message is
    // expected to return 0, not the copied length.
    EXPECT_EQ(combo.SendMessage(WM_GETTEXT, sizeof small, reinterpret_cast<LPARAM>(small)), 0);
    EXPECT_STREQ(small, "tw");
    EXPECT_EQ(combo.SetCurSel(-1), -1);
    // Once no item is selected, the text is empty.
    EXPECT_EQ(combo.SendMessage(WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text)), 0);
    EXPECT_STREQ(text, "");
}

TEST_F(SkinComboBoxTest, DropDownTogglesOnceAndKeysFollowTheRules)
{
    // Asking for the state the box is already in again must not notify again, so the parent sees
    // exactly one CBN_DROPDOWN followed by one CBN_CLOSEUP.
    combo.ShowDropDown(TRUE);
    combo.ShowDropDown(TRUE);
    EXPECT_TRUE(combo.GetDroppedState());
    combo.ShowDropDown(FALSE);
    combo.ShowDropDown(FALSE);
    EXPECT_EQ(parent.codes, (std::vector<UINT>{CBN_DROPDOWN, CBN_CLOSEUP}));

    // F4 opens the list and Return closes it. Escape on a closed box keeps it closed, and Alt+Down
    // (WM_SYSKEYDOWN with VK_DOWN) opens it.
    combo.SendMessage(WM_KEYDOWN, VK_F4, 0);
    EXPECT_TRUE(combo.GetDroppedState());
    combo.SendMessage(WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_FALSE(combo.GetDroppedState());
    combo.SendMessage(WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_FALSE(combo.GetDroppedState());
    combo.SendMessage(WM_SYSKEYDOWN, VK_DOWN, 0);
    EXPECT_TRUE(combo.GetDroppedState());
    combo.EnableWindow(FALSE); // closes first
    EXPECT_FALSE(combo.GetDroppedState());
    // While the box is disabled, Alt+Down no longer opens the list.
    combo.SendMessage(WM_SYSKEYDOWN, VK_DOWN, 0);
    EXPECT_FALSE(combo.GetDroppedState());
}

// Dialogs place their controls after binding them: a box made wider afterwards drops a list as wide.
TEST_F(SkinComboBoxTest, TheListDropsAtLeastAsWideAsTheBoxGrewAfterSubclassing)
{
    // The box is widened to 320 after subclassing. The opened popup must start at the box's left
    // edge and be at least as wide.
    combo.MoveWindow(10, 10, 320, 22);
    combo.ShowDropDown(TRUE);
    CRect box;
    combo.GetWindowRect(&box);
    CRect popup;
    combo.GetPopupCtrl()->GetWindowRect(&popup);
    EXPECT_EQ(popup.left, box.left);
    EXPECT_GE(popup.Width(), box.Width());
    combo.ShowDropDown(FALSE);
}

TEST_F(SkinComboBoxTest, FaceIsPaintedFromTheSkin)
{
    // The left, middle and right bitmaps are solid colours. Pixels at x 0, 50 and 99 of the
    // 100-pixel-wide box are expected to show each one.
    combo.SetSkin(IDB_GREEN_LEFT, IDB_MAGENTA, IDB_YELLOW_RIGHT, 12);
    combo.GetDrawContext().m_bFixedTextColors = 1;
    combo.Invalidate();
    const QImage image = faldra_test::Grab(combo.GetSafeHwnd());
    const QRgb left = image.pixel(0, 10);
    const QRgb middle = image.pixel(50, 1);
    const QRgb right = image.pixel(99, 10);
    EXPECT_EQ(RGB(qRed(left), qGreen(left), qBlue(left)), RGB(0, 255, 0));
    EXPECT_EQ(RGB(qRed(middle), qGreen(middle), qBlue(middle)), RGB(255, 0, 255));
    EXPECT_EQ(RGB(qRed(right), qGreen(right), qBlue(right)), RGB(255, 255, 0));
}

// One face rectangle per case. The name becomes the suffix of the generated test name.
struct FaceCase
{
    const char* name;
    CRect face;
};

class SkinComboBoxFaceTest : public SkinComboBoxTest, public testing::WithParamInterface<FaceCase>
{
};

// The closed face shows the chosen item's text over the skin, within the window's face only, and nothing
// once no item is chosen; also when the face was measured on a template as tall as the opened list.
TEST_P(SkinComboBoxFaceTest, ClosedFaceShowsTheChosenItemsText)
{
    constexpr COLORREF kInk = 0x333333; // the fixed text colour
    combo.SetSkin(IDB_GREEN_LEFT, IDB_MAGENTA, IDB_YELLOW_RIGHT, 12);
    combo.GetDrawContext().m_bFixedTextColors = 1;
    combo.SetFont("Arial", 14, 5);
    const CRect face = GetParam().face;
    combo.SetEditRectangle(&face);
    // Counts pixels within 60 of kInk inside the area. The area is clipped to the image, because
    // the tall case reaches y 150 while the window is only 22 high.
    const auto inkIn = [](const QImage& image, const CRect& area)
    {
        int count = 0;
        for (int y = area.top; y < area.bottom && y < image.height(); ++y)
            for (int x = area.left; x < area.right && x < image.width(); ++x)
                if (testing_support::Near(testing_support::Pixel(image, x, y), kInk, 60))
                    ++count;
        return count;
    };

    combo.SetCurSel(1);
    combo.Invalidate();
    const QImage chosen = faldra_test::Grab(combo.GetSafeHwnd());
    // Only rows up to 20 are searched, and more than 15 ink pixels count as text.
    EXPECT_GT(inkIn(chosen, CRect(face.left, face.top, face.right, 20)), 15) << "no text in the closed face";
    // Everything to the right of the face must stay free of ink.
    EXPECT_EQ(inkIn(chosen, CRect(face.right, 0, chosen.width(), chosen.height())), 0)
        << "text beside the face";

    combo.SetCurSel(-1);
    combo.Invalidate();
    // With no selection, no ink may appear anywhere in the face.
    EXPECT_EQ(inkIn(faldra_test::Grab(combo.GetSafeHwnd()), face), 0);
}

INSTANTIATE_TEST_SUITE_P(Faces, SkinComboBoxFaceTest,
                         testing::Values(FaceCase{"WithinTheWindow", CRect(1, 2, 80, 20)},
                                         FaceCase{"TallAsTheOpenedList", CRect(1, 2, 80, 150)}),
                         [](const testing::TestParamInfo<FaceCase>& info)
                         { return std::string(info.param.name); });

// A combo box that has no window and no popup, constructed with 0.
TEST(SkinComboBoxWithoutPopupTest, PopupOperationsNameThemselvesInTheirFailure)
{
    CSkinComboBox combo(0);
    // Each popup operation throws CNullPointerException, and the message names the method that
    // failed.
    EXPECT_THROW_MESSAGE(combo.GetListBox(), CNullPointerException,
                         ".\\SkinComboBox[faldra::CSkinComboBox::GetListBox]: No popup control instantiated");
    EXPECT_THROW_MESSAGE(
        combo.SetIndentation(3), CNullPointerException,
        ".\\SkinComboBox[faldra::CSkinComboBox::SetIndentation]: No popup control instantiated");
    EXPECT_THROW_MESSAGE(
        combo.SetVScrollSkin(1, 2, 3, 4, 5, 6), CNullPointerException,
        ".\\SkinComboBox[faldra::CSkinComboBox::SetVScrollSkin]: No popup control instantiated");
    // Without a window, CB_GETCOUNT is expected to answer 0.
    EXPECT_EQ(combo.SendMessage(CB_GETCOUNT), 0);
    RECT rect{2, 2, 300, 20};
    combo.SetEditRectangle(&rect); // no window: nothing stored
    EXPECT_EQ(combo.GetEditRectangle(), CRect());
    // SetFont still records the font: its height of 14 is found in the draw context.
    combo.SetFont("Arial", 14, 5);
    EXPECT_EQ(combo.GetDrawContext().GetLogFont().lfHeight, 14);
}

/*
 * Checks the system menu of a caption-less pop-up window: which gestures open it, which items it
 * holds and greys, the keyboard move loop, and reverting the menu. SetUp builds the pop-up and a
 * child control and replaces the real menu tracking with a hook. The hook records each opened menu
 * in `shown` and answers at once with `choice`. Whatever is chosen must then reach `top` as a
 * WM_SYSCOMMAND, which Commands() reads back from the recorder. TearDown removes the hook before
 * the fixture's own teardown runs.
 */
#include "platform/menu/SystemMenu.h"

#include "tests/platform/window/WindowTestSupport.h"

#include <QApplication>
#include <QKeyEvent>

#include <string>
#include <vector>

using namespace window_test;

namespace
{
// The item id the tests append to the system menu and have the hook return as the user's choice.
constexpr UINT kAboutCommand = 16;

/// A skinned window: a pop-up with a system menu and a minimise box and no caption, with a child control.
class SystemMenuTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        // The pop-up sits at (100, 100), and the move test measures its offsets from that corner.
        top = Top(100, 100, 200, 150, WS_POPUP | WS_VISIBLE | WS_SYSMENU | WS_MINIMIZEBOX);
        child = Child(top, 1, 150, 100, 40, 30);
        // The hook stands in for modal tracking, so no real pop-up ever blocks the test; `choice`
        // stays 0 unless a test sets it before opening.
        platform::menu::SetTrackHook(
            [this](HMENU menu, QWidget*)
            {
                shown.push_back(menu);
                return choice;
            });
    }
    void TearDown() override
    {
        // The hook's lambda captures `this`, so it must not outlive the fixture.
        platform::menu::SetTrackHook(nullptr);
        WindowFixture::TearDown();
    }

    /// The system commands `top` received, in order.
    std::vector<WPARAM> Commands() const
    {
        // Only WM_SYSCOMMAND messages to `top` count, in the order the recorder logged them.
        std::vector<WPARAM> out;
        for (const auto& r : recorder.log)
            if (r.hwnd == top && r.msg == WM_SYSCOMMAND)
                out.push_back(r.wParam);
        return out;
    }

    HWND top = nullptr;
    HWND child = nullptr;
    std::vector<HMENU> shown;
    UINT choice = 0;
};

enum class Way
{
    AltSpaceOnAControl,
    RightClickOnTheBackground
};

class SystemMenuOpenTest : public SystemMenuTest, public ::testing::WithParamInterface<Way>
{
protected:
    void Open()
    {
        if (GetParam() == Way::AltSpaceOnAControl)
        {
            // The child gets the focus first, so the Alt+Space goes to a control rather than to
            // `top`.
            SetFocus(child);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::AltModifier);
            QApplication::sendEvent(platform::window::HostWidgetOf(child), &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::AltModifier);
            QApplication::sendEvent(platform::window::HostWidgetOf(child), &release);
        }
        else
        {
            // A right press and release at (10, 10) of `top`'s own area, away from the child.
            Mouse(top, QEvent::MouseButtonPress, QPoint(10, 10), Qt::RightButton);
            Mouse(top, QEvent::MouseButtonRelease, QPoint(10, 10), Qt::RightButton);
        }
    }
};

TEST_P(SystemMenuOpenTest, OpensTheMenuWhoseChoiceIsASystemCommand)
{
    // Passing FALSE gives the window's own copy of the menu, so the appended separator and item
    // belong to this window only.
    HMENU menu = GetSystemMenu(top, FALSE);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(AppendMenu(menu, MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(AppendMenu(menu, MF_STRING, kAboutCommand, "About Sample..."));
    choice = kAboutCommand;
    Open();
    // Waits until the hook's return value has come back to `top` as its latest system command.
    ASSERT_TRUE(PumpUntil([&] { return !Commands().empty() && Commands().back() == kAboutCommand; }));
    // The menu shown is exactly the one edited above, and it is shown just once.
    ASSERT_EQ(shown, std::vector<HMENU>{menu});

    // The seven standard entries with 0 for their separator, then the appended separator (0) and
    // item, nine in all.
    const std::vector<UINT> ids = {SC_RESTORE, SC_MOVE,  SC_SIZE, SC_MINIMIZE,  SC_MAXIMIZE,
                                   0,          SC_CLOSE, 0,       kAboutCommand};
    ASSERT_EQ(GetMenuItemCount(menu), static_cast<int>(ids.size()));
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(GetMenuItemID(menu, static_cast<int>(i)), ids[i]) << i;
    // What does not apply to a normal, fixed-size window without a maximise box is greyed.
    for (const UINT off : {SC_RESTORE, SC_SIZE, SC_MAXIMIZE})
        EXPECT_TRUE(GetMenuState(menu, off, MF_BYCOMMAND) & MF_GRAYED) << off;
    // Move, minimise, close and the appended item stay enabled, since the window has
    // WS_MINIMIZEBOX and nothing disables them.
    for (const UINT on : {SC_MOVE, SC_MINIMIZE, SC_CLOSE, kAboutCommand})
        EXPECT_FALSE(GetMenuState(menu, on, MF_BYCOMMAND) & MF_GRAYED) << on;
}

INSTANTIATE_TEST_SUITE_P(Ways, SystemMenuOpenTest,
                         ::testing::Values(Way::AltSpaceOnAControl, Way::RightClickOnTheBackground),
                         [](const auto& info)
                         {
                             // Names each instance after the way the menu is opened.
                             return std::string(info.param == Way::AltSpaceOnAControl
                                                    ? "AltSpaceOnAControl"
                                                    : "RightClickOnTheBackground");
                         });

TEST_F(SystemMenuTest, ARightClickOnAControlOrACaptionedWindowOpensNoSystemMenu)
{
    // A right-click on the child and one on a window with a caption must both leave the hook
    // uncalled.
    Mouse(child, QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton);
    Mouse(child, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::RightButton);
    HWND captioned = Top(400, 100, 200, 150, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    Mouse(captioned, QEvent::MouseButtonPress, QPoint(10, 10), Qt::RightButton);
    Mouse(captioned, QEvent::MouseButtonRelease, QPoint(10, 10), Qt::RightButton);
    // The predicate never holds, so this pumps for the whole 200 and lets a late menu be recorded
    // before `shown` is checked.
    PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(shown.empty());
}

struct MoveCase
{
    const char* name;
    std::vector<WPARAM> keys;
    POINT moved;
};

class SystemMenuMoveTest : public SystemMenuTest, public ::testing::WithParamInterface<MoveCase>
{
};

TEST_P(SystemMenuMoveTest, MoveFollowsTheArrowKeysUntilEnterAndEscapePutsTheWindowBack)
{
    // The keys are posted before SC_MOVE is sent, because SendMessage does not return until the
    // move loop ends, and the loop reads them from the queue. In the Enter case, two rights and
    // one down give (16, 8), so each key moves 8; in the Escape case the window goes back to (0,
    // 0).
    for (const WPARAM key : GetParam().keys)
        PostMessage(top, WM_KEYDOWN, key, 0);
    SendMessage(top, WM_SYSCOMMAND, SC_MOVE, 0);
    RECT r{};
    GetWindowRect(top, &r);
    EXPECT_EQ(r.left, 100 + GetParam().moved.x);
    EXPECT_EQ(r.top, 100 + GetParam().moved.y);
    // The move loop must release the mouse capture when it ends.
    EXPECT_EQ(GetCapture(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SystemMenuMoveTest,
    ::testing::Values(MoveCase{"Enter", {VK_RIGHT, VK_RIGHT, VK_DOWN, VK_RETURN}, {16, 8}},
                      MoveCase{"Escape", {VK_LEFT, VK_UP, VK_ESCAPE}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemMenuTest, RevertPutsBackTheStandardItems)
{
    HMENU menu = GetSystemMenu(top, FALSE);
    AppendMenu(menu, MF_STRING, kAboutCommand, "About");
    // TRUE reverts the window to the standard menu and returns null.
    EXPECT_EQ(GetSystemMenu(top, TRUE), nullptr);
    // Seven items remain, the standard ones without the appended item; a null window gets no menu.
    EXPECT_EQ(GetMenuItemCount(GetSystemMenu(top, FALSE)), 7);
    EXPECT_EQ(GetSystemMenu(nullptr, FALSE), nullptr);
}
} // namespace

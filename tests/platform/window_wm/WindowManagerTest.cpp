#include "platform/window/QtHost.h"
#include "tests/platform/window/WindowTestSupport.h"

#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace window_test;

namespace
{
/// What a command printed, empty when it could not run.
std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

unsigned long XidOf(HWND hwnd)
{
    // The native window's own id: after a change of the top-level flags the widget may still name the
    // window it had before.
    QWidget* widget = platform::window::HostWidgetOf(hwnd);
    QWindow* handle = widget ? widget->windowHandle() : nullptr;
    return handle ? static_cast<unsigned long>(handle->winId()) : 0;
}

/// The window manager's stacking of the windows it manages, bottom first.
std::vector<unsigned long> Stacking()
{
    std::vector<unsigned long> ids;
    const std::string text = Output("xprop -root _NET_CLIENT_LIST_STACKING");
    const auto hash = text.find('#');
    if (hash == std::string::npos)
        return ids;
    for (std::size_t at = text.find("0x", hash); at != std::string::npos; at = text.find("0x", at + 2))
        ids.push_back(std::strtoul(text.c_str() + at, nullptr, 16));
    return ids;
}

/// Where `hwnd` is in the stacking (0 the bottom), -1 when the manager does not show it.
int StackIndex(HWND hwnd)
{
    const std::vector<unsigned long> ids = Stacking();
    const auto at = std::find(ids.begin(), ids.end(), XidOf(hwnd));
    return at == ids.end() ? -1 : static_cast<int>(at - ids.begin());
}

/// "Normal", "Iconic" or "" (withdrawn or not managed), as the window manager set WM_STATE.
std::string WmState(HWND hwnd)
{
    char command[64];
    std::snprintf(command, sizeof command, "xprop -id 0x%lx WM_STATE", XidOf(hwnd));
    const std::string text = Output(command);
    if (text.find("Iconic") != std::string::npos)
        return "Iconic";
    if (text.find("Normal") != std::string::npos)
        return "Normal";
    return "";
}

/// Whether the X server shows the window.
bool Mapped(HWND hwnd)
{
    char command[64];
    std::snprintf(command, sizeof command, "xwininfo -id 0x%lx", XidOf(hwnd));
    return Output(command).find("IsViewable") != std::string::npos;
}

/// The window manager this run has: "openbox" or "none".
std::string Manager()
{
    const char* manager = std::getenv("BREVICAM_TEST_WINDOW_MANAGER");
    return manager ? manager : "";
}

constexpr int kWaitMs = 20000;

/// Where `hwnd` is in the X server's stacking of the root window's children (0 the bottom), -1 when it is
/// not there. Without a window manager the program's windows are those children themselves.
int ServerStackIndex(HWND hwnd)
{
    // xwininfo lists the children from the top of the stack down.
    const std::string text = Output("xwininfo -root -children");
    std::vector<unsigned long> ids;
    for (std::size_t at = text.find("\n     0x"); at != std::string::npos;
         at = text.find("\n     0x", at + 1))
        ids.push_back(std::strtoul(text.c_str() + at + 6, nullptr, 16));
    const auto found = std::find(ids.begin(), ids.end(), XidOf(hwnd));
    return found == ids.end() ? -1 : static_cast<int>(ids.end() - found) - 1;
}

/// A click of the real pointer at a point of the screen, as a user makes it.
void ClickAt(int x, int y)
{
    char command[96];
    std::snprintf(command, sizeof command, "xdotool mousemove %d %d click 1", x, y);
    ASSERT_EQ(std::system(command), 0) << command;
}

/// A skinned dialog as the program makes it: a layered, input-transparent background window that owns the
/// dialog drawn over it, and a second such pair owned by the first dialog (the docked panel).
class WindowManagerTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        if (Manager().empty())
            GTEST_SKIP() << "runs on the X server that with-x-server.sh starts";
        background = Top(200, 150, 208, 246, WS_POPUP | WS_VISIBLE,
                         WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW);
        dialog = Top(200, 150, 208, 246, WS_POPUP | WS_VISIBLE, 0, background);
        panelBackground = Top(420, 150, 200, 246, WS_POPUP | WS_VISIBLE,
                              WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW, dialog);
        panel = Top(420, 150, 200, 246, WS_POPUP | WS_VISIBLE, 0, panelBackground);
        ASSERT_TRUE(
            PumpUntil([&] { return Manager() == "none" ? AllMapped() : AllManaged("Normal"); }, kWaitMs));
    }

    bool AllMapped() const
    {
        for (HWND h : All())
            if (!Mapped(h))
                return false;
        return true;
    }

    std::vector<HWND> All() const { return {background, dialog, panelBackground, panel}; }

    bool AllManaged(const char* state) const
    {
        for (HWND h : All())
            if (WmState(h) != state)
                return false;
        return true;
    }

    /// Each window above the one that owns it.
    bool OwnedAboveOwners() const
    {
        const int indexes[] = {StackIndex(background), StackIndex(dialog), StackIndex(panelBackground),
                               StackIndex(panel)};
        return indexes[0] >= 0 && indexes[0] < indexes[1] && indexes[1] < indexes[2] &&
               indexes[2] < indexes[3];
    }

    /// Each window's state as the window manager set it, for a failure message.
    std::string States() const
    {
        std::string states = "states:";
        for (HWND h : All())
        {
            const std::string state = WmState(h);
            states += " " + (state.empty() ? std::string("(none)") : state) +
                      (Mapped(h) ? " mapped," : " unmapped,");
        }
        return states + "\n";
    }

    /// The stacking and the windows by name, for a failure message.
    std::string Described() const
    {
        char names[160];
        std::snprintf(names, sizeof names,
                      "background 0x%lx, dialog 0x%lx, panel background 0x%lx, panel 0x%lx\n",
                      XidOf(background), XidOf(dialog), XidOf(panelBackground), XidOf(panel));
        return names + Output("xprop -root _NET_CLIENT_LIST_STACKING");
    }

    HWND background = nullptr;
    HWND dialog = nullptr;
    HWND panelBackground = nullptr;
    HWND panel = nullptr;
};

// As in full screen: the main pair is hidden, and the compact window it owns hides itself and comes back.
TEST_F(WindowManagerTest, ADialogHiddenAndShownAgainStaysAboveItsBackground)
{
    if (Manager() == "none")
        GTEST_SKIP() << "without a window manager the layer stacks the windows itself";
    for (HWND h : {dialog, background})
        ShowWindow(h, SW_HIDE);
    for (int round = 0; round < 2; ++round)
    {
        for (HWND h : {panel, panelBackground})
            ShowWindow(h, SW_HIDE);
        ASSERT_TRUE(
            PumpUntil([&] { return StackIndex(panel) < 0 && StackIndex(panelBackground) < 0; }, kWaitMs));
        // The dialog comes back first and its background after it, as when the compact window shows itself.
        ShowWindow(panel, SW_SHOWNOACTIVATE);
        ShowWindow(panelBackground, SW_SHOWNOACTIVATE);
        EXPECT_TRUE(PumpUntil(
            [&]
            {
                const int owner = StackIndex(panelBackground);
                return owner >= 0 && owner < StackIndex(panel);
            },
            kWaitMs))
            << Described();
    }
}

TEST_F(WindowManagerTest, MinimiseIconifiesTheWholeGroupInPlaceAndRestoreBringsItBack)
{
    RECT before{};
    GetWindowRect(panel, &before);
    ShowWindow(dialog, SW_MINIMIZE);
    if (Manager() == "none")
    {
        // Nobody could give the windows back without a window manager: they stay where they are.
        PumpUntil([] { return false; }, 300);
        EXPECT_FALSE(IsIconic(dialog));
        EXPECT_TRUE(AllMapped());
        for (HWND h : All())
            EXPECT_TRUE(IsWindowVisible(h));
    }
    else
    {
        ASSERT_TRUE(PumpUntil([&] { return AllManaged("Iconic"); }, kWaitMs)) << States() << Described();
        EXPECT_TRUE(IsIconic(dialog));
        ShowWindow(dialog, SW_RESTORE);
        EXPECT_TRUE(PumpUntil([&] { return AllManaged("Normal") && OwnedAboveOwners(); }, kWaitMs))
            << States() << Described();
        EXPECT_FALSE(IsIconic(dialog));
    }
    RECT after{};
    GetWindowRect(panel, &after);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
}

// Minimised by the program, restored by the window manager (as a task list does), then hidden and shown
// again, as the window is around full screen: the windows come back as normal windows, not as icons.
TEST_F(WindowManagerTest, AWindowTheManagerRestoredIsShownNormallyAfterItWasHidden)
{
    if (Manager() == "none")
        GTEST_SKIP() << "without a window manager nothing iconifies or restores the windows";
    ShowWindow(dialog, SW_MINIMIZE);
    ASSERT_TRUE(PumpUntil([&] { return AllManaged("Iconic"); }, kWaitMs)) << States() << Described();
    char command[96];
    std::snprintf(command, sizeof command, "xdotool windowactivate 0x%lx", XidOf(dialog));
    ASSERT_EQ(std::system(command), 0) << command;
    ASSERT_TRUE(
        PumpUntil([&] { return AllManaged("Normal") && !IsIconic(dialog) && !IsIconic(panel); }, kWaitMs))
        << States() << Described();
    for (HWND h : {panel, panelBackground, dialog, background})
        ShowWindow(h, SW_HIDE);
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            for (HWND h : All())
                if (Mapped(h))
                    return false;
            return true;
        },
        kWaitMs));
    ShowWindow(background, SW_SHOWNOACTIVATE);
    ShowWindow(dialog, SW_SHOWNORMAL);
    ShowWindow(panelBackground, SW_SHOWNOACTIVATE);
    ShowWindow(panel, SW_SHOW);
    EXPECT_TRUE(PumpUntil([&] { return AllManaged("Normal") && AllMapped(); }, kWaitMs))
        << States() << Described();
    EXPECT_FALSE(IsIconic(dialog));
    EXPECT_FALSE(IsIconic(panel));
}

/// Full screen as the program builds it: the main window hidden, the full-screen host it owns (top-most, with
/// the taskbar button while the main window is hidden), and two skinned pairs it owns drawn over the
/// picture, each a layered background that owns its dialog, all of them top-most.
class FullScreenStackingTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        if (Manager().empty())
            GTEST_SKIP() << "runs on the X server that with-x-server.sh starts";
        if (std::system("command -v xdotool > /dev/null") != 0)
            GTEST_SKIP() << "xdotool is not installed";
        main = Top(300, 200, 400, 300, WS_POPUP | WS_VISIBLE);
        exitBackground = Top(5, 5, 60, 40, WS_POPUP, kLayered, main);
        exitDialog = Top(5, 5, 60, 40, WS_POPUP, 0, exitBackground);
        compactBackground = Top(1072, 554, 208, 246, WS_POPUP, kLayered, main);
        compact = Top(1072, 554, 208, 246, WS_POPUP, 0, compactBackground);
        host = Top(0, 0, 100, 100, WS_POPUP, WS_EX_APPWINDOW, main);
        // Put over the picture once before they first show.
        for (HWND h : {exitBackground, exitDialog, compactBackground, compact})
            SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        SetWindowPos(host, HWND_TOPMOST, 0, 0, 1280, 800, SWP_SHOWWINDOW);
        ShowPair(exitBackground, exitDialog);
        ShowPair(compactBackground, compact);
        const auto allShown = [&]
        {
            for (HWND h : {host, exitBackground, exitDialog, compactBackground, compact})
                if (!Shown(h))
                    return false;
            return true;
        };
        // The windows are up before the main window goes, as in the program.
        ASSERT_TRUE(PumpUntil(allShown, kWaitMs)) << Described();
        ShowWindow(main, SW_HIDE);
        SetFocus(host);
    }

    /// Shows a skinned pair and puts it over the picture, background first, as the program does.
    static void ShowPair(HWND background, HWND dialog)
    {
        ShowWindow(background, SW_SHOWNOACTIVATE);
        ShowWindow(dialog, SW_SHOWNOACTIVATE);
        const UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
        SetWindowPos(background, HWND_TOPMOST, 0, 0, 0, 0, flags);
        SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, flags);
    }

    static bool Shown(HWND hwnd) { return Manager() == "none" ? Mapped(hwnd) : WmState(hwnd) == "Normal"; }

    static int Index(HWND hwnd) { return Manager() == "none" ? ServerStackIndex(hwnd) : StackIndex(hwnd); }

    /// The host under each background, and each background under its dialog.
    bool KeptAbove() const
    {
        const int hostAt = Index(host);
        const int exitAt = Index(exitBackground);
        const int compactAt = Index(compactBackground);
        return hostAt >= 0 && hostAt < exitAt && exitAt < Index(exitDialog) && hostAt < compactAt &&
               compactAt < Index(compact);
    }

    std::string Described() const
    {
        char names[200];
        std::snprintf(
            names, sizeof names,
            "host 0x%lx, exit background 0x%lx, exit 0x%lx, compact background 0x%lx, compact 0x%lx\n",
            XidOf(host), XidOf(exitBackground), XidOf(exitDialog), XidOf(compactBackground), XidOf(compact));
        return names + Output(Manager() == "none" ? "xwininfo -root -children"
                                                  : "xprop -root _NET_CLIENT_LIST_STACKING");
    }

    /// A click on the picture, once the window manager (if any) has handled it.
    void ClickPicture()
    {
        ClickAt(640, 400);
        if (Manager() == "none")
            PumpUntil([] { return false; }, 300);
        else
            EXPECT_TRUE(PumpUntil([&] { return GetActiveWindow() == host; }, kWaitMs));
    }

    static constexpr DWORD kLayered = WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW;
    HWND main = nullptr;
    HWND host = nullptr;
    HWND exitBackground = nullptr;
    HWND exitDialog = nullptr;
    HWND compactBackground = nullptr;
    HWND compact = nullptr;
};

TEST_F(FullScreenStackingTest, AClickOnThePictureLeavesTheWindowsOverItOnTop)
{
    EXPECT_TRUE(PumpUntil([&] { return KeptAbove(); }, kWaitMs)) << Described();
    ClickPicture();
    EXPECT_TRUE(PumpUntil([&] { return KeptAbove(); }, kWaitMs)) << Described();
}

// The compact window hides itself when the user leaves it alone and comes back on the next input.
TEST_F(FullScreenStackingTest, TheCompactWindowComesBackOverThePictureWithItsBackgroundUnderIt)
{
    ClickPicture();
    for (int round = 0; round < 2; ++round)
    {
        for (HWND h : {compactBackground, compact})
            ShowWindow(h, SW_HIDE);
        ASSERT_TRUE(PumpUntil([&] { return !Shown(compact) && !Shown(compactBackground); }, kWaitMs));
        ShowPair(compactBackground, compact);
        EXPECT_TRUE(PumpUntil([&] { return Shown(compact) && KeptAbove(); }, kWaitMs)) << Described();
        ClickPicture();
        EXPECT_TRUE(PumpUntil([&] { return KeptAbove(); }, kWaitMs)) << Described();
    }
}
} // namespace

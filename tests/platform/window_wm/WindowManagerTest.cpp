#include "platform/window/QtHost.h"
#include "tests/platform/window/WindowTestSupport.h"

#include <QWidget>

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
    QWidget* widget = platform::window::HostWidgetOf(hwnd);
    return widget ? static_cast<unsigned long>(widget->winId()) : 0;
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
        ASSERT_TRUE(PumpUntil([&] { return AllManaged("Iconic"); }, kWaitMs));
        EXPECT_TRUE(IsIconic(dialog));
        ShowWindow(dialog, SW_RESTORE);
        EXPECT_TRUE(PumpUntil([&] { return AllManaged("Normal") && OwnedAboveOwners(); }, kWaitMs))
            << Described();
        EXPECT_FALSE(IsIconic(dialog));
    }
    RECT after{};
    GetWindowRect(panel, &after);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
}
} // namespace

// Input state of windows: enabling, the keyboard focus and the mouse capture.

#include "platform/win/Kernel.h"
#include "platform/window/Extras.h"
#include "platform/window/QtHost.h"
#include "platform/window/WindowInternal.h"
#include "platform/window/WindowState.h"

#include <QApplication>

namespace platform::window::detail
{
bool IsInputEnabled(const Window& w)
{
    for (auto p = Find(w.hwnd); p; p = Find(p->parent))
        if (!p->enabled)
            return false;
    return true;
}

WindowPtr MouseTarget(WindowPtr w)
{
    // A disabled child passes the mouse to its parent, as the system's hit test skips it; a disabled
    // top-level window (one under a modal dialog) takes nothing.
    while (w && !w->enabled)
    {
        if (!w->parent)
            return nullptr;
        w = Find(w->parent);
    }
    if (w && !IsInputEnabled(*w))
        return nullptr;
    return w;
}

void ForgetWindowInput(HWND hwnd)
{
    if (g_capture && IsDescendantOrSelf(hwnd, g_capture))
        g_capture = nullptr;
    if (g_focus && IsDescendantOrSelf(hwnd, g_focus))
        g_focus = nullptr;
}

void FocusFromQt(HWND hwnd)
{
    if (hwnd == g_focus || !Find(hwnd))
        return;
    // Qt's focus report arrives after the fact. When Qt has moved its focus on since (most often because
    // our own focus went on, say from a dialog to its control), the report is stale: following it would
    // take the focus back and start the same round again.
    HWND holder = nullptr;
    for (QWidget* x = QApplication::focusWidget(); x && !holder; x = x->parentWidget())
        if (auto* host = dynamic_cast<HostWidget*>(x))
            holder = host->Handle();
    if (holder != hwnd)
        return;
    // Stale too when our activation has moved on to another window since, with our focus in it (most often
    // a drop-down list opened by the click that focused its combo box): following the report would take the
    // activation back, and the list would close.
    const HWND root = GetAncestor(hwnd, GA_ROOT);
    if (root && g_active && root != g_active && g_focus && IsDescendantOrSelf(g_active, g_focus))
        return;
    SetFocus(hwnd);
}
} // namespace platform::window::detail

using namespace platform::window::detail;

// ---------------------------------------------------------------------------------------------------------
// Enabling, focus and capture
// ---------------------------------------------------------------------------------------------------------

BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    PW_ON_UI_THREAD(EnableWindow(hwnd, enable));
    auto w = Get(hwnd);
    if (!w)
        return FALSE;
    const BOOL wasDisabled = w->enabled ? FALSE : TRUE;
    const bool on = enable != FALSE;
    if (on == w->enabled)
        return wasDisabled;
    if (!on)
    {
        if (g_capture && IsDescendantOrSelf(hwnd, g_capture))
            ReleaseCapture();
        if (g_focus && IsDescendantOrSelf(hwnd, g_focus))
        {
            // The dialog's next control takes the focus; outside a dialog it goes nowhere.
            if (!w->parent || !FocusNextDialogControl(hwnd))
                SetFocus(nullptr);
        }
    }
    w->enabled = on;
    SendLocal(hwnd, WM_ENABLE, on ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd)
{
    PW_ON_UI_THREAD(IsWindowEnabled(hwnd));
    auto w = Find(hwnd);
    return w && w->enabled;
}

HWND SetFocus(HWND hwnd)
{
    PW_ON_UI_THREAD(SetFocus(hwnd));
    const HWND prev = g_focus;
    if (!hwnd)
    {
        g_focus = nullptr;
        if (auto p = Find(prev))
        {
            if (p->widget)
                p->widget->clearFocus();
            SendLocal(prev, WM_KILLFOCUS, 0, 0);
        }
        return prev;
    }
    auto w = Get(hwnd);
    if (!w || w->destroying)
        return nullptr;
    if (hwnd == prev)
        return prev;
    auto root = w;
    while (root->parent)
        root = Find(root->parent);
    if (root->hwnd != g_active && root->visible)
        SetActiveInternal(root->hwnd, false);
    const HWND before = g_focus;
    g_focus = hwnd;
    root->lastFocus = hwnd;
    if (before && before != hwnd && Find(before))
        SendLocal(before, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (g_focus != hwnd || w->destroyed)
        return prev;
    if (w->widget)
        w->widget->setFocus(Qt::OtherFocusReason);
    SendLocal(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(before), 0);
    return prev;
}

HWND GetFocus()
{
    PW_ON_UI_THREAD(GetFocus());
    return Find(g_focus) ? g_focus : nullptr;
}

// Every window lives on the user-interface thread, so that thread owns them all.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId)
{
    PW_ON_UI_THREAD(GetWindowThreadProcessId(hwnd, processId));
    if (!Find(hwnd))
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId)
        *processId = GetCurrentProcessId();
    return GetCurrentThreadId();
}

BOOL GetGUIThreadInfo(DWORD threadId, LPGUITHREADINFO info)
{
    PW_ON_UI_THREAD(GetGUIThreadInfo(threadId, info));
    if (!info || info->cbSize != sizeof(GUITHREADINFO))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (threadId != 0 && threadId != GetCurrentThreadId())
    {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    const DWORD size = info->cbSize;
    *info = GUITHREADINFO{};
    info->cbSize = size;
    info->hwndActive = GetActiveWindow();
    info->hwndFocus = GetFocus();
    info->hwndCapture = GetCapture();
    return TRUE;
}

HWND SetCapture(HWND hwnd)
{
    PW_ON_UI_THREAD(SetCapture(hwnd));
    auto w = Get(hwnd);
    if (!w)
        return nullptr;
    const HWND prev = g_capture;
    if (prev == hwnd)
        return prev;
    g_capture = hwnd;
    // Qt keeps a widget's grab when the widget is hidden, and sends it every mouse event of every window
    // until it lets go: the grab is given up whether or not the window is still shown.
    if (auto p = Find(prev); p && p->widget)
        p->widget->releaseMouse();
    if (w->widget && w->widget->isVisible())
        w->widget->grabMouse();
    if (prev && Find(prev))
        SendLocal(prev, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return prev;
}

BOOL ReleaseCapture()
{
    PW_ON_UI_THREAD(ReleaseCapture());
    const HWND prev = g_capture;
    if (!prev)
        return TRUE;
    g_capture = nullptr;
    auto p = Find(prev);
    if (p && p->widget)
        p->widget->releaseMouse(); // also when hidden (see SetCapture)
    if (p)
        SendLocal(prev, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture()
{
    PW_ON_UI_THREAD(GetCapture());
    return Find(g_capture) ? g_capture : nullptr;
}

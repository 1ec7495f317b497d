// Stacking of windows and what the window manager is told of it: z-order, showing and hiding, minimising
// and maximising, activation, owners (the transient-for hint, iconifying with the owner) and the top-level
// window flags.

#include "platform/window/Extras.h"
#include "platform/window/WindowInternal.h"
#include "platform/window/WindowState.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>

namespace platform::window::detail
{
namespace
{
/// Where the system's desktop keeps minimised windows.
constexpr LONG kIconicPosition = -32000;

bool IsTopmost(HWND h)
{
    auto w = Find(h);
    return w && (w->exStyle & WS_EX_TOPMOST);
}
} // namespace

void RaiseWidget(QWidget* widget)
{
    // The offscreen platform has no stacking of its own and complains when asked.
    if (!widget || (widget->isWindow() && QGuiApplication::platformName() == QLatin1String("offscreen")))
        return;
    widget->raise();
}

/// Puts a top-level window at the top of its band (top-most windows above all others).
void MoveToFront(HWND h)
{
    g_topLevels.erase(std::remove(g_topLevels.begin(), g_topLevels.end(), h), g_topLevels.end());
    auto pos = g_topLevels.begin();
    if (!IsTopmost(h))
        while (pos != g_topLevels.end() && IsTopmost(*pos))
            ++pos;
    g_topLevels.insert(pos, h);
}

namespace
{
/// The window the window manager is told `w` belongs to: its owner, or, while the owner is off the screen,
/// the window that stands in for the owner on the taskbar meanwhile (the full-screen picture stands in for
/// the hidden main window). The manager then keeps `w` above that window whatever the user clicks (some
/// managers lift a focused full-screen window over every other window but its own), and takes `w` along
/// when that window is minimised. A stand-in never gets one of its own, so no two windows name each other.
HWND WindowManagerOwnerOf(const Window& w)
{
    auto owner = Find(w.owner);
    if (!owner || owner->visible || (w.exStyle & WS_EX_APPWINDOW))
        return w.owner;
    for (HWND h : g_topLevels)
        if (auto s = Find(h); s && h != w.hwnd && s->owner == w.owner && s->visible && !s->parent &&
                              (s->exStyle & WS_EX_APPWINDOW))
            return h;
    return w.owner;
}

QWindow* WindowManagerOwner(const Window& w)
{
    auto holder = Find(WindowManagerOwnerOf(w));
    if (!holder || !holder->widget)
        return nullptr;
    holder->widget->winId();
    return holder->widget->windowHandle();
}

/// Puts the windows `owner` owns back above it, and those it holds for a hidden owner (see
/// WindowManagerOwnerOf): a window manager that lifted `owner` may have put its own layer above them.
void RaiseOwned(HWND owner)
{
    std::vector<HWND> owned;
    for (HWND h : g_topLevels)
        if (auto w = Find(h);
            w && h != owner && (w->owner == owner || (w->visible && WindowManagerOwnerOf(*w) == owner)))
            owned.push_back(h);
    for (auto it = owned.rbegin(); it != owned.rend(); ++it)
    {
        MoveToFront(*it);
        if (auto w = Find(*it); w && w->widget && w->visible)
            RaiseWidget(w->widget);
        RaiseOwned(*it);
    }
}
} // namespace

Qt::WindowFlags FlagsFor(const Window& w)
{
    if (w.cls && w.cls->tooltip)
        return Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
               Qt::WindowDoesNotAcceptFocus;
    Qt::WindowFlags f = Qt::Window;
    if ((w.style & WS_CAPTION) != WS_CAPTION)
        f |= Qt::FramelessWindowHint;
    if (w.exStyle & WS_EX_TOOLWINDOW)
        f |= Qt::Tool;
    if (w.exStyle & WS_EX_TOPMOST)
        f |= Qt::WindowStaysOnTopHint;
    if ((w.exStyle & WS_EX_LAYERED) && (w.exStyle & WS_EX_TRANSPARENT))
        f |= Qt::WindowTransparentForInput;
    if (w.exStyle & WS_EX_NOACTIVATE)
        f |= Qt::WindowDoesNotAcceptFocus;
    return f;
}

void SetTransientOwner(Window& w)
{
    if (!w.widget || w.parent)
        return;
    auto owner = Find(w.owner);
    QWindow* handle = w.widget->windowHandle();
    if (!handle)
    {
        w.widget->winId();
        handle = w.widget->windowHandle();
    }
    if (!handle)
        return;
    if (owner && owner->widget)
    {
        owner->widget->winId();
        handle->setTransientParent(owner->widget->windowHandle());
    }
    else
        handle->setTransientParent(nullptr);
    MarkTransientFor(handle, WindowManagerOwner(w));
}

namespace
{
/// Qt takes the owner hint off a plain window each time it maps it; it is put back.
void MarkOwnerAfterShow(Window& w)
{
    if (QWindow* handle = w.widget ? w.widget->windowHandle() : nullptr)
        MarkTransientFor(handle, WindowManagerOwner(w));
}

/// A window shown or hidden changes whom its siblings and the windows it owns belong to for the window
/// manager (see WindowManagerOwner). The windows these own are named again too: a manager that met one of
/// them before its owner was managed may not have taken it for an owned window.
void MarkOwnersAround(const Window& changed)
{
    std::vector<HWND> marked;
    for (HWND h : g_topLevels)
        if (auto w = Find(h);
            w && h != changed.hwnd && w->owner && (w->owner == changed.hwnd || w->owner == changed.owner))
            marked.push_back(h);
    for (std::size_t i = 0; i < marked.size(); ++i)
        for (HWND h : g_topLevels)
            if (auto w = Find(h); w && w->owner == marked[i] && h != changed.hwnd &&
                                  std::find(marked.begin(), marked.end(), h) == marked.end())
                marked.push_back(h);
    for (HWND h : marked)
        if (auto w = Find(h); w && w->visible && !w->parent)
            MarkOwnerAfterShow(*w);
}
} // namespace

/// Re-applies the top-level flags (top-most, tool, translucency, input transparency), which Qt can only
/// change by re-creating the native window.
void RefreshTopLevelFlags(Window& w)
{
    if (!w.widget || w.parent)
        return;
    const bool layered = (w.exStyle & WS_EX_LAYERED) != 0;
    const Qt::WindowFlags flags = FlagsFor(w);
    const bool translucent = w.widget->testAttribute(Qt::WA_TranslucentBackground);
    if (w.widget->windowFlags() == flags && translucent == layered)
        return;
    const QRect geometry = WidgetGeometry(w);
    w.widget->setAttribute(Qt::WA_TranslucentBackground, layered);
    w.widget->setWindowFlags(flags);
    w.widget->setGeometry(geometry);
    SetTransientOwner(w);
    if (w.visible && !w.minimized)
    {
        w.widget->setAttribute(Qt::WA_ShowWithoutActivating, true);
        w.widget->show();
        w.widget->setAttribute(Qt::WA_ShowWithoutActivating, false);
        MarkOwnerAfterShow(w);
    }
}

namespace
{
/// True on an X server, where a window manager may or may not run.
bool OnX11Desktop()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

/// The windows of `hwnd`'s ownership tree, from the top owner down.
std::vector<HWND> OwnerTree(HWND hwnd)
{
    HWND root = hwnd;
    for (auto w = Find(root); w && w->owner && Find(w->owner) && w->owner != hwnd; w = Find(root))
        root = w->owner;
    std::vector<HWND> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (HWND h : g_topLevels)
            if (auto w = Find(h); w && w->owner == tree[i] && h != root)
                tree.push_back(h);
    return tree;
}

/// The window manager iconifies an owned window together with its owners and everything they own, so
/// the whole tree is marked minimised (or restored) with it: a window of the tree shown normally again
/// would otherwise bring the whole tree back at once.
void IconifyOwnerTree(HWND hwnd, bool minimize)
{
    for (HWND h : OwnerTree(hwnd))
    {
        auto w = Find(h);
        if (!w || h == hwnd || w->parent || w->minimized == minimize)
            continue;
        w->minimized = minimize;
        if (w->widget && w->visible)
        {
            if (minimize)
                w->widget->showMinimized();
            else
            {
                w->widget->setAttribute(Qt::WA_ShowWithoutActivating, true);
                w->widget->showNormal();
                w->widget->setAttribute(Qt::WA_ShowWithoutActivating, false);
                MarkOwnerAfterShow(*w);
            }
        }
    }
}
} // namespace

void ShowWidget(Window& w, bool activate)
{
    if (!w.widget)
        return;
    if (w.parent)
    {
        w.widget->setVisible(w.visible);
        return;
    }
    if (!w.visible)
    {
        w.widget->hide();
        MarkOwnersAround(w);
        return;
    }
    w.widget->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    if (!w.minimized && !w.widget->isVisible())
        ForgetIconicState(w.widget->windowHandle());
    if (w.minimized)
        w.widget->showMinimized();
    else if (w.maximized)
        w.widget->showMaximized();
    else
        w.widget->showNormal();
    w.widget->setAttribute(Qt::WA_ShowWithoutActivating, false);
    MarkOwnerAfterShow(w);
    MarkOwnersAround(w);
}

void SetActiveInternal(HWND hwnd, bool fromQt)
{
    if (hwnd == g_active)
        return;
    if (hwnd)
    {
        auto w = Find(hwnd);
        if (!w || w->parent || w->destroying)
            return;
    }
    const HWND prev = g_active;
    g_active = hwnd;
    if (auto p = Find(prev))
    {
        if (g_focus && IsDescendantOrSelf(prev, g_focus))
            p->lastFocus = g_focus;
        SendLocal(prev, WM_NCACTIVATE, FALSE, 0);
        SendLocal(prev, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, p->minimized), reinterpret_cast<LPARAM>(hwnd));
    }
    if (g_active != hwnd)
        return;
    if (auto w = Find(hwnd))
    {
        MoveToFront(hwnd);
        if (!fromQt && w->widget && w->visible)
        {
            RaiseWidget(w->widget);
            w->widget->activateWindow();
        }
        // After the window itself, so that on the screen too the windows it owns stay above it.
        RaiseOwned(hwnd);
        // A window manager lifts the window it activates within its own layers, taking along the windows
        // it knows to belong to it; they are named to it again, in case it met one before its owner.
        MarkOwnersAround(*w);
        SendLocal(hwnd, WM_NCACTIVATE, TRUE, 0);
        SendLocal(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, w->minimized), reinterpret_cast<LPARAM>(prev));
    }
}

void ApplyZOrder(Window& w, HWND after, UINT flags)
{
    if (w.parent)
    {
        auto& list = SiblingsOf(w);
        list.erase(std::remove(list.begin(), list.end(), w.hwnd), list.end());
        if (after == HWND_BOTTOM)
        {
            list.push_back(w.hwnd);
            if (w.widget)
                w.widget->lower();
        }
        else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST)
        {
            list.insert(list.begin(), w.hwnd);
            if (w.widget)
                RaiseWidget(w.widget);
        }
        else
        {
            auto it = std::find(list.begin(), list.end(), after);
            if (it == list.end())
                list.insert(list.begin(), w.hwnd);
            else
                list.insert(it + 1, w.hwnd);
            auto a = Find(after);
            if (w.widget && a && a->widget && a->widget->parentWidget() == w.widget->parentWidget())
                w.widget->stackUnder(a->widget);
        }
        return;
    }
    const bool wasTopmost = (w.exStyle & WS_EX_TOPMOST) != 0;
    if (after == HWND_TOPMOST)
        w.exStyle |= WS_EX_TOPMOST;
    else if (after == HWND_NOTOPMOST || after == HWND_BOTTOM)
        w.exStyle &= ~WS_EX_TOPMOST;
    if (wasTopmost != ((w.exStyle & WS_EX_TOPMOST) != 0))
        RefreshTopLevelFlags(w);
    if (after == HWND_BOTTOM)
    {
        g_topLevels.erase(std::remove(g_topLevels.begin(), g_topLevels.end(), w.hwnd), g_topLevels.end());
        g_topLevels.push_back(w.hwnd);
        if (w.widget)
            w.widget->lower();
    }
    else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST)
    {
        MoveToFront(w.hwnd);
        if (w.widget && w.visible)
            RaiseWidget(w.widget);
    }
    else
    {
        g_topLevels.erase(std::remove(g_topLevels.begin(), g_topLevels.end(), w.hwnd), g_topLevels.end());
        auto it = std::find(g_topLevels.begin(), g_topLevels.end(), after);
        g_topLevels.insert(it == g_topLevels.end() ? g_topLevels.begin() : it + 1, w.hwnd);
    }
    if (!(flags & SWP_NOOWNERZORDER))
        RaiseOwned(w.hwnd);
}
} // namespace platform::window::detail

using namespace platform::window::detail;

// ---------------------------------------------------------------------------------------------------------
// Z-order, visibility and activation
// ---------------------------------------------------------------------------------------------------------

BOOL BringWindowToTop(HWND hwnd)
{
    return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL ShowWindow(HWND hwnd, int cmd)
{
    PW_ON_UI_THREAD(ShowWindow(hwnd, cmd));
    auto w = Get(hwnd);
    if (!w || w->destroyed)
        return FALSE;
    const BOOL wasVisible = w->visible ? TRUE : FALSE;
    const bool show = cmd != SW_HIDE;
    if (show != w->visible)
        SendLocal(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    if (w->destroyed)
        return wasVisible;
    const bool minimize =
        cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE || cmd == SW_FORCEMINIMIZE;
    const bool wasMinimized = w->minimized;
    const bool restore = !minimize && (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL || cmd == SW_MAXIMIZE);
    const bool iconifiedByManager =
        !w->parent && (minimize || (restore && wasMinimized)) && OnX11Desktop() && WindowManagerIconifies();
    // On an X server without a window manager nobody could give a minimised window back (there is no task
    // list), and windows moved off screen would be lost: the window stays as it is.
    if (minimize && !w->parent && OnX11Desktop() && !iconifiedByManager)
        return wasVisible;
    if (iconifiedByManager)
        IconifyOwnerTree(hwnd, minimize);
    if (!w->parent)
    {
        if (minimize)
            w->minimized = true;
        else if (cmd == SW_MAXIMIZE)
        {
            w->minimized = false;
            w->maximized = true;
        }
        else if (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL)
        {
            w->minimized = false;
            w->maximized = false;
        }
    }
    w->visible = show;
    if (w->minimized != wasMinimized && !iconifiedByManager)
    {
        // As on the system's desktop, a minimised window sits far off screen, where it covers nothing even
        // without a window manager to iconify it, and windows that follow it (WM_MOVE) go along; the place
        // it comes back to is its normal position.
        RECT target = w->normalRect;
        if (w->minimized)
        {
            w->normalRect = w->rect;
            target = RECT{kIconicPosition, kIconicPosition, kIconicPosition + (w->rect.right - w->rect.left),
                          kIconicPosition + (w->rect.bottom - w->rect.top)};
        }
        SetWindowPos(hwnd, nullptr, target.left, target.top, target.right - target.left,
                     target.bottom - target.top, SWP_NOZORDER | SWP_NOACTIVATE);
        if (w->destroyed)
            return wasVisible;
    }
    const bool activate = show && !w->parent && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE &&
                          cmd != SW_SHOWMINNOACTIVE && cmd != SW_MINIMIZE && !(w->exStyle & WS_EX_NOACTIVATE);
    if (show && (!wasVisible || wasMinimized != w->minimized))
    {
        OweFramePaint(*w);
        InvalidateClient(*w, QRect(0, 0, ClientRectOf(*w).right, ClientRectOf(*w).bottom), true);
    }
    if (show && !w->parent && !wasVisible)
        MoveToFront(hwnd);
    ShowWidget(*w, activate);
    // Mapping the window again puts it on top of the stack: the windows it owns go back above it.
    if (show && !w->parent && !w->minimized && (!wasVisible || wasMinimized))
        RaiseOwned(hwnd);
    if (show != static_cast<bool>(wasVisible))
    {
        WINDOWPOS pos{hwnd,
                      nullptr,
                      w->rect.left,
                      w->rect.top,
                      w->rect.right - w->rect.left,
                      w->rect.bottom - w->rect.top,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW)};
        SendLocal(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    }
    if (w->destroyed)
        return wasVisible;
    if (activate)
        SetActiveInternal(hwnd, false);
    else if (!show && g_active == hwnd)
    {
        HWND next = w->owner;
        g_active = nullptr;
        if (auto o = Find(next); o && o->visible)
            SetActiveInternal(next, false);
        else
            SendLocal(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
    }
    // A hidden control hands the focus to the dialog's next control, as a disabled one does.
    if (!show && g_focus && IsDescendantOrSelf(hwnd, g_focus) && w->parent && !FocusNextDialogControl(hwnd))
        SetFocus(w->parent);
    if (minimize != wasMinimized || cmd == SW_MAXIMIZE)
    {
        const RECT c = ClientRectOf(*w);
        SendLocal(hwnd, WM_SIZE,
                  w->minimized   ? SIZE_MINIMIZED
                  : w->maximized ? SIZE_MAXIMIZED
                                 : SIZE_RESTORED,
                  MAKELPARAM(c.right, c.bottom));
    }
    return wasVisible;
}

BOOL IsWindowVisible(HWND hwnd)
{
    PW_ON_UI_THREAD(IsWindowVisible(hwnd));
    auto w = Find(hwnd);
    if (!w)
        return FALSE;
    for (auto p = w; p; p = Find(p->parent))
        if (!p->visible)
            return FALSE;
    return TRUE;
}

BOOL IsIconic(HWND hwnd)
{
    PW_ON_UI_THREAD(IsIconic(hwnd));
    auto w = Find(hwnd);
    return w && w->minimized;
}

BOOL IsZoomed(HWND hwnd)
{
    PW_ON_UI_THREAD(IsZoomed(hwnd));
    auto w = Find(hwnd);
    return w && w->maximized;
}

HWND SetActiveWindow(HWND hwnd)
{
    PW_ON_UI_THREAD(SetActiveWindow(hwnd));
    const HWND prev = g_active;
    if (hwnd)
    {
        auto w = Get(hwnd);
        if (!w)
            return nullptr;
        while (w->parent)
            w = Find(w->parent);
        hwnd = w->hwnd;
    }
    SetActiveInternal(hwnd, false);
    return prev;
}

HWND GetActiveWindow()
{
    PW_ON_UI_THREAD(GetActiveWindow());
    return Find(g_active) ? g_active : nullptr;
}

BOOL SetForegroundWindow(HWND hwnd)
{
    return SetActiveWindow(hwnd) || GetActiveWindow() == hwnd;
}

HWND GetForegroundWindow()
{
    return GetActiveWindow();
}

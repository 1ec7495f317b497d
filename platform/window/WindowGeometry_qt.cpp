// Window geometry: the non-client frame, client and window rectangles on the screen, moving and sizing
// (SetWindowPos), placement, and positions the desktop gives top-level windows.

#include "platform/window/Extras.h"
#include "platform/window/WindowInternal.h"
#include "platform/window/WindowState.h"

#include <algorithm>
#include <cstring>

namespace platform::window::detail
{
// Gives the Qt widget rectangle for a window. A child's rect counts from its parent's client area,
// but its widget sits inside the parent's whole widget, frame included, so the parent's insets are
// added. For example, parent insets.left 2 and child rect.left 10 give widget x 12. A reversed
// rect gives width or height 0.
QRect WidgetGeometry(const Window& w)
{
    const int width = std::max<LONG>(0, w.rect.right - w.rect.left);
    const int height = std::max<LONG>(0, w.rect.bottom - w.rect.top);
    if (w.parent)
        if (auto p = Find(w.parent))
            return QRect(p->insets.left + w.rect.left, p->insets.top + w.rect.top, width, height);
    return QRect(w.rect.left, w.rect.top, width, height);
}

namespace
{
// One edge width applies to all four sides. A captioned top-level window adds nothing for its
// frame style; otherwise a thick frame (4) wins over a dialog frame (3), which wins over a border
// (1). The client edge (2) and static edge (1) add on top. For example, a child with WS_THICKFRAME
// and WS_EX_CLIENTEDGE gets 6 on each side.
RECT ComputeInsets(const Window& w)
{
    RECT r{};
    int edge = 0;
    // WS_CAPTION holds two bits, so both must be set for a window to count as captioned.
    const bool captioned = !w.parent && (w.style & WS_CAPTION) == WS_CAPTION;
    if (!captioned)
    {
        if (w.style & WS_THICKFRAME)
            edge += 4;
        else if ((w.style & WS_DLGFRAME) || (w.exStyle & WS_EX_DLGMODALFRAME))
            edge += 3;
        else if (w.style & WS_BORDER)
            edge += 1;
    }
    if (w.exStyle & WS_EX_CLIENTEDGE)
        edge += 2;
    if (w.exStyle & WS_EX_STATICEDGE)
        edge += 1;
    r.left = r.top = r.right = r.bottom = edge;
    return r;
}
} // namespace

// The window procedure shrinks a copy of the window rect to its client rect through WM_NCCALCSIZE,
// and the gaps between the two become the insets.
void RecalcFrame(HWND h)
{
    auto w = Find(h);
    if (!w)
        return;
    RECT rc = w->rect;
    SendLocal(h, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&rc));
    // The window procedure may have destroyed the window, so it is looked up again.
    w = Find(h);
    if (!w)
        return;
    RECT insets{rc.left - w->rect.left, rc.top - w->rect.top, w->rect.right - rc.right,
                w->rect.bottom - rc.bottom};
    const int width = w->rect.right - w->rect.left;
    const int height = w->rect.bottom - w->rect.top;
    // The clamps keep the insets inside the window. For example, with width 100, left 70 and right
    // 50, right is cut to 30, so ClientRectOf never goes negative.
    insets.left = std::clamp<LONG>(insets.left, 0, width);
    insets.right = std::clamp<LONG>(insets.right, 0, width - insets.left);
    insets.top = std::clamp<LONG>(insets.top, 0, height);
    insets.bottom = std::clamp<LONG>(insets.bottom, 0, height - insets.top);
    const bool changed = std::memcmp(&insets, &w->insets, sizeof insets) != 0;
    w->insets = insets;
    if (insets.left || insets.top || insets.right || insets.bottom)
        OweFramePaint(*w);
    // Children's widget positions include this window's insets (WidgetGeometry), so they move when
    // the insets change.
    if (changed)
        for (HWND c : w->children)
            if (auto child = Find(c); child && child->widget)
                child->widget->setGeometry(WidgetGeometry(*child));
}

// Only shown, unminimized top-level windows with a widget take part.
void SyncGeometryFromQt(HWND hwnd)
{
    auto w = Find(hwnd);
    if (!w || !w->widget || w->parent || w->minimized || w->destroying || !w->widget->isVisible())
        return;
    const QRect g = w->widget->geometry();
    // An equal geometry returns here, so the SetWindowPos below, which sets the widget's geometry,
    // does not start the round again. An empty geometry is ignored.
    if (g == WidgetGeometry(*w) || g.isEmpty())
        return;
    // The desktop moved or sized the window (its frame, its placement): the window learns it as from
    // SetWindowPos.
    SetWindowPos(hwnd, nullptr, g.x(), g.y(), g.width(), g.height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

// The client rect always starts at 0,0; its size is the window size less the insets, never below
// 0.
RECT ClientRectOf(const Window& w)
{
    const LONG width = w.rect.right - w.rect.left - w.insets.left - w.insets.right;
    const LONG height = w.rect.bottom - w.rect.top - w.insets.top - w.insets.bottom;
    return RECT{0, 0, std::max<LONG>(0, width), std::max<LONG>(0, height)};
}

// This climbs the parent chain. For example, a top-level window at (100,50) with insets of 3 has
// its client area at (103,53), and its child at (10,20) lies at (113,73) on the screen.
QPoint WindowOriginOnScreen(const Window& w)
{
    if (w.parent)
        if (auto p = Find(w.parent))
            return ClientOriginOnScreen(*p) + QPoint(w.rect.left, w.rect.top);
    return QPoint(w.rect.left, w.rect.top);
}

QPoint ClientOriginOnScreen(const Window& w)
{
    return WindowOriginOnScreen(w) + QPoint(w.insets.left, w.insets.top);
}
} // namespace platform::window::detail

using namespace platform::window::detail;

// ---------------------------------------------------------------------------------------------------------
// Position and size
// ---------------------------------------------------------------------------------------------------------

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    // pos holds coordinates as the parent counts them. SWP_NOMOVE and SWP_NOSIZE fill in the
    // current place and size, so that WM_WINDOWPOSCHANGING sees complete values.
    PW_ON_UI_THREAD(SetWindowPos(hwnd, insertAfter, x, y, cx, cy, flags));
    auto w = Get(hwnd);
    if (!w || w->destroyed)
        return FALSE;
    // The position is in the parent's client coordinates, which a mirrored parent counts from the right.
    auto parent = w->parent ? Find(w->parent) : nullptr;
    const RECT placed = RectInParent(*w);
    WINDOWPOS pos{hwnd, insertAfter, x, y, cx, cy, flags};
    if (flags & SWP_NOMOVE)
    {
        pos.x = placed.left;
        pos.y = placed.top;
    }
    if (flags & SWP_NOSIZE)
    {
        pos.cx = w->rect.right - w->rect.left;
        pos.cy = w->rect.bottom - w->rect.top;
    }
    if (!(flags & SWP_NOSENDCHANGING))
        SendLocal(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    if (w->destroyed)
        return FALSE;
    pos.cx = std::max(0, pos.cx);
    pos.cy = std::max(0, pos.cy);
    // The window procedure may have changed the flags through WM_WINDOWPOSCHANGING; the changed
    // flags rule from here on.
    flags = pos.flags;

    const RECT old = w->rect;
    RECT target{pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
    // The target is turned into the kept coordinates, while moved compares in the parent's count.
    if (parent)
        target = MirroredInParent(*parent, target);
    const bool moved = pos.x != placed.left || pos.y != placed.top;
    const bool sized = pos.cx != old.right - old.left || pos.cy != old.bottom - old.top;
    // These bits only tell WM_WINDOWPOSCHANGED what did not change. The local flags keep the
    // caller's choice.
    if (!moved)
        pos.flags |= SWP_NOMOVE;
    if (!sized)
        pos.flags |= SWP_NOSIZE;

    if (!(flags & SWP_NOZORDER))
        ApplyZOrder(*w, pos.hwndInsertAfter, flags);
    // A child that keeps its place in a mirrored parent still moves on the screen when its width changes.
    if (moved || sized || target.left != old.left)
    {
        // This is read before the rect changes, so KeepChildrenAnchored can shift a mirrored
        // window's children by the change in width.
        const LONG oldClientWidth = ClientRectOf(*w).right;
        w->rect = target;
        if (sized)
        {
            const RECT oldClient = ClientRectOf(*w);
            RecalcFrame(hwnd);
            if (w->destroyed)
                return FALSE;
            KeepChildrenAnchored(*w, oldClientWidth);
            if (IsMirrored(*w) && w->hasRegion)
            {
                // The region stays where it was from the right edge.
                w->shape.translate((w->rect.right - w->rect.left) - (old.right - old.left), 0);
                ApplyShape(*w);
            }
            ResizeBuffer(*w);
            const RECT client = ClientRectOf(*w);
            // CS_HREDRAW or CS_VREDRAW repaint the whole client area; otherwise only the part
            // outside oldClient is invalidated.
            if (w->cls->style & (CS_HREDRAW | CS_VREDRAW))
                InvalidateClient(*w, QRect(0, 0, client.right, client.bottom), true);
            else
                InvalidateClient(*w,
                                 QRegion(0, 0, client.right, client.bottom) -
                                     QRegion(0, 0, oldClient.right, oldClient.bottom),
                                 true);
        }
        if (w->widget)
            w->widget->setGeometry(WidgetGeometry(*w));
    }
    // SWP_FRAMECHANGED asks for the insets again even without a new size, then repaints the client
    // area and moves the children's widgets.
    if (flags & SWP_FRAMECHANGED)
    {
        const LONG oldClientWidth = ClientRectOf(*w).right;
        RecalcFrame(hwnd);
        if (w->destroyed)
            return FALSE;
        OweFramePaint(*w);
        KeepChildrenAnchored(*w, oldClientWidth);
        InvalidateClient(*w, QRect(0, 0, ClientRectOf(*w).right, ClientRectOf(*w).bottom), true);
        for (HWND c : w->children)
            if (auto child = Find(c); child && child->widget)
                child->widget->setGeometry(WidgetGeometry(*child));
    }
    const bool wasVisible = w->visible;
    if ((flags & SWP_SHOWWINDOW) && !w->visible)
    {
        w->visible = true;
        InvalidateClient(*w, QRect(0, 0, ClientRectOf(*w).right, ClientRectOf(*w).bottom), true);
        OweFramePaint(*w);
        ShowWidget(*w, !(flags & SWP_NOACTIVATE));
    }
    else if ((flags & SWP_HIDEWINDOW) && w->visible)
    {
        w->visible = false;
        ShowWidget(*w, false);
        pos.flags &= ~SWP_SHOWWINDOW;
    }
    // Only a visible top-level window can take activation here, and not one with WS_EX_NOACTIVATE.
    // When the active window is hidden, activation passes to its owner, which may be null.
    if (!(flags & SWP_NOACTIVATE) && !w->parent && w->visible && !(w->exStyle & WS_EX_NOACTIVATE))
        SetActiveInternal(hwnd, false);
    else if (!w->visible && wasVisible && g_active == hwnd)
        SetActiveInternal(w->owner, false);
    // WM_WINDOWPOSCHANGED is sent only when something moved, changed size, showed, hid, changed
    // frame or took part in the z-order.
    if (moved || sized || (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW | SWP_FRAMECHANGED)) ||
        !(flags & SWP_NOZORDER))
        SendLocal(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint)
{
    // MoveWindow never touches z-order or activation. A false repaint becomes SWP_NOREDRAW.
    return SetWindowPos(hwnd, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect)
{
    PW_ON_UI_THREAD(GetWindowRect(hwnd, rect));
    if (!rect)
        return FALSE;
    // The desktop's rect is the whole screen, taken from the system metrics.
    if (hwnd == kDesktop)
    {
        rect->left = rect->top = 0;
        rect->right = GetSystemMetrics(SM_CXSCREEN);
        rect->bottom = GetSystemMetrics(SM_CYSCREEN);
        return TRUE;
    }
    auto w = Get(hwnd);
    if (!w)
        return FALSE;
    // The result is in screen coordinates, so a child's rect includes every ancestor's client
    // offset.
    const QPoint o = WindowOriginOnScreen(*w);
    *rect =
        RECT{o.x(), o.y(), o.x() + (w->rect.right - w->rect.left), o.y() + (w->rect.bottom - w->rect.top)};
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect)
{
    PW_ON_UI_THREAD(GetClientRect(hwnd, rect));
    if (!rect)
        return FALSE;
    if (hwnd == kDesktop)
        return GetWindowRect(hwnd, rect);
    auto w = Get(hwnd);
    if (!w)
        return FALSE;
    *rect = ClientRectOf(*w);
    return TRUE;
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement)
{
    PW_ON_UI_THREAD(GetWindowPlacement(hwnd, placement));
    auto w = Get(hwnd);
    if (!w || !placement)
        return FALSE;
    placement->flags = 0;
    // The checks go in order, so a hidden window reports SW_HIDE even when it is minimized.
    placement->showCmd = !w->visible    ? SW_HIDE
                         : w->minimized ? SW_SHOWMINIMIZED
                         : w->maximized ? SW_SHOWMAXIMIZED
                                        : SW_SHOWNORMAL;
    placement->ptMinPosition = POINT{-1, -1};
    placement->ptMaxPosition = POINT{-1, -1};
    // A minimized window's rect lies off screen, so its restore rect comes from normalRect and its
    // current corner becomes ptMinPosition.
    placement->rcNormalPosition = w->minimized ? w->normalRect : RectInParent(*w);
    if (w->minimized)
        placement->ptMinPosition = POINT{w->rect.left, w->rect.top};
    return TRUE;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement)
{
    PW_ON_UI_THREAD(SetWindowPlacement(hwnd, placement));
    auto w = Get(hwnd);
    if (!placement || !w)
        return FALSE;
    const RECT& r = placement->rcNormalPosition;
    // A minimized window only records where it will be restored to; any other window moves and
    // resizes at once. Either way, showCmd is applied afterwards.
    if (w->minimized)
        w->normalRect = r;
    else
        SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(hwnd, static_cast<int>(placement->showCmd));
    return TRUE;
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD exStyle)
{
    if (!rect)
        return FALSE;
    // The placeholder parent only makes ComputeInsets treat the style as a child's; it is never
    // looked up. The menu flag is ignored. For example, WS_CHILD|WS_BORDER turns client
    // (0,0,100,50) into (-1,-1,101,51), while a captioned top-level style grows only by its
    // extended edges.
    Window probe;
    probe.style = style;
    probe.exStyle = exStyle;
    probe.parent = (style & WS_CHILD) ? reinterpret_cast<HWND>(1) : nullptr;
    const RECT in = ComputeInsets(probe);
    rect->left -= in.left;
    rect->top -= in.top;
    rect->right += in.right;
    rect->bottom += in.bottom;
    return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu)
{
    // AdjustWindowRect is AdjustWindowRectEx with no extended style.
    return AdjustWindowRectEx(rect, style, menu, 0);
}

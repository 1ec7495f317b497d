#pragma once

// What the list and tree views do alike: the window messages both answer the same way, setting the view
// again after a change, moving it, and the mouse's drags and context menus. Internal to the library.
//
// A view's state has `lists` (three image lists), `tooltips`, `font`, `redraw` and `originX` (pixels); the
// state's own namespace declares `UpdateScroll` (clamps the origin and sets the window's scroll state),
// `Paint`, `Scroll` (a scroll bar request) and `KeyDown`, which the templates here find through their
// argument.

#include "platform/listview/ImageList.h"
#include "platform/window/CommCtrl.h"

#include <cstdlib>
#include <optional>

namespace platform::listview::detail
{
/// How far the mouse may wander with a button down before the press becomes a drag.
inline constexpr int kDragDistance = 4;

/// Sets the scroll state again and repaints the view, after a change to the items or the layout.
template <class State> void Changed(HWND hwnd, State& s)
{
    UpdateScroll(hwnd, s);
    if (s.redraw)
        InvalidateRect(hwnd, nullptr, TRUE);
}

/// Moves the view to `x` (pixels) and `y` (the view's vertical unit, kept in `originY`), clamped by the
/// view; repaints when it moved.
template <class State> void ScrollView(HWND hwnd, State& s, int& originY, int x, int y)
{
    const int oldX = s.originX;
    const int oldY = originY;
    s.originX = x;
    originY = y;
    UpdateScroll(hwnd, s);
    if ((oldX != s.originX || oldY != originY) && s.redraw)
        InvalidateRect(hwnd, nullptr, TRUE);
}

/// Whether a mouse move to `p`, with the buttons of `keys` (MK_ bits), drags what the right (`right`) or
/// left button pressed at `from`: that button is still down and the mouse has gone beyond a click's wobble.
inline bool StartsDrag(WPARAM keys, bool right, POINT from, POINT p)
{
    const bool down = (keys & (right ? MK_RBUTTON : MK_LBUTTON)) != 0;
    return down && (std::abs(p.x - from.x) > kDragDistance || std::abs(p.y - from.y) > kDragDistance);
}

/// Asks the view (and through it its parent) for the context menu at the client point `p`.
inline void AskContextMenu(HWND hwnd, POINT p)
{
    POINT screen = p;
    ClientToScreen(hwnd, &screen);
    SendMessage(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(screen.x, screen.y));
}

/// A view's own numbers for the messages both views answer alike.
struct CommonMessages
{
    UINT getImageList;
    UINT setImageList;
    UINT getToolTips;
    UINT setToolTips;
};

/// The answer to the messages the views handle alike (their image lists and tooltip window by `ids`; size,
/// style, font query, redraw switch, painting, focus, scroll bars, keys and the dialog code); nothing for
/// the others.
template <class State>
std::optional<LRESULT> HandleCommon(HWND hwnd, State& s, const CommonMessages& ids, UINT msg, WPARAM wParam,
                                    LPARAM lParam)
{
    if (msg == ids.getImageList)
        return wParam <= 2 ? reinterpret_cast<LRESULT>(s.lists[wParam]) : 0;
    if (msg == ids.setImageList)
    {
        if (wParam > 2)
            return 0;
        HIMAGELIST old = s.lists[wParam];
        s.lists[wParam] = reinterpret_cast<HIMAGELIST>(lParam);
        Changed(hwnd, s);
        return reinterpret_cast<LRESULT>(old);
    }
    if (msg == ids.getToolTips)
        return reinterpret_cast<LRESULT>(s.tooltips);
    if (msg == ids.setToolTips)
    {
        HWND old = s.tooltips;
        s.tooltips = reinterpret_cast<HWND>(wParam);
        return reinterpret_cast<LRESULT>(old);
    }
    switch (msg)
    {
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s.font);
    case WM_SIZE:
    case WM_STYLECHANGED:
        Changed(hwnd, s);
        return 0;
    case WM_SETREDRAW:
        s.redraw = wParam != 0;
        DefWindowProc(hwnd, msg, wParam, lParam);
        if (s.redraw)
            Changed(hwnd, s);
        return 0;
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    {
        NMHDR header{};
        platform::window::NotifyParent(hwnd, header, msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
        if (s.redraw)
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
        Scroll(hwnd, s, msg == WM_VSCROLL, LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_KEYDOWN:
        KeyDown(hwnd, s, static_cast<UINT>(wParam));
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    default:
        return std::nullopt;
    }
}
} // namespace platform::listview::detail

// The default window procedure, system colours and metrics, cursors, rectangles and the plain message box.

#include "platform/win/CString.h"
#include "platform/window/Extras.h"
#include "platform/window/GdiInternal.h"
#include "platform/window/QtHost.h"
#include "platform/window/WinGdi.h"
#include "platform/window/WindowInternal.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyleHints>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform::window::detail
{
// Declared here and defined elsewhere; SetCursor falls back to it when no window has captured the
// mouse.
HWND LastMouseWindow();

namespace
{
// Guards g_boxHook, which SetMessageBoxHook may replace from any thread while MessageBox reads it.
std::mutex g_boxLock;
std::function<int(HWND, const char*, const char*, UINT)> g_boxHook;
// The handle last passed to SetCursor. GetCursor returns it, and the next SetCursor returns it as
// the previous value.
HCURSOR g_cursor = nullptr;

// Compares the handle's bits as an integer against a fixed set of values, so only handles equal to
// one of them get a specific shape. A null handle hides the pointer, and any other handle,
// including a real cursor, shows the arrow. SetCursor tries LoadedCursorShape first and only falls
// back to this.
Qt::CursorShape ShapeOf(HCURSOR cursor)
{
    switch (reinterpret_cast<std::uintptr_t>(cursor))
    {
    case 32513:
        return Qt::IBeamCursor;
    case 32514:
        return Qt::WaitCursor;
    case 32515:
        return Qt::CrossCursor;
    case 32516:
        return Qt::UpArrowCursor;
    case 32642:
        return Qt::SizeFDiagCursor;
    case 32643:
        return Qt::SizeBDiagCursor;
    case 32644:
        return Qt::SizeHorCursor;
    case 32645:
        return Qt::SizeVerCursor;
    case 32646:
        return Qt::SizeAllCursor;
    case 32648:
        return Qt::ForbiddenCursor;
    case 32649:
        return Qt::PointingHandCursor;
    case 32650:
        return Qt::BusyCursor;
    case 32651:
        return Qt::WhatsThisCursor;
    case 0:
        return Qt::BlankCursor;
    default:
        return Qt::ArrowCursor;
    }
}

// Paints the band between the window rectangle and the client area: a button-face fill, then a
// sunken edge for the edge styles, or a one-pixel frame for WS_BORDER without them. Coordinates
// are window-relative, with the origin at the window's top-left.
void PaintFrame(HWND hwnd, const Window& w)
{
    // A window with no insets has no frame to draw, so no DC is fetched.
    if (!w.insets.left && !w.insets.top && !w.insets.right && !w.insets.bottom)
        return;
    HDC dc = GetWindowDC(hwnd);
    if (!dc)
        return;
    RECT r{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
    const RECT client{w.insets.left, w.insets.top, r.right - w.insets.right, r.bottom - w.insets.bottom};
    SaveDC(dc);
    // Clipping out the client area keeps the fills below off the client content; RestoreDC undoes
    // the clip.
    ExcludeClipRect(dc, client.left, client.top, client.right, client.bottom);
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    if (w.exStyle & WS_EX_CLIENTEDGE)
        DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    else if (w.exStyle & WS_EX_STATICEDGE)
        DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    // With an edge style the border frame is skipped, so only one outline is drawn.
    if ((w.style & WS_BORDER) && !(w.exStyle & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)))
        FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    RestoreDC(dc, -1);
    ReleaseDC(hwnd, dc);
}
} // namespace
} // namespace platform::window::detail

using namespace platform::window::detail;

namespace platform::window
{
// The hook takes over every later MessageBox call; an empty function brings the Qt box back.
void SetMessageBoxHook(std::function<int(HWND, const char*, const char*, UINT)> hook)
{
    std::lock_guard lock(g_boxLock);
    g_boxHook = std::move(hook);
}
} // namespace platform::window

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    PW_ON_UI_THREAD(DefWindowProc(hwnd, msg, wParam, lParam));
    // Messages for handles this layer does not know get 0.
    auto w = Find(hwnd);
    if (!w)
        return 0;
    switch (msg)
    {
    case WM_NCCREATE:
    {
        auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        // A title given as a resource ordinal is not text and leaves the window text unset.
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName))
        {
            w->text = cs->lpszName;
            // The desktop names the window by its title: a dialog's caption must reach it from the start.
            if (!w->parent && w->widget)
                w->widget->setWindowTitle(QString::fromUtf8(w->text.c_str()));
        }
        return TRUE;
    }
    case WM_NCCALCSIZE:
    {
        // With wParam set, the proposed rectangle is the first one in NCCALCSIZE_PARAMS; otherwise
        // lParam points at a single RECT. Either way it is shrunk in place from the window
        // rectangle to the client rectangle.
        RECT* r =
            wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0] : reinterpret_cast<RECT*>(lParam);
        if (!r)
            return 0;
        // Growing an empty rectangle with the window's styles gives the frame thickness on each
        // side. For a frame of 4 on every side, outer becomes {-4,-4,4,4} and in becomes
        // {4,4,4,4}, so a window of {0,0,100,50} gets a client of {4,4,96,46}. Children add
        // WS_CHILD so they are adjusted as children.
        RECT outer{0, 0, 0, 0};
        AdjustWindowRectEx(&outer, w->style | (w->parent ? WS_CHILD : 0), FALSE, w->exStyle);
        const RECT in{-outer.left, -outer.top, outer.right, outer.bottom};
        r->left += in.left;
        r->top += in.top;
        r->right -= in.right;
        r->bottom -= in.bottom;
        // A window smaller than its frame would get right < left; pinning the edges collapses the
        // client to zero width or height instead.
        if (r->right < r->left)
            r->right = r->left;
        if (r->bottom < r->top)
            r->bottom = r->top;
        return 0;
    }
    case WM_NCPAINT:
        PaintFrame(hwnd, *w);
        return 0;
    // Only three answers come back: outside the window rectangle, the client area, or the border.
    // No caption or sizing zones are reported.
    case WM_NCHITTEST:
    {
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        RECT wr;
        GetWindowRect(hwnd, &wr);
        if (!PtInRect(&wr, p))
            return HTNOWHERE;
        ScreenToClient(hwnd, &p);
        const RECT c = ClientRectOf(*w);
        return PtInRect(&c, p) ? HTCLIENT : HTBORDER;
    }
    case WM_ERASEBKGND:
    {
        // A class with no background brush leaves erasing to the window and returns 0, meaning not
        // erased.
        HBRUSH brush = w->cls->background;
        if (!brush)
            return 0;
        RECT c = ClientRectOf(*w);
        FillRect(reinterpret_cast<HDC>(wParam), &c, brush);
        return 1;
    }
    case WM_PAINT:
    {
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint with nothing drawn between them let the window count as painted.
        if (BeginPaint(hwnd, &ps))
            EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        return 0;
    case WM_SETTEXT:
        // A null lParam clears the text.
        w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        // Only a top-level window with a widget shows its text as the desktop title; a child only
        // stores it.
        if (!w->parent && w->widget)
            w->widget->setWindowTitle(QString::fromUtf8(w->text.c_str()));
        return TRUE;
    case WM_GETTEXT:
        // A null buffer or a zero size copies nothing and returns 0.
        if (!lParam || wParam == 0)
            return 0;
        return static_cast<LRESULT>(platform::CopyTruncated(reinterpret_cast<char*>(lParam),
                                                            static_cast<std::size_t>(wParam), w->text));
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(w->text.size());
    case WM_SETICON:
    {
        // Any wParam other than ICON_BIG goes to the small-icon slot. The old handle is returned
        // and not released.
        HICON& slot = wParam == ICON_BIG ? w->bigIcon : w->smallIcon;
        const HICON previous = slot;
        slot = reinterpret_cast<HICON>(lParam);
        if (!w->parent && w->widget)
            w->widget->setWindowIcon(WindowIconOf(w->bigIcon, w->smallIcon));
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON:
        if (wParam == ICON_BIG)
            return reinterpret_cast<LRESULT>(w->bigIcon);
        // ICON_SMALL2 falls back to the big icon when no small one is set; plain ICON_SMALL does
        // not.
        if (wParam == ICON_SMALL2 && !w->smallIcon)
            return reinterpret_cast<LRESULT>(w->bigIcon);
        return reinterpret_cast<LRESULT>(w->smallIcon);
    case WM_CLOSE:
        // Closing by default destroys the window; a window procedure that handles WM_CLOSE itself
        // can keep the window open.
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are reserved, so they are masked off before
        // comparing.
        switch (wParam & 0xFFF0)
        {
        case SC_CLOSE:
            SendMessage(hwnd, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE:
            ShowWindow(hwnd, SW_MINIMIZE);
            break;
        case SC_MAXIMIZE:
            ShowWindow(hwnd, SW_MAXIMIZE);
            break;
        case SC_RESTORE:
            ShowWindow(hwnd, SW_RESTORE);
            break;
        case SC_KEYMENU:
            // Only the keyboard path sends lParam ' '. The menu then opens at the window's
            // top-left screen corner.
            if (lParam == ' ' && !w->parent && (w->style & WS_SYSMENU))
                OpenSystemMenu(hwnd, POINT{w->rect.left, w->rect.top});
            break;
        case SC_MOVE:
            // RunMoveLoop runs its own message loop and returns only when the move ends.
            if (!w->parent)
                RunMoveLoop(hwnd);
            break;
        default:
            break;
        }
        return 0;
    case WM_SYSKEYDOWN:
        // Bit 29 of lParam is set while Alt is held. Alt+F4 posts SC_CLOSE only for a top-level
        // window. Alt+Space is sent to the root window, so a focused child still opens its
        // top-level window's menu.
        if (wParam == VK_F4 && (lParam & (LPARAM{1} << 29)) && !w->parent)
            PostMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        else if (wParam == VK_SPACE && (lParam & (LPARAM{1} << 29)))
        {
            const HWND top = GetAncestor(hwnd, GA_ROOT);
            if (top && (GetWindowLongPtr(top, GWL_STYLE) & WS_SYSMENU))
                SendMessage(top, WM_SYSCOMMAND, SC_KEYMENU, ' ');
        }
        return 0;
    case WM_RBUTTONUP:
        // A right click on a skinned window's own area is one on its title bar.
        if (IsSkinnedWithSystemMenu(*w))
        {
            // Client coordinates become screen coordinates, as WM_CONTEXTMENU carries them. wParam
            // names this window, so the WM_CONTEXTMENU case below accepts the message.
            POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ClientToScreen(hwnd, &at);
            SendMessage(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(at.x, at.y));
        }
        return 0;
    case WM_SETCURSOR:
        // The parent gets the first say. A nonzero answer means it has set the cursor, and the
        // child stops there.
        if (w->parent && SendMessage(w->parent, WM_SETCURSOR, wParam, lParam))
            return TRUE;
        // Only the client area gets the class cursor. Borders, and a class without a cursor,
        // return FALSE and leave the shape as it is.
        if (LOWORD(static_cast<DWORD_PTR>(lParam)) == HTCLIENT && w->cls->cursor)
        {
            SetCursor(w->cls->cursor);
            return TRUE;
        }
        return FALSE;
    case WM_MOUSEACTIVATE:
        return 1; // MA_ACTIVATE
    case WM_WINDOWPOSCHANGING:
    {
        auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
        // Only resizes of a top-level window are limited. The window fills MINMAXINFO through
        // WM_GETMINMAXINFO; otherwise the minimum stays 0 and the maximum 32767.
        if (pos && !w->parent && !(pos->flags & SWP_NOSIZE))
        {
            MINMAXINFO info{};
            info.ptMaxSize = POINT{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
            info.ptMaxTrackSize = POINT{32767, 32767};
            SendMessage(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
            // The upper bound is raised to the minimum when a handler gives a maximum below it,
            // because std::clamp needs lo <= hi. With a minimum of 200 and a maximum of 100, cx
            // becomes 200 whatever was asked.
            pos->cx = std::clamp<int>(pos->cx, info.ptMinTrackSize.x,
                                      std::max(info.ptMinTrackSize.x, info.ptMaxTrackSize.x));
            pos->cy = std::clamp<int>(pos->cy, info.ptMinTrackSize.y,
                                      std::max(info.ptMinTrackSize.y, info.ptMaxTrackSize.y));
        }
        return 0;
    }
    case WM_WINDOWPOSCHANGED:
    {
        auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (!pos)
            return 0;
        // WM_MOVE reports the client area's top-left in parent coordinates: the window's place
        // plus its left and top insets.
        if (!(pos->flags & SWP_NOMOVE))
        {
            const RECT placed = RectInParent(*w);
            SendMessage(hwnd, WM_MOVE, 0,
                        MAKELPARAM(placed.left + w->insets.left, placed.top + w->insets.top));
        }
        // A window being destroyed gets no WM_SIZE. Otherwise the client rectangle's right and
        // bottom are sent as the new width and height, with the minimized or maximized state
        // chosen first.
        if (!(pos->flags & SWP_NOSIZE) && !w->destroyed)
        {
            const RECT c = ClientRectOf(*w);
            SendMessage(hwnd, WM_SIZE,
                        w->minimized   ? SIZE_MINIMIZED
                        : w->maximized ? SIZE_MAXIMIZED
                                       : SIZE_RESTORED,
                        MAKELPARAM(c.right, c.bottom));
        }
        return 0;
    }
    case WM_ACTIVATE:
        // A nonzero high word marks a minimized window, which takes no focus. Otherwise focus
        // returns to the last focused child if it still exists, or else to the window itself.
        if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam))
        {
            HWND focus = w->lastFocus && IsWindow(w->lastFocus) ? w->lastFocus : hwnd;
            SetFocus(focus);
        }
        return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    {
        HDC dc = reinterpret_cast<HDC>(wParam);
        // Edit controls and list boxes take the window colours; every other kind takes the button
        // face. The returned brush paints the control's background.
        const bool window = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(window ? COLOR_WINDOW : COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(window ? COLOR_WINDOW : COLOR_BTNFACE));
    }
    case WM_CONTEXTMENU:
        // Only a skinned top-level window's own context menu becomes the system menu. Every other
        // case falls through and is passed to the parent, as the wheel messages are.
        if (!w->parent && IsSkinnedWithSystemMenu(*w) && reinterpret_cast<HWND>(wParam) == hwnd)
        {
            // From the keyboard (-1) the menu opens at the window's corner.
            POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (lParam == -1)
                at = POINT{w->rect.left, w->rect.top};
            OpenSystemMenu(hwnd, at);
            return 0;
        }
        [[fallthrough]];
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
        // Unhandled wheel and context-menu messages go up to the parent; a top-level window drops
        // them.
        if (w->parent)
            return SendMessage(w->parent, msg, wParam, lParam);
        return 0;
    case WM_SETREDRAW:
        // Only stores the flag; nothing is repainted here.
        w->redraw = wParam != 0;
        return 0;
    case WM_QUERYENDSESSION:
        // The end of a session is never refused.
        return TRUE;
    case WM_NOTIFYFORMAT:
        // Controls send their notifications with narrow strings, matching the char-based text used
        // here.
        return NFR_ANSI;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------------------
// System colours and metrics
// ---------------------------------------------------------------------------------------------------------

DWORD GetSysColor(int index)
{
    // Indexed by the COLOR_ constants; the table holds 31 entries.
    static const COLORREF colors[31] = {
        RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
        RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
        RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255),
        RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
        RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
        RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(51, 153, 255),
        RGB(240, 240, 240)};
    // An index outside 0..30 gives 0 instead of reading past the table.
    if (index < 0 || index >= 31)
        return 0;
    return colors[index];
}

namespace
{
// Without an application or a primary screen, a fixed 1024 by 768 rectangle is returned for both
// the screen and the work area.
QRect ScreenGeometry(bool available)
{
    if (!QGuiApplication::instance())
        return QRect(0, 0, 1024, 768);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QRect(0, 0, 1024, 768);
    return available ? screen->availableGeometry() : screen->geometry();
}
} // namespace

int GetSystemMetrics(int index)
{
    // Called off the UI thread while an application exists, the call is run on the UI thread and
    // its answer returned. Without an application it runs here and uses the fixed geometry.
    if (QGuiApplication::instance() && !IsUiThread())
        return OnUi([&] { return GetSystemMetrics(index); });
    const QRect screen = ScreenGeometry(false);
    const QRect work = ScreenGeometry(true);
    switch (index)
    {
    // The virtual screen is taken to be the primary screen alone.
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN:
        return screen.width();
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
        return screen.height();
    case SM_XVIRTUALSCREEN:
        return screen.x();
    case SM_YVIRTUALSCREEN:
        return screen.y();
    case SM_CXFULLSCREEN:
        return work.width();
    case SM_CYFULLSCREEN:
        // The 23 taken off matches the SM_CYCAPTION value returned below.
        return work.height() - 23;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB:
        return 17;
    case SM_CYCAPTION:
        return 23;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return 4;
    case SM_CXEDGE:
    case SM_CYEDGE:
        return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    case SM_CYMENU:
        return 20;
    case SM_CXMIN:
        return 112;
    case SM_CYMIN:
        return 27;
    case SM_CXSIZE:
    case SM_CYSIZE:
        return 18;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
        return 4;
    case SM_SWAPBUTTON:
        return 0;
    case SM_CMONITORS:
        // Without an application, one monitor is reported.
        return QGuiApplication::instance() ? static_cast<int>(QGuiApplication::screens().size()) : 1;
    default:
        // Metrics not listed here give 0.
        return 0;
    }
}

BOOL SystemParametersInfo(UINT action, UINT, PVOID data, UINT)
{
    if (QGuiApplication::instance() && !IsUiThread())
        return OnUi([&] { return SystemParametersInfo(action, 0, data, 0); });
    switch (action)
    {
    case SPI_GETWORKAREA:
    {
        if (!data)
            return FALSE;
        // QRect::right() is one short of the exclusive edge that RECT uses, so right and bottom
        // are built from left + width and top + height.
        const QRect r = ScreenGeometry(true);
        *static_cast<RECT*>(data) = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        return TRUE;
    }
    case SPI_GETICONTITLELOGFONT:
    {
        if (!data)
            return FALSE;
        auto* lf = static_cast<LOGFONTA*>(data);
        std::memset(lf, 0, sizeof *lf);
        // A negative height asks for a 12-pixel character height, the same sign rule QFontFor
        // follows.
        lf->lfHeight = -12;
        lf->lfWeight = FW_NORMAL;
        lf->lfCharSet = DEFAULT_CHARSET;
        std::strcpy(lf->lfFaceName, "Tahoma");
        return TRUE;
    }
    default:
        // Any other action fails with ERROR_INVALID_PARAMETER. The two UINT arguments are ignored
        // for every action.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}

UINT GetDoubleClickTime()
{
    // Off the UI thread, or without an application, the answer is a fixed 500 ms.
    if (QGuiApplication::instance() && IsUiThread())
        return static_cast<UINT>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    return 500;
}

// ---------------------------------------------------------------------------------------------------------
// Cursors and icons
// ---------------------------------------------------------------------------------------------------------

HCURSOR SetCursor(HCURSOR cursor)
{
    PW_ON_UI_THREAD(SetCursor(cursor));
    const HCURSOR old = g_cursor;
    g_cursor = cursor;
    // The capture window gets the shape first, since it receives the mouse; otherwise the window
    // last under the pointer gets it.
    HWND target = GetCapture();
    if (!target)
        target = LastMouseWindow();
    if (auto w = Find(target); w && w->widget)
    {
        // A cursor made by the loading code maps to its own QCursor; any other handle goes through
        // ShapeOf.
        const QCursor shape = LoadedCursorShape(cursor).value_or(QCursor(ShapeOf(cursor)));
        w->widget->setCursor(shape);
        // Qt widgets that a control embeds (the edit's line edit) carry pointer shapes of their own, which
        // would show over the one the window chose.
        for (QWidget* inner : w->widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!dynamic_cast<HostWidget*>(inner))
                inner->setCursor(shape);
    }
    return old;
}

HCURSOR GetCursor()
{
    return g_cursor;
}

BOOL FlashWindow(HWND hwnd, BOOL)
{
    // The flag is ignored. Each call asks the desktop to alert the user to the window, and FALSE
    // is always returned.
    PW_ON_UI_THREAD(FlashWindow(hwnd, FALSE));
    if (auto w = Find(hwnd); w && w->widget)
        QApplication::alert(w->widget);
    return FALSE;
}

BOOL MessageBeep(UINT)
{
    // Beeps only on the UI thread with an application; TRUE is returned either way.
    if (QGuiApplication::instance() && IsUiThread())
        QApplication::beep();
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------
// Rectangles
// ---------------------------------------------------------------------------------------------------------

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom)
{
    if (!rect)
        return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

BOOL SetRectEmpty(LPRECT rect)
{
    return SetRect(rect, 0, 0, 0, 0);
}

BOOL CopyRect(LPRECT dst, LPCRECT src)
{
    if (!dst || !src)
        return FALSE;
    *dst = *src;
    return TRUE;
}

BOOL InflateRect(LPRECT rect, int dx, int dy)
{
    if (!rect)
        return FALSE;
    // Positive dx and dy grow the rectangle on every side; negative values shrink it.
    rect->left -= dx;
    rect->top -= dy;
    rect->right += dx;
    rect->bottom += dy;
    return TRUE;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy)
{
    if (!rect)
        return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL IsRectEmpty(LPCRECT rect)
{
    // A null rectangle counts as empty, and so does one with zero or negative width or height.
    return !rect || rect->right <= rect->left || rect->bottom <= rect->top;
}

BOOL IntersectRect(LPRECT dst, LPCRECT a, LPCRECT b)
{
    if (!dst || !a || !b)
        return FALSE;
    // {0,0,10,10} and {5,5,20,20} give {5,5,10,10}. Disjoint rectangles, or ones that only touch
    // at an edge, give an empty overlap: dst is zeroed and FALSE returned.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r))
    {
        SetRectEmpty(dst);
        return FALSE;
    }
    *dst = r;
    return TRUE;
}

BOOL UnionRect(LPRECT dst, LPCRECT a, LPCRECT b)
{
    if (!dst || !a || !b)
        return FALSE;
    // Empty inputs drop out of the union, so {0,0,0,0} and {2,2,4,4} give {2,2,4,4}, not
    // {0,0,4,4}.
    if (IsRectEmpty(a))
    {
        if (IsRectEmpty(b))
        {
            SetRectEmpty(dst);
            return FALSE;
        }
        *dst = *b;
        return TRUE;
    }
    if (IsRectEmpty(b))
    {
        *dst = *a;
        return TRUE;
    }
    *dst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
    return TRUE;
}

BOOL SubtractRect(LPRECT dst, LPCRECT a, LPCRECT b)
{
    if (!dst || !a || !b)
        return FALSE;
    RECT r = *a;
    RECT i;
    // a shrinks only when the overlap spans its full height or full width and reaches one of its
    // edges, since only then is what remains still a rectangle. For a = {0,0,10,10} and b =
    // {0,0,4,10} the result is {4,0,10,10}; a b inside the middle of a leaves a unchanged.
    if (IntersectRect(&i, a, b))
    {
        if (i.top == r.top && i.bottom == r.bottom)
        {
            if (i.left == r.left)
                r.left = i.right;
            else if (i.right == r.right)
                r.right = i.left;
        }
        else if (i.left == r.left && i.right == r.right)
        {
            if (i.top == r.top)
                r.top = i.bottom;
            else if (i.bottom == r.bottom)
                r.bottom = i.top;
        }
    }
    *dst = r;
    // When b covers all of a, left moves onto right and the result is empty, so dst is zeroed and
    // FALSE returned.
    if (IsRectEmpty(dst))
    {
        SetRectEmpty(dst);
        return FALSE;
    }
    return TRUE;
}

BOOL EqualRect(LPCRECT a, LPCRECT b)
{
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

BOOL PtInRect(LPCRECT rect, POINT p)
{
    // The right and bottom edges lie outside the rectangle: {0,0,10,10} holds x = 9 but not x =
    // 10.
    return rect && p.x >= rect->left && p.x < rect->right && p.y >= rect->top && p.y < rect->bottom;
}

// ---------------------------------------------------------------------------------------------------------
// The plain message box
// ---------------------------------------------------------------------------------------------------------

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    // The hook is copied under the lock and called outside it, so a hook that calls
    // SetMessageBoxHook, or one that blocks, does not hold the lock.
    std::function<int(HWND, const char*, const char*, UINT)> hook;
    {
        std::lock_guard lock(g_boxLock);
        hook = g_boxHook;
    }
    if (hook)
        return hook(owner, text ? text : "", caption ? caption : "Error", type);
    // On the UI thread, or in a process with no application yet, the box is shown here, and the
    // application is created if needed. Any other thread hands the whole call to the UI thread and
    // returns its answer.
    if (!QCoreApplication::instance() || IsUiThread())
    {
        if (!EnsureApplication())
            return 0;
    }
    else
        return OnUi([&] { return MessageBox(owner, text, caption, type); });

    QMessageBox box;
    box.setWindowTitle(QString::fromUtf8(caption ? caption : "Error"));
    box.setText(QString::fromUtf8(text ? text : ""));
    // Only the icon bits pick the Qt icon; a value that matches none of the four shows no icon.
    switch (type & MB_ICONMASK)
    {
    case MB_ICONHAND:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONEXCLAMATION:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONASTERISK:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    // Pairs each Qt button with the Win32 ID it answers, in the order the buttons are added. That
    // order is also what the default-button bits count in.
    std::vector<std::pair<QPushButton*, int>> buttons;
    auto add = [&](const char* label, QMessageBox::ButtonRole role, int id)
    { buttons.emplace_back(box.addButton(QString::fromUtf8(label), role), id); };
    switch (type & MB_TYPEMASK)
    {
    case MB_OKCANCEL:
        add("OK", QMessageBox::AcceptRole, IDOK);
        add("Cancel", QMessageBox::RejectRole, IDCANCEL);
        break;
    case MB_ABORTRETRYIGNORE:
        add("&Abort", QMessageBox::RejectRole, IDABORT);
        add("&Retry", QMessageBox::AcceptRole, IDRETRY);
        add("&Ignore", QMessageBox::AcceptRole, IDIGNORE);
        break;
    case MB_YESNOCANCEL:
        add("&Yes", QMessageBox::YesRole, IDYES);
        add("&No", QMessageBox::NoRole, IDNO);
        add("Cancel", QMessageBox::RejectRole, IDCANCEL);
        break;
    case MB_YESNO:
        add("&Yes", QMessageBox::YesRole, IDYES);
        add("&No", QMessageBox::NoRole, IDNO);
        break;
    case MB_RETRYCANCEL:
        add("&Retry", QMessageBox::AcceptRole, IDRETRY);
        add("Cancel", QMessageBox::RejectRole, IDCANCEL);
        break;
    default:
        add("OK", QMessageBox::AcceptRole, IDOK);
        break;
    }
    // The default-button bits count from zero: MB_DEFBUTTON2 gives 1, the second button added. An
    // index past the last button leaves Qt's own default.
    const std::size_t defIndex = (type & MB_DEFMASK) >> 8;
    if (defIndex < buttons.size())
        box.setDefaultButton(buttons[defIndex].first);
    if (type & MB_TOPMOST)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The owner is disabled while the box is open, as for a modal box. It is enabled again only if
    // it was enabled before and still exists.
    const bool disableOwner = owner && IsWindowEnabled(owner);
    if (disableOwner)
        EnableWindow(owner, FALSE);
    platform::window::RunDialogInMessageLoop(box);
    if (disableOwner && IsWindow(owner))
        EnableWindow(owner, TRUE);
    for (auto& [button, id] : buttons)
        if (box.clickedButton() == button)
            return id;
    // Closed without a button: the box's cancel answer, or OK for a box that has only OK.
    for (auto& [button, id] : buttons)
        if (id == IDCANCEL)
            return IDCANCEL;
    // For a Yes/No box closed without a button, this gives IDNO.
    return (type & MB_TYPEMASK) == MB_OK ? IDOK : IDNO;
}

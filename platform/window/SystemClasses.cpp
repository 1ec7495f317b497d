// The window classes the layer provides itself: buttons and statics (the edit, the dialog and the tooltip
// classes live in files of their own).

#include "platform/window/CommCtrl.h"
#include "platform/window/GdiInternal.h"
#include "platform/window/WinGdi.h"
#include "platform/window/WindowInternal.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform::window::detail
{
// RegisterSystemClasses passes true as the system flag for every class it adds, and it always
// builds wc the same way: an arrow cursor and no background brush.
void RegisterClassInternal(const WNDCLASSEXA& wc, bool system);
void SetClassTooltip(const char* name);

namespace
{
// Per-button state created lazily by StateOf. The low two bits of state hold the check value (0
// unchecked, 1 checked, 2 indeterminate), and BST_PUSHED and BST_FOCUS sit above them. tracking is
// true only between a left-button press and its release or the loss of capture.
struct ButtonState
{
    UINT state = 0; // BST_ flags
    HFONT font = nullptr;
    HANDLE image = nullptr;
    bool tracking = false;
};

// Per-static state filled by WM_SETFONT and STM_SETIMAGE. Both handles are only stored here;
// nothing in this file deletes them.
struct StaticState
{
    HFONT font = nullptr;
    HANDLE image = nullptr;
};

// Creates the state on the first call for a window and returns the same object afterwards. The
// cast is static, so T must match the class whose procedure calls it. hwnd must be a window Find
// knows, because its result is dereferenced directly.
template <class T> T& StateOf(HWND hwnd)
{
    auto w = Find(hwnd);
    if (!w->controlState)
        w->controlState = std::make_shared<T>();
    return *static_cast<T*>(w->controlState.get());
}

DWORD StyleOf(HWND hwnd)
{
    return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
}

// Packs the control ID into the low word of wParam and the notification code into the high word,
// as WM_COMMAND expects. A control without a parent sends nothing.
void Notify(HWND hwnd, UINT code)
{
    const HWND parent = GetParent(hwnd);
    if (parent)
        SendMessage(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), code), reinterpret_cast<LPARAM>(hwnd));
}

// Asks the parent for a brush with the given WM_CTLCOLOR* message. If the parent answers null or
// does not exist, the default handling of the parent (or of the control itself) supplies it. The
// parent may also set text colours on dc while answering. The result can still be null, so callers
// test it.
HBRUSH ControlColor(HWND hwnd, HDC dc, UINT msg)
{
    const HWND parent = GetParent(hwnd);
    HBRUSH brush = nullptr;
    if (parent)
        brush = reinterpret_cast<HBRUSH>(
            SendMessage(parent, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
    if (!brush)
        brush = reinterpret_cast<HBRUSH>(DefWindowProc(
            parent ? parent : hwnd, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
    return brush;
}

// --- buttons -------------------------------------------------------------------------------------------

void PaintButton(HWND hwnd, HDC dc)
{
    // Painting takes one of four routes: owner-draw is handed to the parent through WM_DRAWITEM,
    // then push-like buttons, group boxes, and check or radio boxes. Each route except owner-draw
    // selects a font first and restores it at the end.
    auto& st = StateOf<ButtonState>(hwnd);
    const DWORD style = StyleOf(hwnd);
    const DWORD type = style & BS_TYPEMASK;
    RECT rc;
    GetClientRect(hwnd, &rc);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    const bool pushed = (st.state & BST_PUSHED) != 0;
    const bool focus = (st.state & BST_FOCUS) != 0;
    // Owner-draw, user and push-box buttons count as push-like. That choice also decides between
    // WM_CTLCOLORBTN and WM_CTLCOLORSTATIC below.
    const bool pushLike = type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW ||
                          type == BS_USERBUTTON || type == BS_PUSHBOX;
    // The colour message goes to the parent even for owner-draw buttons, before WM_DRAWITEM.
    HBRUSH brush = ControlColor(hwnd, dc, pushLike ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC);
    if (type == BS_OWNERDRAW)
    {
        DRAWITEMSTRUCT di{};
        di.CtlType = ODT_BUTTON;
        di.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
        di.itemAction = ODA_DRAWENTIRE;
        // BST_CHECKED maps to ODS_CHECKED, but the indeterminate value (2) does not.
        di.itemState = (pushed ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED) |
                       ((st.state & BST_CHECKED) ? ODS_CHECKED : 0);
        di.hwndItem = hwnd;
        di.hDC = dc;
        di.rcItem = rc;
        if (HWND parent = GetParent(hwnd))
            SendMessage(parent, WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
        return;
    }
    // Captions longer than 511 characters are cut off.
    char text[512];
    GetWindowText(hwnd, text, sizeof text);
    HGDIOBJ oldFont = SelectObject(dc, st.font ? st.font : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    // BS_CENTER is BS_LEFT|BS_RIGHT, so masking gives none, left, right or both. Both and none
    // leave DT_CENTER here.
    UINT align = DT_CENTER;
    if ((style & BS_CENTER) == BS_LEFT)
        align = DT_LEFT;
    else if ((style & BS_CENTER) == BS_RIGHT)
        align = DT_RIGHT;
    const UINT lines = (style & BS_MULTILINE) ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER);
    if (pushLike)
    {
        FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
        RECT edge = rc;
        // A default push button gets an extra one-pixel frame, and the sunken or raised edge is
        // drawn one pixel further in.
        if (type == BS_DEFPUSHBUTTON)
        {
            FrameRect(dc, &edge, GetSysColorBrush(COLOR_WINDOWFRAME));
            InflateRect(&edge, -1, -1);
        }
        // BF_ADJUST shrinks edge to the inside of the border, so the text rectangle below excludes
        // it.
        DrawEdge(dc, &edge, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_ADJUST);
        RECT t = edge;
        // The caption shifts one pixel right and down while pushed, to look pressed.
        if (pushed)
            OffsetRect(&t, 1, 1);
        // Single-line captions on push-like buttons are always centred; only BS_MULTILINE honours
        // the BS_LEFT and BS_RIGHT alignment.
        DrawText(dc, text, -1, &t, (style & BS_MULTILINE) ? (align | DT_WORDBREAK) : (DT_CENTER | lines));
        if (focus)
        {
            RECT f = rc;
            // The focus rectangle sits 4 pixels inside the whole client area, not the edge
            // rectangle.
            InflateRect(&f, -4, -4);
            DrawFocusRect(dc, &f);
        }
    }
    else if (type == BS_GROUPBOX)
    {
        if (brush)
            FillRect(dc, &rc, brush);
        TEXTMETRIC tm{};
        GetTextMetrics(dc, &tm);
        // The frame's top line runs through the middle of the label. For example, with tmHeight 16
        // it starts at rc.top + 8.
        RECT frame{rc.left, rc.top + tm.tmHeight / 2, rc.right, rc.bottom};
        DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
        if (text[0])
        {
            // The label starts with zero width at x+8, and DT_CALCRECT widens it to the text. It
            // is then grown 2 pixels left and 4 pixels right, so the brush cuts a gap in the
            // etched line. The left side is moved back before drawing, so the text still starts at
            // x+8.
            RECT label{rc.left + 8, rc.top, rc.left + 8, rc.top + tm.tmHeight};
            DrawText(dc, text, -1, &label, DT_SINGLELINE | DT_CALCRECT);
            label.right += 4;
            label.left -= 2;
            if (brush)
                FillRect(dc, &label, brush);
            label.left += 2;
            DrawText(dc, text, -1, &label, DT_SINGLELINE | DT_LEFT);
        }
    }
    else
    {
        if (brush)
            FillRect(dc, &rc, brush);
        // The 13-pixel mark is centred vertically. For example, a client height of 20 gives a top
        // of rc.top + (20 - 13) / 2 = rc.top + 3.
        const int box = 13;
        const bool leftText = (style & BS_LEFTTEXT) != 0;
        RECT mark{leftText ? rc.right - box : rc.left, rc.top + (rc.bottom - rc.top - box) / 2, 0, 0};
        mark.right = mark.left + box;
        mark.bottom = mark.top + box;
        const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
        // Any nonzero check value counts, so the indeterminate value 2 also draws a mark.
        const bool checked = (st.state & 3) != 0;
        SelectObject(dc, GetStockObject(BLACK_PEN));
        // The mark's inside uses the button-face colour while pushed or disabled, and the window
        // colour otherwise.
        SelectObject(dc, GetSysColorBrush(pushed || !enabled ? COLOR_BTNFACE : COLOR_WINDOW));
        if (radio)
        {
            Ellipse(dc, mark.left, mark.top, mark.right, mark.bottom);
            if (checked)
            {
                SelectObject(dc, GetSysColorBrush(COLOR_WINDOWTEXT));
                // The radio dot is inset 4 pixels on each side, leaving a 5-pixel disc.
                Ellipse(dc, mark.left + 4, mark.top + 4, mark.right - 4, mark.bottom - 4);
            }
        }
        else
        {
            Rectangle(dc, mark.left, mark.top, mark.right, mark.bottom);
            if (checked)
            {
                // The tick uses a 2-pixel pen, grey for the indeterminate state, and is created
                // and deleted on every paint.
                HPEN pen = CreatePen(
                    PS_SOLID, 2,
                    GetSysColor((st.state & BST_INDETERMINATE) ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
                HGDIOBJ oldPen = SelectObject(dc, pen);
                MoveToEx(dc, mark.left + 3, mark.top + 6, nullptr);
                LineTo(dc, mark.left + 5, mark.top + 9);
                LineTo(dc, mark.left + 10, mark.top + 3);
                SelectObject(dc, oldPen);
                DeleteObject(pen);
            }
        }
        SelectObject(dc, GetStockObject(WHITE_BRUSH));
        RECT t = rc;
        // The text rectangle takes the side away from the mark, with a 4-pixel gap.
        if (leftText)
            t.right = mark.left - 4;
        else
            t.left = mark.right + 4;
        // Check and radio captions are left-aligned unless some BS_CENTER bit is set. With both
        // bits set they stay centred.
        DrawText(dc, text, -1, &t,
                 align == DT_CENTER && !(style & BS_CENTER) ? (DT_LEFT | lines) : (align | lines));
        if (focus && text[0])
        {
            RECT f = t;
            // DT_CALCRECT keeps f.top at t.top and sets the text's size. The focus box is then
            // recentred vertically. For example, with t from 0 to 20 and a text height of 14, f
            // runs from 3 to 17, then widens by one pixel on each side.
            DrawText(dc, text, -1, &f, DT_SINGLELINE | DT_CALCRECT);
            f.top = t.top + (t.bottom - t.top - (f.bottom - f.top)) / 2;
            f.bottom = f.top + (f.bottom - t.top);
            InflateRect(&f, 1, 0);
            DrawFocusRect(dc, &f);
        }
    }
    SelectObject(dc, oldFont);
}

// These are the button types that change their own check value when clicked.
bool IsAuto(DWORD type)
{
    return type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON;
}

// Push, default push, group and user buttons keep no check value. Values above 2, or indeterminate
// on a non-3-state type, become BST_CHECKED. For example, 5 or 2 sent to a plain checkbox gives 1.
// The control repaints only when the value changes.
void SetCheck(HWND hwnd, UINT check)
{
    auto& st = StateOf<ButtonState>(hwnd);
    const DWORD type = StyleOf(hwnd) & BS_TYPEMASK;
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_GROUPBOX || type == BS_USERBUTTON)
        return;
    if (check > 2 || (check == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE))
        check = check ? BST_CHECKED : BST_UNCHECKED;
    if ((st.state & 3) != check)
    {
        st.state = (st.state & ~3u) | check;
        InvalidateRect(hwnd, nullptr, FALSE);
    }
}

// Automatic types update their check value first. Every type, automatic or not, then reports
// BN_CLICKED to the parent.
void Click(HWND hwnd)
{
    const DWORD type = StyleOf(hwnd) & BS_TYPEMASK;
    if (IsAuto(type))
    {
        auto& st = StateOf<ButtonState>(hwnd);
        if (type == BS_AUTORADIOBUTTON)
        {
            // The other automatic radio buttons of the group are cleared.
            const HWND parent = GetParent(hwnd);
            // Walks the dialog group from this button until the walk returns to it or runs out.
            // Only other automatic radio buttons are cleared.
            for (HWND h = GetNextDlgGroupItem(parent, hwnd, FALSE); h && h != hwnd;
                 h = GetNextDlgGroupItem(parent, h, FALSE))
                if ((StyleOf(h) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                    SendMessage(h, BM_SETCHECK, BST_UNCHECKED, 0);
            SetCheck(hwnd, BST_CHECKED);
        }
        else if (type == BS_AUTO3STATE)
            SetCheck(hwnd, ((st.state & 3) + 1) % 3);
        else
            SetCheck(hwnd, (st.state & 3) ? BST_UNCHECKED : BST_CHECKED);
    }
    Notify(hwnd, BN_CLICKED);
}

// Does nothing if the pushed flag already matches. UpdateWindow repaints immediately, so the
// pressed look appears before any click handling that follows.
void SetPushed(HWND hwnd, bool pushed)
{
    auto& st = StateOf<ButtonState>(hwnd);
    if (((st.state & BST_PUSHED) != 0) == pushed)
        return;
    st.state = pushed ? (st.state | BST_PUSHED) : (st.state & ~BST_PUSHED);
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
}

// lParam holds client coordinates. The signed extraction makes points left of or above the window,
// which arrive during capture as negative values, fall outside.
bool InClient(HWND hwnd, LPARAM lParam)
{
    RECT rc;
    GetClientRect(hwnd, &rc);
    return PtInRect(&rc, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) != FALSE;
}

// --- statics -------------------------------------------------------------------------------------------

void PaintStatic(HWND hwnd, HDC dc)
{
    // Checks run in a fixed order: owner-draw, solid rectangles and frames, etched lines, bitmaps,
    // then the background and text. The earlier kinds return before any background brush is asked
    // for.
    auto& st = StateOf<StaticState>(hwnd);
    const DWORD style = StyleOf(hwnd);
    const DWORD type = style & SS_TYPEMASK;
    RECT rc;
    GetClientRect(hwnd, &rc);
    if (type == SS_OWNERDRAW)
    {
        DRAWITEMSTRUCT di{};
        di.CtlType = ODT_STATIC;
        di.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
        di.itemAction = ODA_DRAWENTIRE;
        di.itemState = IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED;
        di.hwndItem = hwnd;
        di.hDC = dc;
        di.rcItem = rc;
        if (HWND parent = GetParent(hwnd))
            SendMessage(parent, WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
        return;
    }
    // Relies on the six rectangle and frame styles being contiguous: three rectangles, then three
    // frames. Modulo 3 picks the colour, so SS_GRAYFRAME gives (8 − 4) % 3 = 1, COLOR_BTNSHADOW,
    // and is framed because it lies past SS_WHITERECT.
    if (type >= SS_BLACKRECT && type <= SS_WHITEFRAME)
    {
        static const int colors[] = {COLOR_3DDKSHADOW, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT};
        const int color = colors[(type - SS_BLACKRECT) % 3];
        if (type <= SS_WHITERECT)
            FillRect(dc, &rc, GetSysColorBrush(color));
        else
            FrameRect(dc, &rc, GetSysColorBrush(color));
        return;
    }
    if (type == SS_ETCHEDHORZ || type == SS_ETCHEDVERT || type == SS_ETCHEDFRAME)
    {
        // A horizontal etch draws only the top edge, a vertical one only the left edge, and a
        // frame all four.
        DrawEdge(dc, &rc, EDGE_ETCHED,
                 type == SS_ETCHEDHORZ   ? BF_TOP
                 : type == SS_ETCHEDVERT ? BF_LEFT
                                         : BF_RECT);
        return;
    }
    HBRUSH brush = ControlColor(hwnd, dc, WM_CTLCOLORSTATIC);
    // WS_EX_TRANSPARENT suppresses every background fill below, for bitmaps and text alike.
    const bool transparent = (GetWindowLongPtr(hwnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT) != 0;
    if (type == SS_BITMAP)
    {
        // A picture static paints its picture and nothing else: without one (an indicator switched off) or
        // beside it, what lies beneath shows, not a square of the dialog colour over a skinned background.
        // Only a centred picture gets the background brush around it.
        platform::gdi::detail::Draw(
            dc,
            [&](QPainter& p, const platform::gdi::detail::Dc&, const platform::gdi::detail::Surface&)
            {
                const QRect all(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
                // Source composition replaces the client pixels with transparent ones instead of
                // blending, so the whole control is cleared first.
                p.setCompositionMode(QPainter::CompositionMode_Source);
                p.fillRect(all, Qt::transparent);
                return all;
            });
        BITMAP bm{};
        // GetObject returning zero, or no image at all, leaves the control cleared and empty.
        if (st.image && GetObject(st.image, sizeof bm, &bm))
        {
            if (brush && !transparent && (style & SS_CENTERIMAGE))
                FillRect(dc, &rc, brush);
            HDC mem = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(mem, st.image);
            int x = 0, y = 0;
            if (style & SS_CENTERIMAGE)
            {
                // Client rectangles start at 0,0, so rc.right and rc.bottom are the size. For
                // example, a width of 100 and a bmWidth of 40 give x = 30. The height is taken
                // absolute because top-down bitmaps report it as negative.
                x = (rc.right - bm.bmWidth) / 2;
                y = (rc.bottom - std::abs(bm.bmHeight)) / 2;
            }
            // An uncentred bitmap is drawn at 0,0 at its own size; STM_SETIMAGE normally resizes
            // the control to match it.
            BitBlt(dc, x, y, bm.bmWidth, std::abs(bm.bmHeight), mem, 0, 0, SRCCOPY);
            SelectObject(mem, old);
            DeleteDC(mem);
        }
        return;
    }
    if (brush && !transparent)
        FillRect(dc, &rc, brush);
    // Icon and enhanced-metafile statics get only the background here; st.image is not drawn for
    // them.
    if (type == SS_ICON || type == SS_ENHMETAFILE)
        return;
    // Text longer than 2047 characters is cut off.
    char text[2048];
    GetWindowText(hwnd, text, sizeof text);
    HGDIOBJ oldFont = SelectObject(dc, st.font ? st.font : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    // An enabled static keeps whatever text colour dc holds, which may be one the parent set while
    // answering WM_CTLCOLORSTATIC.
    if (!IsWindowEnabled(hwnd))
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    UINT format = DT_EXPANDTABS;
    // Only SS_LEFT, SS_CENTER and SS_RIGHT wrap words. Every other text type is drawn on a single
    // left-aligned line.
    if (type == SS_CENTER)
        format |= DT_CENTER | DT_WORDBREAK;
    else if (type == SS_RIGHT)
        format |= DT_RIGHT | DT_WORDBREAK;
    else if (type == SS_LEFT)
        format |= DT_LEFT | DT_WORDBREAK;
    else
        format |= DT_LEFT | DT_SINGLELINE;
    // SS_CENTERIMAGE turns off wrapping and centres one line vertically.
    if (style & SS_CENTERIMAGE)
        format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
    if (style & SS_NOPREFIX)
        format |= DT_NOPREFIX;
    // SS_WORDELLIPSIS covers both ellipsis bits, so exact comparisons pick end, path or word
    // ellipsis.
    if ((style & SS_WORDELLIPSIS) == SS_ENDELLIPSIS)
        format |= DT_END_ELLIPSIS;
    else if ((style & SS_WORDELLIPSIS) == SS_PATHELLIPSIS)
        format |= DT_PATH_ELLIPSIS;
    else if ((style & SS_WORDELLIPSIS) == SS_WORDELLIPSIS)
        format |= DT_WORD_ELLIPSIS;
    DrawText(dc, text, -1, &rc, format);
    SelectObject(dc, oldFont);
}

// Reads the style cached on the window record, so it must run again whenever the style changes;
// StaticProc does this on create and on WM_STYLECHANGED.
void UpdateStaticHitTest(HWND hwnd)
{
    // A static without SS_NOTIFY lets the mouse through to what lies beneath, as its hit test answers
    // HTTRANSPARENT in the system.
    if (auto w = Find(hwnd); w && w->widget)
        w->widget->setAttribute(Qt::WA_TransparentForMouseEvents, !(w->style & SS_NOTIFY));
}
} // namespace

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg)
    {
    case WM_CREATE:
        // Creates the state up front, so later messages find it already there.
        StateOf<ButtonState>(hwnd);
        return 0;
    case WM_PAINT:
    {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (dc)
        {
            PaintButton(hwnd, dc);
            EndPaint(hwnd, &ps);
        }
        return 0;
    }
    case WM_ERASEBKGND:
        // Both painting routes draw their own background, so erasing is reported done without
        // doing anything.
        return 1;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    {
        const DWORD type = StyleOf(hwnd) & BS_TYPEMASK;
        // Group boxes ignore clicks: they take no focus, no capture and no pushed look.
        if (type == BS_GROUPBOX)
            return 0;
        SetFocus(hwnd);
        // Capture keeps the release arriving here even if the pointer leaves the button.
        SetCapture(hwnd);
        StateOf<ButtonState>(hwnd).tracking = true;
        SetPushed(hwnd, true);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (StateOf<ButtonState>(hwnd).tracking && GetCapture() == hwnd)
            SetPushed(hwnd, InClient(hwnd, lParam));
        return 0;
    case WM_LBUTTONUP:
    {
        auto& st = StateOf<ButtonState>(hwnd);
        if (!st.tracking)
            return 0;
        st.tracking = false;
        // Reads the pushed flag before SetPushed clears it. tracking is already false when capture
        // is released, so the capture-change branch does nothing, and Click runs without capture
        // held.
        const bool click = (st.state & BST_PUSHED) && InClient(hwnd, lParam);
        SetPushed(hwnd, false);
        if (GetCapture() == hwnd)
            ReleaseCapture();
        if (click)
            Click(hwnd);
        return 0;
    }
    case WM_CAPTURECHANGED:
    {
        auto& st = StateOf<ButtonState>(hwnd);
        // Capture passing to another window cancels the press without a click.
        if (st.tracking && reinterpret_cast<HWND>(lParam) != hwnd)
        {
            st.tracking = false;
            SetPushed(hwnd, false);
        }
        return 0;
    }
    case WM_KEYDOWN:
        if (wParam == VK_SPACE)
            SetPushed(hwnd, true);
        return 0;
    case WM_KEYUP:
        // A space release clicks only if the button is still pushed, so losing the pushed state in
        // between cancels the click.
        if (wParam == VK_SPACE && (StateOf<ButtonState>(hwnd).state & BST_PUSHED))
        {
            SetPushed(hwnd, false);
            Click(hwnd);
        }
        return 0;
    case WM_SETFOCUS:
        // BST_FOCUS is what makes PaintButton draw the focus rectangle.
        StateOf<ButtonState>(hwnd).state |= BST_FOCUS;
        InvalidateRect(hwnd, nullptr, FALSE);
        if (StyleOf(hwnd) & BS_NOTIFY)
            Notify(hwnd, BN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
    {
        auto& st = StateOf<ButtonState>(hwnd);
        st.state &= ~BST_FOCUS;
        // Losing focus mid-press gives up the capture. The WM_CAPTURECHANGED branch is what clears
        // tracking and the pushed look.
        if (st.tracking && GetCapture() == hwnd)
            ReleaseCapture();
        InvalidateRect(hwnd, nullptr, FALSE);
        if (StyleOf(hwnd) & BS_NOTIFY)
            Notify(hwnd, BN_KILLFOCUS);
        return 0;
    }
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_SETTEXT:
    {
        // The default handling stores the text first, then the whole control is repainted with
        // erase.
        const LRESULT r = DefWindowProc(hwnd, msg, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return r;
    }
    case WM_SETFONT:
        // The low word of lParam is the redraw flag. The font handle is only remembered.
        StateOf<ButtonState>(hwnd).font = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam))
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(StateOf<ButtonState>(hwnd).font);
    case WM_GETDLGCODE:
    {
        // These codes let dialog navigation tell default push buttons, ordinary push buttons and
        // radio buttons apart, and treat a group box as a static.
        const DWORD type = StyleOf(hwnd) & BS_TYPEMASK;
        if (type == BS_DEFPUSHBUTTON)
            return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        if (type == BS_PUSHBUTTON || type == BS_OWNERDRAW)
            return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)
            return DLGC_BUTTON | DLGC_RADIOBUTTON;
        if (type == BS_GROUPBOX)
            return DLGC_STATIC;
        return DLGC_BUTTON;
    }
    case BM_GETCHECK:
        return StateOf<ButtonState>(hwnd).state & 3;
    case BM_SETCHECK:
        SetCheck(hwnd, static_cast<UINT>(wParam));
        return 0;
    case BM_GETSTATE:
        // Returns every flag, including pushed and focus, not just the check value.
        return StateOf<ButtonState>(hwnd).state;
    case BM_SETSTATE:
        SetPushed(hwnd, wParam != 0);
        return 0;
    case BM_SETSTYLE:
    {
        // Replaces only the low 16 style bits, which are the button-specific ones, and keeps the
        // high window-style bits.
        const DWORD style = (StyleOf(hwnd) & ~0xFFFFu) | (static_cast<DWORD>(wParam) & 0xFFFF);
        SetWindowLongPtr(hwnd, GWL_STYLE, static_cast<LONG_PTR>(style));
        if (lParam)
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case BM_CLICK:
        // A programmatic click skips the pressed look and is ignored while the button is disabled.
        if (IsWindowEnabled(hwnd))
            Click(hwnd);
        return 0;
    case BM_SETIMAGE:
    {
        auto& st = StateOf<ButtonState>(hwnd);
        // Returns the previous handle; the button keeps only the new one.
        HANDLE old = st.image;
        st.image = reinterpret_cast<HANDLE>(lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(old);
    }
    case BM_GETIMAGE:
        return reinterpret_cast<LRESULT>(StateOf<ButtonState>(hwnd).image);
    default:
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg)
    {
    case WM_CREATE:
        StateOf<StaticState>(hwnd);
        // Makes the widget's mouse transparency agree with SS_NOTIFY from the start.
        UpdateStaticHitTest(hwnd);
        return 0;
    case WM_STYLECHANGED:
        UpdateStaticHitTest(hwnd);
        return 0;
    case WM_PAINT:
    {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (dc)
        {
            PaintStatic(hwnd, dc);
            EndPaint(hwnd, &ps);
        }
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_NCHITTEST:
        // Without SS_NOTIFY, hit testing passes through to whatever lies beneath.
        return (StyleOf(hwnd) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_LBUTTONDOWN:
        if (StyleOf(hwnd) & SS_NOTIFY)
            Notify(hwnd, STN_CLICKED);
        return 0;
    case WM_LBUTTONDBLCLK:
        if (StyleOf(hwnd) & SS_NOTIFY)
            Notify(hwnd, STN_DBLCLK);
        return 0;
    case WM_SETTEXT:
    {
        const LRESULT r = DefWindowProc(hwnd, msg, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return r;
    }
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_SETFONT:
        StateOf<StaticState>(hwnd).font = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam))
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(StateOf<StaticState>(hwnd).font);
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case STM_SETIMAGE:
    {
        auto& st = StateOf<StaticState>(hwnd);
        HANDLE old = st.image;
        st.image = reinterpret_cast<HANDLE>(lParam);
        const DWORD style = StyleOf(hwnd);
        BITMAP bm{};
        // Only a bitmap static with neither SS_CENTERIMAGE nor SS_REALSIZECONTROL is resized to
        // the picture. For example, a 32×−32 top-down bitmap makes the control 32×32.
        if (st.image && (style & SS_TYPEMASK) == SS_BITMAP &&
            !(style & (SS_CENTERIMAGE | SS_REALSIZECONTROL)) && GetObject(st.image, sizeof bm, &bm))
            SetWindowPos(hwnd, nullptr, 0, 0, bm.bmWidth, std::abs(bm.bmHeight),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        InvalidateRect(hwnd, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE:
        return reinterpret_cast<LRESULT>(StateOf<StaticState>(hwnd).image);
    default:
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

void RegisterSystemClasses()
{
    // call_once registers the classes a single time, however many times and from however many
    // threads the init functions are called.
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       auto add = [](const char* name, WNDPROC proc, UINT style, int extra, HBRUSH background)
                       {
                           WNDCLASSEXA wc{};
                           wc.cbSize = sizeof wc;
                           wc.style = style;
                           wc.lpfnWndProc = proc;
                           wc.cbWndExtra = extra;
                           wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
                           wc.hbrBackground = background;
                           wc.lpszClassName = name;
                           RegisterClassInternal(wc, true);
                       };
                       // Buttons repaint fully on any resize. Every class gets a null background
                       // because the procedures paint their own. The dialog class reserves
                       // DLGWINDOWEXTRA bytes.
                       add(WC_BUTTON, ButtonProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, 0, nullptr);
                       add(WC_STATIC, StaticProc, CS_DBLCLKS, 0, nullptr);
                       add(WC_EDIT, EditProc, CS_DBLCLKS, 0, nullptr);
                       add("#32770", DialogClassProc, CS_DBLCLKS | CS_SAVEBITS, DLGWINDOWEXTRA, nullptr);
                       add(TOOLTIPS_CLASS, ToolTipProc, CS_DBLCLKS | CS_SAVEBITS, 0, nullptr);
                       // Runs only after the tooltip class has been registered by the line above.
                       SetClassTooltip(TOOLTIPS_CLASS);
                   });
}
} // namespace platform::window::detail

// The structure's class flags are ignored: every system class is registered, and the result is
// always TRUE.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX*)
{
    platform::window::detail::RegisterSystemClasses();
    return TRUE;
}

void InitCommonControls()
{
    platform::window::detail::RegisterSystemClasses();
}

namespace platform::window
{
// Unlike the system classes, this goes through RegisterClassEx and reserves one pointer of extra
// window bytes. It returns TRUE only when registration yields a nonzero atom.
BOOL RegisterControlClass(LPCSTR className, WNDPROC proc)
{
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = className;
    return RegisterClassEx(&wc) != 0;
}

// Copies at most size − 1 bytes and always terminates the result. It returns the count without the
// terminator. For example, length 10 into size 4 copies 3 bytes and returns 3. A null buffer or a
// size of 0 or less copies nothing and returns 0.
int CopyTextOut(const char* text, std::size_t length, LPSTR buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    const std::size_t n = std::min(length, static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Measures the font on the window's own dc and restores the dc before releasing it. The result is
// at least 1, even if the metrics come back zero.
int TextLineHeight(HWND window, HGDIOBJ font)
{
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return std::max<int>(static_cast<int>(tm.tmHeight), 1);
}

// Fills only the common header fields; the caller supplies the rest of any larger notification
// structure. A control without a parent gets 0.
LRESULT NotifyParent(HWND control, NMHDR& header, UINT code)
{
    header.hwndFrom = control;
    header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
    header.code = code;
    HWND parent = GetParent(control);
    return parent ? SendMessage(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header)) : 0;
}

BOOL ScrollRequestPosition(UINT code, int line, int page, int thumb, int bottom, int& pos)
{
    switch (code)
    {
    case SB_LINEUP:
        pos -= line;
        return TRUE;
    case SB_LINEDOWN:
        pos += line;
        return TRUE;
    case SB_PAGEUP:
        pos -= page;
        return TRUE;
    case SB_PAGEDOWN:
        pos += page;
        return TRUE;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        pos = thumb;
        return TRUE;
    case SB_TOP:
        pos = 0;
        return TRUE;
    case SB_BOTTOM:
        pos = bottom;
        return TRUE;
    default:
        return FALSE;
    }
}
} // namespace platform::window

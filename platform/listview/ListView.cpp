/*
 * Dispatches list-view window messages against one window's ViewState, which holds the items,
 * columns, colours, scroll origin and mouse press, drag and hover state. Most messages translate
 * their parameters and call helpers that do the real work; the mouse cases also run the press,
 * drag, click and info-tip sequence and send the parent its notifications. ListViewProc gets the
 * per-window state from ControlStateFor, reports every item as deleted on WM_DESTROY and passes
 * all other messages to Handle. Image-list and tooltip messages fall through to the shared
 * HandleCommon, and anything left goes to DefWindowProc.
 */
#include "platform/listview/ListView.h"

#include "platform/listview/CustomDraw.h"
#include "platform/listview/ListViewInternal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

namespace platform::listview::list
{
namespace
{
// The message numbers that the shared HandleCommon uses for getting and setting the image lists
// and tooltips of this control kind.
constexpr detail::CommonMessages kCommonMessages{LVM_GETIMAGELIST, LVM_SETIMAGELIST, LVM_GETTOOLTIPS,
                                                 LVM_SETTOOLTIPS};
} // namespace

LRESULT Handle(HWND hwnd, ViewState& s, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Read as signed, so a wParam of -1, meaning "all" or "from the start", stays -1 instead of
    // becoming a huge index.
    const auto index = static_cast<long long>(static_cast<INT_PTR>(wParam));
    switch (msg)
    {
    case LVM_GETITEMCOUNT:
        return Count(s);
    case LVM_INSERTITEMA:
        return Insert(hwnd, s, reinterpret_cast<const LVITEMA*>(lParam));
    case LVM_DELETEITEM:
        return Delete(hwnd, s, index) ? TRUE : FALSE;
    case LVM_DELETEALLITEMS:
        // Not when the window goes: its owner is being torn down too.
        for (int i = 0; i < Count(s); ++i)
            LoseSelectionBeforeDeletion(hwnd, s, i);
        DeleteAll(hwnd, s);
        return TRUE;
    case LVM_GETITEMA:
        return GetItem(hwnd, s, reinterpret_cast<LVITEMA*>(lParam)) ? TRUE : FALSE;
    case LVM_SETITEMA:
        return SetItem(hwnd, s, reinterpret_cast<const LVITEMA*>(lParam)) ? TRUE : FALSE;
    case LVM_GETITEMTEXTA:
    {
        auto* item = reinterpret_cast<LVITEMA*>(lParam);
        if (!item || !item->pszText || item->cchTextMax <= 0)
            return 0;
        // The text is truncated to cchTextMax by CopyTextOut, whose result is returned.
        const std::string text = TextOf(hwnd, s, static_cast<int>(index), item->iSubItem);
        return platform::window::CopyTextOut(text.data(), text.size(), item->pszText, item->cchTextMax);
    }
    case LVM_SETITEMTEXTA:
    {
        auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        return item && SetText(hwnd, s, static_cast<int>(index), item->iSubItem, item->pszText) ? TRUE
                                                                                                : FALSE;
    }
    case LVM_GETITEMSTATE:
        // Only the bits asked for in lParam come back: a mask of LVIS_SELECTED returns just that
        // bit. An invalid index returns 0.
        return Valid(s, index) ? static_cast<LRESULT>(s.items[static_cast<size_t>(index)].state &
                                                      static_cast<UINT>(lParam))
                               : 0;
    case LVM_SETITEMSTATE:
    {
        auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        if (!item)
            return FALSE;
        // Index -1 applies the state to every item and always reports success.
        if (index == -1)
        {
            SetStateAll(hwnd, s, item->state, item->stateMask);
            return TRUE;
        }
        return SetState(hwnd, s, static_cast<int>(index), item->state, item->stateMask) ? TRUE : FALSE;
    }
    case LVM_GETNEXTITEM:
        // Only the low word of lParam is used as the search flags.
        return NextItem(hwnd, s, static_cast<int>(index), static_cast<UINT>(LOWORD(lParam)));
    case LVM_GETSELECTEDCOUNT:
        return std::count_if(s.items.begin(), s.items.end(),
                             [](const Item& i) { return (i.state & LVIS_SELECTED) != 0; });
    case LVM_GETSELECTIONMARK:
        return s.mark;
    case LVM_SETSELECTIONMARK:
    {
        const int old = s.mark;
        // An invalid index clears the mark to -1; the previous mark is returned either way.
        s.mark = Valid(s, lParam) ? static_cast<int>(lParam) : -1;
        return old;
    }
    case LVM_GETITEMRECT:
    {
        auto* rect = reinterpret_cast<RECT*>(lParam);
        ItemRectangles r;
        if (!rect || !ItemRects(hwnd, s, static_cast<int>(index), r))
            return FALSE;
        // On input, rect->left selects which rectangle to return; any code not listed, LVIR_BOUNDS
        // included, gives the whole item.
        switch (rect->left)
        {
        case LVIR_ICON:
            *rect = r.icon;
            break;
        case LVIR_LABEL:
            *rect = r.label;
            break;
        case LVIR_SELECTBOUNDS:
            UnionRect(rect, &r.icon, &r.label);
            break;
        default:
            *rect = r.bounds;
            break;
        }
        return TRUE;
    }
    case LVM_GETITEMPOSITION:
    {
        auto* point = reinterpret_cast<POINT*>(lParam);
        ItemRectangles r;
        if (!point || !ItemRects(hwnd, s, static_cast<int>(index), r))
            return FALSE;
        *point = POINT{r.bounds.left, r.bounds.top};
        return TRUE;
    }
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST:
    {
        auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
        if (!info)
            return -1;
        // iSubItem is filled only for LVM_SUBITEMHITTEST; the item index is both stored and
        // returned.
        info->iItem =
            HitTest(hwnd, s, info->pt, info->flags, msg == LVM_SUBITEMHITTEST ? &info->iSubItem : nullptr);
        return info->iItem;
    }
    case LVM_ENSUREVISIBLE:
        return EnsureVisible(hwnd, s, static_cast<int>(index), lParam != 0) ? TRUE : FALSE;
    case LVM_SCROLL:
    {
        const int dx = static_cast<int>(static_cast<INT_PTR>(wParam));
        const int dy = static_cast<int>(lParam);
        // Report and list views scroll whole rows: the pixels are turned into rows.
        const int rows = RowView(hwnd) ? dy / RowHeight(hwnd, s) : dy;
        ScrollTo(hwnd, s, s.originX + dx, s.originY + rows);
        return TRUE;
    }
    case LVM_REDRAWITEMS:
        // Repaints items from max(wParam, 0) to lParam inclusive, stopping at the first invalid
        // index, so -1 to 2 covers items 0 to 2.
        for (long long i = std::max(index, 0LL); i <= lParam && Valid(s, i); ++i)
            InvalidateItem(hwnd, s, static_cast<int>(i));
        return TRUE;
    case LVM_UPDATE:
        // The invalidate runs before validity is checked; the result then reports whether the
        // index existed.
        InvalidateItem(hwnd, s, static_cast<int>(index));
        return Valid(s, index) ? TRUE : FALSE;
    case LVM_ARRANGE:
        Changed(hwnd, s);
        return TRUE;
    case LVM_GETTOPINDEX:
        // In row views originY counts rows, so it already names the top item.
        if (RowView(hwnd))
            return s.originY;
        // Icon views count whole rows scrolled times the items per row: originY 100 with 50-pixel
        // spacing and 4 columns gives 8, capped at the item count. The max with 1 avoids dividing
        // by zero.
        return std::min<LRESULT>(Count(s),
                                 (s.originY / std::max<LONG>(Spacing(hwnd, s).cy, 1)) * Columns(hwnd, s));
    case LVM_GETCOUNTPERPAGE:
        return ItemsPerPage(hwnd, s);
    case LVM_GETORIGIN:
    {
        auto* point = reinterpret_cast<POINT*>(lParam);
        // Row views have no pixel origin, so they answer FALSE.
        if (!point || RowView(hwnd))
            return FALSE;
        *point = POINT{s.originX, s.originY};
        return TRUE;
    }
    case LVM_GETVIEWRECT:
    {
        auto* rect = reinterpret_cast<RECT*>(lParam);
        if (!rect || RowView(hwnd))
            return FALSE;
        const SIZE content = ContentSize(hwnd, s, Count(s), Client(hwnd).right);
        *rect = RECT{-s.originX, -s.originY, content.cx - s.originX, content.cy - s.originY};
        return TRUE;
    }
    case LVM_APPROXIMATEVIEWRECT:
    {
        // wParam -1 means all items, and a negative width in the low word means the client width.
        // Each result half is clamped to 0 to 0xFFFF to fit a WORD.
        const int count = index < 0 ? Count(s) : static_cast<int>(index);
        const int cx = static_cast<short>(LOWORD(lParam));
        const SIZE size = ContentSize(hwnd, s, count, cx < 0 ? Client(hwnd).right : cx);
        return MAKELONG(static_cast<WORD>(std::clamp<LONG>(size.cx, 0, 0xFFFF)),
                        static_cast<WORD>(std::clamp<LONG>(size.cy, 0, 0xFFFF)));
    }
    case LVM_SORTITEMS:
        // lParam carries the compare function and wParam the value passed to it.
        Sort(hwnd, s, reinterpret_cast<PFNLVCOMPARE>(lParam), static_cast<LPARAM>(wParam));
        return TRUE;
    case LVM_FINDITEMA:
        return Find(s, hwnd, static_cast<int>(index), reinterpret_cast<const LVFINDINFOA*>(lParam));
    case LVM_SETICONSPACING:
    {
        const SIZE old = Spacing(hwnd, s);
        const int cx = static_cast<short>(LOWORD(lParam));
        const int cy = static_cast<short>(HIWORD(lParam));
        // A zero or negative size is stored as 0; the spacing reported before the change is
        // returned.
        s.spacingX = cx > 0 ? cx : 0;
        s.spacingY = cy > 0 ? cy : 0;
        Changed(hwnd, s);
        return MAKELONG(static_cast<WORD>(old.cx), static_cast<WORD>(old.cy));
    }
    case LVM_GETITEMSPACING:
    {
        const SIZE cell = Spacing(hwnd, s);
        return MAKELONG(static_cast<WORD>(cell.cx), static_cast<WORD>(cell.cy));
    }
    case LVM_INSERTCOLUMNA:
    {
        auto* info = reinterpret_cast<const LVCOLUMNA*>(lParam);
        // A negative position is refused; one past the end appends, so inserting at 10 among 3
        // columns inserts at 3 and returns 3.
        if (!info || index < 0)
            return -1;
        Column column;
        // Only fields named in the mask are used, a null text is skipped, and a negative width
        // becomes 0.
        if ((info->mask & LVCF_TEXT) && info->pszText)
            column.text = info->pszText;
        if (info->mask & LVCF_WIDTH)
            column.width = std::max(info->cx, 0);
        if (info->mask & LVCF_FMT)
            column.fmt = info->fmt;
        const auto at =
            static_cast<size_t>(std::min<long long>(index, static_cast<long long>(s.columns.size())));
        s.columns.insert(s.columns.begin() + static_cast<ptrdiff_t>(at), column);
        Changed(hwnd, s);
        return static_cast<LRESULT>(at);
    }
    case LVM_GETCOLUMNA:
    case LVM_SETCOLUMNA:
    {
        auto* info = reinterpret_cast<LVCOLUMNA*>(lParam);
        if (!info || index < 0 || index >= static_cast<long long>(s.columns.size()))
            return FALSE;
        Column& column = s.columns[static_cast<size_t>(index)];
        if (msg == LVM_SETCOLUMNA)
        {
            if ((info->mask & LVCF_TEXT) && info->pszText)
                column.text = info->pszText;
            if (info->mask & LVCF_WIDTH)
                column.width = std::max(info->cx, 0);
            if (info->mask & LVCF_FMT)
                column.fmt = info->fmt;
            Changed(hwnd, s);
            return TRUE;
        }
        if (info->mask & LVCF_WIDTH)
            info->cx = column.width;
        if (info->mask & LVCF_FMT)
            info->fmt = column.fmt;
        if (info->mask & LVCF_TEXT)
            platform::window::CopyTextOut(column.text.data(), column.text.size(), info->pszText,
                                          info->cchTextMax);
        return TRUE;
    }
    case LVM_DELETECOLUMN:
        if (index < 0 || index >= static_cast<long long>(s.columns.size()))
            return FALSE;
        s.columns.erase(s.columns.begin() + static_cast<ptrdiff_t>(index));
        Changed(hwnd, s);
        return TRUE;
    case LVM_GETCOLUMNWIDTH:
        // List views and views without columns report the client width whatever column is asked
        // for.
        if (View(hwnd) == LVS_LIST || s.columns.empty())
            return Client(hwnd).right;
        return index >= 0 && index < static_cast<long long>(s.columns.size())
                   ? s.columns[static_cast<size_t>(index)].width
                   : 0;
    case LVM_SETCOLUMNWIDTH:
        if (index < 0 || index >= static_cast<long long>(s.columns.size()))
            return FALSE;
        // The low word is read signed, so negative widths, like anything below half of
        // kDefaultColumnWidth, end at that minimum.
        s.columns[static_cast<size_t>(index)].width =
            std::max(static_cast<int>(static_cast<short>(LOWORD(lParam))), kDefaultColumnWidth / 2);
        Changed(hwnd, s);
        return TRUE;
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return static_cast<LRESULT>(s.exStyle);
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
    {
        const DWORD old = s.exStyle;
        // A zero wParam mask means every bit, so the whole extended style is replaced by lParam;
        // the old style is returned.
        const DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
        s.exStyle = (old & ~mask) | (static_cast<DWORD>(lParam) & mask);
        Changed(hwnd, s);
        return static_cast<LRESULT>(old);
    }
    case LVM_GETBKCOLOR:
        return static_cast<LRESULT>(Or(s.back, COLOR_WINDOW));
    case LVM_SETBKCOLOR:
        s.back = static_cast<COLORREF>(lParam);
        Changed(hwnd, s);
        return TRUE;
    case LVM_GETTEXTCOLOR:
        return static_cast<LRESULT>(Or(s.text, COLOR_WINDOWTEXT));
    case LVM_SETTEXTCOLOR:
        s.text = static_cast<COLORREF>(lParam);
        Changed(hwnd, s);
        return TRUE;
    case LVM_GETTEXTBKCOLOR:
        // CLR_DEFAULT is reported as CLR_NONE.
        return static_cast<LRESULT>(s.textBack == CLR_DEFAULT ? CLR_NONE : s.textBack);
    case LVM_SETTEXTBKCOLOR:
        s.textBack = static_cast<COLORREF>(lParam);
        Changed(hwnd, s);
        return TRUE;
    case LVM_GETHOTITEM:
        return s.hot;
    case LVM_SETHOTITEM:
    {
        const int old = s.hot;
        // An invalid index clears the hot item; both the old and the new hot item are repainted.
        s.hot = Valid(s, index) ? static_cast<int>(index) : -1;
        InvalidateItem(hwnd, s, old);
        InvalidateItem(hwnd, s, s.hot);
        return old;
    }
    case LVM_GETSTRINGWIDTHA:
    {
        const char* text = reinterpret_cast<const char*>(lParam);
        if (!text)
            return 0;
        HDC dc = GetDC(hwnd);
        // Without a font set on the control, text is measured with DEFAULT_GUI_FONT.
        HGDIOBJ old = SelectObject(dc, s.font ? s.font : GetStockObject(DEFAULT_GUI_FONT));
        SIZE size{};
        GetTextExtentPoint32(dc, text, static_cast<int>(std::strlen(text)), &size);
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
        return size.cx;
    }
    case LVM_SETITEMCOUNT:
        // Accepted and otherwise ignored.
        return TRUE;
    case WM_SETFONT:
        s.font = reinterpret_cast<HFONT>(wParam);
        // The text height is reset to 0 along with the font; a nonzero low word of lParam asks for
        // a full Changed, and otherwise only the scroll bars are updated.
        s.textHeight = 0;
        if (LOWORD(lParam))
            Changed(hwnd, s);
        else
            UpdateScroll(hwnd, s);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        Click(hwnd, s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, static_cast<UINT>(wParam),
              msg == WM_RBUTTONDOWN);
        return 0;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    {
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        UINT flags = 0;
        // The double-click is reported even off any item, with hit -1; LVN_ITEMACTIVATE follows
        // only for a left double-click on an item.
        const int hit = HitTest(hwnd, s, p, flags);
        NotifyActivate(hwnd, msg == WM_LBUTTONDBLCLK ? NM_DBLCLK : NM_RDBLCLK, hit, p, 0);
        if (hit >= 0 && msg == WM_LBUTTONDBLCLK)
            NotifyActivate(hwnd, LVN_ITEMACTIVATE, hit, p, 0);
        return 0;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    {
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // A release that ended a drag is not a click; the press is forgotten and capture is
        // released in both cases.
        const bool clicked = !s.dragged;
        s.pressed = -1;
        s.dragged = false;
        if (GetCapture() == hwnd)
            ReleaseCapture();
        if (clicked)
        {
            UINT flags = 0;
            const int hit = HitTest(hwnd, s, p, flags);
            NotifyActivate(hwnd, msg == WM_LBUTTONUP ? NM_CLICK : NM_RCLICK, hit, p, 0);
            // The NM_RCLICK handler may have destroyed the window, so the context menu is asked
            // for only if it still exists.
            if (msg == WM_RBUTTONUP && IsWindow(hwnd))
                detail::AskContextMenu(hwnd, p);
        }
        return 0;
    }
    case WM_MOUSEMOVE:
    {
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // A drag can start only while a press on an item is recorded and no drag has begun;
        // StartsDrag decides whether the mouse has moved far enough.
        if (s.pressed >= 0 && !s.dragged && detail::StartsDrag(wParam, s.pressedRight, s.pressPoint, p))
        {
            // One drag per press; the parent runs it, so the control lets the mouse go.
            s.dragged = true;
            const int item = s.pressed;
            s.pressed = -1;
            if (GetCapture() == hwnd)
                ReleaseCapture();
            // The notification carries the press point, not the current mouse position.
            NotifyItem(hwnd, s.pressedRight ? LVN_BEGINRDRAG : LVN_BEGINDRAG, item,
                       Valid(s, item) ? s.items[static_cast<size_t>(item)].param : 0, s.pressPoint);
        }
        // Hover tracking is requested once and then not again until WM_MOUSEHOVER or WM_MOUSELEAVE
        // clears the flag.
        if ((s.exStyle & LVS_EX_INFOTIP) && !s.hovering)
        {
            TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_HOVER | TME_LEAVE, hwnd, HOVER_DEFAULT};
            s.hovering = TrackMouseEvent(&track) != FALSE;
        }
        return 0;
    }
    case WM_MOUSEHOVER:
    {
        // Cleared so that the next mouse move requests tracking again.
        s.hovering = false;
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        NMHDR header{};
        // When Notify returns nonzero for NM_HOVER, the info-tip request is skipped.
        if (Notify(hwnd, header, NM_HOVER))
            return 0;
        UINT flags = 0;
        const int hit = HitTest(hwnd, s, p, flags);
        if (hit >= 0 && (s.exStyle & LVS_EX_INFOTIP))
        {
            // The buffer holds one char more than cchTextMax, so the terminator always fits.
            char buffer[kMaxTextLength + 1] = {};
            NMLVGETINFOTIPA tip{};
            tip.pszText = buffer;
            tip.cchTextMax = kMaxTextLength;
            tip.iItem = hit;
            tip.lParam = s.items[static_cast<size_t>(hit)].param;
            Notify(hwnd, tip.hdr, LVN_GETINFOTIPA);
        }
        return 0;
    }
    case WM_MOUSELEAVE:
        s.hovering = false;
        return 0;
    case WM_MOUSEWHEEL:
    {
        // A wheel delta of 240 gives 2 notches; deltas below WHEEL_DELTA truncate to 0 and do not
        // scroll.
        const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
        // Row views move 3 rows per notch; icon views move half the spacing height, at least
        // kIconLineStep pixels. A positive delta lowers the origin.
        const int step = RowView(hwnd) ? 3 : std::max<int>(Spacing(hwnd, s).cy / 2, kIconLineStep);
        ScrollTo(hwnd, s, s.originX, s.originY - notches * step);
        return 0;
    }
    default:
        if (const std::optional<LRESULT> answer =
                detail::HandleCommon(hwnd, s, kCommonMessages, msg, wParam, lParam))
            return *answer;
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

LRESULT CALLBACK ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // DestroyLists is handed over as the cleanup for this window's state; a window without state
    // gets default handling.
    ViewState* state = platform::window::ControlStateFor<ViewState>(
        hwnd, msg, [hwnd](ViewState& s) { DestroyLists(hwnd, s); });
    if (!state)
        return DefWindowProc(hwnd, msg, wParam, lParam);
    // On WM_DESTROY items are deleted without the LoseSelectionBeforeDeletion calls that
    // LVM_DELETEALLITEMS makes.
    if (msg == WM_DESTROY)
    {
        // Owners free their item data on LVN_DELETEITEM, so every item is reported while the window lives.
        DeleteAll(hwnd, *state);
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
    return Handle(hwnd, *state, msg, wParam, lParam);
}
} // namespace platform::listview::list

using namespace platform::listview::list;

BOOL InitListViewClass()
{
    // A function-local static, so registration is tried once and later calls return that first
    // result, even a failure.
    static const BOOL registered = platform::window::RegisterControlClass(WC_LISTVIEW, ListViewProc);
    return registered;
}

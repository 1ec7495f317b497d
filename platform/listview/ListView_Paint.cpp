// The list view's painting and its geometry: the cells and rows of the views, the rectangles of an item
// and hit testing.

#include "platform/listview/CustomDraw.h"
#include "platform/listview/ListViewInternal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <strings.h>
#include <vector>

namespace platform::listview::list
{
RECT Client(HWND hwnd)
{
    RECT r{};
    GetClientRect(hwnd, &r);
    return r;
}

int TextHeight(HWND hwnd, ViewState& s)
{
    // The height is measured once and kept; a stored value of zero or less means it is measured
    // again.
    if (s.textHeight > 0)
        return s.textHeight;
    s.textHeight = platform::window::TextLineHeight(hwnd, s.font ? s.font : GetStockObject(DEFAULT_GUI_FONT));
    return s.textHeight;
}

SIZE ImageSize(const ViewState& s, int which)
{
    int cx = 0;
    int cy = 0;
    if (s.lists[which] && ImageList_GetIconSize(s.lists[which], &cx, &cy))
        return SIZE{cx, cy};
    // Without a list, or when its size cannot be read, large icons count as 32 by 32 and other
    // kinds take no room.
    return which == LVSIL_NORMAL ? SIZE{32, 32} : SIZE{0, 0};
}

int RowHeight(HWND hwnd, ViewState& s)
{
    // The taller of a text line and a small image, plus 2: 16-pixel text with 16-pixel images
    // gives 18.
    return std::max<int>(TextHeight(hwnd, s), static_cast<int>(ImageSize(s, LVSIL_SMALL).cy)) + 2;
}

/// The cell of one item in the icon views.
SIZE Spacing(HWND hwnd, ViewState& s)
{
    // Small-icon cells are the small image plus 100 pixels wide and one row high. Large-icon cells
    // use spacingX and spacingY when both are set. Otherwise they are at least 76 wide and tall
    // enough for the image, two text lines and 10 pixels: a 32-pixel image with 16-pixel text
    // gives 76 by 74.
    if (View(hwnd) == LVS_SMALLICON)
        return SIZE{static_cast<LONG>(ImageSize(s, LVSIL_SMALL).cx + 100), RowHeight(hwnd, s)};
    if (s.spacingX > 0 && s.spacingY > 0)
        return SIZE{s.spacingX, s.spacingY};
    const SIZE image = ImageSize(s, LVSIL_NORMAL);
    return SIZE{std::max<LONG>(image.cx + 16, 76), image.cy + 2 * TextHeight(hwnd, s) + 10};
}

int Columns(HWND hwnd, ViewState& s)
{
    const RECT c = Client(hwnd);
    // Whole cells across the client, at least 1: a 400-pixel client with 76-pixel cells holds 5.
    return std::max<int>(1, static_cast<int>((c.right - c.left) / std::max<LONG>(Spacing(hwnd, s).cx, 1)));
}

int TotalWidth(HWND hwnd, const ViewState& s)
{
    // The list view, and a report without columns, span the client width; otherwise the column
    // widths are added up, with negative ones counted as 0.
    if (s.columns.empty() || View(hwnd) == LVS_LIST)
        return Client(hwnd).right;
    return std::accumulate(s.columns.begin(), s.columns.end(), 0,
                           [](int sum, const Column& c) { return sum + std::max(c.width, 0); });
}

int RowsPerPage(HWND hwnd, ViewState& s)
{
    // Only whole rows count, and there is always at least one.
    return std::max(1, static_cast<int>(Client(hwnd).bottom / RowHeight(hwnd, s)));
}

/// How many items fit in the client area: rows in the report and list views, whole rows of cells in the
/// icon views.
int ItemsPerPage(HWND hwnd, ViewState& s)
{
    if (RowView(hwnd))
        return RowsPerPage(hwnd, s);
    return Columns(hwnd, s) *
           std::max(1, static_cast<int>(Client(hwnd).bottom / std::max<LONG>(Spacing(hwnd, s).cy, 1)));
}

SIZE ContentSize(HWND hwnd, ViewState& s, int count, int width)
{
    if (RowView(hwnd))
        return SIZE{TotalWidth(hwnd, s), count * RowHeight(hwnd, s)};
    const SIZE cell = Spacing(hwnd, s);
    // In the icon views, cells fill rows of the given width and a partial last row counts as a
    // whole one: 11 items at 5 across take 3 rows. The width is at most one full row of cells.
    const int cols = std::max<int>(1, width / std::max<LONG>(cell.cx, 1));
    const int rows = (count + cols - 1) / cols;
    return SIZE{std::min(count, cols) * cell.cx, rows * cell.cy};
}

bool ItemRects(HWND hwnd, ViewState& s, int index, ItemRectangles& r)
{
    if (!Valid(s, index))
        return false;
    if (RowView(hwnd))
    {
        const int h = RowHeight(hwnd, s);
        // originY counts rows in row views and pixels in icon views, so here it is multiplied by
        // the row height, while in the icon views below it is subtracted directly.
        const int y = (index - s.originY) * h;
        const int x = -s.originX;
        r.bounds = RECT{x, y, x + TotalWidth(hwnd, s), y + h};
        const SIZE small = ImageSize(s, LVSIL_SMALL);
        // The icon part is two pixels wider than a small image, or empty with none. The label runs
        // to the end of the first column, or across the whole row without columns or in the list
        // view, and never starts before the icon's right edge.
        r.icon = RECT{x, y, x + (small.cx ? small.cx + 2 : 0), y + h};
        const int first =
            s.columns.empty() || View(hwnd) == LVS_LIST ? r.bounds.right : x + s.columns[0].width;
        r.label = RECT{r.icon.right, y, std::max<int>(first, r.icon.right), y + h};
        return true;
    }
    const SIZE cell = Spacing(hwnd, s);
    const int cols = Columns(hwnd, s);
    // Cells fill row by row: with 5 across, item 7 sits in column 2 of row 1.
    const int x = (index % cols) * cell.cx - s.originX;
    const int y = (index / cols) * cell.cy - s.originY;
    r.bounds = RECT{x, y, x + cell.cx, y + cell.cy};
    if (View(hwnd) == LVS_SMALLICON)
    {
        const SIZE small = ImageSize(s, LVSIL_SMALL);
        r.icon = RECT{x, y, x + small.cx + 2, y + cell.cy};
        r.label = RECT{r.icon.right, y, r.bounds.right, r.bounds.bottom};
        return true;
    }
    const SIZE image = ImageSize(s, LVSIL_NORMAL);
    // Large icons put the image area, 4 pixels taller than the image, on top and the label below
    // it.
    r.icon = RECT{x, y, x + cell.cx, y + image.cy + 4};
    r.label = RECT{x, r.icon.bottom, x + cell.cx, r.bounds.bottom};
    return true;
}

void InvalidateItem(HWND hwnd, ViewState& s, int index)
{
    ItemRectangles r;
    // Nothing is invalidated while redrawing is off or for an invalid index.
    if (s.redraw && ItemRects(hwnd, s, index, r))
        InvalidateRect(hwnd, &r.bounds, TRUE);
}

/// The item under a client point, with LVHT_ flags.
int HitTest(HWND hwnd, ViewState& s, POINT p, UINT& flags, int* subItem)
{
    flags = LVHT_NOWHERE;
    if (subItem)
        *subItem = 0;
    const RECT c = Client(hwnd);
    // A point outside the client gives only a direction flag and no item.
    if (p.y < c.top)
        flags = LVHT_ABOVE;
    else if (p.y >= c.bottom)
        flags = LVHT_BELOW;
    else if (p.x < c.left)
        flags = LVHT_TOLEFT;
    else if (p.x >= c.right)
        flags = LVHT_TORIGHT;
    if (flags != LVHT_NOWHERE)
        return -1;
    int index = -1;
    if (RowView(hwnd))
    {
        // Rows start at the top edge, so the row under the point is added to the first shown row.
        if (p.y >= 0)
            index = s.originY + p.y / RowHeight(hwnd, s);
    }
    else
    {
        const SIZE cell = Spacing(hwnd, s);
        const int x = p.x + s.originX;
        const int y = p.y + s.originY;
        const int col = x / std::max<LONG>(cell.cx, 1);
        // Points right of the last whole column hit nothing rather than running on into the next
        // row.
        if (x >= 0 && y >= 0 && col < Columns(hwnd, s))
            index = (y / std::max<LONG>(cell.cy, 1)) * Columns(hwnd, s) + col;
    }
    ItemRectangles r;
    // ItemRects also rejects an index past the last item.
    if (!ItemRects(hwnd, s, index, r) || !PtInRect(&r.bounds, p))
        return -1;
    if (PtInRect(&r.icon, p))
        flags = LVHT_ONITEMICON;
    else if (PtInRect(&r.label, p))
        flags = LVHT_ONITEMLABEL;
    else if (RowView(hwnd) && (s.exStyle & LVS_EX_FULLROWSELECT))
        flags = LVHT_ONITEMLABEL;
    else if (RowView(hwnd))
        flags = LVHT_ONITEMLABEL; // sub-item columns of the row
    else
        return -1;
    // The sub-item is the report column whose span holds the point; it stays 0 when none does.
    if (subItem && View(hwnd) == LVS_REPORT)
    {
        int x = -s.originX;
        for (size_t col = 0; col < s.columns.size(); ++col)
        {
            if (p.x >= x && p.x < x + s.columns[col].width)
                *subItem = static_cast<int>(col);
            x += s.columns[col].width;
        }
    }
    return index;
}

COLORREF Or(COLORREF color, int sys)
{
    // CLR_DEFAULT becomes the given system colour; any other colour, CLR_NONE included, is
    // returned as is.
    return color == CLR_DEFAULT ? GetSysColor(sys) : color;
}

void DrawDefault(HWND hwnd, ViewState& s, HDC dc, int index, const NMLVCUSTOMDRAW& cd)
{
    ItemRectangles r;
    if (!ItemRects(hwnd, s, index, r))
        return;
    const bool focus = GetFocus() == hwnd;
    const UINT state = s.items[static_cast<size_t>(index)].state;
    // The selection shows while the control has focus, or always under LVS_SHOWSELALWAYS; without
    // focus it is filled with the button face colour.
    const bool shown = (state & LVIS_SELECTED) && (focus || (Style(hwnd) & LVS_SHOWSELALWAYS));
    const int which = View(hwnd) == LVS_ICON ? LVSIL_NORMAL : LVSIL_SMALL;
    const int image = ImageOf(hwnd, s, index);
    if (s.lists[which] && image >= 0)
    {
        const SIZE size = ImageSize(s, which);
        // The image is centred in the icon part.
        const int x = r.icon.left + std::max<int>(0, (r.icon.right - r.icon.left - size.cx) / 2);
        const int y = r.icon.top + std::max<int>(0, (r.icon.bottom - r.icon.top - size.cy) / 2);
        // Cut items are drawn faded towards the background; overlays (links, shares) go on top.
        const bool cut = (state & LVIS_CUT) != 0;
        // The overlay bits of the state are passed along in the draw style.
        const UINT style =
            (cut ? ILD_BLEND50 : (shown && focus ? ILD_SELECTED : ILD_NORMAL)) | (state & LVIS_OVERLAYMASK);
        ImageList_DrawEx(s.lists[which], image, dc, x, y, 0, 0, CLR_NONE,
                         cut ? Or(s.back == CLR_NONE ? CLR_DEFAULT : s.back, COLOR_WINDOW) : CLR_DEFAULT,
                         style);
    }
    const std::string text = TextOf(hwnd, s, index, 0);
    const UINT format = View(hwnd) == LVS_ICON
                            ? DT_CENTER | DT_WORDBREAK | DT_END_ELLIPSIS | DT_NOPREFIX
                            : DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
    HGDIOBJ oldFont = SelectObject(dc, s.font ? s.font : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    if (shown)
    {
        HBRUSH brush = CreateSolidBrush(GetSysColor(focus ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
        FillRect(dc, &r.label, brush);
        DeleteObject(brush);
        SetTextColor(dc, GetSysColor(focus ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    }
    else
    {
        // The custom-draw colours are used only for items not shown as selected; a text background
        // of CLR_NONE or CLR_DEFAULT leaves the label unfilled.
        if (cd.clrTextBk != CLR_NONE && cd.clrTextBk != CLR_DEFAULT)
        {
            HBRUSH brush = CreateSolidBrush(cd.clrTextBk);
            FillRect(dc, &r.label, brush);
            DeleteObject(brush);
        }
        SetTextColor(dc, cd.clrText);
    }
    RECT textRect = r.label;
    InflateRect(&textRect, -2, 0);
    DrawText(dc, text.c_str(), static_cast<int>(text.size()), &textRect, format);
    if (View(hwnd) == LVS_REPORT)
    {
        // Sub-items follow the label column by column from column 1, each inset 2 pixels and
        // aligned by its column's format.
        int x = r.label.right;
        for (size_t col = 1; col < s.columns.size(); ++col)
        {
            const std::string sub = TextOf(hwnd, s, index, static_cast<int>(col));
            RECT cell{x + 2, r.bounds.top, x + s.columns[col].width - 2, r.bounds.bottom};
            const UINT align = s.columns[col].fmt == LVCFMT_RIGHT    ? DT_RIGHT
                               : s.columns[col].fmt == LVCFMT_CENTER ? DT_CENTER
                                                                     : DT_LEFT;
            DrawText(dc, sub.c_str(), static_cast<int>(sub.size()), &cell,
                     align | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
            x += s.columns[col].width;
        }
    }
    // The focus rectangle shows only while the control has keyboard focus.
    if ((state & LVIS_FOCUSED) && focus)
        DrawFocusRect(dc, &r.label);
    SelectObject(dc, oldFont);
}

void Paint(HWND hwnd, ViewState& s)
{
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(hwnd, &ps);
    const RECT c = Client(hwnd);
    // CLR_NONE leaves the background unpainted.
    if (s.back != CLR_NONE)
    {
        HBRUSH brush = CreateSolidBrush(Or(s.back, COLOR_WINDOW));
        FillRect(dc, &c, brush);
        DeleteObject(brush);
    }
    // Custom drawing gets the DC as the control would draw with it: its font and text colours.
    HGDIOBJ oldFont = SelectObject(dc, s.font ? s.font : GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc, Or(s.text, COLOR_WINDOWTEXT));
    SetBkColor(dc, Or(s.back == CLR_NONE ? CLR_DEFAULT : s.back, COLOR_WINDOW));
    const LRESULT wants =
        platform::listview::detail::NotifyPaintStage<NMLVCUSTOMDRAW>(hwnd, CDDS_PREPAINT, dc, c);
    // CDRF_SKIPDEFAULT from the parent at CDDS_PREPAINT skips every item.
    if (!(wants & CDRF_SKIPDEFAULT))
    {
        const bool focus = GetFocus() == hwnd;
        for (int i = 0; i < Count(s); ++i)
        {
            ItemRectangles r;
            // The first item ItemRects rejects ends the loop; items outside the client are skipped
            // without notifications.
            if (!ItemRects(hwnd, s, i, r))
                break;
            RECT visible{};
            if (!IntersectRect(&visible, &r.bounds, &c))
                continue;
            const Item& item = s.items[static_cast<size_t>(i)];
            NMLVCUSTOMDRAW cd{};
            cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
            cd.nmcd.hdc = dc;
            cd.nmcd.rc = r.bounds;
            cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(i);
            cd.nmcd.uItemState = ((item.state & LVIS_SELECTED) ? CDIS_SELECTED : 0u) |
                                 ((item.state & LVIS_FOCUSED) && focus ? CDIS_FOCUS : 0u) |
                                 (i == s.hot ? CDIS_HOT : 0u);
            cd.nmcd.lItemlParam = item.param;
            cd.clrText = Or(s.text, COLOR_WINDOWTEXT);
            // A CLR_DEFAULT text background is passed as CLR_NONE, which DrawDefault treats as no
            // fill.
            cd.clrTextBk = s.textBack == CLR_DEFAULT ? CLR_NONE : s.textBack;
            const LRESULT itemWants = platform::listview::detail::NotifyItemPrePaint(hwnd, cd.nmcd, wants);
            // The parent ran during the item notification and may have removed items.
            if (!Valid(s, i))
                break;
            if (!(itemWants & CDRF_SKIPDEFAULT))
                DrawDefault(hwnd, s, dc, i, cd);
            platform::listview::detail::NotifyItemPostPaint(hwnd, cd.nmcd, itemWants);
        }
    }
    // The post-paint stage is sent only if the parent asked for it at pre-paint.
    if (wants & CDRF_NOTIFYPOSTPAINT)
        platform::listview::detail::NotifyPaintStage<NMLVCUSTOMDRAW>(hwnd, CDDS_POSTPAINT, dc, c);
    SelectObject(dc, oldFont);
    EndPaint(hwnd, &ps);
}
} // namespace platform::listview::list

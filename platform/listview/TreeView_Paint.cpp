// The tree view's painting and its geometry: row heights, the rectangles of an item and hit testing.

#include "platform/listview/CustomDraw.h"
#include "platform/listview/TreeViewInternal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <unordered_set>
#include <vector>

namespace platform::listview::tree
{
RECT Client(HWND hwnd)
{
    RECT r{};
    GetClientRect(hwnd, &r);
    return r;
}

HFONT FontOf(const TreeState& s)
{
    return s.font ? s.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

int TextHeight(HWND hwnd, TreeState& s)
{
    // Measured once and kept in s.textHeight; 0 means not measured yet.
    if (s.textHeight > 0)
        return s.textHeight;
    s.textHeight = platform::window::TextLineHeight(hwnd, FontOf(s));
    return s.textHeight;
}

SIZE ImageSize(const TreeState& s)
{
    int cx = 0;
    int cy = 0;
    if (s.lists[TVSIL_NORMAL] && ImageList_GetIconSize(s.lists[TVSIL_NORMAL], &cx, &cy))
        return SIZE{cx, cy};
    return SIZE{0, 0};
}

int RowHeight(HWND hwnd, TreeState& s)
{
    // An explicit s.itemHeight wins; otherwise the taller of text and icon plus 2, so 13-pixel
    // text and 16-pixel icons give 18.
    if (s.itemHeight > 0)
        return s.itemHeight;
    return std::max<int>(TextHeight(hwnd, s), static_cast<int>(ImageSize(s).cy)) + 2;
}

int RowsPerPage(HWND hwnd, TreeState& s)
{
    // Counts whole rows only, with at least 1 when the client is shorter than a row: 100 pixels at
    // 18 per row give 5.
    return std::max(1, static_cast<int>(Client(hwnd).bottom / RowHeight(hwnd, s)));
}

int TextWidth(HWND hwnd, TreeState& s, const std::string& text)
{
    // A fresh DC is taken on each call and nothing is cached; Rects calls this for every hit test
    // and every painted row.
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, FontOf(s));
    SIZE size{};
    GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return size.cx;
}

/// The left edge of the item's image (or text) in content coordinates.
int ContentLeft(HWND hwnd, TreeState& s, HTREEITEM item)
{
    // TVS_LINESATROOT gives top-level items an extra indent for their button column: indent 19 at
    // level 1 gives (1 + 1) * 19 + 2 = 40.
    const bool atRoot = (Style(hwnd) & TVS_LINESATROOT) != 0;
    return (Level(item) + (atRoot ? 1 : 0)) * s.indent + 2;
}

bool Rects(HWND hwnd, TreeState& s, HTREEITEM item, RowRects& r)
{
    // Fails for an item under a collapsed ancestor; a row outside the page gets rectangles outside
    // the client area.
    const int row = RowOf(s, item);
    if (row < 0)
        return false;
    const int h = RowHeight(hwnd, s);
    // The rectangles are in client coordinates: y from the row's offset to s.top and x shifted
    // left by originX.
    const int y = (row - s.top) * h;
    const int left = ContentLeft(hwnd, s, item) - s.originX;
    r.row = RECT{0, y, Client(hwnd).right, y + h};
    // The button takes the indent column just left of the content, the icon its width plus 3, or
    // nothing without an image list, and the label the text width plus 4.
    r.button = RECT{left - s.indent, y, left, y + h};
    const SIZE image = ImageSize(s);
    r.icon = RECT{left, y, left + (image.cx ? image.cx + 3 : 0), y + h};
    // Fetching the label text may notify the parent for callback items.
    r.label = RECT{r.icon.right, y, r.icon.right + TextWidth(hwnd, s, TextOf(hwnd, s, item)) + 4, y + h};
    return true;
}

HTREEITEM HitTest(HWND hwnd, TreeState& s, POINT p, UINT& flags)
{
    const RECT c = Client(hwnd);
    flags = 0;
    // Points outside the client area get only position flags and no item.
    if (p.y < c.top)
        flags |= TVHT_ABOVE;
    if (p.y >= c.bottom)
        flags |= TVHT_BELOW;
    if (p.x < c.left)
        flags |= TVHT_TOLEFT;
    if (p.x >= c.right)
        flags |= TVHT_TORIGHT;
    if (flags)
        return nullptr;
    const std::vector<HTREEITEM> rows = Visible(s);
    // With top 4 and 18-pixel rows, y = 40 lands on row 4 + 40 / 18 = 6.
    const int row = s.top + p.y / RowHeight(hwnd, s);
    if (p.y < 0 || row >= static_cast<int>(rows.size()))
    {
        flags = TVHT_NOWHERE;
        return nullptr;
    }
    HTREEITEM item = rows[static_cast<size_t>(row)];
    RowRects r{};
    Rects(hwnd, s, item, r);
    // The button zone counts only where DrawDefault draws a button; elsewhere the same area
    // reports the indent.
    if (p.x >= r.button.left && p.x < r.button.right && HasChildren(item) && (Style(hwnd) & TVS_HASBUTTONS) &&
        (item->parent != &s.root || (Style(hwnd) & TVS_LINESATROOT)))
        flags = TVHT_ONITEMBUTTON;
    else if (p.x < r.icon.left)
        flags = TVHT_ONITEMINDENT;
    else if (p.x < r.icon.right)
        flags = TVHT_ONITEMICON;
    else if (p.x < r.label.right)
        flags = TVHT_ONITEMLABEL;
    else
        flags = TVHT_ONITEMRIGHT;
    return item;
}

void DrawButton(HDC dc, const RECT& area, bool expanded)
{
    // The box is kButtonSize pixels square, centred in the area, with a minus sign that gains a
    // vertical stroke when collapsed.
    const int cx = (area.left + area.right) / 2;
    const int cy = (area.top + area.bottom) / 2;
    const RECT box{cx - kButtonSize / 2, cy - kButtonSize / 2, cx + kButtonSize / 2 + 1,
                   cy + kButtonSize / 2 + 1};
    HBRUSH white = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
    FillRect(dc, &box, white);
    DeleteObject(white);
    HBRUSH frame = CreateSolidBrush(GetSysColor(COLOR_GRAYTEXT));
    FrameRect(dc, &box, frame);
    DeleteObject(frame);
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWTEXT));
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, cx - 2, cy, nullptr);
    LineTo(dc, cx + 3, cy);
    if (!expanded)
    {
        MoveToEx(dc, cx, cy - 2, nullptr);
        LineTo(dc, cx, cy + 3);
    }
    SelectObject(dc, old);
    DeleteObject(pen);
}

void DrawDefault(HWND hwnd, TreeState& s, HDC dc, HTREEITEM item, const NMTVCUSTOMDRAW& cd)
{
    RowRects r{};
    if (!Rects(hwnd, s, item, r))
        return;
    const DWORD style = Style(hwnd);
    const bool showButton = (style & TVS_HASBUTTONS) && HasChildren(item) &&
                            (item->parent != &s.root || (style & TVS_LINESATROOT));
    if (style & TVS_HASLINES)
    {
        HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_GRAYTEXT));
        HGDIOBJ old = SelectObject(dc, pen);
        // The connector runs the full row when a next sibling follows, otherwise it stops at the
        // midpoint to form the last child's corner; a stub joins it to the content.
        const int cx = (r.button.left + r.button.right) / 2;
        const int cy = (r.row.top + r.row.bottom) / 2;
        if (item->parent != &s.root || (style & TVS_LINESATROOT))
        {
            MoveToEx(dc, cx, r.row.top, nullptr);
            LineTo(dc, cx, Sibling(item, 1) ? r.row.bottom : cy);
            MoveToEx(dc, cx, cy, nullptr);
            LineTo(dc, r.button.right, cy);
        }
        // Lines of the ancestors that have further siblings below.
        int x = cx - s.indent;
        // x moves left one indent per level, so each ancestor's line lands in that ancestor's own
        // button column.
        for (HTREEITEM p = item->parent; p && p->parent; p = p->parent, x -= s.indent)
            if (Sibling(p, 1) && (p->parent != &s.root || (style & TVS_LINESATROOT)))
            {
                MoveToEx(dc, x, r.row.top, nullptr);
                LineTo(dc, x, r.row.bottom);
            }
        SelectObject(dc, old);
        DeleteObject(pen);
    }
    if (showButton)
        DrawButton(dc, r.button, Expanded(item));
    const bool focus = GetFocus() == hwnd;
    // The caret shows as selected only with focus or TVS_SHOWSELALWAYS, the drop target always; an
    // unfocused caret uses the button face colour.
    const bool selected = (item == s.caret && (focus || (style & TVS_SHOWSELALWAYS))) || item == s.drop;
    if (s.lists[TVSIL_NORMAL])
    {
        // The caret draws its selected image; the image is centred vertically, and the overlay
        // bits of the state pass straight into the draw flags.
        const int image = item == s.caret ? item->selectedImage : item->image;
        const SIZE size = ImageSize(s);
        // Cut items are drawn faded towards the background; overlays (links, shares) go on top.
        const bool cut = (item->state & TVIS_CUT) != 0;
        ImageList_DrawEx(s.lists[TVSIL_NORMAL], image, dc, r.icon.left,
                         r.icon.top + std::max<int>(0, (r.icon.bottom - r.icon.top - size.cy) / 2), 0, 0,
                         CLR_NONE,
                         cut ? (s.back == CLR_DEFAULT ? GetSysColor(COLOR_WINDOW) : s.back) : CLR_DEFAULT,
                         (cut ? ILD_BLEND50 : ILD_NORMAL) | (item->state & TVIS_OVERLAYMASK));
    }
    HGDIOBJ oldFont = SelectObject(dc, FontOf(s));
    SetBkMode(dc, TRANSPARENT);
    if (selected)
    {
        HBRUSH brush =
            CreateSolidBrush(GetSysColor(focus || item == s.drop ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
        FillRect(dc, &r.label, brush);
        DeleteObject(brush);
        SetTextColor(dc, GetSysColor(focus || item == s.drop ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    }
    else
        SetTextColor(dc, cd.clrText);
    RECT text = r.label;
    text.left += 2;
    // Text starts 2 pixels into the label and is centred vertically on one line, with no prefix
    // handling.
    const std::string label = TextOf(hwnd, s, item);
    DrawText(dc, label.c_str(), static_cast<int>(label.size()), &text,
             DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SelectObject(dc, oldFont);
}

void Paint(HWND hwnd, TreeState& s)
{
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(hwnd, &ps);
    const RECT c = Client(hwnd);
    // Background, font and text colour are set on the DC before the prepaint notification;
    // CDRF_SKIPDEFAULT from it skips every row.
    HBRUSH brush = CreateSolidBrush(s.back == CLR_DEFAULT ? GetSysColor(COLOR_WINDOW) : s.back);
    FillRect(dc, &c, brush);
    DeleteObject(brush);
    HGDIOBJ oldFont = SelectObject(dc, FontOf(s));
    SetTextColor(dc, s.text == CLR_DEFAULT ? GetSysColor(COLOR_WINDOWTEXT) : s.text);
    const LRESULT wants =
        platform::listview::detail::NotifyPaintStage<NMTVCUSTOMDRAW>(hwnd, CDDS_PREPAINT, dc, c);
    if (!(wants & CDRF_SKIPDEFAULT))
    {
        const std::vector<HTREEITEM> rows = Visible(s);
        const int h = RowHeight(hwnd, s);
        // Rows are painted from s.top while their top is above the client bottom, so a partly
        // visible last row is included.
        for (int row = s.top; row < static_cast<int>(rows.size()) && (row - s.top) * h < c.bottom; ++row)
        {
            HTREEITEM item = rows[static_cast<size_t>(row)];
            // Handlers may delete items, which leaves the row list stale, so painting stops at the
            // first dead item.
            if (!Live(s, item))
                break;
            NMTVCUSTOMDRAW cd{};
            cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
            cd.nmcd.hdc = dc;
            cd.nmcd.rc = RECT{0, (row - s.top) * h, c.right, (row - s.top + 1) * h};
            cd.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(item);
            cd.nmcd.uItemState = (item == s.caret ? CDIS_SELECTED : 0u) |
                                 (item == s.caret && GetFocus() == hwnd ? CDIS_FOCUS : 0u);
            cd.nmcd.lItemlParam = item->param;
            // DrawDefault uses cd.clrText for rows that are not drawn as selected.
            cd.clrText = s.text == CLR_DEFAULT ? GetSysColor(COLOR_WINDOWTEXT) : s.text;
            cd.clrTextBk = CLR_NONE;
            cd.iLevel = Level(item);
            const LRESULT itemWants = platform::listview::detail::NotifyItemPrePaint(hwnd, cd.nmcd, wants);
            if (!Live(s, item))
                break;
            if (!(itemWants & CDRF_SKIPDEFAULT))
                DrawDefault(hwnd, s, dc, item, cd);
            platform::listview::detail::NotifyItemPostPaint(hwnd, cd.nmcd, itemWants);
        }
    }
    if (wants & CDRF_NOTIFYPOSTPAINT)
        platform::listview::detail::NotifyPaintStage<NMTVCUSTOMDRAW>(hwnd, CDDS_POSTPAINT, dc, c);
    SelectObject(dc, oldFont);
    EndPaint(hwnd, &ps);
}
} // namespace platform::listview::tree

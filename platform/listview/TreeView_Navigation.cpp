// The tree view's scrolling and its keyboard.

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
// s.top is clamped so the last page is full: 50 rows at 20 per page allow tops 0 to 30, and fewer
// rows than a page force 0.
void UpdateScroll(HWND hwnd, TreeState& s)
{
    const std::vector<HTREEITEM> rows = Visible(s);
    const int count = static_cast<int>(rows.size());
    const int page = RowsPerPage(hwnd, s);
    s.top = std::clamp(s.top, 0, std::max(count - page, 0));
    // Text widths are measured once per text (one DC for all new ones), so that filling a large tree
    // does not measure every row again on every insertion.
    HDC dc = nullptr;
    HGDIOBJ oldFont = nullptr;
    const SIZE image = ImageSize(s);
    int width = 0;
    for (HTREEITEM item : rows)
    {
        if (item->textWidth < 0)
        {
            if (!dc)
            {
                dc = GetDC(hwnd);
                oldFont = SelectObject(dc, FontOf(s));
            }
            SIZE size{};
            // Callback text is not fetched here, so such rows measure 0 wide and keep that cached
            // width until their text changes.
            if (!item->textCallback)
                GetTextExtentPoint32(dc, item->text.c_str(), static_cast<int>(item->text.size()), &size);
            item->textWidth = size.cx;
        }
        // A row's right edge is its content left, plus image width and a 3-pixel gap when there is
        // an image list, plus the text width and 4; the widest row sets the scroll width.
        width =
            std::max(width, ContentLeft(hwnd, s, item) + (image.cx ? image.cx + 3 : 0) + item->textWidth + 4);
    }
    if (dc)
    {
        SelectObject(dc, oldFont);
        ReleaseDC(hwnd, dc);
    }
    const RECT c = Client(hwnd);
    // A width of 0 pins originX at 0 and leaves the horizontal range empty.
    if (Style(hwnd) & TVS_NOHSCROLL)
        width = 0;
    s.originX = std::clamp<int>(s.originX, 0, std::max<int>(width - c.right, 0));
    // The vertical range is in rows, with a page of whole rows; the horizontal range is in pixels,
    // with a page of the client width.
    SCROLLINFO v{sizeof(SCROLLINFO), SIF_ALL, 0, std::max(count - 1, 0), static_cast<UINT>(page), s.top, 0};
    SCROLLINFO h{sizeof(SCROLLINFO),         SIF_ALL,   0, std::max(width - 1, 0),
                 static_cast<UINT>(c.right), s.originX, 0};
    SetScrollInfo(hwnd, SB_VERT, &v, s.redraw);
    SetScrollInfo(hwnd, SB_HORZ, &h, s.redraw);
}

void ScrollTo(HWND hwnd, TreeState& s, int x, int top)
{
    detail::ScrollView(hwnd, s, s.top, x, top);
}

/// Opens every collapsed ancestor and scrolls the item into view.
bool EnsureVisible(HWND hwnd, TreeState& s, HTREEITEM item)
{
    if (!Live(s, item))
        return false;
    // Ancestors are gathered from the parent upward, skipping the hidden root, then opened from
    // the top down; Expand with always false notifies only items never opened before, and a
    // handler may delete the item, hence the check below.
    std::vector<HTREEITEM> chain;
    for (HTREEITEM p = item->parent; p && p->parent; p = p->parent)
        chain.push_back(p);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (Live(s, *it) && !Expanded(*it))
            Expand(hwnd, s, *it, TVE_EXPAND, false);
    if (!Live(s, item))
        return false;
    const int row = RowOf(s, item);
    if (row < 0)
        return false;
    // Scrolls as little as needed: a row above the page becomes the top row, one below becomes the
    // bottom row, so top 10, a page of 20 and row 35 give top 16.
    const int page = RowsPerPage(hwnd, s);
    int top = s.top;
    if (row < top)
        top = row;
    else if (row >= top + page)
        top = row - page + 1;
    ScrollTo(hwnd, s, s.originX, top);
    return true;
}

void Scroll(HWND hwnd, TreeState& s, bool vertical, WORD code, int thumb)
{
    int pos = vertical ? s.top : s.originX;
    // Vertically a line is one row and a page is the rows that fit; horizontally a line is
    // s.indent pixels and a page is the client width.
    const int line = vertical ? 1 : s.indent;
    const int page = vertical ? RowsPerPage(hwnd, s) : static_cast<int>(Client(hwnd).right);
    if (!platform::window::ScrollRequestPosition(code, line, page, thumb, 0x7FFFFFF, pos))
        return;
    if (vertical)
        ScrollTo(hwnd, s, s.originX, pos);
    else
        ScrollTo(hwnd, s, pos, s.top);
}

void KeyDown(HWND hwnd, TreeState& s, UINT key)
{
    NMTVKEYDOWN nm{};
    nm.wVKey = static_cast<WORD>(key);
    // TVN_KEYDOWN goes out for every key before the tree acts, and its reply is ignored.
    Notify(hwnd, nm.hdr, TVN_KEYDOWN);
    const std::vector<HTREEITEM> rows = Visible(s);
    if (rows.empty())
        return;
    HTREEITEM caret = Live(s, s.caret) ? s.caret : nullptr;
    const int row = caret ? RowOf(s, caret) : -1;
    const int last = static_cast<int>(rows.size()) - 1;
    // Targets are clamped into the visible rows, so with no caret (row -1) Up and Down both pick
    // the first row; PageDown from row 5 with a 20-row page selects row 24.
    auto go = [&](int r)
    { Select(hwnd, s, rows[static_cast<size_t>(std::clamp(r, 0, last))], TVC_BYKEYBOARD); };
    switch (key)
    {
    case VK_UP:
        go(row < 0 ? 0 : row - 1);
        break;
    case VK_DOWN:
        go(row + 1);
        break;
    case VK_PRIOR:
        go(row - RowsPerPage(hwnd, s) + 1);
        break;
    case VK_NEXT:
        go(row + RowsPerPage(hwnd, s) - 1);
        break;
    case VK_HOME:
        go(0);
        break;
    case VK_END:
        go(last);
        break;
    case VK_LEFT:
        // Left collapses an expanded caret, otherwise climbs to its parent; top-level items stay
        // put.
        if (caret && Expanded(caret))
            Expand(hwnd, s, caret, TVE_COLLAPSE, true);
        else if (caret && caret->parent != &s.root)
            Select(hwnd, s, caret->parent, TVC_BYKEYBOARD);
        break;
    case VK_RIGHT:
        // Right expands a collapsed caret, which fails quietly without children, otherwise steps
        // into its first kid.
        if (caret && !Expanded(caret))
            Expand(hwnd, s, caret, TVE_EXPAND, true);
        else if (caret && !caret->kids.empty())
            Select(hwnd, s, caret->kids.front(), TVC_BYKEYBOARD);
        break;
    case VK_ADD:
        if (caret)
            Expand(hwnd, s, caret, TVE_EXPAND, true);
        break;
    case VK_SUBTRACT:
        if (caret)
            Expand(hwnd, s, caret, TVE_COLLAPSE, true);
        break;
    case VK_RETURN:
    {
        NMHDR header{};
        Notify(hwnd, header, NM_RETURN);
        break;
    }
    default:
        break;
    }
}
} // namespace platform::listview::tree

// The list view's scrolling, and selecting with the mouse and the keyboard.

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
void UpdateScroll(HWND hwnd, ViewState& s)
{
    const RECT c = Client(hwnd);
    const SIZE content = ContentSize(hwnd, s, Count(s), c.right);
    // The horizontal bar spans the content width in pixels, with the client width as its page.
    SCROLLINFO h{sizeof(SCROLLINFO),         SIF_ALL, 0, std::max<int>(content.cx - 1, 0),
                 static_cast<UINT>(c.right), 0,       0};
    // The origin may not pass the content's end: content 500 wide in a client 300 wide allows
    // originX from 0 to 200.
    s.originX = std::clamp<int>(s.originX, 0, std::max<int>(content.cx - c.right, 0));
    h.nPos = s.originX;
    SCROLLINFO v{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    // Row views scroll vertically by item, so range and page are counted in rows: 50 items with 20
    // rows per page allow originY from 0 to 30. The icon views scroll by pixels.
    if (RowView(hwnd))
    {
        const int page = RowsPerPage(hwnd, s);
        s.originY = std::clamp(s.originY, 0, std::max(Count(s) - page, 0));
        v.nMax = std::max(Count(s) - 1, 0);
        v.nPage = static_cast<UINT>(page);
    }
    else
    {
        s.originY = std::clamp<int>(s.originY, 0, std::max<int>(content.cy - c.bottom, 0));
        v.nMax = std::max<int>(content.cy - 1, 0);
        v.nPage = static_cast<UINT>(c.bottom);
    }
    v.nPos = s.originY;
    // s.redraw decides whether the bars are redrawn now.
    SetScrollInfo(hwnd, SB_HORZ, &h, s.redraw);
    SetScrollInfo(hwnd, SB_VERT, &v, s.redraw);
}

void ScrollTo(HWND hwnd, ViewState& s, int x, int y)
{
    detail::ScrollView(hwnd, s, s.originY, x, y);
}

bool EnsureVisible(HWND hwnd, ViewState& s, int index, bool partialOK)
{
    if (!Valid(s, index))
        return false;
    // Row views use the least scroll that brings the row onto the page and ignore partialOK: with
    // 10 rows per page and top 0, item 15 makes top 6.
    if (RowView(hwnd))
    {
        const int page = RowsPerPage(hwnd, s);
        int top = s.originY;
        if (index < top)
            top = index;
        else if (index >= top + page)
            top = index - page + 1;
        ScrollTo(hwnd, s, s.originX, top);
        return true;
    }
    ItemRectangles r;
    ItemRects(hwnd, s, index, r);
    const RECT c = Client(hwnd);
    // An item counts as partly visible when its bounds overlap the client vertically.
    const bool partly = r.bounds.bottom > c.top && r.bounds.top < c.bottom;
    if (partialOK && partly)
        return true;
    int y = s.originY;
    // An item above the client is scrolled to the top edge. One below is scrolled just enough to
    // show its bottom, but never so far that its top leaves the client.
    if (r.bounds.top < c.top)
        y += r.bounds.top - c.top;
    else if (r.bounds.bottom > c.bottom)
        y += std::min<int>(r.bounds.bottom - c.bottom, r.bounds.top - c.top);
    ScrollTo(hwnd, s, s.originX, y);
    return true;
}

void Scroll(HWND hwnd, ViewState& s, bool vertical, WORD code, int thumb)
{
    const RECT c = Client(hwnd);
    const bool rows = RowView(hwnd);
    int pos = vertical ? s.originY : s.originX;
    // A line is one row vertically in row views and kIconLineStep pixels otherwise; a page is the
    // rows per page, or the client's height or width.
    const int line = vertical ? (rows ? 1 : kIconLineStep) : kIconLineStep;
    const int page =
        vertical ? (rows ? RowsPerPage(hwnd, s) : static_cast<int>(c.bottom)) : static_cast<int>(c.right);
    // A request that gives no new position scrolls nothing.
    if (!platform::window::ScrollRequestPosition(code, line, page, thumb, 0x7FFFFFF, pos))
        return;
    if (vertical)
        ScrollTo(hwnd, s, s.originX, pos);
    else
        ScrollTo(hwnd, s, pos, s.originY);
}

void SelectRange(HWND hwnd, ViewState& s, int index)
{
    // Items from the mark to index, in either order, end up selected and all others deselected.
    // The mark stays, so another shift-click extends from the same anchor: mark 3 and index 1
    // select items 1 to 3.
    const int low = std::min(s.mark, index);
    const int high = std::max(s.mark, index);
    for (int i = 0; i < Count(s); ++i)
        SetState(hwnd, s, i, (i >= low && i <= high) ? LVIS_SELECTED : 0, LVIS_SELECTED);
    SetState(hwnd, s, index, LVIS_FOCUSED, LVIS_FOCUSED);
}

void SelectOnly(HWND hwnd, ViewState& s, int index)
{
    for (int i = 0; i < Count(s); ++i)
        if (i != index)
            SetState(hwnd, s, i, 0, LVIS_SELECTED);
    SetState(hwnd, s, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // The item becomes the anchor for later shift selections.
    s.mark = index;
}

void Click(HWND hwnd, ViewState& s, POINT p, UINT keys, bool right)
{
    if (GetFocus() != hwnd)
        SetFocus(hwnd);
    UINT flags = 0;
    const int hit = HitTest(hwnd, s, p, flags);
    const bool single = (Style(hwnd) & LVS_SINGLESEL) != 0;
    if (hit < 0)
    {
        // A plain click on empty space clears the selection; with Ctrl or Shift held, the
        // selection is kept.
        if (!(keys & (MK_CONTROL | MK_SHIFT)))
            SetStateAll(hwnd, s, 0, LVIS_SELECTED);
    }
    else if (right)
    {
        // Right-clicking an item that is already selected keeps the whole selection. An unselected
        // item becomes the only selection, and the mark does not move.
        if (!(s.items[static_cast<size_t>(hit)].state & LVIS_SELECTED))
        {
            SetStateAll(hwnd, s, 0, LVIS_SELECTED);
            SetState(hwnd, s, hit, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        }
    }
    else if ((keys & MK_SHIFT) && !single && Valid(s, s.mark))
        SelectRange(hwnd, s, hit);
    else if ((keys & MK_CONTROL) && !single)
    {
        // Ctrl toggles the item's selection, focuses it and makes it the anchor.
        const UINT now = s.items[static_cast<size_t>(hit)].state;
        SetState(hwnd, s, hit, (now ^ LVIS_SELECTED) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        s.mark = hit;
    }
    else
        SelectOnly(hwnd, s, hit);
    // The press is remembered and the mouse captured, so later moves and the release come here
    // even outside the window; a miss records -1.
    s.pressed = hit;
    s.pressedRight = right;
    s.pressPoint = p;
    s.dragged = false;
    SetCapture(hwnd);
}

void KeyDown(HWND hwnd, ViewState& s, UINT key)
{
    NMLVKEYDOWN nm{};
    nm.wVKey = static_cast<WORD>(key);
    // LVN_KEYDOWN is sent first, even for an empty list or an unhandled key.
    Notify(hwnd, nm.hdr, LVN_KEYDOWN);
    if (s.items.empty())
        return;
    const int current = Focused(s);
    const int last = Count(s) - 1;
    const int across = RowView(hwnd) ? 1 : Columns(hwnd, s);
    const int page = ItemsPerPage(hwnd, s);
    // Moves start from the focused item. With none focused, VK_DOWN goes to 0 and other moves
    // start from -1 before clamping. In an icon view 4 cells wide, VK_UP from 6 goes to 2; left
    // and right do not move in row views.
    int next = current;
    switch (key)
    {
    case VK_UP:
        next = current - across;
        break;
    case VK_DOWN:
        next = current < 0 ? 0 : current + across;
        break;
    case VK_LEFT:
        next = RowView(hwnd) ? current : current - 1;
        break;
    case VK_RIGHT:
        next = RowView(hwnd) ? current : current + 1;
        break;
    case VK_PRIOR:
        next = current - page;
        break;
    case VK_NEXT:
        next = current + page;
        break;
    case VK_HOME:
        next = 0;
        break;
    case VK_END:
        next = last;
        break;
    case VK_SPACE:
        // Space only adds the focused item to the selection and never moves.
        if (current >= 0)
            SetState(hwnd, s, current, LVIS_SELECTED, LVIS_SELECTED);
        return;
    case VK_RETURN:
    {
        NMHDR header{};
        Notify(hwnd, header, NM_RETURN);
        return;
    }
    default:
        return;
    }
    // Moves are clamped to the list, so VK_UP on the top row stays there.
    next = std::clamp(next, 0, last);
    const bool control = GetKeyState(VK_CONTROL) < 0;
    const bool shift = GetKeyState(VK_SHIFT) < 0 && !(Style(hwnd) & LVS_SINGLESEL);
    // Ctrl moves only the focus. Shift, unless single-selection is set, selects from the anchor.
    // Otherwise the item becomes the only selection.
    if (control)
        SetState(hwnd, s, next, LVIS_FOCUSED, LVIS_FOCUSED);
    else if (shift && Valid(s, s.mark))
        SelectRange(hwnd, s, next);
    else
        SelectOnly(hwnd, s, next);
    EnsureVisible(hwnd, s, next, false);
}
} // namespace platform::listview::list

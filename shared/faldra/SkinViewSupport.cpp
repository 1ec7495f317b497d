/*
 * Collects helpers shared by the skinned views for their sibling scrollbar windows: bar 0 lies
 * horizontally below the view and bar 1 vertically to its right, both in the parent's client
 * coordinates. The helpers create and lay out the bars and decide whether the horizontal one is
 * shown from the view's own scroll range. They repaint the bars, reset scroll state and remove the
 * standard bar styles. They also carry out list-view scrolling: thumb positions become LVM_SCROLL
 * offsets and wheel notches become thumb positions.
 */
#include "shared/faldra/SkinViewSupport.h"

#include <algorithm>
#include <climits>

namespace faldra::view
{
CRect ControlRect(CWnd& view)
{
    CRect rect;
    view.GetWindowRect(&rect);
    // The bars are siblings of the view, so the rectangle is converted into the parent's client
    // coordinates, the space they are positioned in.
    if (CWnd* parent = view.GetParent())
        parent->ScreenToClient(&rect);
    return rect;
}

CRect BarRect(const CRect& r, int thickness, int i)
{
    if (i == 0)
        return CRect(r.left, r.bottom, r.right, r.bottom + thickness);
    if (i == 1)
        return CRect(r.right, r.top, r.right + thickness, r.bottom);
    return CRect(0, 0, 0, 0);
}

void InitBar(tagScrollData& data, CWnd& view, DWORD style, const CRect& rect, const tagSCROLLSTARTINFO& info)
{
    CSkinScrollbar& bar = data.bar;
    if (!bar.GetSafeHwnd())
        bar.Create(nullptr, style, rect, view.GetParent(), static_cast<UINT>(info.controlId));
    bar.InitControl(info.upLength, info.downLength);
    bar.SetBuddy(view);
    bar.EnableAutoSet(TRUE);
    // Each initialisation resets the record's status to 0.
    data.status = 0;
}

void RepaintBar(CSkinScrollbar& bar)
{
    if (bar.GetSafeHwnd())
        bar.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void RepaintBars(tagScrollData* data, int count)
{
    for (int i = 0; i < count; ++i)
        RepaintBar(data[i].bar);
}

bool BarVisible(const CSkinScrollbar& bar)
{
    // Either style bit is enough, so a bar with only SS_NOTIFY counts as shown.
    return bar.GetSafeHwnd() && (bar.GetStyle() & (WS_VISIBLE | SS_NOTIFY)) != 0;
}

BOOL ShowBar(CSkinScrollbar& bar, int cmd)
{
    if (cmd != SW_SHOW && cmd != SW_HIDE)
        return FALSE;
    if (cmd == SW_SHOW)
        CWnd::ModifyStyle(bar.GetSafeHwnd(), 0, WS_VISIBLE | SS_NOTIFY, 0);
    else
        CWnd::ModifyStyle(bar.GetSafeHwnd(), WS_VISIBLE | SS_NOTIFY, 0, 0);
    return TRUE;
}

void FitHorizontalBar(CWnd& view, CSkinScrollbar& bar)
{
    if (!bar.GetSafeHwnd() || !view.GetSafeHwnd())
        return;
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
    if (!::GetScrollInfo(view.GetSafeHwnd(), SB_HORZ, &info))
        return;
    // Computed in 64 bits, so a range such as INT_MIN to INT_MAX cannot overflow.
    const long long span = static_cast<long long>(info.nMax) - info.nMin + 1;
    // For example, range 0 to 299 with a 200-unit page gives a span of 300 and shows the bar; a
    // page of 0 keeps it hidden.
    const bool needed = info.nPage > 0 && span > static_cast<long long>(info.nPage);
    // The style changes only when the state differs, which avoids a style change on every call.
    if (needed != BarVisible(bar))
        ShowBar(bar, needed ? SW_SHOW : SW_HIDE);
}

void ResetScrollState(CWnd& view, int orientation)
{
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 1, 0, 0};
    ::SetScrollInfo(view.GetSafeHwnd(), orientation, &info, TRUE);
}

void ResetBars(CWnd& view, tagScrollData* data, int count, bool repaint)
{
    for (int i = 0; i < count; ++i)
    {
        ResetScrollState(view, i == 1 ? SB_VERT : SB_HORZ);
        if (repaint)
            RepaintBar(data[i].bar);
    }
}

void CountRedraw(int& redrawOff, WPARAM redraw)
{
    // Acts as a nesting counter, so redraw counts as on again only after each FALSE has been
    // matched by a TRUE.
    if (!redraw)
    {
        if (redrawOff < INT_MAX)
            ++redrawOff;
    }
    else if (redrawOff > 0)
        --redrawOff;
}

void DropStandardBars(CWnd& view)
{
    const HWND hwnd = view.GetSafeHwnd();
    const auto style = static_cast<DWORD>(::GetWindowLongPtr(hwnd, GWL_STYLE));
    if (style & (WS_HSCROLL | WS_VSCROLL))
        ::SetWindowLongPtr(hwnd, GWL_STYLE, static_cast<LONG_PTR>(style & ~(WS_HSCROLL | WS_VSCROLL)));
}

int ApproximateHeight(CListCtrl& list)
{
    const auto size = static_cast<DWORD>(
        list.SendMessage(LVM_APPROXIMATEVIEWRECT, static_cast<WPARAM>(-1), MAKELPARAM(0xFFFF, 0xFFFF)));
    return HIWORD(size);
}

void ResetVerticalWhenAllFit(CListCtrl& list)
{
    CRect client;
    list.GetClientRect(&client);
    // Only when the approximate height of all items is below the client height is the vertical
    // state reset.
    if (ApproximateHeight(list) < client.Height())
        ResetScrollState(list, SB_VERT);
}

bool ScrollListTo(CListCtrl& list, bool vertical, int target)
{
    const int current = ::GetScrollPos(list.GetSafeHwnd(), vertical ? SB_VERT : SB_HORZ);
    // An unchanged position returns false, leaving the notification to the default handling.
    if (target == current)
        return false;
    if (!vertical)
        list.Scroll(CSize(target - current, 0));
    else if (list.GetStyle() & LVS_REPORT)
    {
        // Rows become pixels through the average item height; with no items there is no height to use,
        // and nothing to scroll.
        const int count = list.GetItemCount();
        if (count > 0)
            list.Scroll(CSize(0, ApproximateHeight(list) / count * (target - current)));
    }
    else
        list.Scroll(CSize(0, target - current));
    list.UpdateWindow();
    return true;
}

int ListWheel(CListCtrl& list, const CSkinScrollbar& horizontal, const CSkinScrollbar& vertical, short delta,
              BOOL& internalScroll, int& internalTarget)
{
    int bar = -1;
    int target = 0;
    if (BarVisible(vertical))
    {
        // Report views move 2 units a notch and other views 20; a delta of 120 in report view
        // moves the target 2 up.
        const int step = (list.GetStyle() & LVS_REPORT) ? 2 : 20;
        target = ::GetScrollPos(list.GetSafeHwnd(), SB_VERT) - step * delta / WHEEL_DELTA;
        bar = 1;
    }
    else if (BarVisible(horizontal))
    {
        // The horizontal bar is used only when the vertical one is hidden.
        target = ::GetScrollPos(list.GetSafeHwnd(), SB_HORZ) - 30 * delta / WHEEL_DELTA;
        bar = 0;
    }
    if (bar < 0)
        return bar;
    internalTarget = target;
    // The flag and target are set only around the synchronous SendMessage, so the handler can tell
    // this scroll from a user's, and both are cleared afterwards.
    internalScroll = TRUE;
    list.SendMessage(bar == 1 ? WM_VSCROLL : WM_HSCROLL,
                     MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(std::clamp(target, 0, 0xFFFF))));
    internalScroll = FALSE;
    internalTarget = 0;
    return bar;
}
} // namespace faldra::view

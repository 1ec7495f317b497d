/*
 * Implements the tree view's window procedure and the CTreeCtrl wrapper around it. TreeViewProc
 * finds the TreeState attached to the window and passes each message to Handle. Handle decodes
 * wParam and lParam and calls helpers that work on that shared state (Insert, Delete, Expand,
 * Select, HitTest, ScrollTo, Rects and others). Messages Handle has no case for go to the shared
 * list-view handler, then to DefWindowProc. Mouse handling keeps press and drag state in TreeState
 * from button-down through mouse-move to button-up. Each CTreeCtrl member packs its arguments into
 * those same messages and sends them.
 */
#include "platform/listview/TreeView.h"

#include "platform/listview/CustomDraw.h"
#include "platform/listview/TreeViewInternal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <strings.h>
#include <unordered_set>
#include <vector>

namespace platform::listview::tree
{
namespace
{
// Lists the tree's image-list and tooltip get and set messages for detail::HandleCommon, which the
// default branch consults; these four messages have no case of their own in Handle.
constexpr detail::CommonMessages kCommonMessages{TVM_GETIMAGELIST, TVM_SETIMAGELIST, TVM_GETTOOLTIPS,
                                                 TVM_SETTOOLTIPS};
} // namespace

LRESULT Handle(HWND hwnd, TreeState& s, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Most messages carry the item handle in lParam, so it is decoded once here; cases whose
    // lParam is something else simply ignore item.
    auto item = reinterpret_cast<HTREEITEM>(lParam);
    switch (msg)
    {
    case TVM_INSERTITEMA:
        return reinterpret_cast<LRESULT>(Insert(hwnd, s, reinterpret_cast<const TVINSERTSTRUCTA*>(lParam)));
    case TVM_DELETEITEM:
        return Delete(hwnd, s, item) ? TRUE : FALSE;
    case TVM_EXPAND:
        return Expand(hwnd, s, item, static_cast<UINT>(wParam), false) ? TRUE : FALSE;
    case TVM_GETITEMA:
        return GetItem(hwnd, s, reinterpret_cast<TVITEMA*>(lParam)) ? TRUE : FALSE;
    case TVM_SETITEMA:
        return SetItem(hwnd, s, reinterpret_cast<const TVITEMA*>(lParam)) ? TRUE : FALSE;
    case TVM_GETITEMSTATE:
    {
        // TVM_GETITEMSTATE is the exception: the item comes in wParam and the mask in lParam. The
        // result is the state bits under the mask, e.g. state 0x22 with mask TVIS_EXPANDED (0x20)
        // gives 0x20; a stale handle gives 0.
        auto* target = reinterpret_cast<HTREEITEM>(wParam);
        return Live(s, target) ? static_cast<LRESULT>(target->state & static_cast<UINT>(lParam)) : 0;
    }
    case TVM_GETNEXTITEM:
        return reinterpret_cast<LRESULT>(Next(s, static_cast<UINT>(wParam), item));
    case TVM_SELECTITEM:
        switch (wParam)
        {
        case TVGN_CARET:
            return Select(hwnd, s, item, TVC_UNKNOWN) ? TRUE : FALSE;
        case TVGN_DROPHILITE:
            // A null item clears the drop highlight; a non-null one must still be live, or the
            // request fails and the old target stays.
            if (item && !Live(s, item))
                return FALSE;
            s.drop = item;
            if (s.redraw)
                InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case TVGN_FIRSTVISIBLE:
        {
            // The item must first be made visible so that it has a row; the view is then scrolled
            // vertically to that row while the horizontal origin is kept.
            if (!EnsureVisible(hwnd, s, item))
                return FALSE;
            ScrollTo(hwnd, s, s.originX, RowOf(s, item));
            return TRUE;
        }
        default:
            return FALSE;
        }
    case TVM_ENSUREVISIBLE:
        return EnsureVisible(hwnd, s, item) ? TRUE : FALSE;
    case TVM_GETITEMRECT:
    {
        auto* rect = reinterpret_cast<RECT*>(lParam);
        if (!rect)
            return FALSE;
        HTREEITEM target = nullptr;
        // On entry the caller stores the item handle in the first bytes of the RECT buffer
        // (CTreeCtrl::GetItemRect does this), and memcpy reads it back without reinterpreting the
        // RECT. On success the same buffer is overwritten: with the label rectangle when wParam is
        // nonzero, otherwise with the whole row.
        std::memcpy(&target, rect, sizeof target);
        RowRects r{};
        if (!Live(s, target) || !Rects(hwnd, s, target, r))
            return FALSE;
        *rect = wParam ? r.label : r.row;
        return TRUE;
    }
    case TVM_HITTEST:
    {
        auto* info = reinterpret_cast<TVHITTESTINFO*>(lParam);
        if (!info)
            return 0;
        // HitTest fills info->flags through its reference parameter; the hit item is both stored
        // in the structure and returned.
        info->hItem = HitTest(hwnd, s, info->pt, info->flags);
        return reinterpret_cast<LRESULT>(info->hItem);
    }
    case TVM_GETCOUNT:
        return static_cast<LRESULT>(s.live.size());
    case TVM_GETVISIBLECOUNT:
        return RowsPerPage(hwnd, s);
    case TVM_GETINDENT:
        return s.indent;
    case TVM_SETINDENT:
        // The indent has a floor of 4 pixels, e.g. wParam 0 gives 4, and a wParam that turns
        // negative as an int also gives 4.
        s.indent = std::max(static_cast<int>(wParam), 4);
        Changed(hwnd, s);
        return 0;
    case TVM_GETITEMHEIGHT:
        return RowHeight(hwnd, s);
    case TVM_SETITEMHEIGHT:
    {
        // The old height is read through RowHeight before the change, so the caller gets the
        // height in effect, not the raw field.
        const int old = RowHeight(hwnd, s);
        // Only the low word counts, read as signed: 0x0014 gives 20, while 0xFFFF reads as -1 and
        // is stored as 0, as is any height that is not positive.
        const int height = static_cast<short>(LOWORD(wParam));
        s.itemHeight = height > 0 ? height : 0;
        Changed(hwnd, s);
        return old;
    }
    case TVM_SORTCHILDREN:
    {
        // A null item or TVI_ROOT means the top-level items, sorted as children of the root node;
        // any other parent must be live.
        HTREEITEM parent = !item || item == TVI_ROOT ? &s.root : item;
        if (parent != &s.root && !Live(s, parent))
            return FALSE;
        // Sorting without a callback passes a null comparer and a zero sort parameter; wParam is
        // reduced to a flag.
        SortKids(s, parent, wParam != 0, nullptr, 0);
        Changed(hwnd, s);
        return TRUE;
    }
    case TVM_SORTCHILDRENCB:
    {
        auto* sort = reinterpret_cast<const TVSORTCB*>(lParam);
        // A missing structure or comparer fails before anything is sorted.
        if (!sort || !sort->lpfnCompare)
            return FALSE;
        HTREEITEM parent = !sort->hParent || sort->hParent == TVI_ROOT ? &s.root : sort->hParent;
        if (parent != &s.root && !Live(s, parent))
            return FALSE;
        SortKids(s, parent, wParam != 0, sort->lpfnCompare, sort->lParam);
        Changed(hwnd, s);
        return TRUE;
    }
    case TVM_GETBKCOLOR:
        // Internally CLR_DEFAULT marks the default color; callers see it as (COLORREF)-1 and set
        // it by passing -1. For example, setting -1 stores CLR_DEFAULT, and a later get returns
        // -1.
        return static_cast<LRESULT>(s.back == CLR_DEFAULT ? static_cast<COLORREF>(-1) : s.back);
    case TVM_SETBKCOLOR:
    {
        const COLORREF old = s.back;
        s.back = lParam == -1 ? CLR_DEFAULT : static_cast<COLORREF>(lParam);
        Changed(hwnd, s);
        // The previous color is returned in the same convention as the get message.
        return static_cast<LRESULT>(old == CLR_DEFAULT ? static_cast<COLORREF>(-1) : old);
    }
    case TVM_GETTEXTCOLOR:
        return static_cast<LRESULT>(s.text == CLR_DEFAULT ? static_cast<COLORREF>(-1) : s.text);
    case TVM_SETTEXTCOLOR:
    {
        const COLORREF old = s.text;
        s.text = lParam == -1 ? CLR_DEFAULT : static_cast<COLORREF>(lParam);
        Changed(hwnd, s);
        return static_cast<LRESULT>(old == CLR_DEFAULT ? static_cast<COLORREF>(-1) : old);
    }
    case TVM_GETEDITCONTROL:
        // No label edit control is ever created, so there is none to return.
        return 0;
    case WM_SETFONT:
        s.font = reinterpret_cast<HFONT>(wParam);
        // A new font invalidates every cached measurement: the text height is cleared and each
        // item's width is set to -1 so it is measured again.
        s.textHeight = 0;
        for (HTREEITEM each : s.live)
            each->textWidth = -1;
        Changed(hwnd, s);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    {
        // Focus is taken on any button press, even one that hits no item.
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        UINT flags = 0;
        HTREEITEM hit = HitTest(hwnd, s, p, flags);
        // A new press always starts from a cleared press and drag state.
        s.pressed = nullptr;
        s.dragged = false;
        // A left click on the expand button only toggles the item; it neither selects it nor
        // records a press.
        if (msg == WM_LBUTTONDOWN && hit && (flags & TVHT_ONITEMBUTTON))
        {
            Expand(hwnd, s, hit, TVE_TOGGLE, true);
            return 0;
        }
        // Only the left button changes the selection, and a click to the right of the label also
        // selects. The right button leaves the selection alone.
        if (msg == WM_LBUTTONDOWN && hit && (flags & (TVHT_ONITEM | TVHT_ONITEMRIGHT)))
            Select(hwnd, s, hit, TVC_BYMOUSE);
        // A press is recorded only on the icon, label or state icon, not on the area to their
        // right. Capture keeps the following moves and the button-up coming here while the mouse
        // is outside the window.
        if (hit && (flags & TVHT_ONITEM))
        {
            s.pressed = hit;
            s.pressedRight = msg == WM_RBUTTONDOWN;
            s.pressPoint = p;
            SetCapture(hwnd);
        }
        return 0;
    }
    case WM_LBUTTONDBLCLK:
    {
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        UINT flags = 0;
        HTREEITEM hit = HitTest(hwnd, s, p, flags);
        NMHDR header{};
        // The parent sees NM_DBLCLK first; a nonzero answer stops the toggle. Liveness is checked
        // after the notification because the parent's handler may have deleted the item.
        if (!Notify(hwnd, header, NM_DBLCLK) && Live(s, hit) && (flags & TVHT_ONITEM))
            Expand(hwnd, s, hit, TVE_TOGGLE, true);
        return 0;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    {
        // A release counts as a click only if no drag began since the press. Press state and
        // capture are cleared before any notification goes out.
        const bool clicked = !s.dragged;
        s.pressed = nullptr;
        s.dragged = false;
        if (GetCapture() == hwnd)
            ReleaseCapture();
        if (clicked)
        {
            NMHDR header{};
            const LRESULT handled = Notify(hwnd, header, msg == WM_LBUTTONUP ? NM_CLICK : NM_RCLICK);
            // An unhandled right click asks for a context menu at the release point, but only
            // while the window still exists after the parent's handler has run.
            if (msg == WM_RBUTTONUP && !handled && IsWindow(hwnd))
                detail::AskContextMenu(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        }
        return 0;
    }
    case WM_MOUSEMOVE:
    {
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // A drag begins only from a press that is still live, once detail::StartsDrag judges the
        // movement from the press point far enough, and only when the style allows dragging.
        if (Live(s, s.pressed) && !s.dragged && !(Style(hwnd) & TVS_DISABLEDRAGDROP) &&
            detail::StartsDrag(wParam, s.pressedRight, s.pressPoint, p))
        {
            // dragged stays true until the button is released, so that release sends no NM_CLICK
            // or NM_RCLICK. The press is dropped and capture released before the parent is told,
            // with the original press point as the drag point.
            s.dragged = true;
            HTREEITEM dragged = s.pressed;
            s.pressed = nullptr;
            if (GetCapture() == hwnd)
                ReleaseCapture();
            NotifyTree(hwnd, s.pressedRight ? TVN_BEGINRDRAGA : TVN_BEGINDRAGA, 0, nullptr, dragged,
                       s.pressPoint);
        }
        return 0;
    }
    case WM_MOUSEWHEEL:
    {
        // Integer division drops partial notches, so a delta below WHEEL_DELTA does not scroll.
        // Each notch moves three rows; e.g. a delta of 240 is 2 notches and moves top up by 6
        // rows.
        const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
        ScrollTo(hwnd, s, s.originX, s.top - 3 * notches);
        return 0;
    }
    default:
        // HandleCommon answers only the messages it knows; anything else falls through to
        // DefWindowProc.
        if (const std::optional<LRESULT> answer =
                detail::HandleCommon(hwnd, s, kCommonMessages, msg, wParam, lParam))
            return *answer;
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

LRESULT CALLBACK TreeViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Messages that reach a window with no TreeState attached get default processing only.
    TreeState* state = platform::window::ControlStateFor<TreeState>(hwnd, msg);
    if (!state)
        return DefWindowProc(hwnd, msg, wParam, lParam);
    if (msg == WM_DESTROY)
    {
        // Owners free their item data on TVN_DELETEITEM, so every item is reported while the window lives.
        Delete(hwnd, *state, TVI_ROOT);
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
    return Handle(hwnd, *state, msg, wParam, lParam);
}
} // namespace platform::listview::tree

using namespace platform::listview::tree;

BOOL InitTreeViewClass()
{
    // The function-local static registers the class on the first call only and remembers the
    // result, so later calls cost nothing and a failed registration is not retried.
    static const BOOL registered = platform::window::RegisterControlClass(WC_TREEVIEW, TreeViewProc);
    return registered;
}

// --- CTreeCtrl -----------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CTreeCtrl, CWnd)

CTreeCtrl::CTreeCtrl()
{
    InitTreeViewClass();
}

BOOL CTreeCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    // Registering here as well as in the constructor keeps Create working without depending on the
    // constructor having run first.
    InitTreeViewClass();
    return CWnd::Create(WC_TREEVIEW, nullptr, style, rect, parent, id);
}

BOOL CTreeCtrl::CreateEx(DWORD exStyle, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    InitTreeViewClass();
    return CWnd::CreateEx(exStyle, WC_TREEVIEW, nullptr, style, rect, parent, id);
}

HTREEITEM CTreeCtrl::InsertItem(LPTVINSERTSTRUCT insert)
{
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(insert)));
}

HTREEITEM CTreeCtrl::InsertItem(UINT mask, LPCTSTR text, int image, int selectedImage, UINT state,
                                UINT stateMask, LPARAM lParam, HTREEITEM parent, HTREEITEM after)
{
    // The zero-initialised structure leaves every field the caller does not pass (hItem,
    // cchTextMax, cChildren) at 0.
    TVINSERTSTRUCTA insert{};
    insert.hParent = parent;
    insert.hInsertAfter = after;
    insert.item.mask = mask;
    insert.item.pszText = const_cast<LPSTR>(text);
    insert.item.iImage = image;
    insert.item.iSelectedImage = selectedImage;
    insert.item.state = state;
    insert.item.stateMask = stateMask;
    insert.item.lParam = lParam;
    return InsertItem(&insert);
}

HTREEITEM CTreeCtrl::InsertItem(LPCTSTR text, HTREEITEM parent, HTREEITEM after)
{
    // With the mask TVIF_TEXT alone, the zero image, state and data arguments are ignored.
    return InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, after);
}

HTREEITEM CTreeCtrl::InsertItem(LPCTSTR text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after)
{
    return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, text, image, selectedImage, 0, 0, 0,
                      parent, after);
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item)
{
    return static_cast<BOOL>(SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::DeleteAllItems()
{
    return DeleteItem(TVI_ROOT);
}

BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code)
{
    return static_cast<BOOL>(SendMessage(TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::GetItem(TVITEM* item) const
{
    return static_cast<BOOL>(SendMessage(TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::SetItem(TVITEM* item)
{
    return static_cast<BOOL>(SendMessage(TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::SetItem(HTREEITEM item, UINT mask, LPCTSTR text, int image, int selectedImage, UINT state,
                        UINT stateMask, LPARAM lParam)
{
    // The initialiser follows TVITEMA's field order: mask, hItem, state, stateMask, pszText,
    // cchTextMax (0), iImage, iSelectedImage, cChildren (0), lParam.
    TVITEMA tv{mask, item, state, stateMask, const_cast<LPSTR>(text), 0, image, selectedImage, 0, lParam};
    return SetItem(&tv);
}

CString CTreeCtrl::GetItemText(HTREEITEM item) const
{
    // The buffer starts zeroed, so a failed lookup yields an empty string; cchTextMax is the whole
    // buffer, terminator included.
    char buffer[kMaxTextLength + 1] = {};
    TVITEMA tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = buffer;
    tv.cchTextMax = sizeof buffer;
    GetItem(&tv);
    return CString(buffer);
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, LPCTSTR text)
{
    return SetItem(item, TVIF_TEXT, text, 0, 0, 0, 0, 0);
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const
{
    TVITEMA tv{};
    tv.mask = TVIF_PARAM;
    tv.hItem = item;
    // A failed lookup returns 0, the same value as item data that is 0.
    return GetItem(&tv) ? static_cast<DWORD_PTR>(tv.lParam) : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data)
{
    // The text pointer is null because the mask names only TVIF_PARAM.
    return SetItem(item, TVIF_PARAM, nullptr, 0, 0, 0, 0, static_cast<LPARAM>(data));
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selectedImage) const
{
    TVITEMA tv{};
    tv.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    tv.hItem = item;
    if (!GetItem(&tv))
        return FALSE;
    image = tv.iImage;
    selectedImage = tv.iSelectedImage;
    return TRUE;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int selectedImage)
{
    return SetItem(item, TVIF_IMAGE | TVIF_SELECTEDIMAGE, nullptr, image, selectedImage, 0, 0, 0);
}

UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const
{
    // The item goes in wParam and the mask in lParam, matching the TVM_GETITEMSTATE case of
    // Handle.
    return static_cast<UINT>(
        SendMessage(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), static_cast<LPARAM>(mask)));
}

BOOL CTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask)
{
    return SetItem(item, TVIF_STATE, nullptr, 0, 0, state, mask, 0);
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const
{
    TVITEMA tv{};
    tv.mask = TVIF_CHILDREN;
    tv.hItem = item;
    // Any nonzero cChildren the item reports counts as having children.
    return GetItem(&tv) && tv.cChildren != 0;
}

HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM item, UINT code) const
{
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

HTREEITEM CTreeCtrl::GetRootItem() const
{
    // The codes that do not start from an item pass a null handle.
    return GetNextItem(nullptr, TVGN_ROOT);
}

HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const
{
    return GetNextItem(item, TVGN_CHILD);
}

HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const
{
    return GetNextItem(item, TVGN_NEXT);
}

HTREEITEM CTreeCtrl::GetPrevSiblingItem(HTREEITEM item) const
{
    return GetNextItem(item, TVGN_PREVIOUS);
}

HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const
{
    return GetNextItem(item, TVGN_PARENT);
}

HTREEITEM CTreeCtrl::GetFirstVisibleItem() const
{
    return GetNextItem(nullptr, TVGN_FIRSTVISIBLE);
}

HTREEITEM CTreeCtrl::GetNextVisibleItem(HTREEITEM item) const
{
    return GetNextItem(item, TVGN_NEXTVISIBLE);
}

HTREEITEM CTreeCtrl::GetPrevVisibleItem(HTREEITEM item) const
{
    return GetNextItem(item, TVGN_PREVIOUSVISIBLE);
}

HTREEITEM CTreeCtrl::GetSelectedItem() const
{
    return GetNextItem(nullptr, TVGN_CARET);
}

HTREEITEM CTreeCtrl::GetDropHilightItem() const
{
    return GetNextItem(nullptr, TVGN_DROPHILITE);
}

BOOL CTreeCtrl::Select(HTREEITEM item, UINT code)
{
    return static_cast<BOOL>(SendMessage(TVM_SELECTITEM, code, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::SelectItem(HTREEITEM item)
{
    return Select(item, TVGN_CARET);
}

BOOL CTreeCtrl::SelectDropTarget(HTREEITEM item)
{
    return Select(item, TVGN_DROPHILITE);
}

BOOL CTreeCtrl::SelectSetFirstVisible(HTREEITEM item)
{
    return Select(item, TVGN_FIRSTVISIBLE);
}

BOOL CTreeCtrl::EnsureVisible(HTREEITEM item)
{
    return static_cast<BOOL>(SendMessage(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item)));
}

HTREEITEM CTreeCtrl::HitTest(CPoint point, UINT* flags) const
{
    TVHITTESTINFO info{};
    info.pt = point;
    HTREEITEM item = HitTest(&info);
    if (flags)
        *flags = info.flags;
    return item;
}

HTREEITEM CTreeCtrl::HitTest(TVHITTESTINFO* info) const
{
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(info)));
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM item, LPRECT rect, BOOL textOnly) const
{
    if (!rect)
        return FALSE;
    // The item handle is written into the start of the rectangle, where Handle's TVM_GETITEMRECT
    // case reads it; a null rect fails before anything is sent.
    std::memcpy(rect, &item, sizeof item);
    return static_cast<BOOL>(
        SendMessage(TVM_GETITEMRECT, static_cast<WPARAM>(textOnly), reinterpret_cast<LPARAM>(rect)));
}

UINT CTreeCtrl::GetCount() const
{
    return static_cast<UINT>(SendMessage(TVM_GETCOUNT));
}

UINT CTreeCtrl::GetVisibleCount() const
{
    return static_cast<UINT>(SendMessage(TVM_GETVISIBLECOUNT));
}

UINT CTreeCtrl::GetIndent() const
{
    return static_cast<UINT>(SendMessage(TVM_GETINDENT));
}

void CTreeCtrl::SetIndent(UINT indent)
{
    SendMessage(TVM_SETINDENT, indent);
}

SHORT CTreeCtrl::GetItemHeight() const
{
    return static_cast<SHORT>(SendMessage(TVM_GETITEMHEIGHT));
}

SHORT CTreeCtrl::SetItemHeight(SHORT height)
{
    // The height goes through WORD so that a negative SHORT fills only the low word. Handle
    // sign-extends it back: -1 becomes 0xFFFF, reads again as -1, and is stored as 0.
    return static_cast<SHORT>(SendMessage(TVM_SETITEMHEIGHT, static_cast<WPARAM>(static_cast<WORD>(height))));
}

CImageList* CTreeCtrl::GetImageList(int type) const
{
    return CImageList::FromHandle(
        reinterpret_cast<HIMAGELIST>(SendMessage(TVM_GETIMAGELIST, static_cast<WPARAM>(type))));
}

CImageList* CTreeCtrl::SetImageList(CImageList* list, int type)
{
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(
        SendMessage(TVM_SETIMAGELIST, static_cast<WPARAM>(type),
                    reinterpret_cast<LPARAM>(list ? list->GetSafeHandle() : nullptr))));
}

BOOL CTreeCtrl::SortChildren(HTREEITEM item)
{
    return static_cast<BOOL>(SendMessage(TVM_SORTCHILDREN, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::SortChildrenCB(LPTVSORTCB sort)
{
    return static_cast<BOOL>(SendMessage(TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(sort)));
}

COLORREF CTreeCtrl::GetBkColor() const
{
    return static_cast<COLORREF>(SendMessage(TVM_GETBKCOLOR));
}

COLORREF CTreeCtrl::SetBkColor(COLORREF color)
{
    return static_cast<COLORREF>(SendMessage(TVM_SETBKCOLOR, 0, static_cast<LPARAM>(color)));
}

COLORREF CTreeCtrl::GetTextColor() const
{
    return static_cast<COLORREF>(SendMessage(TVM_GETTEXTCOLOR));
}

COLORREF CTreeCtrl::SetTextColor(COLORREF color)
{
    return static_cast<COLORREF>(SendMessage(TVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(color)));
}

CToolTipCtrl* CTreeCtrl::GetToolTips() const
{
    // The tooltip window's handle is wrapped with CWnd::FromHandle and cast to the tooltip class.
    return static_cast<CToolTipCtrl*>(CWnd::FromHandle(reinterpret_cast<HWND>(SendMessage(TVM_GETTOOLTIPS))));
}

CToolTipCtrl* CTreeCtrl::SetToolTips(CToolTipCtrl* tip)
{
    return static_cast<CToolTipCtrl*>(CWnd::FromHandle(reinterpret_cast<HWND>(
        SendMessage(TVM_SETTOOLTIPS, reinterpret_cast<WPARAM>(tip ? tip->GetSafeHwnd() : nullptr)))));
}

// The list view's items: inserting, deleting, reading and changing them, their state and order, finding
// them, and the notifications they send.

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
DWORD Style(HWND hwnd)
{
    return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
}

DWORD View(HWND hwnd)
{
    return Style(hwnd) & LVS_TYPEMASK;
}

// Report and list views place one item per row, so row-based code steps by one item vertically;
// the two icon views place items in a grid of cells and step by Columns instead.
bool RowView(HWND hwnd)
{
    return View(hwnd) == LVS_REPORT || View(hwnd) == LVS_LIST;
}

int Count(const ViewState& s)
{
    return static_cast<int>(s.items.size());
}

// Takes long long so that Delete can check its wide index before narrowing it to int; negative and
// past-the-end indexes are both rejected.
bool Valid(const ViewState& s, long long index)
{
    return index >= 0 && index < static_cast<long long>(s.items.size());
}

LRESULT Notify(HWND hwnd, NMHDR& header, UINT code)
{
    return platform::window::NotifyParent(hwnd, header, code);
}

// Fields not passed stay zero. The parent's reply is returned: SetState reads it as a veto of
// LVN_ITEMCHANGING, and DeleteAll as a wish to skip per-item notices.
LRESULT NotifyItem(HWND hwnd, UINT code, int index, LPARAM param, POINT at, UINT newState, UINT oldState,
                   UINT changed)
{
    NMLISTVIEW nm{};
    nm.iItem = index;
    nm.uNewState = newState;
    nm.uOldState = oldState;
    nm.uChanged = changed;
    nm.ptAction = at;
    nm.lParam = param;
    return Notify(hwnd, nm.hdr, code);
}

LRESULT NotifyActivate(HWND hwnd, UINT code, int index, POINT at, UINT keys)
{
    NMITEMACTIVATE nm{};
    nm.iItem = index;
    nm.ptAction = at;
    nm.uKeyFlags = keys;
    return Notify(hwnd, nm.hdr, code);
}

/// The item's text, asking the parent for it when the item holds a callback.
std::string TextOf(HWND hwnd, ViewState& s, int index, int subItem)
{
    // An index out of range yields an empty string without asking the parent.
    if (!Valid(s, index))
        return {};
    const Item& item = s.items[static_cast<size_t>(index)];
    // Sub-item n is stored at sub[n - 1], so sub-item 3 reads sub[2]. A sub-item past the stored
    // ones reads as empty, and sub-items are never asked of the parent.
    if (subItem > 0)
        return static_cast<size_t>(subItem) <= item.sub.size() ? item.sub[static_cast<size_t>(subItem) - 1]
                                                               : std::string();
    if (!item.textCallback)
        return item.text;
    // The buffer has one zeroed character more than the parent is told it may use, and strnlen
    // below stops at kMaxTextLength, so an answer without a terminator is still read only within
    // the buffer.
    char buffer[kMaxTextLength + 1] = {};
    NMLVDISPINFOA info{};
    info.item.mask = LVIF_TEXT;
    info.item.iItem = index;
    info.item.pszText = buffer;
    info.item.cchTextMax = kMaxTextLength;
    info.item.lParam = item.param;
    Notify(hwnd, info.hdr, LVN_GETDISPINFOA);
    std::string text;
    // The parent may point pszText at its own string; a null pointer, or one still set to the
    // callback marker, gives empty text.
    if (info.item.pszText && info.item.pszText != LPSTR_TEXTCALLBACKA)
        text.assign(info.item.pszText, strnlen(info.item.pszText, kMaxTextLength));
    // LVIF_DI_SETITEM asks the control to keep the answer, so the item stops being a callback. The
    // index is checked again because the parent ran during the notification and may have removed
    // items.
    if ((info.item.mask & LVIF_DI_SETITEM) && Valid(s, index))
    {
        s.items[static_cast<size_t>(index)].text = text;
        s.items[static_cast<size_t>(index)].textCallback = false;
    }
    return text;
}

int ImageOf(HWND hwnd, ViewState& s, int index)
{
    if (!Valid(s, index))
        return I_IMAGENONE;
    const Item& item = s.items[static_cast<size_t>(index)];
    // Only I_IMAGECALLBACK asks the parent; if the parent leaves iImage alone, I_IMAGECALLBACK
    // itself is returned.
    if (item.image != I_IMAGECALLBACK)
        return item.image;
    NMLVDISPINFOA info{};
    info.item.mask = LVIF_IMAGE;
    info.item.iItem = index;
    info.item.iImage = I_IMAGECALLBACK;
    info.item.lParam = item.param;
    Notify(hwnd, info.hdr, LVN_GETDISPINFOA);
    if ((info.item.mask & LVIF_DI_SETITEM) && Valid(s, index))
        s.items[static_cast<size_t>(index)].image = info.item.iImage;
    return info.item.iImage;
}

/// Changes the state bits of `mask` of one item, with LVN_ITEMCHANGING (which may veto) and
/// LVN_ITEMCHANGED. The focus stays on one item and LVS_SINGLESEL keeps one selection.
bool SetState(HWND hwnd, ViewState& s, int index, UINT state, UINT mask)
{
    if (!Valid(s, index))
        return false;
    const UINT old = s.items[static_cast<size_t>(index)].state;
    // Only bits in mask change: with old SELECTED|FOCUSED, state 0 and mask SELECTED, next is
    // FOCUSED.
    const UINT next = (old & ~mask) | (state & mask);
    // An unchanged state sends nothing and counts as success.
    if (next == old)
        return true;
    const LPARAM param = s.items[static_cast<size_t>(index)].param;
    // A nonzero reply to LVN_ITEMCHANGING vetoes the change and leaves the item as it was.
    if (NotifyItem(hwnd, LVN_ITEMCHANGING, index, param, POINT{0, 0}, next, old, LVIF_STATE))
        return false;
    // The other items are cleared only when this item newly gains focus. Each is cleared through
    // SetState, so each loss is announced, and all of this happens before this item's own state is
    // written.
    if (next & ~old & LVIS_FOCUSED)
        for (int i = 0; i < Count(s); ++i)
            if (i != index && (s.items[static_cast<size_t>(i)].state & LVIS_FOCUSED))
                SetState(hwnd, s, i, 0, LVIS_FOCUSED);
    if ((next & ~old & LVIS_SELECTED) && (Style(hwnd) & LVS_SINGLESEL))
        for (int i = 0; i < Count(s); ++i)
            if (i != index && (s.items[static_cast<size_t>(i)].state & LVIS_SELECTED))
                SetState(hwnd, s, i, 0, LVIS_SELECTED);
    // The nested calls and notifications run the parent's code, which may have deleted items.
    if (!Valid(s, index))
        return false;
    s.items[static_cast<size_t>(index)].state = next;
    InvalidateItem(hwnd, s, index);
    NotifyItem(hwnd, LVN_ITEMCHANGED, index, param, POINT{0, 0}, next, old, LVIF_STATE);
    return true;
}

void SetStateAll(HWND hwnd, ViewState& s, UINT state, UINT mask)
{
    // Each item is changed, and may be vetoed, on its own, with its own pair of notifications.
    for (int i = 0; i < Count(s); ++i)
        SetState(hwnd, s, i, state, mask);
}

int Focused(const ViewState& s)
{
    // Returns the first focused item, or -1 when none has focus.
    for (int i = 0; i < Count(s); ++i)
        if (s.items[static_cast<size_t>(i)].state & LVIS_FOCUSED)
            return i;
    return -1;
}

int Insert(HWND hwnd, ViewState& s, const LVITEMA* in)
{
    // Only whole items (sub-item 0) at a non-negative index can be inserted.
    if (!in || in->iSubItem != 0 || in->iItem < 0)
        return -1;
    Item item;
    if (in->mask & LVIF_TEXT)
    {
        if (in->pszText == LPSTR_TEXTCALLBACKA)
            item.textCallback = true;
        else if (in->pszText)
            item.text = in->pszText;
    }
    if (in->mask & LVIF_IMAGE)
        item.image = in->iImage;
    if (in->mask & LVIF_PARAM)
        item.param = in->lParam;
    // Only the state bits named in stateMask are taken.
    if (in->mask & LVIF_STATE)
        item.state = in->state & in->stateMask;
    if (in->mask & LVIF_INDENT)
        item.indent = in->iIndent;
    // An index past the end appends.
    int index = std::min(in->iItem, Count(s));
    const DWORD sort = Style(hwnd) & (LVS_SORTASCENDING | LVS_SORTDESCENDING);
    // With a sort style the requested index is ignored. The item goes before the first item that
    // sorts after it, case-insensitively, and so after any equal ones: inserting "c" ascending
    // into "a","c","d" stops at "d", index 2. Callback text is unknown, so those items keep the
    // requested place.
    if (sort && !item.textCallback)
    {
        index = 0;
        while (index < Count(s))
        {
            const int order = strcasecmp(s.items[static_cast<size_t>(index)].text.c_str(), item.text.c_str());
            if ((sort & LVS_SORTASCENDING) ? order > 0 : order < 0)
                break;
            ++index;
        }
    }
    s.items.insert(s.items.begin() + index, std::move(item));
    // The mark and hot item at or after the new index move down one, so they keep naming the same
    // items.
    if (s.mark >= index)
        ++s.mark;
    if (s.hot >= index)
        ++s.hot;
    Changed(hwnd, s);
    // The param is read from the stored item only while the index is still valid.
    NotifyItem(hwnd, LVN_INSERTITEM, index, Valid(s, index) ? s.items[static_cast<size_t>(index)].param : 0);
    return index;
}

/// Before an item is deleted: a selected or focused item loses that first, as the owner is told, so that what
/// the owner shows of the selection (buttons enabled for it, say) follows the deletion.
void LoseSelectionBeforeDeletion(HWND hwnd, ViewState& s, int index)
{
    // The caller must pass a valid index. The state is cleared directly, without LVN_ITEMCHANGING,
    // so the owner cannot veto it.
    const UINT old = s.items[static_cast<size_t>(index)].state;
    if (!(old & (LVIS_SELECTED | LVIS_FOCUSED)))
        return;
    const UINT next = old & ~(LVIS_SELECTED | LVIS_FOCUSED);
    s.items[static_cast<size_t>(index)].state = next;
    NotifyItem(hwnd, LVN_ITEMCHANGED, index, s.items[static_cast<size_t>(index)].param, POINT{0, 0}, next,
               old, LVIF_STATE);
}

bool Delete(HWND hwnd, ViewState& s, long long index)
{
    if (!Valid(s, index))
        return false;
    // Each notification below runs the parent's code, which may change the list, so the index is
    // checked after each one.
    LoseSelectionBeforeDeletion(hwnd, s, static_cast<int>(index));
    if (!Valid(s, index))
        return false;
    NotifyItem(hwnd, LVN_DELETEITEM, static_cast<int>(index), s.items[static_cast<size_t>(index)].param);
    if (!Valid(s, index))
        return false;
    s.items.erase(s.items.begin() + static_cast<ptrdiff_t>(index));
    // Positions that point at the deleted item become -1, and later ones move up: deleting item 2
    // turns a mark of 5 into 4.
    for (int* at : {&s.mark, &s.hot, &s.pressed})
    {
        if (*at == index)
            *at = -1;
        else if (*at > index)
            --*at;
    }
    Changed(hwnd, s);
    return true;
}

void DeleteAll(HWND hwnd, ViewState& s)
{
    // An empty list sends no notifications at all.
    if (s.items.empty())
        return;
    // A parent that answers TRUE does not want one LVN_DELETEITEM per item.
    if (!NotifyItem(hwnd, LVN_DELETEALLITEMS, -1, 0))
        for (int i = 0; i < Count(s); ++i)
            NotifyItem(hwnd, LVN_DELETEITEM, i, s.items[static_cast<size_t>(i)].param);
    s.items.clear();
    // With no items left, every remembered position and the scroll origin start over.
    s.mark = s.hot = s.pressed = -1;
    s.originX = s.originY = 0;
    Changed(hwnd, s);
}

bool GetItem(HWND hwnd, ViewState& s, LVITEMA* out)
{
    if (!out || !Valid(s, out->iItem) || out->iSubItem < 0)
        return false;
    const int index = out->iItem;
    if (out->mask & LVIF_TEXT)
    {
        const std::string text = TextOf(hwnd, s, index, out->iSubItem);
        platform::window::CopyTextOut(text.data(), text.size(), out->pszText, out->cchTextMax);
    }
    // TextOf may have asked the parent, which could have removed the item.
    if (!Valid(s, index))
        return false;
    // Image, param, state and indent belong to the whole item, so they are filled only when
    // sub-item 0 is asked for; a sub-item returns only text.
    if (out->iSubItem == 0)
    {
        if (out->mask & LVIF_IMAGE)
            out->iImage = ImageOf(hwnd, s, index);
        if (!Valid(s, index))
            return false;
        const Item& item = s.items[static_cast<size_t>(index)];
        if (out->mask & LVIF_PARAM)
            out->lParam = item.param;
        if (out->mask & LVIF_STATE)
            out->state = item.state & out->stateMask;
        if (out->mask & LVIF_INDENT)
            out->iIndent = item.indent;
    }
    return true;
}

bool SetText(HWND hwnd, ViewState& s, int index, int subItem, LPCSTR text)
{
    if (!Valid(s, index) || subItem < 0)
        return false;
    Item& item = s.items[static_cast<size_t>(index)];
    if (subItem == 0)
    {
        // The callback marker makes the main text a callback with an empty stored string; a null
        // pointer stores empty text.
        item.textCallback = text == LPSTR_TEXTCALLBACKA;
        item.text = text && !item.textCallback ? text : "";
    }
    else
    {
        // Setting sub-item n grows the sub list to n entries, filling with empty strings: setting
        // sub-item 3 on an item with none leaves three entries. Sub-items have no callback, so the
        // marker is stored as empty text.
        if (item.sub.size() < static_cast<size_t>(subItem))
            item.sub.resize(static_cast<size_t>(subItem));
        item.sub[static_cast<size_t>(subItem) - 1] = text && text != LPSTR_TEXTCALLBACKA ? text : "";
    }
    InvalidateItem(hwnd, s, index);
    return true;
}

bool SetItem(HWND hwnd, ViewState& s, const LVITEMA* in)
{
    if (!in || !Valid(s, in->iItem) || in->iSubItem < 0)
        return false;
    const int index = in->iItem;
    if (in->mask & LVIF_TEXT)
        SetText(hwnd, s, index, in->iSubItem, in->pszText);
    // For a sub-item only the text applies; the result tells whether the item still exists after
    // SetText.
    if (in->iSubItem > 0 || !Valid(s, index))
        return Valid(s, index);
    Item& item = s.items[static_cast<size_t>(index)];
    if (in->mask & LVIF_IMAGE)
        item.image = in->iImage;
    if (in->mask & LVIF_PARAM)
        item.param = in->lParam;
    if (in->mask & LVIF_INDENT)
        item.indent = in->iIndent;
    InvalidateItem(hwnd, s, index);
    // State is applied last and through SetState, so its notifications are sent and a veto makes
    // the whole call return false.
    if (in->mask & LVIF_STATE)
        return SetState(hwnd, s, index, in->state, in->stateMask);
    return true;
}

int NextItem(HWND hwnd, ViewState& s, int start, UINT flags)
{
    // An item matches when it has every requested state bit; with none requested, every item
    // matches.
    const UINT want = flags & (LVNI_FOCUSED | LVNI_SELECTED | LVNI_CUT | LVNI_DROPHILITED);
    auto matches = [&](int i)
    { return Valid(s, i) && (s.items[static_cast<size_t>(i)].state & want) == want; };
    const UINT direction = flags & (LVNI_ABOVE | LVNI_BELOW | LVNI_TOLEFT | LVNI_TORIGHT);
    if (direction)
    {
        // One row is one item in row views and Columns items in the icon views. Left and right
        // have no meaning in row views and give -1. In an icon view 4 cells wide, LVNI_BELOW from
        // 5 checks 9, 13 and on until past the end.
        const int step = RowView(hwnd) ? 1 : Columns(hwnd, s);
        int delta = 0;
        if (direction & LVNI_ABOVE)
            delta = -step;
        else if (direction & LVNI_BELOW)
            delta = step;
        else if (direction & LVNI_TOLEFT)
            delta = RowView(hwnd) ? 0 : -1;
        else
            delta = RowView(hwnd) ? 0 : 1;
        if (delta == 0)
            return -1;
        for (int i = start + delta; Valid(s, i); i += delta)
            if (matches(i))
                return i;
        return -1;
    }
    // Without a direction the search runs forward from the item after start, so a start of -1
    // begins at item 0.
    for (int i = std::max(start + 1, 0); i < Count(s); ++i)
        if (matches(i))
            return i;
    return -1;
}

void Sort(HWND hwnd, ViewState& s, PFNLVCOMPARE compare, LPARAM data)
{
    if (!compare)
        return;
    // The callback may talk to the control, so the items are sorted as a copy.
    std::vector<Item> items = s.items;
    // The comparison sees only each item's param; stable_sort keeps the items it calls equal in
    // their old order.
    std::stable_sort(items.begin(), items.end(),
                     [&](const Item& a, const Item& b) { return compare(a.param, b.param, data) < 0; });
    s.items = std::move(items);
    // These positions refer to the old order, so they are forgotten.
    s.mark = s.hot = s.pressed = -1;
    Changed(hwnd, s);
}

int Find(ViewState& s, HWND hwnd, int start, const LVFINDINFOA* info)
{
    if (!info || s.items.empty())
        return -1;
    const int n = Count(s);
    const int first = std::max(start + 1, 0);
    // With LVFI_WRAP all n items are visited, wrapping round so that start itself comes last;
    // otherwise the search runs only to the end. With 5 items and start 2, wrapping visits 3, 4,
    // 0, 1, 2, and not wrapping visits 3 and 4.
    const int span = (info->flags & LVFI_WRAP) ? n : n - first;
    for (int k = 0; k < span; ++k)
    {
        const int i = (first + k) % n;
        if (info->flags & LVFI_PARAM)
        {
            if (s.items[static_cast<size_t>(i)].param == info->lParam)
                return i;
            continue;
        }
        // A text search with no string finds nothing.
        if (!info->psz)
            return -1;
        const std::string text = TextOf(hwnd, s, i, 0);
        // LVFI_PARTIAL matches a case-insensitive prefix; otherwise the whole text must match,
        // ignoring case. TextOf may ask the parent for callback text.
        const bool hit = (info->flags & LVFI_PARTIAL)
                             ? strncasecmp(text.c_str(), info->psz, std::strlen(info->psz)) == 0
                             : strcasecmp(text.c_str(), info->psz) == 0;
        if (hit)
            return i;
    }
    return -1;
}

void DestroyLists(HWND hwnd, ViewState& s)
{
    if (Style(hwnd) & LVS_SHAREIMAGELISTS)
        return;
    // The control owns the lists it was given unless they are shared; each is destroyed once.
    for (int i = 0; i < 3; ++i)
    {
        HIMAGELIST list = s.lists[i];
        if (!list)
            continue;
        // The same handle may sit in more than one slot, so all its slots are cleared first and
        // later turns of the loop skip it.
        for (HIMAGELIST& other : s.lists)
            if (other == list)
                other = nullptr;
        ImageList_Destroy(list);
    }
}
} // namespace platform::listview::list

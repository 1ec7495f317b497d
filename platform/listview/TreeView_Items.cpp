// The tree view's items: inserting, deleting, reading and changing them, their order, expanding and
// selecting, and the notifications they send.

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
DWORD Style(HWND hwnd)
{
    return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
}

// Every handle is checked against the live set before it is dereferenced, because a parent's
// handler for any notification can delete items; a null handle is never live.
bool Live(const TreeState& s, HTREEITEM item)
{
    return item && s.live.count(item) != 0;
}

// Counts ancestors below the hidden root, whose own parent is null: a top-level item gives 0, and
// a child of a top-level item gives 1.
int Level(HTREEITEM item)
{
    int level = 0;
    for (HTREEITEM p = item->parent; p && p->parent; p = p->parent)
        ++level;
    return level;
}

// Real kids or a non-zero cChildren both count, so an item can show a button before any of its
// kids are inserted.
bool HasChildren(HTREEITEM item)
{
    return !item->kids.empty() || item->children != 0;
}

bool Expanded(HTREEITEM item)
{
    return (item->state & TVIS_EXPANDED) != 0;
}

// Walks depth-first in display order: each kid is appended, followed by its whole subtree if it is
// expanded, so an index in the result is a row number and collapsed subtrees are skipped.
void CollectVisible(HTREEITEM parent, std::vector<HTREEITEM>& out)
{
    for (HTREEITEM kid : parent->kids)
    {
        out.push_back(kid);
        if (Expanded(kid))
            CollectVisible(kid, out);
    }
}

// Rebuilt from the root on every call; nothing caches the row list.
std::vector<HTREEITEM> Visible(TreeState& s)
{
    std::vector<HTREEITEM> rows;
    CollectVisible(&s.root, rows);
    return rows;
}

// The row counts from the first top-level item, not from s.top; the result is -1 for an item under
// a collapsed ancestor or not in the tree.
int RowOf(TreeState& s, HTREEITEM item)
{
    const std::vector<HTREEITEM> rows = Visible(s);
    const auto it = std::find(rows.begin(), rows.end(), item);
    return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

LRESULT Notify(HWND hwnd, NMHDR& header, UINT code)
{
    return platform::window::NotifyParent(hwnd, header, code);
}

// A null handle gives a value-initialized TVITEMA with no mask bits, which fills the unused side
// of a notification; text is never described.
TVITEMA Describe(HTREEITEM item)
{
    TVITEMA tv{};
    if (!item)
        return tv;
    tv.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
    tv.hItem = item;
    tv.state = item->state;
    tv.stateMask = 0xFFFF;
    tv.iImage = item->image;
    tv.iSelectedImage = item->selectedImage;
    tv.cChildren = item->children;
    tv.lParam = item->param;
    return tv;
}

// Returns the parent's reply; Select and Expand treat a non-zero reply to the *ING codes as a
// veto.
LRESULT NotifyTree(HWND hwnd, UINT code, UINT action, HTREEITEM oldItem, HTREEITEM newItem, POINT at)
{
    NMTREEVIEWA nm{};
    nm.action = action;
    nm.itemOld = Describe(oldItem);
    nm.itemNew = Describe(newItem);
    nm.ptDrag = at;
    return Notify(hwnd, nm.hdr, code);
}

// Stored text is returned as is; callback text is asked for with TVN_GETDISPINFOA into a zeroed
// buffer of kMaxTextLength + 1 bytes, read with strnlen so an unterminated reply stops at
// kMaxTextLength.
std::string TextOf(HWND hwnd, TreeState& s, HTREEITEM item)
{
    if (!Live(s, item))
        return {};
    if (!item->textCallback)
        return item->text;
    char buffer[kMaxTextLength + 1] = {};
    NMTVDISPINFOA info{};
    info.item.mask = TVIF_TEXT;
    info.item.hItem = item;
    info.item.pszText = buffer;
    info.item.cchTextMax = kMaxTextLength;
    info.item.lParam = item->param;
    Notify(hwnd, info.hdr, TVN_GETDISPINFOA);
    std::string text;
    // The parent may point pszText at its own buffer; a null pointer or the callback marker gives
    // empty text.
    if (info.item.pszText && info.item.pszText != LPSTR_TEXTCALLBACKA)
        text.assign(info.item.pszText, strnlen(info.item.pszText, kMaxTextLength));
    // TVIF_DI_SETITEM keeps the answer so later calls skip the notification, and the cached width
    // is reset for UpdateScroll; Live is checked again because the handler may have deleted the
    // item.
    if ((info.item.mask & TVIF_DI_SETITEM) && Live(s, item))
    {
        item->text = text;
        item->textCallback = false;
        item->textWidth = -1;
    }
    return text;
}

// Selecting the current caret, including null when nothing is selected, only scrolls it into view
// and sends no notification.
bool Select(HWND hwnd, TreeState& s, HTREEITEM item, UINT action)
{
    if (item && !Live(s, item))
        return false;
    if (item == s.caret)
    {
        if (item)
            EnsureVisible(hwnd, s, item);
        return true;
    }
    HTREEITEM old = s.caret;
    // A non-zero reply cancels; the target is checked again afterwards since the handler may have
    // deleted it.
    if (NotifyTree(hwnd, TVN_SELCHANGINGA, action, old, item))
        return false;
    if (item && !Live(s, item))
        return false;
    if (Live(s, old))
        old->state &= ~TVIS_SELECTED;
    s.caret = item;
    if (item)
    {
        item->state |= TVIS_SELECTED;
        EnsureVisible(hwnd, s, item);
    }
    if (s.redraw)
        InvalidateRect(hwnd, nullptr, TRUE);
    // Items deleted since, by handlers or by the expansions EnsureVisible makes, are reported as
    // null rather than as dangling handles.
    NotifyTree(hwnd, TVN_SELCHANGEDA, action, Live(s, old) ? old : nullptr, Live(s, item) ? item : nullptr);
    return true;
}

// Starts at the item's parent, so an item is not its own ancestor; a null item gives false.
bool IsAncestor(HTREEITEM ancestor, HTREEITEM item)
{
    for (HTREEITEM p = item ? item->parent : nullptr; p; p = p->parent)
        if (p == ancestor)
            return true;
    return false;
}

/// Expands or collapses. `always` (mouse, keyboard) sends TVN_ITEMEXPANDING/ED every time; TVM_EXPAND sends
/// them only until the item has been expanded once.
bool Expand(HWND hwnd, TreeState& s, HTREEITEM item, UINT code, bool always)
{
    if (!Live(s, item))
        return false;
    // TVE_TOGGLE holds both the expand and collapse bits, so the mask keeps only the action; a
    // toggle resolves from the current state, and a code with neither bit fails.
    UINT action = code & TVE_TOGGLE;
    if (action == TVE_TOGGLE)
        action = Expanded(item) ? TVE_COLLAPSE : TVE_EXPAND;
    if (action == 0)
        return false;
    const bool expand = action == TVE_EXPAND;
    if (expand && !HasChildren(item))
        return false;
    // Already in the requested state succeeds without notifying, unless TVE_COLLAPSERESET is set.
    if (expand == Expanded(item) && !(code & TVE_COLLAPSERESET))
        return true;
    // With always false, the first TVM_EXPAND notifies and sets TVIS_EXPANDEDONCE, and a later
    // collapse and re-expand through TVM_EXPAND send nothing, while mouse and keyboard calls
    // notify each time.
    const bool notify = always || !(item->state & TVIS_EXPANDEDONCE);
    if (notify && NotifyTree(hwnd, TVN_ITEMEXPANDINGA, action, nullptr, item))
        return false;
    // The expanding handler may delete the item, so its state is only touched after this check.
    if (!Live(s, item))
        return false;
    if (expand)
        item->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    else
    {
        item->state &= ~TVIS_EXPANDED;
        if (code & TVE_COLLAPSERESET)
        {
            item->state &= ~TVIS_EXPANDEDONCE;
            // The kids are copied because Forget frees each subtree; no TVN_DELETEITEM is sent,
            // and Forget clears a caret inside the discarded kids, so the check below then sees
            // none.
            const std::vector<HTREEITEM> kids = item->kids;
            for (HTREEITEM kid : kids)
                Forget(s, kid);
            item->kids.clear();
        }
        // A caret hidden inside the collapsed subtree moves to the collapsed item itself.
        if (s.caret && IsAncestor(item, s.caret))
            Select(hwnd, s, item, TVC_UNKNOWN);
    }
    Changed(hwnd, s);
    if (notify && Live(s, item))
        NotifyTree(hwnd, TVN_ITEMEXPANDEDA, action, nullptr, item);
    return true;
}

// Frees the item and its subtree bottom-up, clearing the caret, drop and pressed handles that
// pointed at a freed item; it neither unlinks the item from its parent nor notifies, so callers do
// both.
void Forget(TreeState& s, HTREEITEM item)
{
    for (HTREEITEM kid : item->kids)
        Forget(s, kid);
    if (s.caret == item)
        s.caret = nullptr;
    if (s.drop == item)
        s.drop = nullptr;
    if (s.pressed == item)
        s.pressed = nullptr;
    s.live.erase(item);
    delete item;
}

// Children are notified before their parent, with itemOld describing the item that goes; the loop
// runs over a copy of the kids.
void NotifyDeletes(HWND hwnd, HTREEITEM item)
{
    const std::vector<HTREEITEM> kids = item->kids;
    for (HTREEITEM kid : kids)
        NotifyDeletes(hwnd, kid);
    NotifyTree(hwnd, TVN_DELETEITEMA, 0, item, nullptr);
}

bool Delete(HWND hwnd, TreeState& s, HTREEITEM item)
{
    // A null or TVI_ROOT handle empties the tree: every item is notified first, then all are
    // freed, then the handles and scroll position are reset.
    if (!item || item == TVI_ROOT)
    {
        const std::vector<HTREEITEM> roots = s.root.kids;
        for (HTREEITEM r : roots)
            NotifyDeletes(hwnd, r);
        for (HTREEITEM r : s.root.kids)
            Forget(s, r);
        s.root.kids.clear();
        s.caret = s.drop = s.pressed = nullptr;
        s.top = s.originX = 0;
        Changed(hwnd, s);
        return true;
    }
    if (!Live(s, item))
        return false;
    // The selection moves to a neighbour when the selected item (or an ancestor of it) goes.
    HTREEITEM next = nullptr;
    const bool losesCaret = s.caret == item || IsAncestor(item, s.caret);
    if (losesCaret)
    {
        // Prefers the next sibling, then the previous one, then the parent unless it is the hidden
        // root; deleting B from A, B, C moves the caret to C, and deleting C moves it to B.
        auto& siblings = item->parent->kids;
        const auto at = std::find(siblings.begin(), siblings.end(), item);
        if (at != siblings.end() && at + 1 != siblings.end())
            next = *(at + 1);
        else if (at != siblings.begin() && at != siblings.end())
            next = *(at - 1);
        else if (item->parent != &s.root)
            next = item->parent;
    }
    // Notifications go out while the item is still linked; if a handler already removed it,
    // nothing is left to do.
    NotifyDeletes(hwnd, item);
    if (!Live(s, item))
        return true;
    auto& siblings = item->parent->kids;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
    Forget(s, item);
    Changed(hwnd, s);
    // The neighbour is selected only after the subtree is freed, and only if no handler deleted it
    // too.
    if (losesCaret && Live(s, next))
        Select(hwnd, s, next, TVC_UNKNOWN);
    return true;
}

HTREEITEM Insert(HWND hwnd, TreeState& s, const TVINSERTSTRUCTA* in)
{
    if (!in)
        return nullptr;
    // A null or TVI_ROOT parent means top level; any other parent must be live.
    HTREEITEM parent = in->hParent == TVI_ROOT || !in->hParent ? &s.root : in->hParent;
    if (parent != &s.root && !Live(s, parent))
        return nullptr;
    auto item = std::make_unique<_TREEITEM>();
    const TVITEMA& tv = in->item;
    if (tv.mask & TVIF_TEXT)
    {
        if (tv.pszText == LPSTR_TEXTCALLBACKA)
            item->textCallback = true;
        else if (tv.pszText)
            item->text = tv.pszText;
    }
    if (tv.mask & TVIF_IMAGE)
        item->image = tv.iImage;
    if (tv.mask & TVIF_SELECTEDIMAGE)
        item->selectedImage = tv.iSelectedImage;
    if (tv.mask & TVIF_PARAM)
        item->param = tv.lParam;
    // The selected bit is dropped, because selection is given only through Select and s.caret.
    if (tv.mask & TVIF_STATE)
        item->state = tv.state & tv.stateMask & ~TVIS_SELECTED;
    if (tv.mask & TVIF_CHILDREN)
        item->children = tv.cChildren;
    item->parent = parent;
    auto& kids = parent->kids;
    // TVI_FIRST goes to the front, TVI_SORT before the first sibling whose text compares greater
    // without case, so equal texts keep insertion order, and a named sibling after it; TVI_LAST,
    // an unknown sibling, or TVI_SORT with callback text goes to the end.
    auto at = kids.end();
    if (in->hInsertAfter == TVI_FIRST)
        at = kids.begin();
    else if (in->hInsertAfter == TVI_SORT && !item->textCallback)
        at = std::find_if(kids.begin(), kids.end(),
                          [&](HTREEITEM k) { return strcasecmp(k->text.c_str(), item->text.c_str()) > 0; });
    else if (in->hInsertAfter != TVI_LAST && in->hInsertAfter != TVI_SORT)
    {
        const auto sibling = std::find(kids.begin(), kids.end(), in->hInsertAfter);
        if (sibling != kids.end())
            at = sibling + 1;
    }
    // Ownership passes to the kids vector and the live set; Forget or TreeState's destructor frees
    // it.
    HTREEITEM raw = item.release();
    kids.insert(at, raw);
    s.live.insert(raw);
    // With redraw off, the scroll state is set once as redraw comes back on: a batch of insertions would
    // otherwise go through every visible row once per item.
    if (s.redraw)
        Changed(hwnd, s);
    return raw;
}

bool GetItem(HWND hwnd, TreeState& s, TVITEMA* out)
{
    if (!out || !Live(s, out->hItem))
        return false;
    HTREEITEM item = out->hItem;
    // Text comes first because TextOf may notify the parent, which may delete the item; the Live
    // check after it guards the other fields.
    if (out->mask & TVIF_TEXT)
    {
        const std::string text = TextOf(hwnd, s, item);
        platform::window::CopyTextOut(text.data(), text.size(), out->pszText, out->cchTextMax);
    }
    if (!Live(s, item))
        return false;
    if (out->mask & TVIF_IMAGE)
        out->iImage = item->image;
    if (out->mask & TVIF_SELECTEDIMAGE)
        out->iSelectedImage = item->selectedImage;
    if (out->mask & TVIF_PARAM)
        out->lParam = item->param;
    if (out->mask & TVIF_STATE)
        out->state = item->state & out->stateMask;
    // An item with real kids reports 1 whatever its stored cChildren.
    if (out->mask & TVIF_CHILDREN)
        out->cChildren = item->kids.empty() ? item->children : 1;
    return true;
}

bool SetItem(HWND hwnd, TreeState& s, const TVITEMA* in)
{
    if (!in || !Live(s, in->hItem))
        return false;
    HTREEITEM item = in->hItem;
    if (in->mask & TVIF_TEXT)
    {
        // LPSTR_TEXTCALLBACKA switches to callback text, a null pointer clears the text, and
        // either way the cached width is reset.
        item->textCallback = in->pszText == LPSTR_TEXTCALLBACKA;
        item->text = in->pszText && !item->textCallback ? in->pszText : "";
        item->textWidth = -1;
    }
    if (in->mask & TVIF_IMAGE)
        item->image = in->iImage;
    if (in->mask & TVIF_SELECTEDIMAGE)
        item->selectedImage = in->iSelectedImage;
    if (in->mask & TVIF_PARAM)
        item->param = in->lParam;
    // Only the bits in stateMask are replaced: stored 0x22 with stateMask 0x02 and state 0 gives
    // 0x20.
    if (in->mask & TVIF_STATE)
        item->state = (item->state & ~in->stateMask) | (in->state & in->stateMask);
    if (in->mask & TVIF_CHILDREN)
        item->children = in->cChildren;
    Changed(hwnd, s);
    return true;
}

// Returns the neighbour delta places along, or null past either end; the item must be live so that
// its parent is set and lists it.
HTREEITEM Sibling(HTREEITEM item, int delta)
{
    auto& kids = item->parent->kids;
    const auto at = std::find(kids.begin(), kids.end(), item);
    const long long i = (at - kids.begin()) + delta;
    return i >= 0 && i < static_cast<long long>(kids.size()) ? kids[static_cast<size_t>(i)] : nullptr;
}

HTREEITEM Next(TreeState& s, UINT code, HTREEITEM item)
{
    // The codes that need no item are answered first; the rest require a live item.
    switch (code)
    {
    case TVGN_ROOT:
        return s.root.kids.empty() ? nullptr : s.root.kids.front();
    case TVGN_CARET:
        return s.caret;
    case TVGN_DROPHILITE:
        return s.drop;
    case TVGN_FIRSTVISIBLE:
    {
        const std::vector<HTREEITEM> rows = Visible(s);
        // The row at s.top, or null when the tree has fewer rows.
        return s.top < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(s.top)] : nullptr;
    }
    case TVGN_LASTVISIBLE:
    {
        const std::vector<HTREEITEM> rows = Visible(s);
        // The last row of the expanded tree, even if it is below the page.
        return rows.empty() ? nullptr : rows.back();
    }
    case TVGN_CHILD:
        // A null or TVI_ROOT item asks for the first top-level item; a dead item gives null.
        if (!item || item == TVI_ROOT)
            return s.root.kids.empty() ? nullptr : s.root.kids.front();
        return Live(s, item) && !item->kids.empty() ? item->kids.front() : nullptr;
    default:
        break;
    }
    if (!Live(s, item))
        return nullptr;
    switch (code)
    {
    case TVGN_NEXT:
        return Sibling(item, 1);
    case TVGN_PREVIOUS:
        return Sibling(item, -1);
    case TVGN_PARENT:
        // Top-level items report no parent; the hidden root is never handed out.
        return item->parent == &s.root ? nullptr : item->parent;
    case TVGN_NEXTVISIBLE:
    case TVGN_PREVIOUSVISIBLE:
    {
        const std::vector<HTREEITEM> rows = Visible(s);
        const auto at = std::find(rows.begin(), rows.end(), item);
        if (at == rows.end())
            return nullptr;
        if (code == TVGN_NEXTVISIBLE)
            return at + 1 == rows.end() ? nullptr : *(at + 1);
        return at == rows.begin() ? nullptr : *(at - 1);
    }
    default:
        return nullptr;
    }
}

// stable_sort keeps equal items in their current order; a comparer gets the two lParam values and
// data, negative putting the first ahead, and without one the stored text is compared without case
// and the parent is never asked for callback text.
void SortKids(TreeState& s, HTREEITEM parent, bool recurse, PFNTVCOMPARE compare, LPARAM data)
{
    auto& kids = parent->kids;
    if (compare)
        std::stable_sort(kids.begin(), kids.end(),
                         [&](HTREEITEM a, HTREEITEM b) { return compare(a->param, b->param, data) < 0; });
    else
        std::stable_sort(kids.begin(), kids.end(),
                         [](HTREEITEM a, HTREEITEM b)
                         { return strcasecmp(a->text.c_str(), b->text.c_str()) < 0; });
    if (recurse)
        for (HTREEITEM kid : kids)
            SortKids(s, kid, true, compare, data);
}
} // namespace platform::listview::tree

// The class library's list view object.

#include "platform/listview/ListView.h"
#include "platform/listview/ListViewInternal.h"

using platform::listview::list::kMaxTextLength;

IMPLEMENT_DYNAMIC(CListCtrl, CWnd)

CListCtrl::CListCtrl()
{
    InitListViewClass();
}

BOOL CListCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    // Registration happens once, so calling it again here costs nothing and makes sure the class
    // exists even if no CListCtrl constructor has run yet. Without it, CWnd::Create could not find
    // WC_LISTVIEW.
    InitListViewClass();
    return CWnd::Create(WC_LISTVIEW, nullptr, style, rect, parent, id);
}

BOOL CListCtrl::CreateEx(DWORD exStyle, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    InitListViewClass();
    return CWnd::CreateEx(exStyle, WC_LISTVIEW, nullptr, style, rect, parent, id);
}

int CListCtrl::GetItemCount() const
{
    return static_cast<int>(SendMessage(LVM_GETITEMCOUNT));
}

BOOL CListCtrl::GetItem(LVITEM* item) const
{
    return static_cast<BOOL>(SendMessage(LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CListCtrl::SetItem(const LVITEM* item)
{
    return static_cast<BOOL>(SendMessage(LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CListCtrl::SetItem(int item, int subItem, UINT mask, LPCTSTR text, int image, UINT state, UINT stateMask,
                        LPARAM lParam)
{
    // The initializer follows the LVITEMA field order: mask, iItem, iSubItem, state, stateMask,
    // pszText, cchTextMax, iImage, lParam, iIndent. cchTextMax and iIndent are 0. The mask decides
    // which of the other fields the control reads. The const_cast is only there to fit pszText's
    // type.
    LVITEMA lv{mask, item, subItem, state, stateMask, const_cast<LPSTR>(text), 0, image, lParam, 0};
    return SetItem(&lv);
}

int CListCtrl::InsertItem(const LVITEM* item)
{
    return static_cast<int>(SendMessage(LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(item)));
}

int CListCtrl::InsertItem(int item, LPCTSTR text)
{
    // Only LVIF_TEXT is in the mask, so the 0 passed as the image is carried along but not named
    // as a field to use.
    return InsertItem(LVIF_TEXT, item, text, 0, 0, 0, 0);
}

int CListCtrl::InsertItem(int item, LPCTSTR text, int image)
{
    return InsertItem(LVIF_TEXT | LVIF_IMAGE, item, text, 0, 0, image, 0);
}

int CListCtrl::InsertItem(UINT mask, int item, LPCTSTR text, UINT state, UINT stateMask, int image,
                          LPARAM lParam)
{
    // iSubItem is always 0 because an insert creates the item itself; sub-item texts are set
    // afterwards with SetItemText.
    LVITEMA lv{mask, item, 0, state, stateMask, const_cast<LPSTR>(text), 0, image, lParam, 0};
    return InsertItem(&lv);
}

BOOL CListCtrl::DeleteItem(int item)
{
    // The index travels in wParam; nothing is put in an LVITEMA.
    return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(item)));
}

BOOL CListCtrl::DeleteAllItems()
{
    return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS));
}

CString CListCtrl::GetItemText(int item, int subItem) const
{
    // The buffer holds kMaxTextLength characters plus a terminator and starts zeroed. If the
    // message copies nothing, the result is an empty CString. Longer texts come back cut to what
    // fits in the 1025 bytes passed as the length.
    char buffer[kMaxTextLength + 1] = {};
    GetItemText(item, subItem, buffer, sizeof buffer);
    return CString(buffer);
}

int CListCtrl::GetItemText(int item, int subItem, LPTSTR buffer, int length) const
{
    // The item index goes in wParam, not in lv.iItem. Only iSubItem, pszText and cchTextMax are
    // filled, and the message's result is returned unchanged.
    LVITEMA lv{};
    lv.iSubItem = subItem;
    lv.pszText = buffer;
    lv.cchTextMax = length;
    return static_cast<int>(
        SendMessage(LVM_GETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv)));
}

BOOL CListCtrl::SetItemText(int item, int subItem, LPCTSTR text)
{
    // Like GetItemText, the index goes in wParam and only the sub-item and text pointer are set.
    // Sub-item 0 names the item's own label.
    LVITEMA lv{};
    lv.iSubItem = subItem;
    lv.pszText = const_cast<LPSTR>(text);
    return static_cast<BOOL>(
        SendMessage(LVM_SETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv)));
}

DWORD_PTR CListCtrl::GetItemData(int item) const
{
    LVITEMA lv{};
    lv.mask = LVIF_PARAM;
    lv.iItem = item;
    // A failed GetItem also returns 0, so a stored item data of 0 cannot be told apart from a bad
    // index.
    return GetItem(&lv) ? static_cast<DWORD_PTR>(lv.lParam) : 0;
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data)
{
    // With LVIF_PARAM as the whole mask, the null text, image and state arguments are not named as
    // fields, so only the item data is meant to change.
    return SetItem(item, 0, LVIF_PARAM, nullptr, 0, 0, 0, static_cast<LPARAM>(data));
}

UINT CListCtrl::GetItemState(int item, UINT mask) const
{
    // The state mask goes in lParam, so the result holds only the bits asked for. For example, a
    // mask of LVIS_SELECTED (0x0002) gives 0 or 2.
    return static_cast<UINT>(
        SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(item), static_cast<LPARAM>(mask)));
}

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask)
{
    // Only state and stateMask are filled; the index is sent separately as wParam by the overload
    // below.
    LVITEMA lv{};
    lv.state = state;
    lv.stateMask = mask;
    return SetItemState(item, &lv);
}

BOOL CListCtrl::SetItemState(int item, LVITEM* item2)
{
    return static_cast<BOOL>(
        SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(item2)));
}

int CListCtrl::GetNextItem(int item, int flags) const
{
    // The flags are packed into the low word of lParam, so only their low 16 bits reach the
    // control. That is enough for every LVNI_ value defined here.
    return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(item), MAKELPARAM(flags, 0)));
}

UINT CListCtrl::GetSelectedCount() const
{
    return static_cast<UINT>(SendMessage(LVM_GETSELECTEDCOUNT));
}

int CListCtrl::GetSelectionMark() const
{
    return static_cast<int>(SendMessage(LVM_GETSELECTIONMARK));
}

int CListCtrl::SetSelectionMark(int item)
{
    return static_cast<int>(SendMessage(LVM_SETSELECTIONMARK, 0, static_cast<LPARAM>(item)));
}

BOOL CListCtrl::GetItemRect(int item, LPRECT rect, UINT code) const
{
    if (!rect)
        return FALSE;
    // The rectangle doubles as input: its left field carries the LVIR_ code into the message and
    // is then overwritten by the answer. For example, LVIR_LABEL puts 2 in left before the send.
    rect->left = static_cast<LONG>(code);
    return static_cast<BOOL>(
        SendMessage(LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(rect)));
}

BOOL CListCtrl::GetItemPosition(int item, LPPOINT point) const
{
    return static_cast<BOOL>(
        SendMessage(LVM_GETITEMPOSITION, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(point)));
}

int CListCtrl::HitTest(LVHITTESTINFO* info) const
{
    return static_cast<int>(SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(info)));
}

int CListCtrl::HitTest(CPoint point, UINT* flags) const
{
    // The structure starts zeroed so only the point is meaningful. Flags are copied out whatever
    // item index the message returns.
    LVHITTESTINFO info{};
    info.pt = point;
    const int item = HitTest(&info);
    if (flags)
        *flags = info.flags;
    return item;
}

BOOL CListCtrl::EnsureVisible(int item, BOOL partialOK)
{
    return static_cast<BOOL>(SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(item), partialOK));
}

BOOL CListCtrl::Scroll(CSize size)
{
    // The two distances are cast straight into wParam and lParam, so negative values keep their
    // bit pattern for the control to read back as signed.
    return static_cast<BOOL>(
        SendMessage(LVM_SCROLL, static_cast<WPARAM>(size.cx), static_cast<LPARAM>(size.cy)));
}

BOOL CListCtrl::RedrawItems(int first, int last)
{
    return static_cast<BOOL>(
        SendMessage(LVM_REDRAWITEMS, static_cast<WPARAM>(first), static_cast<LPARAM>(last)));
}

BOOL CListCtrl::Update(int item)
{
    return static_cast<BOOL>(SendMessage(LVM_UPDATE, static_cast<WPARAM>(item)));
}

BOOL CListCtrl::Arrange(UINT code)
{
    return static_cast<BOOL>(SendMessage(LVM_ARRANGE, code));
}

int CListCtrl::GetTopIndex() const
{
    return static_cast<int>(SendMessage(LVM_GETTOPINDEX));
}

int CListCtrl::GetCountPerPage() const
{
    return static_cast<int>(SendMessage(LVM_GETCOUNTPERPAGE));
}

BOOL CListCtrl::GetOrigin(LPPOINT point) const
{
    return static_cast<BOOL>(SendMessage(LVM_GETORIGIN, 0, reinterpret_cast<LPARAM>(point)));
}

BOOL CListCtrl::GetViewRect(LPRECT rect) const
{
    return static_cast<BOOL>(SendMessage(LVM_GETVIEWRECT, 0, reinterpret_cast<LPARAM>(rect)));
}

CSize CListCtrl::ApproximateViewRect(CSize size, int count) const
{
    // Both dimensions are packed as 16-bit halves of lParam, so the default -1 arrives as 0xFFFF
    // in each half. The answer comes back as width in the low word and height in the high word,
    // each read as an unsigned 0..65535.
    const auto result = static_cast<DWORD>(
        SendMessage(LVM_APPROXIMATEVIEWRECT, static_cast<WPARAM>(count), MAKELPARAM(size.cx, size.cy)));
    return CSize(LOWORD(result), HIWORD(result));
}

BOOL CListCtrl::SortItems(PFNLVCOMPARE compare, DWORD_PTR data)
{
    // The order is unusual: the caller's data goes in wParam and the compare function in lParam.
    // The data reaches the compare function as its sortParam.
    return static_cast<BOOL>(SendMessage(LVM_SORTITEMS, data, reinterpret_cast<LPARAM>(compare)));
}

int CListCtrl::FindItem(LVFINDINFO* info, int start) const
{
    // The start index goes in wParam; the default of -1 is passed through as is.
    return static_cast<int>(
        SendMessage(LVM_FINDITEMA, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(info)));
}

CImageList* CListCtrl::GetImageList(int type) const
{
    return CImageList::FromHandle(
        reinterpret_cast<HIMAGELIST>(SendMessage(LVM_GETIMAGELIST, static_cast<WPARAM>(type))));
}

CImageList* CListCtrl::SetImageList(CImageList* list, int type)
{
    // A null CImageList sends a null handle. The previous list comes back wrapped the same way as
    // GetImageList wraps its result.
    return CImageList::FromHandle(SetImageList(list ? list->GetSafeHandle() : nullptr, type));
}

HIMAGELIST CListCtrl::SetImageList(HIMAGELIST list, int type)
{
    return reinterpret_cast<HIMAGELIST>(
        SendMessage(LVM_SETIMAGELIST, static_cast<WPARAM>(type), reinterpret_cast<LPARAM>(list)));
}

CSize CListCtrl::SetIconSpacing(int cx, int cy)
{
    // The spacing is packed the same way as ApproximateViewRect, cx in the low word and cy in the
    // high word. The previous spacing is unpacked the same way.
    const auto old = static_cast<DWORD>(SendMessage(LVM_SETICONSPACING, 0, MAKELPARAM(cx, cy)));
    return CSize(LOWORD(old), HIWORD(old));
}

CSize CListCtrl::SetIconSpacing(CSize size)
{
    return SetIconSpacing(size.cx, size.cy);
}

int CListCtrl::InsertColumn(int column, const LVCOLUMN* info)
{
    return static_cast<int>(
        SendMessage(LVM_INSERTCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(info)));
}

int CListCtrl::InsertColumn(int column, LPCTSTR heading, int format, int width, int subItem)
{
    LVCOLUMNA info{};
    // Text and format are always sent. Width and sub-item are only added when non-negative, so the
    // default -1 leaves them to the control. For example, InsertColumn(0, "Name") sends a mask of
    // 0x0005.
    info.mask = LVCF_TEXT | LVCF_FMT;
    info.pszText = const_cast<LPSTR>(heading);
    info.fmt = format;
    if (width >= 0)
    {
        info.mask |= LVCF_WIDTH;
        info.cx = width;
    }
    if (subItem >= 0)
    {
        info.mask |= LVCF_SUBITEM;
        info.iSubItem = subItem;
    }
    return InsertColumn(column, &info);
}

BOOL CListCtrl::DeleteColumn(int column)
{
    return static_cast<BOOL>(SendMessage(LVM_DELETECOLUMN, static_cast<WPARAM>(column)));
}

int CListCtrl::GetColumnWidth(int column) const
{
    return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column)));
}

BOOL CListCtrl::SetColumnWidth(int column, int width)
{
    // The width rides in the low word of lParam, so only its low 16 bits are sent.
    return static_cast<BOOL>(
        SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(width, 0)));
}

DWORD CListCtrl::GetExtendedStyle() const
{
    return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE));
}

DWORD CListCtrl::SetExtendedStyle(DWORD style)
{
    // wParam is 0 and the new style goes in lParam. The return value is whatever the control
    // answers.
    return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style)));
}

COLORREF CListCtrl::GetBkColor() const
{
    return static_cast<COLORREF>(SendMessage(LVM_GETBKCOLOR));
}

BOOL CListCtrl::SetBkColor(COLORREF color)
{
    return static_cast<BOOL>(SendMessage(LVM_SETBKCOLOR, 0, static_cast<LPARAM>(color)));
}

COLORREF CListCtrl::GetTextColor() const
{
    return static_cast<COLORREF>(SendMessage(LVM_GETTEXTCOLOR));
}

BOOL CListCtrl::SetTextColor(COLORREF color)
{
    return static_cast<BOOL>(SendMessage(LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(color)));
}

COLORREF CListCtrl::GetTextBkColor() const
{
    return static_cast<COLORREF>(SendMessage(LVM_GETTEXTBKCOLOR));
}

BOOL CListCtrl::SetTextBkColor(COLORREF color)
{
    return static_cast<BOOL>(SendMessage(LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(color)));
}

int CListCtrl::GetHotItem() const
{
    return static_cast<int>(SendMessage(LVM_GETHOTITEM));
}

int CListCtrl::SetHotItem(int item)
{
    return static_cast<int>(SendMessage(LVM_SETHOTITEM, static_cast<WPARAM>(item)));
}

CToolTipCtrl* CListCtrl::GetToolTips() const
{
    return static_cast<CToolTipCtrl*>(CWnd::FromHandle(reinterpret_cast<HWND>(SendMessage(LVM_GETTOOLTIPS))));
}

CToolTipCtrl* CListCtrl::SetToolTips(CToolTipCtrl* tip)
{
    // A null tip sends a null window handle. The answer is wrapped with CWnd::FromHandle, as in
    // GetToolTips.
    return static_cast<CToolTipCtrl*>(CWnd::FromHandle(reinterpret_cast<HWND>(
        SendMessage(LVM_SETTOOLTIPS, reinterpret_cast<WPARAM>(tip ? tip->GetSafeHwnd() : nullptr)))));
}

int CListCtrl::GetStringWidth(LPCTSTR text) const
{
    // The text pointer goes in lParam and the width is returned as the message's result.
    return static_cast<int>(SendMessage(LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(text)));
}

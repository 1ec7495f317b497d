/*
 * Replaces a combo box's native drop-down list with a separate owner-drawn popup and paints the
 * closed face from a shared draw context. ReplaceStdCtrl, run from PreSubclassWindow, has a
 * factory clone the native list's items into a CCBDlgCtrl and then empties the native list. From
 * then on WindowProc answers the list messages (CB_ADDSTRING, CB_GETCURSEL and so on) from the
 * popup. It also shows and hides the popup itself and sends the CBN_ notifications to the parent.
 * CSkinComboBox adds the cloning factory, skin, colour and font setters that go to both the popup
 * and m_context, and the painting of the face.
 */
#include "shared/faldra/SkinComboBox.h"

#include "shared/exceptions/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Guards the setters that need the popup: until ReplaceStdCtrl has stored one, they throw
// CNullPointerException instead of touching a null pointer.
#define FALDRA_REQUIRE_POPUP()                                                                               \
    if (!GetPopupCtrl())                                                                                     \
    throw CNullPointerException(THROW_SITE_MESSAGE("No popup control instantiated"))

namespace faldra
{
namespace
{
// Invalidate, erase and repaint at once, so the face or the uncovered area is redrawn before the
// call returns.
constexpr UINT kRedraw = RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW;
}

// --- CCustomComboBox<CCBDlgCtrl>
// ----------------------------------------------------------------------------

CCustomComboBox<CCBDlgCtrl>::~CCustomComboBox()
{
    // WM_DESTROY already deletes the popup and sets m_popup to null, so this delete only acts when
    // the window was never destroyed through WindowProc.
    delete m_popup;
}

void CCustomComboBox<CCBDlgCtrl>::PreSubclassWindow()
{
    ReplaceStdCtrl();
}

void CCustomComboBox<CCBDlgCtrl>::ReplaceStdCtrl()
{
    // cbSize must be filled in before GetComboBoxInfo; the remaining fields start out empty so a
    // failed call leaves hwndList null.
    COMBOBOXINFO info{sizeof(COMBOBOXINFO), {}, {}, 0, nullptr, nullptr, nullptr};
    ::GetComboBoxInfo(m_hWnd, &info);
    // The temporary wrapper only borrows the native list's handle; it is detached on every path so
    // that destroying it never touches the native window.
    CListBox list;
    CListBox* native = nullptr;
    if (info.hwndList && list.Attach(info.hwndList))
        native = &list;
    // The factory receives null when the combo has no native list; CSkinComboBox's factory throws
    // CInvalidArgumentException in that case.
    CCBDlgCtrl* popup = m_factory.CreateCBPopupCtl(native, *this);
    if (!popup)
    {
        if (native)
            list.Detach();
        throw COutOfMemoryException(THROW_SITE_MESSAGE("Cannot create custom popup control"));
    }
    // The previous popup is released only after the new one exists, so a failed creation leaves
    // the old popup in place.
    delete m_popup;
    m_popup = popup;
    if (native)
    {
        // Once the items are cloned, the native list is emptied so they exist only in the popup,
        // which answers every later item query.
        list.SendMessage(LB_RESETCONTENT);
        list.Detach();
    }
}

void CCustomComboBox<CCBDlgCtrl>::Redraw()
{
    RedrawWindow(nullptr, nullptr, kRedraw);
}

void CCustomComboBox<CCBDlgCtrl>::SetTextFromItem(int index)
{
    CString text;
    // An index of -1 leaves the text empty, which clears the face.
    if (index != -1)
        m_popup->GetText(index, text);
    // Sets the text through the default procedure rather than this class's WindowProc.
    CWnd::DefWindowProc(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(static_cast<LPCTSTR>(text)));
}

void CCustomComboBox<CCBDlgCtrl>::Notify(UINT code)
{
    // The notification is a WM_COMMAND carrying the control ID and code, sent synchronously; a
    // combo without a parent sends nothing.
    if (HWND parent = ::GetParent(m_hWnd))
        ::SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID()), code),
                      reinterpret_cast<LPARAM>(m_hWnd));
}

LRESULT CCustomComboBox<CCBDlgCtrl>::DoShowDropDown(WPARAM show)
{
    // A request for the state the popup is already in does nothing, so repeated CB_SHOWDROPDOWN
    // calls send no duplicate notifications.
    if (!m_popup || show == static_cast<WPARAM>(m_dropped))
        return 0;
    UINT code = 0;
    if (show)
    {
        m_dropped = true;
        CRect window;
        GetWindowRect(&window);
        // The popup was cloned from the list before the box got its final size (dialogs place their
        // controls after binding them): it is made at least as wide as the box.
        CRect popup;
        m_popup->GetWindowRect(&popup);
        // For example, a 120-pixel popup under a 150-pixel box is widened to 150; a popup wider
        // than the box keeps its width.
        const int width = std::max(popup.Width(), window.Width());
        // Placed topmost at the box's left edge, starting 2 pixels above the box's bottom edge, so
        // the two overlap slightly.
        m_popup->SetWindowPos(&CWnd::wndTopMost, window.left, window.bottom - 2, width, popup.Height(),
                              SWP_SHOWWINDOW);
        m_popup->Notify(CBN_DROPDOWN, 0, 0);
        Redraw();
        code = CBN_DROPDOWN;
    }
    else
    {
        m_dropped = false;
        // The popup's screen rectangle is captured before hiding and turned into parent client
        // coordinates, so the parent can repaint exactly the area the popup covered.
        CRect popupRect;
        m_popup->GetWindowRect(&popupRect);
        CWnd* parent = GetParent();
        if (parent)
            parent->ScreenToClient(&popupRect);
        m_popup->ShowWindow(SW_HIDE);
        m_popup->Notify(CBN_CLOSEUP, 0, 0);
        Redraw();
        if (parent)
            parent->RedrawWindow(&popupRect, nullptr, kRedraw);
        code = CBN_CLOSEUP;
    }
    if (GetStyle() & 0x3)
        Notify(code);
    return 0;
}

LRESULT CCustomComboBox<CCBDlgCtrl>::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Both views of the arguments are prepared once; each case uses whichever fits its message, as
    // a string pointer or an item index.
    const auto text = reinterpret_cast<const char*>(lParam);
    const auto index = static_cast<int>(static_cast<INT_PTR>(wParam));
    switch (message)
    {
    // The list messages go to the popup; without a popup each of them returns 0.
    case CB_GETCOUNT:
        return m_popup ? m_popup->GetCount() : 0;
    case CB_GETCURSEL:
        return m_popup ? m_popup->GetCurSel() : 0;
    case CB_ADDSTRING:
        return m_popup ? m_popup->AddString(text) : 0;
    case CB_INSERTSTRING:
        return m_popup ? m_popup->InsertString(index, text) : 0;
    case CB_DIR:
        return m_popup ? m_popup->Dir(static_cast<UINT>(wParam), text) : 0;
    case CB_FINDSTRING:
        return m_popup ? m_popup->FindString(index, text) : 0;
    case CB_FINDSTRINGEXACT:
        return m_popup ? m_popup->FindStringExact(index, text) : 0;
    case CB_GETLBTEXT:
        return m_popup ? m_popup->GetText(index, reinterpret_cast<char*>(lParam)) : 0;
    case CB_GETLBTEXTLEN:
        return m_popup ? m_popup->GetTextLen(index) : 0;
    case CB_SETCURSEL:
    {
        if (!m_popup)
            return 0;
        const int result = m_popup->SetCurSel(index);
        // On success the face shows the new item; on -1 it is cleared.
        SetTextFromItem(result != -1 ? index : -1);
        Redraw();
        return result;
    }
    case CB_SELECTSTRING:
    {
        if (!m_popup)
            return 0;
        // For CB_SELECTSTRING the index argument is the item to start searching after; the face
        // changes only when a match was selected.
        const int result = m_popup->SelectString(index, text);
        if (result != -1)
        {
            SetTextFromItem(result);
            Redraw();
        }
        return result;
    }
    case CB_DELETESTRING:
    {
        if (!m_popup)
            return 0;
        const int result = m_popup->DeleteString(static_cast<UINT>(wParam));
        Redraw();
        return result;
    }
    case CB_RESETCONTENT:
        if (m_popup)
        {
            m_popup->ResetContent();
            Redraw();
        }
        return 0;
    case CB_SHOWDROPDOWN:
        return DoShowDropDown(wParam);
    case CB_GETDROPPEDSTATE:
        return m_dropped ? 1 : 0;
    case CB_GETDROPPEDCONTROLRECT:
        if (m_popup && lParam)
            m_popup->GetWindowRect(reinterpret_cast<RECT*>(lParam));
        return 0;
    case WM_GETTEXT:
    {
        const auto size = static_cast<size_t>(wParam);
        auto* buffer = reinterpret_cast<char*>(lParam);
        // A zero-sized or missing buffer gets nothing written.
        if (!m_popup || size == 0 || !buffer)
            return 0;
        CString current;
        const int selection = m_popup->GetCurSel();
        if (selection != -1)
            m_popup->GetText(selection, current);
        const size_t length = static_cast<size_t>(current.GetLength());
        // The text is cut to fit and always terminated, e.g. a 4-character buffer and "Hello"
        // receive "Hel" and a terminating NUL.
        const size_t copied = std::min(length, size - 1);
        std::memcpy(buffer, static_cast<LPCTSTR>(current), copied);
        buffer[copied] = '\0';
        return copied == length ? static_cast<LRESULT>(copied) : 0;
    }
    case WM_GETTEXTLENGTH:
        // The length is that of the selected item, read from the popup.
        return m_popup ? m_popup->GetTextLen(m_popup->GetCurSel()) : 0;
    case WM_KEYDOWN:
        if (!m_popup)
            return 0;
        if (wParam == VK_RETURN)
        {
            // Enter posts CBN_SELCHANGE to the combo's own window, so it is handled after this key
            // message, and then toggles the drop-down.
            PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID()), CBN_SELCHANGE),
                        reinterpret_cast<LPARAM>(m_hWnd));
            SendMessage(CB_SHOWDROPDOWN, !SendMessage(CB_GETDROPPEDSTATE));
        }
        else if (wParam == VK_F4)
            SendMessage(CB_SHOWDROPDOWN, !SendMessage(CB_GETDROPPEDSTATE));
        else if (wParam == VK_UP || wParam == VK_DOWN)
        {
            // Up and down arrows move the popup's selection, and the face is redrawn to show it.
            m_popup->SendMessage(WM_KEYDOWN, wParam, lParam);
            Redraw();
        }
        return 0;
    case WM_SYSKEYDOWN:
        // Alt with Up or Down toggles the drop-down, but only while the combo is enabled.
        if ((wParam == VK_UP || wParam == VK_DOWN) && IsWindowEnabled())
            SendMessage(CB_SHOWDROPDOWN, !SendMessage(CB_GETDROPPEDSTATE));
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (!m_popup)
            break;
        SetFocus();
        // The popup opens only if the combo really took the focus and is not already dropped.
        if (::GetFocus() == m_hWnd && !m_dropped)
            SendMessage(CB_SHOWDROPDOWN, TRUE);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    {
        const HWND other = reinterpret_cast<HWND>(wParam);
        // Focus moving to or from the popup, or any window whose root is the popup, is ignored, so
        // opening the list sends no CBN_KILLFOCUS and closing it no CBN_SETFOCUS.
        if (m_popup && other &&
            (other == m_popup->GetSafeHwnd() || ::GetAncestor(other, GA_ROOT) == m_popup->GetSafeHwnd()))
            return 0;
        Notify(message == WM_SETFOCUS ? CBN_SETFOCUS : CBN_KILLFOCUS);
        Redraw();
        UpdateWindow();
        return 0;
    }
    case WM_DESTROY:
    {
        // The base class handles WM_DESTROY first; the popup is destroyed and freed afterwards and
        // the pointer cleared, so the destructor does not delete it again.
        const LRESULT result = CComboBox::WindowProc(message, wParam, lParam);
        if (m_popup)
        {
            m_popup->Destroy();
            delete m_popup;
            m_popup = nullptr;
        }
        return result;
    }
    default:
        break;
    }
    return CComboBox::WindowProc(message, wParam, lParam);
}

BOOL CCustomComboBox<CCBDlgCtrl>::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Typing in the edit part clears the selection, so the face no longer claims a list item.
    if (message == WM_COMMAND && HIWORD(wParam) == CBN_EDITCHANGE)
        SendMessage(CB_SETCURSEL, static_cast<WPARAM>(-1));
    return CComboBox::OnChildNotify(message, wParam, lParam, result);
}

// --- CSkinComboBox ----------------------------------------------------------------------------------------

CCBDlgCtrl* CSkinComboBox::CPopupInternalFactory::CreateCBPopupCtl(CListBox* list, CComboBox& combo)
{
    // The factory needs a native list to copy from; a combo without one is rejected.
    if (!list)
        throw CInvalidArgumentException(THROW_SITE_MESSAGE("Invalid control to clone"));
    auto* popup = new (std::nothrow) CCBDlgCtrl(combo);
    if (!popup)
        return nullptr;
    CRect rect;
    list->GetWindowRect(&rect);
    // The popup starts as wide as the native list plus the extra width passed to the CSkinComboBox
    // constructor.
    rect.right += m_extraWidth;
    if (!popup->Create(rect, list->GetStyle(), CSize(1, 1)))
    {
        delete popup;
        return nullptr;
    }
    if (combo.GetExStyle() & WS_EX_LAYOUTRTL)
        ::SetWindowLongPtr(popup->GetSafeHwnd(), GWL_EXSTYLE,
                           static_cast<LONG_PTR>(popup->GetExStyle() & WS_EX_LAYOUTRTL));
    // Each item is copied with its text and item data, at the index the popup reports back; an
    // item the popup refuses (negative index) loses its data.
    for (int i = 0; i < list->GetCount(); ++i)
    {
        CString text;
        list->GetText(i, text);
        const int j = popup->InsertString(i, text);
        if (j >= 0)
            popup->SetItemData(j, static_cast<DWORD>(list->GetItemData(i)));
    }
    return popup;
}

BEGIN_MESSAGE_MAP(CSkinComboBox, CComboBox)
ON_WM_PAINT()
END_MESSAGE_MAP()

CSkinComboBox::CSkinComboBox(int extraPopupWidth)
    : CCustomComboBox<CCBDlgCtrl>(m_factory), m_factory(extraPopupWidth)
{
}

CSkinComboBox::~CSkinComboBox() = default;

void CSkinComboBox::PreSubclassWindow()
{
    // The native edit and button rectangles are captured before the list is replaced; if
    // GetComboBoxInfo fails, the previous values stay.
    COMBOBOXINFO info{sizeof(COMBOBOXINFO), {}, {}, 0, nullptr, nullptr, nullptr};
    if (::GetComboBoxInfo(m_hWnd, &info))
    {
        m_editRect = info.rcItem;
        m_buttonRect = info.rcButton;
    }
    ReplaceStdCtrl();
}

void CSkinComboBox::SetSkin(UINT left, UINT centre, UINT right, UINT style)
{
    // The centre bitmap becomes the base image, with the system window colour as its second
    // argument; the left and right bitmaps become its frames.
    auto* image = new CModularImage(
        static_cast<HBITMAP>(CDrawContext::LoadResourceHlp(MAKEINTRESOURCE(centre), RT_BITMAP)),
        GetSysColor(COLOR_WINDOW));
    // Frames are mirrored only when the window already exists and has RTL layout.
    const BOOL mirror = GetSafeHwnd() && (GetExStyle() & WS_EX_LAYOUTRTL) ? TRUE : FALSE;
    // A frame that replaces an earlier one returns the old bitmap, which is deleted here.
    if (HBITMAP old = image->SetFrame(left, CModularImage::FT_LEFT, mirror))
        ::DeleteObject(old);
    if (HBITMAP old = image->SetFrame(right, CModularImage::FT_RIGHT, mirror))
        ::DeleteObject(old);
    image->SetStyle(style);
    SetBackgroundImage(image);
}

void CSkinComboBox::SetVScrollSkin(UINT up, UINT channel, UINT boxTop, UINT boxCentre, UINT boxBottom,
                                   UINT down)
{
    FALDRA_REQUIRE_POPUP();
    GetPopupCtrl()->GetScrollbar().SetVSkin(up, channel, boxTop, boxCentre, boxBottom, down);
}

COLORREF CSkinComboBox::SetTextColor(COLORREF color)
{
    FALDRA_REQUIRE_POPUP();
    GetPopupCtrl()->SetTextColor(color);
    return m_context.SetTextColor(color);
}

COLORREF CSkinComboBox::SetTextHighlight(COLORREF color)
{
    FALDRA_REQUIRE_POPUP();
    GetPopupCtrl()->SetTextHighlight(color);
    return m_context.SetTextHighlight(color);
}

COLORREF CSkinComboBox::SetBackColor(COLORREF color)
{
    FALDRA_REQUIRE_POPUP();
    GetPopupCtrl()->SetBackColor(color);
    return m_context.SetBackColor(color);
}

COLORREF CSkinComboBox::SetBackHighlight(COLORREF color)
{
    FALDRA_REQUIRE_POPUP();
    GetPopupCtrl()->SetBackHighlight(color);
    return m_context.SetBackHighlight(color);
}

void CSkinComboBox::SetIndentation(int indentation)
{
    FALDRA_REQUIRE_POPUP();
    GetPopupCtrl()->SetIndentation(indentation);
    m_context.SetIndentation(indentation);
}

void CSkinComboBox::SetHighlightImage(CModularImage* image)
{
    FALDRA_REQUIRE_POPUP();
    CModularImage* copy = nullptr;
    if (image)
    {
        // The popup receives its own copy of the image while m_context receives the caller's
        // pointer; a null image passes null to both.
        copy = new (std::nothrow) CModularImage(*image);
        if (!copy)
            throw COutOfMemoryException(THROW_SITE_MESSAGE("Cannot allocate list highlight object"));
    }
    GetPopupCtrl()->SetHighlightImage(copy);
    m_context.SetHighlight(image);
}

CSkinListBox& CSkinComboBox::GetListBox()
{
    FALDRA_REQUIRE_POPUP();
    return GetPopupCtrl()->GetListBox();
}

void CSkinComboBox::SetFont(CString face, int height, int width)
{
    // The font is built in m_context first, so the popup gets the same font handle the face draws
    // with.
    m_context.SetFont(face, height, width, DEFAULT_CHARSET);
    if (GetPopupCtrl())
        GetPopupCtrl()->SetFont(static_cast<HFONT>(m_context.GetFont()), true);
}

void CSkinComboBox::SetEditRectangle(const RECT* rect)
{
    if (!GetSafeHwnd() || !rect)
        return;
    HDC display = ::GetDC(nullptr);
    // Without a screen DC the resolution falls back to 96 dots per inch.
    const int dpi = display ? ::GetDeviceCaps(display, LOGPIXELSY) : 96;
    if (display)
        ::ReleaseDC(nullptr, display);
    const LONG previousRight = m_editRect.right;
    m_editRect = *rect;
    if (dpi == 120 && rect->right > previousRight)
        m_editRect.right = static_cast<LONG>(rect->right * 0.8 - rect->left);
}

CRect CSkinComboBox::FaceRectangle() const
{
    // The edit rectangle is measured on the control as its dialog template made it, which for a drop-down
    // list is as tall as the opened list; the closed face is only the window's own height. Text centred in
    // the template's height would fall below the face, so the face keeps its top margin at the bottom too.
    CRect client;
    GetClientRect(&client);
    CRect face = m_editRect;
    if (face.bottom > client.bottom)
        face.bottom = std::max(face.top, client.bottom - (face.top - client.top));
    face.right = std::min(face.right, client.right);
    return face;
}

BOOL CSkinComboBox::EnableWindow(BOOL enable)
{
    // The drop-down is closed before the state changes, so a disabled combo never keeps an open
    // popup.
    SendMessage(CB_SHOWDROPDOWN, FALSE);
    return CWnd::EnableWindow(enable);
}

void CSkinComboBox::OnPaint()
{
    CPaintDC paint(this);
    ::SelectClipRgn(paint.GetSafeHdc(), nullptr);
    m_context.DrawBackground(m_hWnd, paint.GetSafeHdc());
    const int selection = static_cast<int>(SendMessage(CB_GETCURSEL));
    CString text;
    if (selection != -1 && GetPopupCtrl())
        GetPopupCtrl()->GetText(selection, text);
    const bool focused = ::GetFocus() == m_hWnd;
    const bool dropped = SendMessage(CB_GETDROPPEDSTATE) != 0;
    const bool enabled = IsWindowEnabled() != FALSE;
    ITEMCONTEXT item;
    item.hwndItem = m_hWnd;
    item.hDC = ::GetDC(m_hWnd);
    // Focused and closed draws as selected with ODA_SELECT; disabled draws with ODS_DISABLED and
    // ODA_DRAWENTIRE; otherwise itemAction is 0.
    item.itemState =
        ODS_COMBOBOXEDIT | (focused && !dropped ? ODS_SELECTED : 0) | (enabled ? 0 : ODS_DISABLED);
    item.itemAction = !enabled ? ODA_DRAWENTIRE : (focused && !dropped ? ODA_SELECT : 0);
    item.rcItem = FaceRectangle();
    item.text = text;
    item.itemData = static_cast<ULONG_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(selection)));
    // In RTL layout DT_RTLREADING is added to the context's format and stays there for later
    // drawing.
    if (GetExStyle() & WS_EX_LAYOUTRTL)
        m_context.SetFormat(m_context.GetFormat() | DT_RTLREADING);
    m_context.DrawItem(&item);
    ::ReleaseDC(m_hWnd, item.hDC);
}

void CSkinComboBox::DrawItem(LPDRAWITEMSTRUCT drawItem)
{
    // Only the edit face of a real item is drawn here; list items and the empty face (-1) are
    // ignored.
    if (!drawItem || !(drawItem->itemState & ODS_COMBOBOXEDIT) || drawItem->itemID == static_cast<UINT>(-1))
        return;
    DRAWITEMSTRUCT dis = *drawItem;
    // The face draws the current selection rather than the item the message named.
    dis.itemID = static_cast<UINT>(SendMessage(CB_GETCURSEL));
    CString text;
    if (dis.itemID != static_cast<UINT>(-1) && GetPopupCtrl())
        GetPopupCtrl()->GetText(static_cast<int>(dis.itemID), text);
    ::SelectClipRgn(dis.hDC, nullptr);
    m_context.DrawBackground(dis.hwndItem, dis.hDC);
    ITEMCONTEXT item;
    CDrawContext::FillItemContextHlp(item, &dis, text);
    m_context.DrawItem(&item);
}

void CSkinComboBox::MeasureItem(LPMEASUREITEMSTRUCT measureItem)
{
    if (!measureItem || measureItem->itemID == static_cast<UINT>(-1))
        return;
    CString text;
    if (GetPopupCtrl())
        GetPopupCtrl()->GetText(static_cast<int>(measureItem->itemID), text);
    HDC dc = ::GetDC(m_hWnd);
    SIZE size{};
    // The item height becomes the text's pixel height in the combo's DC; it stays as passed in
    // when the DC, the measurement or the height fails.
    if (dc && ::GetTextExtentPoint32(dc, text, text.GetLength(), &size) && size.cy > 0)
        measureItem->itemHeight = static_cast<UINT>(size.cy);
    if (dc)
        ::ReleaseDC(m_hWnd, dc);
}
} // namespace faldra

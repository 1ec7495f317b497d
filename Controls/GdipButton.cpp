/*
 * An owner-drawn push button, check box or radio button whose look per state comes from PNG
 * resources. On the first reflected colour message, CtlColor composes every state once: background
 * copied from the parent, then the PNG, then the caption, each into its own memory bitmap.
 * DrawItem later only picks one of those bitmaps and copies it to the screen. Mouse and keyboard
 * handlers keep the hover, pressed and checked flags that steer that pick. Setting the caption, or
 * a background refresh with auto refresh on, discards the bitmaps so that the next paint rebuilds
 * them.
 */
#include "Controls/GdipButton.h"

#include "Controls/KitButton.h"
#include "Controls/RadioGroup.h"
#include "Controls/TransparentDialogBase.h"

#include <algorithm>

BEGIN_MESSAGE_MAP(CGdipButton, CButton)
ON_WM_ERASEBKGND()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_MOUSEMOVE()
ON_WM_KILLFOCUS()
ON_WM_DRAWITEM()
ON_WM_KEYDOWN()
ON_CONTROL_REFLECT_EX(BN_CLICKED, OnClicked)
ON_WM_CTLCOLOR_REFLECT()
ON_WM_MOUSELEAVE()
ON_MESSAGE(WM_KIT_RADIO_UNCHECK, OnRadioUncheck)
ON_MESSAGE(BM_SETCHECK, OnSetCheck)
ON_MESSAGE(BM_GETCHECK, OnGetCheck)
ON_MESSAGE(WM_REFRESH_BUTTON_BKGND, OnRefreshBackground)
ON_MESSAGE(WM_SETTEXT, OnSetText)
ON_WM_DESTROY()
END_MESSAGE_MAP()

void CGdipButton::StateImage::Create(CDC* compatible, int width, int height)
{
    // Deleting first lets Create be called again on an image that already exists, replacing it.
    Delete();
    dc.CreateCompatibleDC(compatible);
    // A client area of zero width or height still gets a 1x1 bitmap, so the DC always has a valid
    // surface.
    bitmap.CreateCompatibleBitmap(compatible, std::max(width, 1), std::max(height, 1));
    // The bitmap the DC held before is kept so that Delete can select it back before the DC goes.
    old = dc.SelectObject(&bitmap);
}

void CGdipButton::StateImage::Delete()
{
    if (dc.GetSafeHdc())
    {
        // The original bitmap is restored first so that the state bitmap is no longer selected
        // when it is deleted below.
        dc.SelectObject(old);
        dc.DeleteDC();
    }
    bitmap.DeleteObject();
    old = nullptr;
}

// Hover and pressed start equal to the normal colour; KitTextColors::Set relies on that equality
// to carry a new normal colour into both.
CGdipButton::CGdipButton()
    : m_crNormal(GetSysColor(COLOR_BTNTEXT)), m_crHover(m_crNormal),
      m_crDisabled(GetSysColor(COLOR_GRAYTEXT)), m_crPressed(m_crNormal)
{
    m_font.CreatePointFont(85, "Arial");
    // m_lf keeps the whole font description, so each font setter changes one field and recreates
    // the font from it.
    m_font.GetLogFont(&m_lf);
}

CGdipButton::~CGdipButton()
{
    DeleteStateImages();
    m_background.Delete();
}

void CGdipButton::LoadImages(UINT normal, UINT hover, UINT pressed, UINT disabled, UINT pressedHover)
{
    // A zero id is skipped, so the image loaded earlier for that state stays. State images that
    // were already composed are not rebuilt by this call.
    auto load = [](std::unique_ptr<CPNGResource>& image, UINT id)
    {
        if (id)
            image = std::make_unique<CPNGResource>(id);
    };
    load(m_pNormal, normal);
    load(m_pHover, hover);
    load(m_pPressed, pressed);
    load(m_pDisabled, disabled);
    load(m_pPressedHover, pressedHover);
}

void CGdipButton::SetTextColors(COLORREF normal, COLORREF disabled)
{
    // The temporary binds references to the four colour members, so Set writes straight into them.
    KitTextColors{m_crNormal, m_crHover, m_crPressed, m_crDisabled}.Set(normal, disabled);
}

void CGdipButton::SetPressedTextColor(COLORREF color)
{
    m_crPressed = color;
}

void CGdipButton::SetHoverTextColor(COLORREF color)
{
    m_crHover = color;
}

void CGdipButton::SetTextOffset(int dx, int dy)
{
    m_textOffset = CPoint(dx, dy);
}

void CGdipButton::SetPressedLook(BOOL pressed)
{
    // Only takes effect for a button that has a hover image. DrawItem picks the image again at
    // every paint.
    if (m_pHover)
        m_pCurrent = pressed ? &m_imgPressed : &m_imgNormal;
}

void CGdipButton::SetFontBold(BOOL bold)
{
    m_lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    RecreateFont();
    Repaint();
}

void CGdipButton::SetFontName(const CString& face, BYTE charset)
{
    // A face equal to "Arial", the constructor's face, leaves the font as it is.
    if (face == "Arial")
        return;
    m_lf.lfCharSet = charset;
    // Copies at most LF_FACESIZE - 1 characters, so the terminator always fits.
    const int n = std::min(face.GetLength(), LF_FACESIZE - 1);
    std::copy_n(static_cast<LPCTSTR>(face), n, m_lf.lfFaceName);
    m_lf.lfFaceName[n] = '\0';
    RecreateFont();
    Repaint();
}

void CGdipButton::SetFontSize(int tenthsOfPoint)
{
    CFont probe;
    // The tenths are truncated to whole points before scaling to 96 DPI. For example, 85 gives 8
    // points, 8 * 96 / 72 = 10.67, rounded to 11, so the height is -11. The probe font only
    // supplies the height and width that GDI settles on.
    probe.CreateFont(-static_cast<int>((tenthsOfPoint / 10) * 96 / 72.0 + 0.5), 0, 0, 0, FW_NORMAL, FALSE,
                     FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH, m_lf.lfFaceName);
    LOGFONT lf{};
    probe.GetLogFont(&lf);
    m_lf.lfHeight = lf.lfHeight;
    m_lf.lfWidth = lf.lfWidth;
    RecreateFont();
    Repaint();
}

void CGdipButton::RecreateFont()
{
    m_font.DeleteObject();
    m_font.CreateFontIndirect(&m_lf);
}

void CGdipButton::Repaint()
{
    if (!m_hWnd)
        return;
    // The parent's area under the button is redrawn as well, because the button's images include a
    // copy of that background.
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    if (CWnd* parent = CWnd::GetParent())
    {
        CRect rect;
        GetWindowRect(&rect);
        parent->ScreenToClient(&rect);
        parent->InvalidateRect(&rect, TRUE);
        parent->UpdateWindow();
    }
}

void CGdipButton::SetTooltipText(const CString& text, BOOL activate)
{
    // An empty text, or a button with no window yet, leaves the tooltip as it was.
    if (text.IsEmpty() || !m_hWnd)
        return;
    if (!m_pToolTip)
    {
        m_pToolTip = std::make_unique<CToolTipCtrl>();
        m_pToolTip->Create(this);
        m_pToolTip->Activate(TRUE);
    }
    m_strTooltip = text;
    // Tool id 1 covering the client rectangle is added only once; later calls only change its
    // text.
    if (m_pToolTip->GetToolCount() == 0)
    {
        CRect client;
        GetClientRect(&client);
        m_pToolTip->AddTool(this, m_strTooltip, &client, 1);
    }
    m_pToolTip->UpdateTipText(m_strTooltip, this, 1);
    m_pToolTip->SetDelayTime(TTDT_AUTOMATIC, 2000);
    m_pToolTip->Activate(activate);
    // Setting a maximum width makes long tips wrap onto several lines, 200 pixels wide at most.
    m_pToolTip->SetMaxTipWidth(200);
}

void CGdipButton::SetTooltipText(UINT stringId, BOOL activate)
{
    CString text;
    text.LoadString(stringId);
    if (!text.IsEmpty())
        SetTooltipText(text, activate);
}

UINT CGdipButton::GetRefreshMessage()
{
    return WM_REFRESH_BUTTON_BKGND;
}

void CGdipButton::SetAutoRefresh()
{
    m_bAutoRefresh = TRUE;
}

void CGdipButton::PreSubclassWindow()
{
    // The style is read before BS_OWNERDRAW is ORed in: its bits include the low bits that
    // ReadKitButtonStyle tests, and afterwards every button would read as a check box.
    ReadKitButtonStyle(GetStyle(), &m_nAlign, &m_nKind);
    CButton::PreSubclassWindow();
    ModifyStyle(0, BS_OWNERDRAW);
}

BOOL CGdipButton::PreTranslateMessage(MSG* msg)
{
    // Rewritten to a button down, a quick second click presses the button like the first one.
    if (msg->message == WM_LBUTTONDBLCLK && msg->hwnd == m_hWnd && m_bDoubleClickIsPress)
        msg->message = WM_LBUTTONDOWN;
    if (m_pToolTip && m_pToolTip->GetSafeHwnd())
        m_pToolTip->RelayEvent(msg);
    return CButton::PreTranslateMessage(msg);
}

void CGdipButton::PaintCaption(CDC* dc, COLORREF color)
{
    CString text;
    GetWindowText(text);
    if (text.IsEmpty())
        return;
    dc->SetTextColor(color);
    CFont* oldFont = dc->SelectObject(&m_font);
    dc->SetBkMode(TRANSPARENT);
    CRect rect;
    GetClientRect(&rect);
    // Text without a newline is drawn on one line, centred vertically in the client rectangle.
    if (text.Find('\n') < 0)
        dc->DrawText(text, &rect, m_nAlign | DT_VCENTER | DT_SINGLELINE);
    else
    {
        // Each segment wraps into (width / client width) + 1 lines; a button without width counts one.
        const int width = std::max(rect.Width(), 1);
        int lines = 1;
        int start = 0;
        for (int at = text.Find('\n'); at >= 0; at = text.Find('\n', start))
        {
            // The text after the last newline is not measured; it is the line that lines starts
            // with. For "Save all\nfiles", with "Save all" 130 px wide in a 100 px button, lines =
            // 1 + 130 / 100 + 1 = 3.
            lines += dc->GetTextExtent(text.Mid(start, at - start)).cx / width + 1;
            start = at + 1;
        }
        TEXTMETRIC tm{};
        dc->GetTextMetrics(&tm);
        rect.top += (rect.Height() - lines * tm.tmHeight) / 2;
        dc->DrawText(text, &rect, m_nAlign | DT_WORDBREAK);
    }
    dc->SelectObject(oldFont);
}

HBRUSH CGdipButton::CtlColor(CDC* dc, UINT)
{
    // Once the images are ready, and for a null DC, nothing is composed. The null brush return
    // leaves the background to DrawItem.
    if (m_bImagesReady || !dc)
        return nullptr;
    CRect client;
    GetClientRect(&client);
    {
        CMemDC mem(dc, &client);
        // A background supplied earlier by OnRefreshBackground is kept; otherwise the parent's
        // pixels under the button are copied once from its client DC.
        if (!m_background.Exists())
        {
            m_background.Create(dc, client.Width(), client.Height());
            if (CWnd* parent = CWnd::GetParent())
            {
                CRect inParent;
                GetWindowRect(&inParent);
                parent->ScreenToClient(&inParent);
                CClientDC parentDc(parent);
                m_background.dc.BitBlt(0, 0, client.Width(), client.Height(), &parentDc, inParent.left,
                                       inParent.top, SRCCOPY);
            }
        }
        // With a right-to-left layout the PNG is drawn mirrored: starting at the right edge with a
        // negative width.
        const bool rtl = (dc->GetLayout() & LAYOUT_RTL) != 0;
        auto build = [&](StateImage& image, CPNGResource* png, const COLORREF* caption)
        {
            // A state that is already composed, or that has no loaded PNG, is skipped, so repeated
            // calls only fill the gaps.
            if (image.Exists() || !png || !png->IsLoaded())
                return;
            // Each state starts from a fresh copy of the background in the scratch DC, so no
            // earlier state shows through.
            mem.BitBlt(0, 0, client.Width(), client.Height(), &m_background.dc, 0, 0, SRCCOPY);
            {
                Gdiplus::Graphics graphics(mem);
                if (rtl)
                    graphics.DrawImage(*png, client.Width(), 0, -static_cast<int>(png->GetWidth()),
                                       static_cast<int>(png->GetHeight()));
                else
                    graphics.DrawImage(*png, 0, 0);
            }
            if (caption)
                PaintCaption(&mem, *caption);
            image.Create(dc, client.Width(), client.Height());
            // The composed scratch surface is copied into the state's own bitmap, which DrawItem
            // copies from later.
            image.dc.BitBlt(0, 0, client.Width(), client.Height(), &mem, 0, 0, SRCCOPY);
        };
        build(m_imgNormal, m_pNormal.get(), &m_crNormal);
        build(m_imgHover, m_pHover.get(), &m_crHover);
        build(m_imgDisabled, m_pDisabled.get(), &m_crDisabled);
        build(m_imgPressed, m_pPressed.get(), &m_crPressed);
        // The pressed-while-hovered image is composed only when a pressed PNG is loaded, and it
        // gets no caption.
        if (m_pPressed && m_pPressed->IsLoaded())
            build(m_imgPressedHover, m_pPressedHover.get(), nullptr);
        if (!m_pCurrent)
            m_pCurrent = &m_imgNormal;
        m_bImagesReady = TRUE;
    }
    return nullptr;
}

void CGdipButton::DrawItem(LPDRAWITEMSTRUCT drawItem)
{
    CDC* dc = CDC::FromHandle(drawItem->hDC);
    // While a captured press is under way, PushedFollowsPointer changes the pushed state when the
    // pointer has crossed the edge. That change repaints the button again, so this paint is
    // dropped.
    if (m_bLButtonDown && CWnd::GetCapture() == this)
    {
        CPoint cursor;
        GetCursorPos(&cursor);
        if (PushedFollowsPointer(this, cursor))
            return;
    }
    const UINT state = drawItem->itemState;
    if (state & ODS_DISABLED)
        m_pCurrent = &m_imgDisabled;
    else if ((state & ODS_SELECTED) || m_bChecked)
    {
        // Hovering selects the pressed-while-hovered image. Otherwise the pressed image is used
        // when it exists, and if neither applies the previous choice stays.
        if (m_bHover)
            m_pCurrent = &m_imgPressedHover;
        else if (m_imgPressed.Exists())
            m_pCurrent = &m_imgPressed;
    }
    else
        m_pCurrent = m_bHover ? &m_imgHover : &m_imgNormal;

    // Nothing is copied when the chosen state was never composed.
    if (m_pCurrent && m_pCurrent->Exists())
    {
        const CRect client(drawItem->rcItem);
        dc->BitBlt(0, 0, client.Width(), client.Height(), &m_pCurrent->dc, 0, 0, SRCCOPY);
    }
}

BOOL CGdipButton::OnEraseBkgnd(CDC*)
{
    // Reports the background as erased, because DrawItem covers the whole client area with the
    // state image.
    return TRUE;
}

void CGdipButton::OnLButtonDown(UINT, CPoint)
{
    if (m_pToolTip && m_pToolTip->GetSafeHwnd())
    {
        MSG msg{m_hWnd, WM_LBUTTONDOWN, 0, 0, 0, {}};
        m_pToolTip->RelayEvent(&msg);
    }
    // The leave tracking is cancelled and the hover flag cleared, so the press shows the pressed
    // image rather than the hovered one.
    if (m_bHover)
    {
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_CANCEL | TME_LEAVE, m_hWnd, 0};
        if (TrackMouseEvent(&track))
            m_bHover = FALSE;
    }
    // Default lets the button take the capture and the pushed state; the press flag is set after
    // it.
    Default();
    m_bLButtonDown = TRUE;
}

void CGdipButton::ClickAction()
{
    // A check box toggles and a radio button always becomes checked. Both go through BM_SETCHECK,
    // so OnSetCheck also clears the rest of a radio group.
    if (m_nKind == 2)
        SendMessage(BM_SETCHECK, !m_bChecked);
    else if (m_nKind == 4)
        SendMessage(BM_SETCHECK, TRUE);
}

void CGdipButton::OnLButtonUp(UINT, CPoint point)
{
    CPoint screen = point;
    ClientToScreen(&screen);
    // Counts as a click only when the press started on this button and the release lands over it.
    // The check changes before Default sends BN_CLICKED, so the parent's handler reads the new
    // state.
    if (m_bLButtonDown && WindowFromPoint(screen) == m_hWnd)
        ClickAction();
    if (m_pToolTip && m_pToolTip->GetSafeHwnd())
    {
        MSG msg{m_hWnd, WM_LBUTTONUP, 0, 0, 0, {}};
        m_pToolTip->RelayEvent(&msg);
    }
    m_bLButtonDown = FALSE;
    Default();
}

void CGdipButton::OnMouseMove(UINT flags, CPoint point)
{
    if (m_pToolTip && m_pToolTip->GetSafeHwnd())
    {
        MSG msg{m_hWnd, WM_MOUSEMOVE, flags, MAKELPARAM(point.x, point.y), 0, {}};
        m_pToolTip->RelayEvent(&msg);
    }
    if (CWnd::GetCapture() == this)
    {
        CPoint screen = point;
        ClientToScreen(&screen);
        // While the mouse is captured, the pushed look follows the pointer over or off the button.
        if (PushedFollowsPointer(this, screen))
            Invalidate();
    }
    else if (!m_bHover)
    {
        // Leave tracking is requested once per entry; OnMouseLeave clears the hover flag again.
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
        if (TrackMouseEvent(&track))
        {
            m_bHover = TRUE;
            Invalidate();
        }
    }
    Default();
}

void CGdipButton::OnKillFocus(CWnd*)
{
    // Losing focus during a press releases the capture, so the press does not outlive the focus.
    if (CWnd::GetCapture() == this)
        ReleaseCapture();
    Default();
}

void CGdipButton::OnKeyDown(UINT key, UINT, UINT)
{
    // Space changes the check the same way a click does, before the button's own key handling
    // runs.
    if (key == VK_SPACE)
        ClickAction();
    Default();
}

BOOL CGdipButton::OnClicked()
{
    // Returns FALSE, so the parent also receives BN_CLICKED.
    return EndKitButtonPress(this, m_bLButtonDown);
}

void CGdipButton::OnMouseLeave()
{
    m_bHover = FALSE;
    Invalidate();
}

LRESULT CGdipButton::OnRadioUncheck(WPARAM, LPARAM)
{
    UncheckKitButton(this, m_bChecked);
    return 0;
}

LRESULT CGdipButton::OnSetCheck(WPARAM wParam, LPARAM)
{
    SetKitButtonCheck(this, m_nKind, wParam != 0, m_bChecked);
    return 0;
}

LRESULT CGdipButton::OnGetCheck(WPARAM, LPARAM)
{
    return m_bChecked;
}

LRESULT CGdipButton::OnRefreshBackground(WPARAM wParam, LPARAM)
{
    // wParam carries the DC the parent has drawn its background into. The button's rectangle is
    // copied out of it in parent client coordinates.
    auto* source = reinterpret_cast<CDC*>(wParam);
    CWnd* parent = CWnd::GetParent();
    if (source && parent)
    {
        CRect client;
        GetClientRect(&client);
        CRect inParent;
        GetWindowRect(&inParent);
        parent->ScreenToClient(&inParent);
        m_background.Create(source, client.Width(), client.Height());
        m_background.dc.BitBlt(0, 0, client.Width(), client.Height(), source, inParent.left, inParent.top,
                               SRCCOPY);
    }
    // Without auto refresh the composed images keep the old background; only the stored copy is
    // replaced for a later rebuild.
    if (m_bAutoRefresh)
    {
        m_bImagesReady = FALSE;
        DeleteStateImages();
    }
    return 0;
}

LRESULT CGdipButton::OnSetText(WPARAM, LPARAM)
{
    // Default runs first, so the new caption is stored in the window before the images that paint
    // it are rebuilt.
    const LRESULT result = Default();
    // The caption is painted into the state images once, at the first paint: a caption set after that paint
    // would otherwise never show, and which one the user sees would depend on when the first paint came.
    if (m_bImagesReady)
    {
        m_bImagesReady = FALSE;
        DeleteStateImages();
        Invalidate();
    }
    return result;
}

void CGdipButton::DeleteStateImages()
{
    // Discards only the composed bitmaps; the PNGs stay loaded, so CtlColor can compose them
    // again.
    for (StateImage* image : {&m_imgNormal, &m_imgHover, &m_imgPressed, &m_imgPressedHover, &m_imgDisabled})
        image->Delete();
}

void CGdipButton::DeleteImages()
{
    // Releases the PNG resources. Composed state images stay until DeleteStateImages or the
    // destructor.
    m_pNormal.reset();
    m_pHover.reset();
    m_pPressed.reset();
    m_pPressedHover.reset();
    m_pDisabled.reset();
}

void CGdipButton::OnDestroy()
{
    // Default runs first. Afterwards the tooltip window is destroyed while its owner still exists,
    // and the PNGs are released.
    Default();
    m_bHover = FALSE;
    if (m_pToolTip)
    {
        if (m_pToolTip->GetSafeHwnd())
            m_pToolTip->DestroyWindow();
        m_pToolTip.reset();
    }
    DeleteImages();
}

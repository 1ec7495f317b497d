/*
 * Draws an owner-drawn push button, check box or radio button from a set of bitmaps, one for each
 * look (normal, pressed, hover, focus, disabled, hover while checked), with an optional mask whose
 * non-white pixels also become the window's shape. SetSkin loads the bitmaps and may run before or
 * after the window is subclassed: a region built too early waits in m_hRegion until
 * PreSubclassWindow hands it over. The mouse, key and focus handlers keep the hover, press and
 * check flags that DrawItem reads to pick a face. Two timers step a fade level that blends the
 * hover bitmap over the normal one. The check state lives in m_bChecked and is served through
 * BM_SETCHECK and BM_GETCHECK.
 */
#include "Controls/xSkinButton.h"

#include "Controls/KitButton.h"
#include "Controls/KitResources.h"
#include "Controls/RadioGroup.h"

#include <algorithm>

// BN_CLICKED is reflected in its _EX form, so the return value of OnClicked decides whether the
// parent still gets the notification: FALSE passes it on, TRUE keeps it here.
BEGIN_MESSAGE_MAP(CxSkinButton, CButton)
ON_WM_ERASEBKGND()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONDBLCLK()
ON_WM_KILLFOCUS()
ON_CONTROL_REFLECT_EX(BN_CLICKED, OnClicked)
ON_WM_KEYDOWN()
ON_WM_MOUSELEAVE()
ON_MESSAGE(WM_KIT_RADIO_UNCHECK, OnRadioUncheck)
ON_MESSAGE(BM_SETCHECK, OnSetCheck)
ON_MESSAGE(BM_GETCHECK, OnGetCheck)
ON_WM_TIMER()
ON_WM_DESTROY()
END_MESSAGE_MAP()

namespace
{
// A bitmap with no handle, or one that GetBitmap cannot describe, measures 0 x 0, and every caller
// treats a non-positive side as nothing to draw or shape.
CSize SizeOf(CBitmap& bitmap)
{
    BITMAP info{};
    if (!bitmap.GetSafeHandle() || !bitmap.GetBitmap(&info))
        return CSize(0, 0);
    return CSize(info.bmWidth, info.bmHeight);
}
} // namespace

// Hover and pressed text start out as the normal button-text colour. The 8.5 point Arial font is
// copied into m_lf so that later size and weight changes rebuild from it.
CxSkinButton::CxSkinButton()
    : m_crNormal(GetSysColor(COLOR_BTNTEXT)), m_crHover(m_crNormal),
      m_crDisabled(GetSysColor(COLOR_GRAYTEXT)), m_crPressed(m_crNormal)
{
    m_font.CreatePointFont(85, "Arial");
    m_font.GetLogFont(&m_lf);
}

CxSkinButton::~CxSkinButton()
{
    // A region never handed to the window is still ours.
    if (m_hRegion)
        DeleteObject(m_hRegion);
}

void CxSkinButton::SetSkin(UINT normal, UINT down, UINT over, UINT disabled, UINT focus, UINT mask,
                           short drawMode, short border, int margin, UINT overChecked)
{
    // Every slot is emptied first, so a second call replaces the whole skin. A slot whose id is 0
    // stays empty, and the mask stays gone unless a new one loads.
    for (CBitmap* b : {&m_bNormal, &m_bDown, &m_bDisabled, &m_bMask, &m_bOver, &m_bFocus, &m_bOverChecked})
        b->DeleteObject();
    auto load = [](CBitmap& bitmap, UINT id)
    {
        if (id)
            bitmap.Attach(LoadKitBitmap(id));
    };
    load(m_bNormal, normal);
    load(m_bDown, down);
    load(m_bOver, over);
    load(m_bFocus, focus);
    load(m_bOverChecked, overChecked);
    // Without a disabled bitmap, the normal one is loaded a second time for the disabled slot.
    load(m_bDisabled, disabled ? disabled : normal);
    // Mode 0 copies at natural size, 1 stretches and 2 tiles. Values out of range are clamped, so
    // 5 becomes 2 and -1 becomes 0.
    m_nDrawMode = drawMode > 1 ? 2 : (drawMode < 0 ? 0 : drawMode);
    m_nBorder = border;
    // A negative margin becomes 0 and anything above 32767 becomes 32767, so the short cannot
    // wrap.
    m_nMargin = static_cast<short>(std::clamp(margin, 0, 0x7FFF));
    // Attach fails when the mask cannot be loaded, and then the region and the window size are
    // left as they were.
    if (mask && m_bMask.Attach(LoadKitBitmap(mask)))
    {
        if (m_hRegion)
            DeleteObject(m_hRegion);
        m_hRegion = CreateRgnFromBitmap(m_bMask, RGB(255, 255, 255));
        // Before the window exists, the region waits in m_hRegion for PreSubclassWindow to hand it
        // over.
        if (m_hWnd && m_hRegion)
        {
            SetWindowRgn(m_hRegion, TRUE);
            m_hRegion = nullptr; // the window owns it now
        }
        // Only draw mode 0 gives the window the mask's size, since that mode copies bitmaps 1:1
        // from their top-left corner.
        if (m_hWnd && m_nDrawMode == 0)
        {
            const CSize size = SizeOf(m_bMask);
            SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
        }
    }
}

// Builds the region row by row from the bottom, OR-ing one-pixel-high rectangles for each run of
// non-key pixels. With a white key, a row reading white, white, black, black, white, black adds
// [2,4) and [5,6). An empty bitmap yields an empty region, and the caller owns the returned region
// either way.
HRGN CxSkinButton::CreateRgnFromBitmap(CBitmap& bitmap, COLORREF key)
{
    const CSize size = SizeOf(bitmap);
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    if (size.cx <= 0 || size.cy <= 0)
        return region;
    CDC memory;
    memory.CreateCompatibleDC(nullptr);
    CBitmap* old = memory.SelectObject(&bitmap);
    for (int y = size.cy - 1; y >= 0; --y)
    {
        int x = 0;
        while (x < size.cx)
        {
            while (x < size.cx && memory.GetPixel(x, y) == key)
                ++x;
            const int start = x;
            while (x < size.cx && memory.GetPixel(x, y) != key)
                ++x;
            if (x > start)
            {
                HRGN run = CreateRectRgn(start, y, x, y + 1);
                CombineRgn(region, region, run, RGN_OR);
                DeleteObject(run);
            }
        }
    }
    memory.SelectObject(old);
    return region;
}

void CxSkinButton::SetTextOffset(int dx, int dy)
{
    m_nTextDx = dx;
    m_nTextDy = dy;
}

void CxSkinButton::SetTextColors(COLORREF normal, COLORREF disabled)
{
    KitTextColors{m_crNormal, m_crHover, m_crPressed, m_crDisabled}.Set(normal, disabled);
}

void CxSkinButton::SetPressedTextColor(COLORREF color)
{
    m_crPressed = color;
}

void CxSkinButton::SetHoverTextColor(COLORREF color)
{
    m_crHover = color;
}

void CxSkinButton::SetFadeHover(BOOL fade)
{
    m_bFadeHover = fade ? TRUE : FALSE;
}

// Integer division cuts the size to whole points before converting at 96 pixels per inch. For
// example 85 gives 8 points, and 8 × 96 / 72 + 0.5 = 11.2 gives a height of -11, negative to ask
// for character height. The probe font only supplies the height and width GDI settles on; the
// face, the weight and the rest of m_lf are kept.
void CxSkinButton::SetFontSize(int tenthsOfPoint)
{
    CFont probe;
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

void CxSkinButton::SetFontBold(BOOL bold)
{
    m_lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    RecreateFont();
    Repaint();
}

// Each font change goes through m_lf and this rebuild, so SetFontSize keeps the bold weight and
// SetFontBold keeps the size.
void CxSkinButton::RecreateFont()
{
    m_font.DeleteObject();
    m_font.CreateFontIndirect(&m_lf);
}

// Does nothing before the window exists. After the button redraws itself at once, the parent
// repaints the rectangle the button covers, which is what shows wherever a window region leaves
// parts of that rectangle out.
void CxSkinButton::Repaint()
{
    if (!m_hWnd)
        return;
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    if (CWnd* parent = GetParent())
    {
        CRect rect;
        GetWindowRect(&rect);
        parent->ScreenToClient(&rect);
        parent->InvalidateRect(&rect, TRUE);
        parent->UpdateWindow();
    }
}

void CxSkinButton::PreSubclassWindow()
{
    // Alignment, kind and multiline are read from the style before BS_OWNERDRAW is added, because
    // the owner-draw type overwrites the bits that tell a push button from a check box or radio
    // button.
    const DWORD style = GetStyle();
    ReadKitButtonStyle(style, &m_nAlign, &m_nKind);
    m_bMultiLine = (style & BS_MULTILINE) ? TRUE : FALSE;
    CButton::PreSubclassWindow();
    ModifyStyle(0, BS_OWNERDRAW);
    // The fade timers need the window handle, so they exist only from here until OnDestroy.
    // FadeOut, OnMouseLeave and DrawItem test m_pFadeIn before using either timer.
    m_pFadeIn = std::make_unique<CControlTimer>(m_hWnd, kFadeInTimer);
    m_pFadeOut = std::make_unique<CControlTimer>(m_hWnd, kFadeOutTimer);
    if (m_hRegion)
    {
        SetWindowRgn(m_hRegion, TRUE);
        m_hRegion = nullptr;
    }
}

// Mode 2 tiles from the rect's top-left corner and clips the last tile: a 16-pixel tile across 40
// pixels lands at 0, 16 and 32, the last one 8 pixels wide. This mode ignores the mask.
void CxSkinButton::DrawBitmap(CDC* dc, CBitmap& bitmap, const CRect& rect)
{
    CRect client;
    GetClientRect(&client);
    const CSize size = SizeOf(bitmap);
    if (m_nDrawMode == 2)
    {
        if (size.cx <= 0 || size.cy <= 0)
            return;
        CDC* scratch = AcquireDrawDC(dc, client);
        scratch->BitBlt(0, 0, client.Width(), client.Height(), dc, 0, 0, SRCCOPY);
        CDC source;
        source.CreateCompatibleDC(dc);
        CBitmap* old = source.SelectObject(&bitmap);
        for (int y = rect.top; y < rect.bottom; y += size.cy)
            for (int x = rect.left; x < rect.right; x += size.cx)
                scratch->BitBlt(x, y, std::min<int>(size.cx, rect.right - x),
                                std::min<int>(size.cy, rect.bottom - y), &source, 0, 0, SRCCOPY);
        source.SelectObject(old);
        FlushDrawDC(dc, scratch, client);
        return;
    }
    if (size.cx <= 0 || size.cy <= 0)
        return;
    CDC source;
    source.CreateCompatibleDC(dc);
    CBitmap* old = source.SelectObject(&bitmap);
    const bool stretch = m_nDrawMode == 1;
    auto blit = [&](CDC* target, int x, int y, CDC* from, DWORD rop)
    {
        if (stretch)
            target->StretchBlt(x, y, rect.Width(), rect.Height(), from, 0, 0, size.cx, size.cy, rop);
        else
            target->BitBlt(x, y, rect.Width(), rect.Height(), from, 0, 0, rop);
    };
    // The mask is applied as XOR, AND, XOR. Where the mask is white, (D ^ S) ^ S leaves the
    // background D; where it is black, 0 ^ S leaves the bitmap S. Mode 1 stretches the mask and
    // the bitmap alike, while mode 0 copies the rect-sized top-left part of both.
    if (m_bMask.GetSafeHandle())
    {
        const CSize maskSize = SizeOf(m_bMask);
        CDC* scratch = AcquireDrawDC(dc, rect);
        scratch->BitBlt(0, 0, rect.Width(), rect.Height(), dc, rect.left, rect.top, SRCCOPY);
        CDC mask;
        mask.CreateCompatibleDC(dc);
        CBitmap* oldMask = mask.SelectObject(&m_bMask);
        blit(scratch, 0, 0, &source, SRCINVERT);
        if (stretch)
            scratch->StretchBlt(0, 0, rect.Width(), rect.Height(), &mask, 0, 0, maskSize.cx, maskSize.cy,
                                SRCAND);
        else
            scratch->BitBlt(0, 0, rect.Width(), rect.Height(), &mask, 0, 0, SRCAND);
        blit(scratch, 0, 0, &source, SRCINVERT);
        mask.SelectObject(oldMask);
        dc->BitBlt(rect.left, rect.top, rect.Width(), rect.Height(), scratch, 0, 0, SRCCOPY);
        ReleaseDrawDC(scratch);
    }
    else
        blit(dc, rect.left, rect.top, &source, SRCCOPY);
    source.SelectObject(old);
}

// Lays the hover bitmap over a copy of the face, with white as transparent, then blends that copy
// back with a constant alpha of m_nFadeLevel × 2.54. Level 50 gives 127, level 100 gives 254, and
// level 0 leaves the face unchanged.
void CxSkinButton::DrawFadingHover(CDC* face, const CRect& client)
{
    if (!m_bOver.GetSafeHandle())
        return;
    CDC* pair = AcquireDrawDC(face, client);
    pair->BitBlt(0, 0, client.Width(), client.Height(), face, 0, 0, SRCCOPY);
    CDC over;
    over.CreateCompatibleDC(face);
    CBitmap* old = over.SelectObject(&m_bOver);
    pair->TransparentBlt(0, 0, client.Width(), client.Height(), &over, 0, 0, client.Width(), client.Height(),
                         RGB(255, 255, 255));
    over.SelectObject(old);
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<BYTE>(static_cast<int>(m_nFadeLevel * 2.54)), 0};
    face->AlphaBlend(0, 0, client.Width(), client.Height(), pair, 0, 0, client.Width(), client.Height(),
                     blend);
    ReleaseDrawDC(pair);
}

void CxSkinButton::DrawItem(LPDRAWITEMSTRUCT drawItem)
{
    m_bPressedLook = FALSE;
    CString caption;
    GetWindowText(caption);
    // While the left button is held with capture, any paint for which PushedFollowsPointer returns
    // true is skipped altogether.
    if (m_bLButtonDown && GetCapture() == this)
    {
        CPoint cursor;
        GetCursorPos(&cursor);
        if (PushedFollowsPointer(this, cursor))
            return;
    }
    CDC* itemDc = CDC::FromHandle(drawItem->hDC);
    CRect client;
    GetClientRect(&client);
    // All drawing goes to a scratch DC that starts as a copy of the item DC and is flushed back at
    // the end.
    CDC* dc = AcquireDrawDC(itemDc, client);
    dc->BitBlt(0, 0, client.Width(), client.Height(), itemDc, 0, 0, SRCCOPY);
    const CRect item(drawItem->rcItem);
    CRect text = item;
    // The text keeps m_nMargin plus 2 pixels clear on each side before the text offset shifts it.
    text.DeflateRect(m_nMargin + 2, 0);
    const UINT state = drawItem->itemState;
    COLORREF colour = m_crNormal;

    if (state & ODS_DISABLED)
    {
        if (m_bDisabled.GetSafeHandle())
            DrawBitmap(dc, m_bDisabled, item);
        else
            dc->FillSolidRect(&item, GetSysColor(COLOR_BTNFACE));
        if (m_nBorder)
        {
            CRect edge = item;
            dc->DrawEdge(&edge, EDGE_RAISED, BF_RECT);
        }
        colour = m_crDisabled;
    }
    else
    {
        // A check box or radio button shows its down face exactly while checked, a push button while
        // pushed.
        const bool pressed = ((state & ODS_SELECTED) || m_bChecked) && !(m_nKind != 0 && !m_bChecked);
        if (pressed)
        {
            m_bPressedLook = TRUE;
            if (m_bDown.GetSafeHandle())
                DrawBitmap(dc, m_bDown, item);
            else
                dc->FillSolidRect(&item, GetSysColor(COLOR_BTNFACE));
            if (m_nBorder)
            {
                CRect edge = item;
                dc->DrawEdge(&edge, EDGE_SUNKEN, BF_RECT);
            }
        }
        else
        {
            // Without a normal bitmap the face is plain button colour, even while hovered. When
            // not hovered, a focus bitmap wins if the button has focus; otherwise the normal face
            // gets the fading overlay, which is what shows a fade-out that is still running.
            if (!m_bNormal.GetSafeHandle())
                dc->FillSolidRect(&item, GetSysColor(COLOR_BTNFACE));
            else if (!m_bHover || !m_bOver.GetSafeHandle())
            {
                if ((state & ODS_FOCUS) && m_bFocus.GetSafeHandle())
                    DrawBitmap(dc, m_bFocus, item);
                else
                {
                    DrawBitmap(dc, m_bNormal, item);
                    if (m_bFadeHover)
                        DrawFadingHover(dc, client);
                }
            }
            else if (m_bChecked && m_bOverChecked.GetSafeHandle())
                DrawBitmap(dc, m_bOverChecked, item);
            else if (!m_bFadeHover)
                DrawBitmap(dc, m_bOver, item);
            else
            {
                DrawBitmap(dc, m_bNormal, item);
                // A fade-in starts only from level 0 with none running, and it cancels a pending
                // fade-out. Repaints during a fade only blend at the current level.
                if (m_pFadeIn && !m_pFadeIn->IsRunning() && m_nFadeLevel == 0)
                {
                    if (m_pFadeOut->IsRunning())
                        m_pFadeOut->Stop();
                    m_pFadeIn->Start(15);
                }
                DrawFadingHover(dc, client);
            }
            if (m_nBorder)
            {
                CRect edge = item;
                dc->DrawEdge(&edge, EDGE_RAISED, BF_RECT);
            }
        }
        // A focus rectangle is drawn only when the margin is positive, inset by that margin.
        if ((state & ODS_FOCUS) && m_nMargin > 0)
        {
            CRect focus = item;
            focus.DeflateRect(m_nMargin, m_nMargin);
            dc->DrawFocusRect(&focus);
        }
        colour = m_bPressedLook ? m_crPressed : (m_bHover ? m_crHover : m_crNormal);
    }

    text.OffsetRect(m_nTextDx, m_nTextDy);
    CFont* oldFont = dc->SelectObject(&m_font);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(colour);
    if (!m_bMultiLine)
        dc->DrawText(caption, &text, m_nAlign | DT_VCENTER | DT_SINGLELINE);
    else if (text.Width() > 0)
    {
        // Without a positive width there is no line estimate to make; such a caption is not drawn.
        TEXTMETRIC tm{};
        dc->GetTextMetrics(&tm);
        // The line count is estimated from the caption's single-line width. A 250-pixel caption in
        // a 100-pixel rect gives 3 lines; with 14-pixel lines in a 40-pixel rect, top moves by (40
        // - 42) / 2 = -1, which centres the block vertically.
        const int lines = dc->GetTextExtent(caption).cx / text.Width() + 1;
        text.top += (text.Height() - lines * tm.tmHeight) / 2;
        dc->DrawText(caption, &text, m_nAlign | DT_WORDBREAK);
    }
    dc->SelectObject(oldFont);
    FlushDrawDC(itemDc, dc, client);
}

// Each tick moves the level by 5. A fade-in from 0 reaches 100 on the 20th tick and stops on the
// 21st, when 105 is clamped back to 100. A fade-out mirrors this down to 0.
void CxSkinButton::OnTimer(UINT_PTR id)
{
    if (id == kFadeInTimer)
    {
        m_nFadeLevel += 5;
        if (m_nFadeLevel > 100)
        {
            m_pFadeIn->Stop();
            m_nFadeLevel = 100;
        }
        Invalidate();
    }
    else if (id == kFadeOutTimer)
    {
        m_nFadeLevel -= 5;
        if (m_nFadeLevel < 0)
        {
            m_pFadeOut->Stop();
            m_nFadeLevel = 0;
        }
        Invalidate();
    }
    else
        Default();
}

// Turns a running fade-in straight into a fade-out from its current level. Otherwise it fades out
// only if some hover is still blended in.
void CxSkinButton::FadeOut()
{
    if (!m_pFadeIn)
        return;
    if (m_pFadeIn->IsRunning())
    {
        m_pFadeIn->Stop();
        m_pFadeOut->Start(15);
    }
    else if (m_nFadeLevel > 0)
        m_pFadeOut->Start(15);
}

// The background is never erased, because DrawItem covers the face itself.
BOOL CxSkinButton::OnEraseBkgnd(CDC*)
{
    return TRUE;
}

void CxSkinButton::OnMouseMove(UINT, CPoint point)
{
    if (m_bLButtonDown && GetCapture() == this)
    {
        CPoint screen = point;
        ClientToScreen(&screen);
        if (PushedFollowsPointer(this, screen))
        {
            Invalidate();
            FadeOut();
        }
    }
    else if (!m_bHover)
    {
        // The leave notification fires only once, so it is asked for on the first move after each
        // leave. Hover is marked only once the request is accepted, and OnMouseLeave clears it
        // again.
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
        if (TrackMouseEvent(&track))
        {
            m_bHover = TRUE;
            Invalidate();
        }
    }
    Default();
}

void CxSkinButton::OnMouseLeave()
{
    m_bHover = FALSE;
    m_bPressedLook = FALSE;
    Invalidate();
    if (m_pFadeIn && m_pFadeIn->IsRunning())
    {
        m_pFadeIn->Stop();
        m_pFadeOut->Stop();
        FadeOut();
    }
    else if (m_nFadeLevel > 0)
        FadeOut();
}

void CxSkinButton::OnLButtonDown(UINT, CPoint)
{
    m_bPressedLook = TRUE;
    if (m_bHover)
    {
        // A press cancels the leave tracking and clears the hover flag, so the next move outside a
        // press asks for tracking afresh.
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_CANCEL | TME_LEAVE, m_hWnd, 0};
        if (TrackMouseEvent(&track))
            m_bHover = FALSE;
    }
    Default();
    // This is set only after Default, so any drawing that Default does for the press skips the
    // capture check in DrawItem.
    m_bLButtonDown = TRUE;
}

void CxSkinButton::OnLButtonUp(UINT, CPoint point)
{
    m_bPressedLook = FALSE;
    CPoint screen = point;
    ClientToScreen(&screen);
    // A check box or radio button changes only when released over itself: kind 2 toggles, and any
    // other non-zero kind is set checked.
    if (m_nKind != 0 && WindowFromPoint(screen) == m_hWnd)
        SendMessage(BM_SETCHECK, m_nKind == 2 ? !m_bChecked : TRUE);
    FadeOut();
    // This is cleared before Default, so if Default's click notification comes back to OnClicked,
    // it finds m_bLButtonDown FALSE.
    m_bLButtonDown = FALSE;
    Default();
}

void CxSkinButton::OnLButtonDblClk(UINT flags, CPoint point)
{
    // A double click is replayed as a second press, so a quick second click presses the button
    // again.
    SendMessage(WM_LBUTTONDOWN, flags, MAKELPARAM(point.x, point.y));
}

void CxSkinButton::OnKillFocus(CWnd*)
{
    m_bPressedLook = FALSE;
    // Losing focus in the middle of a press drops the capture and the held flag, so the button
    // does not stay pressed.
    if (GetCapture() == this)
    {
        ReleaseCapture();
        m_bLButtonDown = FALSE;
    }
    FadeOut();
    Default();
}

BOOL CxSkinButton::OnClicked()
{
    return EndKitButtonPress(this, m_bLButtonDown);
}

void CxSkinButton::OnKeyDown(UINT key, UINT, UINT)
{
    // Space sets the check on key down by the same rule as a mouse release, before the default
    // handling runs.
    if (key == VK_SPACE && m_nKind != 0)
        SendMessage(BM_SETCHECK, m_nKind == 2 ? !m_bChecked : TRUE);
    Default();
}

LRESULT CxSkinButton::OnRadioUncheck(WPARAM, LPARAM)
{
    UncheckKitButton(this, m_bChecked);
    return 0;
}

LRESULT CxSkinButton::OnSetCheck(WPARAM wParam, LPARAM)
{
    SetKitButtonCheck(this, m_nKind, wParam != 0, m_bChecked);
    return 0;
}

LRESULT CxSkinButton::OnGetCheck(WPARAM, LPARAM)
{
    // m_bChecked is returned as it stands, with TRUE matching BST_CHECKED.
    return m_bChecked;
}

// The timers are stopped and released after the default handling. With m_pFadeIn null, FadeOut and
// DrawItem leave fading alone from then on.
void CxSkinButton::OnDestroy()
{
    Default();
    m_bHover = FALSE;
    if (m_pFadeIn)
        m_pFadeIn->Stop();
    if (m_pFadeOut)
        m_pFadeOut->Stop();
    m_pFadeIn.reset();
    m_pFadeOut.reset();
}

// Painting of windows: invalid areas, WM_PAINT, window DCs over the back buffers, window shapes and
// layered windows.

#include "platform/window/GdiInternal.h"
#include "platform/window/WinGdi.h"
#include "platform/window/WindowInternal.h"

#include <QGuiApplication>
#include <QPaintEvent>

#if BREVICAM_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>

namespace gdi = platform::gdi::detail;

namespace platform::window::detail
{
namespace
{
// Set by ScheduleIdleWork and cleared by RunIdleWork, so any number of requests between two idle
// passes lead to one rebuild of the dirty layered masks.
bool g_idleWork = false;

/// The client area a caller names (all of it for no rectangle), as the window table keeps it.
QRegion AreaOf(const Window& w, LPCRECT rect)
{
    // With no rectangle the whole client area is returned as it stands, without passing through
    // ClientArea. A RECT's right and bottom are exclusive, so the QRect is built from inclusive
    // corners: RECT{10,20,30,40} becomes the 20x20 QRect from (10,20) to (29,39).
    const RECT c = ClientRectOf(w);
    if (!rect)
        return QRegion(0, 0, c.right, c.bottom);
    return ClientArea(
        w, QRegion(QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1))));
}

RECT RectOf(const QRect& box)
{
    // Uses left+width rather than QRect::right(), which is inclusive: QRect(5,5,10,4) gives
    // RECT{5,5,15,9}.
    return RECT{box.left(), box.top(), box.left() + box.width(), box.top() + box.height()};
}

/// What a layered window shows: its UpdateLayeredWindow picture, or its own painting with the colour key
/// and constant alpha of SetLayeredWindowAttributes applied.
QImage LayeredPicture(const Window& w, const QRect& area)
{
    // A picture from UpdateLayeredWindow is shown as given; the colour key applies only to the
    // window's own painting.
    if (w.layeredImage)
        return w.layered.copy(area);
    QImage picture = w.buffer.copy(area);
    if (w.layeredFlags & LWA_COLORKEY)
    {
        // The key and each pixel are compared on their RGB bits only, so alpha never stops a
        // match; a matching pixel becomes 0, fully transparent.
        const QRgb key = qRgb(GetRValue(w.colorKey), GetGValue(w.colorKey), GetBValue(w.colorKey)) & 0xFFFFFF;
        for (int y = 0; y < picture.height(); ++y)
        {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                if ((row[x] & 0xFFFFFF) == key)
                    row[x] = 0;
        }
    }
    return picture;
}
} // namespace

// Layering counts only for top-level windows. A layered window with a picture has had its buffer
// dropped and shows the picture instead, so no buffer is made for it. Top-level and opaque windows
// draw with Source composition, so their alpha replaces what lies beneath rather than blending
// over it.
void PaintWidget(Window& w, QWidget& widget, const QRegion& area)
{
    QPainter p(&widget);
    const bool layered = (w.exStyle & WS_EX_LAYERED) && !w.parent;
    if (!layered || !w.layeredImage)
        EnsureBuffer(w);
    if (!w.parent || w.opaque)
        p.setCompositionMode(QPainter::CompositionMode_Source);
    // Qt draws nothing beneath these windows first. Where their picture does not reach yet (the window
    // system resized the window before the picture follows it), the window's colour shows.
    if ((!w.parent && !layered) || w.opaque)
        for (const QRect& r : area - QRegion(w.buffer.rect()))
            p.fillRect(r, widget.palette().window());
    // Child and non-layered windows copy their buffer straight; each rectangle of the area is
    // drawn on its own, so only the invalid parts are touched.
    for (const QRect& r : area)
    {
        if (!layered)
        {
            p.drawImage(r.topLeft(), w.buffer, r);
            continue;
        }
        QImage picture = LayeredPicture(w, r);
        if (!CompositingAvailable())
        {
            // The window is cut to its visible pixels; inside, show their colour unblended, since without a
            // compositor a blended pixel would be darkened against black.
            picture = picture.convertToFormat(QImage::Format_ARGB32).convertToFormat(QImage::Format_RGB32);
        }
        p.drawImage(r.topLeft(), picture);
    }
}

void ScheduleIdleWork()
{
    // Nothing runs here; RunIdleWork does the work when it is next called.
    g_idleWork = true;
}

void RunIdleWork()
{
    // The flag is cleared before the loop, so a request made while masks are rebuilt leads to
    // another pass later rather than being lost.
    if (!g_idleWork)
        return;
    g_idleWork = false;
    // Only top-level windows are visited, and of those only layered ones whose mask was marked
    // dirty by ResizeBuffer or UpdateWidgetArea.
    for (HWND h : TopLevelWindows())
        if (auto w = Find(h); w && w->maskDirty && (w->exStyle & WS_EX_LAYERED))
            RebuildLayeredMask(*w);
}

void RebuildLayeredMask(Window& w)
{
    // ApplyShape sets the base mask from the window region and visible pixels and clears
    // maskDirty; the step below widens it only for keyed windows without a compositor.
    ApplyShape(w);
    if (!CompositingAvailable() && !w.layeredImage && (w.layeredFlags & LWA_COLORKEY) && w.widget)
    {
        // The controls on a keyed window are part of what it shows, whatever the colour beneath them.
        QRegion mask = w.widget->mask();
        for (HWND c : w.children)
            if (auto child = Find(c); child && child->visible)
            {
                // Child rectangles are in client coordinates; the insets shift them into the
                // widget's coordinates, where the mask lives.
                QRect r(child->rect.left + w.insets.left, child->rect.top + w.insets.top,
                        child->rect.right - child->rect.left, child->rect.bottom - child->rect.top);
                mask |= r;
            }
        // The window region still bounds everything, children included.
        if (w.hasRegion)
            mask &= w.shape;
        w.widget->setMask(mask);
    }
}

bool CompositingAvailable()
{
    // -1 means not yet known; the answer is worked out once and kept for the life of the process,
    // so a compositor started or stopped later is not seen.
    static int available = -1;
    if (available >= 0)
        return available == 1;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal") ||
        platform == QLatin1String("vnc") || platform == QLatin1String("linuxfb"))
        available = 0;
    else if (platform.startsWith(QLatin1String("wayland")))
        available = 1;
    else
    {
        // Any other platform is taken to composite unless the X query below says otherwise; if the
        // atom or owner cannot be read the answer stays 1. Only screen 0's selection is asked for.
        available = 1;
#if BREVICAM_HAVE_XCB
        // An X server has a compositing manager when someone owns the _NET_WM_CM_S<screen> selection.
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        {
            xcb_connection_t* c = x11->connection();
            const std::string name = "_NET_WM_CM_S0";
            auto atomCookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str());
            if (auto* atom = xcb_intern_atom_reply(c, atomCookie, nullptr))
            {
                auto ownerCookie = xcb_get_selection_owner(c, atom->atom);
                if (auto* owner = xcb_get_selection_owner_reply(c, ownerCookie, nullptr))
                {
                    available = owner->owner != XCB_NONE ? 1 : 0;
                    std::free(owner);
                }
                std::free(atom);
            }
        }
#endif
    }
    return available == 1;
}

void EnsureBuffer(Window& w)
{
    if (!w.buffer.isNull())
        return;
    // The buffer covers the whole window rectangle, frame included, and is at least 1x1, so a
    // window of zero size still gets a usable image.
    const int width = std::max<LONG>(1, w.rect.right - w.rect.left);
    const int height = std::max<LONG>(1, w.rect.bottom - w.rect.top);
    w.buffer = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    w.buffer.fill(Qt::transparent);
}

void ResizeBuffer(Window& w)
{
    // Sizes here may be 0, so a 0-wide window never matches its 1-wide buffer and always takes the
    // path below.
    const int width = std::max<LONG>(0, w.rect.right - w.rect.left);
    const int height = std::max<LONG>(0, w.rect.bottom - w.rect.top);
    if (w.buffer.width() == width && w.buffer.height() == height && !w.buffer.isNull())
        return;
    // A window never drawn on holds nothing to keep: its buffer comes when it is first used.
    if (!w.buffer.isNull())
    {
        // The old content is kept at the top-left: a larger window gains transparent pixels on the
        // right and bottom, a smaller one is cropped.
        QImage next(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
        next.fill(Qt::transparent);
        QPainter p(&next);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, w.buffer);
        p.end();
        w.buffer = next;
    }
    // The layered picture is resized the same way, but only while the window shows one.
    if (w.layeredImage && (w.layered.width() != width || w.layered.height() != height))
    {
        QImage layered(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
        layered.fill(Qt::transparent);
        QPainter p(&layered);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, w.layered);
        p.end();
        w.layered = layered;
    }
    // The mask depends on the picture's size; RunIdleWork rebuilds it only after ScheduleIdleWork
    // has been called.
    w.maskDirty = true;
}

void UpdateWidgetArea(Window& w, const QRect& windowArea)
{
    // windowArea is in window (widget) coordinates, not client ones.
    if (!w.widget)
        return;
    if (w.exStyle & WS_EX_LAYERED)
    {
        // A layered window's mask follows its pixels, so any repaint may change it; the rebuild is
        // deferred to the idle pass so many updates cost one scan.
        w.maskDirty = true;
        ScheduleIdleWork();
    }
    w.widget->update(windowArea);
}

void InvalidateClient(Window& w, const QRegion& area, bool erase)
{
    // A window that shows the picture it was given has nothing to paint (nor a buffer to paint into).
    if (w.layeredImage)
        return;
    const RECT c = ClientRectOf(w);
    // Whatever lies outside the client rectangle is dropped; if nothing is left, no paint is owed
    // and the erase flag is not touched.
    const QRegion clipped = area & QRect(0, 0, c.right, c.bottom);
    if (clipped.isEmpty())
        return;
    w.update |= clipped;
    PaintOwed();
    // Erase is only ever set here; it stays set until BeginPaint, ValidateRect with no rectangle
    // or RDW_NOERASE clears it.
    if (erase)
        w.erase = true;
}

void OweFramePaint(Window& w)
{
    if (w.layeredImage)
        return;
    // BeginPaint sends WM_NCPAINT for this flag before the client paint.
    w.ncPaint = true;
    PaintOwed();
}

void SendPaintNow(HWND hwnd)
{
    auto w = Find(hwnd);
    // Only a window that owes something (an update area, a frame paint or an internal paint) is
    // sent WM_PAINT; the message is sent at once rather than posted.
    if (!w || (w->update.isEmpty() && !w->ncPaint && !w->internalPaint))
        return;
    // A window that is not on screen (it or an ancestor hidden) keeps its update region for the paint that
    // comes when it is shown: controls set up while their dialog initialises would otherwise draw, and
    // cache, a look before their set-up is done.
    for (auto p = w; p; p = Find(p->parent))
        if (!p->visible)
            return;
    SendLocal(hwnd, WM_PAINT, 0, 0);
}

void ApplyShape(Window& w)
{
    if (!w.widget)
        return;
    // The mask is the intersection of the window region, if one is set, and, for a top-level
    // layered window without a compositor, its visible pixels; with neither, the mask is cleared.
    QRegion mask;
    bool masked = false;
    if (w.hasRegion)
    {
        mask = w.shape;
        masked = true;
    }
    if ((w.exStyle & WS_EX_LAYERED) && !w.parent && !CompositingAvailable())
    {
        // Without a compositing manager a translucent window would show black where it is clear: cut it
        // to the pixels that are meant to be seen instead.
        QRegion opaque;
        // Keyed windows are scanned from their own painting, windows with a picture from that
        // picture; a layered window with neither a key nor a picture is left uncut.
        const QImage& picture = w.layeredImage ? w.layered : w.buffer;
        const bool keyed = !w.layeredImage && (w.layeredFlags & LWA_COLORKEY);
        if (keyed)
            EnsureBuffer(w);
        const QRgb key = qRgb(GetRValue(w.colorKey), GetGValue(w.colorKey), GetBValue(w.colorKey));
        if (w.layeredImage || keyed)
        {
            for (int y = 0; y < picture.height(); ++y)
            {
                const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
                int start = -1;
                // x runs one past the last pixel, where seen is false, so a run reaching the right
                // edge is closed too. For a row with alpha 0,200,200,0 a run starts at x=1 and
                // closes at x=3, adding QRect(1,y,2,1).
                for (int x = 0; x <= picture.width(); ++x)
                {
                    bool seen = false;
                    if (x < picture.width())
                        seen = keyed ? (row[x] & 0xFFFFFF) != (key & 0xFFFFFF) : qAlpha(row[x]) >= 128;
                    if (seen && start < 0)
                        start = x;
                    else if (!seen && start >= 0)
                    {
                        opaque |= QRect(start, y, x - start, 1);
                        start = -1;
                    }
                }
            }
            mask = masked ? (mask & opaque) : opaque;
            masked = true;
        }
    }
    // When nothing at all is visible the mask is a single pixel at (-1,-1), outside the widget, so
    // no pixel of it is shown.
    if (masked)
        w.widget->setMask(mask.isEmpty() ? QRegion(-1, -1, 1, 1) : mask);
    else
        w.widget->clearMask();
    w.maskDirty = false;
}
} // namespace platform::window::detail

using namespace platform::window::detail;

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint)
{
    // Paint steps run in order: frame, then the client snapshot, then erase.
    auto w = Get(hwnd);
    if (!w || !paint || w->destroyed)
        return nullptr;
    std::memset(paint, 0, sizeof *paint);
    if (w->ncPaint)
    {
        w->ncPaint = false;
        // The WM_NCPAINT handler can destroy the window, hence the check after it.
        SendLocal(hwnd, WM_NCPAINT, 1, 0);
        if (w->destroyed)
            return nullptr;
    }
    const RECT c = ClientRectOf(*w);
    // The update area and erase flag are read and then cleared before the DC is made, so anything
    // invalidated during the paint is owed to the next WM_PAINT instead of being lost.
    const QRegion area = w->update & QRect(0, 0, c.right, c.bottom);
    const bool erase = w->erase;
    w->update = QRegion();
    w->erase = false;
    w->internalPaint = false;
    HDC dc = gdi::CreateWindowDc(hwnd, gdi::DcKind::Paint, area);
    if (!dc)
        return nullptr;
    // The buffer covers the whole window, so client rectangles are shifted by the insets before
    // they are cleared.
    if (w->exStyle & WS_EX_TRANSPARENT)
    {
        // A transparent window shows what lies beneath it wherever it draws nothing.
        EnsureBuffer(*w);
        QPainter p(&w->buffer);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& r : area)
            p.fillRect(r.translated(w->insets.left, w->insets.top), Qt::transparent);
    }
    paint->hdc = dc;
    paint->fErase = FALSE;
    if (erase && !area.isEmpty())
        paint->fErase = SendLocal(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    // rcPaint is the bounding box of the area in the caller's client coordinates, so it can cover
    // pixels outside an irregular area.
    paint->rcPaint = RectOf(ClientArea(*w, area).boundingRect());
    return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint)
{
    // Ends a paint by deleting the DC that BeginPaint made; an empty PAINTSTRUCT fails.
    if (!paint || !paint->hdc)
        return FALSE;
    return DeleteDC(paint->hdc);
}

BOOL InvalidateRect(HWND hwnd, LPCRECT rect, BOOL erase)
{
    PW_ON_UI_THREAD(InvalidateRect(hwnd, rect, erase));
    // With no window every top-level window is invalidated whole, whatever rectangle was given;
    // children are not visited.
    if (!hwnd)
    {
        for (HWND h : TopLevelWindows())
            InvalidateRect(h, nullptr, erase);
        return TRUE;
    }
    auto w = Get(hwnd);
    if (!w)
        return FALSE;
    InvalidateClient(*w, AreaOf(*w, rect), erase != FALSE);
    return TRUE;
}

BOOL InvalidateRgn(HWND hwnd, HRGN region, BOOL erase)
{
    PW_ON_UI_THREAD(InvalidateRgn(hwnd, region, erase));
    auto w = Get(hwnd);
    if (!w)
        return FALSE;
    // No region means the whole client area.
    InvalidateClient(*w, region ? ClientArea(*w, gdi::RegionOf(region)) : AreaOf(*w, nullptr),
                     erase != FALSE);
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, LPCRECT rect)
{
    PW_ON_UI_THREAD(ValidateRect(hwnd, rect));
    auto w = Get(hwnd);
    if (!w)
        return FALSE;
    // Only a full validation clears the erase flag; validating part of the window leaves a pending
    // erase in place.
    if (!rect)
    {
        w->update = QRegion();
        w->erase = false;
    }
    else
        w->update -= AreaOf(*w, rect);
    return TRUE;
}

BOOL ValidateRgn(HWND hwnd, HRGN region)
{
    PW_ON_UI_THREAD(ValidateRgn(hwnd, region));
    auto w = Get(hwnd);
    if (!w)
        return FALSE;
    // No region validates everything, erase flag included, as ValidateRect does.
    if (!region)
        return ValidateRect(hwnd, nullptr);
    w->update -= ClientArea(*w, gdi::RegionOf(region));
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd)
{
    PW_ON_UI_THREAD(UpdateWindow(hwnd));
    if (!Get(hwnd))
        return FALSE;
    // Nothing is sent if no paint is owed or the window or an ancestor is hidden; the call still
    // succeeds.
    SendPaintNow(hwnd);
    return TRUE;
}

namespace
{
// top is true only for the window RedrawWindow named; the recursion passes false so painting now
// happens once, at the top, after every window has been invalidated.
void Redraw(HWND hwnd, const QRegion* area, UINT flags, bool top)
{
    auto w = Find(hwnd);
    if (!w || w->destroyed)
        return;
    const RECT c = ClientRectOf(*w);
    const QRegion whole(0, 0, c.right, c.bottom);
    const QRegion region = area ? (*area & whole) : whole;
    // Invalidation runs before validation, so with both flags the area ends up valid.
    if (flags & RDW_INVALIDATE)
    {
        InvalidateClient(*w, region, (flags & RDW_ERASE) != 0);
        if (flags & RDW_FRAME)
            OweFramePaint(*w);
    }
    if (flags & RDW_INTERNALPAINT)
    {
        w->internalPaint = true;
        PaintOwed();
    }
    if (flags & RDW_VALIDATE)
    {
        w->update -= region;
        if (flags & RDW_NOFRAME)
            w->ncPaint = false;
    }
    if (flags & RDW_NOERASE)
        w->erase = false;
    if (flags & RDW_NOINTERNALPAINT)
        w->internalPaint = false;
    // Children keep their own pictures, so a parent's repaint does not spoil them; they take part only when
    // asked to.
    if ((flags & RDW_ALLCHILDREN) && !(flags & RDW_NOCHILDREN))
        for (HWND ch : std::vector<HWND>(w->children))
            if (auto child = Find(ch))
            {
                // The region moves into the child's client coordinates: a child at (10,5) with no
                // insets sees the parent's point (12,7) as (2,2).
                const QRegion childArea = region.translated(-child->rect.left - child->insets.left,
                                                            -child->rect.top - child->insets.top);
                Redraw(ch, &childArea, flags & ~(RDW_UPDATENOW | RDW_ERASENOW), false);
            }
    if (top && (flags & (RDW_UPDATENOW | RDW_ERASENOW)))
    {
        // The list grows while it is walked, so every descendant is gathered breadth-first;
        // indices are used because insert can move the elements.
        std::vector<HWND> todo{hwnd};
        if ((flags & RDW_ALLCHILDREN) && !(flags & RDW_NOCHILDREN))
            for (std::size_t i = 0; i < todo.size(); ++i)
                if (auto x = Find(todo[i]))
                    todo.insert(todo.end(), x->children.begin(), x->children.end());
        for (HWND h : todo)
        {
            // RDW_UPDATENOW paints; RDW_ERASENOW alone only erases, and only windows still marked
            // for erasing.
            if (flags & RDW_UPDATENOW)
                SendPaintNow(h);
            else if (auto x = Find(h); x && x->erase)
            {
                HDC dc = GetDC(h);
                // The flag is cleared before the message so the handler sees no pending erase.
                x->erase = false;
                SendLocal(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
                ReleaseDC(h, dc);
            }
        }
    }
}
} // namespace

BOOL RedrawWindow(HWND hwnd, LPCRECT rect, HRGN region, UINT flags)
{
    PW_ON_UI_THREAD(RedrawWindow(hwnd, rect, region, flags));
    if (!hwnd)
    {
        for (HWND h : TopLevelWindows())
            RedrawWindow(h, nullptr, nullptr, flags);
        return TRUE;
    }
    auto w = Get(hwnd);
    if (!w)
        return FALSE;
    // A region wins over a rectangle; with neither, the whole client area is used.
    QRegion area;
    const QRegion* areaPtr = nullptr;
    if (region)
    {
        area = ClientArea(*w, gdi::RegionOf(region));
        areaPtr = &area;
    }
    else if (rect)
    {
        area = AreaOf(*w, rect);
        areaPtr = &area;
    }
    Redraw(hwnd, areaPtr, flags, true);
    return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase)
{
    PW_ON_UI_THREAD(GetUpdateRect(hwnd, rect, erase));
    auto w = Get(hwnd);
    if (!w)
        return FALSE;
    // The box is in the window table's coordinates and is mapped to client ones only for the
    // caller; the result says whether any update is owed.
    const QRect box = w->update.boundingRect();
    if (rect)
        *rect = RectOf(ClientArea(*w, box).boundingRect());
    // The erase is done now only if one is pending and there is something to update, and the flag
    // is cleared first as in Redraw.
    if (erase && w->erase && !box.isEmpty())
    {
        HDC dc = GetDC(hwnd);
        w->erase = false;
        SendLocal(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        ReleaseDC(hwnd, dc);
    }
    return box.isEmpty() ? FALSE : TRUE;
}

int GetUpdateRgn(HWND hwnd, HRGN region, BOOL)
{
    // The erase argument is ignored: this never sends WM_ERASEBKGND.
    PW_ON_UI_THREAD(GetUpdateRgn(hwnd, region, FALSE));
    auto w = Get(hwnd);
    if (!w || !region)
        return ERROR;
    gdi::SetRegionOf(region, ClientArea(*w, w->update));
    if (w->update.isEmpty())
        return NULLREGION;
    // A single rectangle is SIMPLEREGION; more are COMPLEXREGION.
    return w->update.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

HDC GetDC(HWND hwnd)
{
    // The desktop or no window gives a screen DC that is tied to no window.
    if (!hwnd || hwnd == GetDesktopWindow())
        return gdi::CreateWindowDc(nullptr, gdi::DcKind::Screen, QRegion());
    PW_ON_UI_THREAD(GetDC(hwnd));
    if (!Get(hwnd))
        return nullptr;
    return gdi::CreateWindowDc(hwnd, gdi::DcKind::Client, QRegion());
}

HDC GetWindowDC(HWND hwnd)
{
    if (!hwnd || hwnd == GetDesktopWindow())
        return gdi::CreateWindowDc(nullptr, gdi::DcKind::Screen, QRegion());
    PW_ON_UI_THREAD(GetWindowDC(hwnd));
    if (!Get(hwnd))
        return nullptr;
    return gdi::CreateWindowDc(hwnd, gdi::DcKind::Window, QRegion());
}

HDC GetDCEx(HWND hwnd, HRGN, DWORD flags)
{
    constexpr DWORD DCX_WINDOW = 0x1;
    // The region argument is ignored; only the window bit decides between a window DC and a client
    // DC.
    return (flags & DCX_WINDOW) ? GetWindowDC(hwnd) : GetDC(hwnd);
}

int ReleaseDC(HWND, HDC dc)
{
    // Both kinds of DC are freed with DeleteDC; the result is 1 on success, 0 otherwise.
    return DeleteDC(dc) ? 1 : 0;
}

HWND WindowFromDC(HDC dc)
{
    auto d = gdi::LookupDc(dc);
    // Gives null for an unknown DC and for screen DCs, which were made with no window.
    return d ? d->hwnd : nullptr;
}

int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw)
{
    PW_ON_UI_THREAD(SetWindowRgn(hwnd, region, redraw));
    auto w = Get(hwnd);
    if (!w)
        return 0;
    bool ok = true;
    QRegion shape;
    if (region)
    {
        // An invalid handle fails before anything changes: the old shape and handle stay in force.
        shape = gdi::RegionOf(region, &ok);
        if (!ok)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        // A mirrored window's region counts from its upper-right corner.
        shape = WindowArea(*w, shape);
    }
    // The window owns the handle it was given: the previous one is deleted, unless the same handle
    // is set again, and it is released here.
    if (w->shapeHandle && w->shapeHandle != region)
        DeleteObject(w->shapeHandle);
    w->shapeHandle = region;
    w->hasRegion = region != nullptr;
    w->shape = shape;
    ApplyShape(*w);
    if (redraw)
    {
        OweFramePaint(*w);
        // A redraw repaints both the frame and the whole client area, with erasing.
        InvalidateClient(*w, AreaOf(*w, nullptr), true);
    }
    return 1;
}

int GetWindowRgn(HWND hwnd, HRGN region)
{
    PW_ON_UI_THREAD(GetWindowRgn(hwnd, region));
    auto w = Get(hwnd);
    // ERROR covers having no region set as well as a bad call.
    if (!w || !region || !w->hasRegion)
        return ERROR;
    // The stored shape is converted with WindowArea, as SetWindowRgn did, before it is copied into
    // the caller's region.
    gdi::SetRegionOf(region, WindowArea(*w, w->shape));
    if (w->shape.isEmpty())
        return NULLREGION;
    return w->shape.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

BOOL UpdateLayeredWindow(HWND hwnd, HDC, POINT* position, SIZE* size, HDC src, POINT* srcPoint, COLORREF key,
                         BLENDFUNCTION* blend, DWORD flags)
{
    PW_ON_UI_THREAD(UpdateLayeredWindow(hwnd, nullptr, position, size, src, srcPoint, key, blend, flags));
    auto w = Get(hwnd);
    if (!w)
        return FALSE;
    if (!(w->exStyle & WS_EX_LAYERED))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (position || size)
    {
        // SWP_NOREDRAW: the picture set below is what the window shows, so no repaint is owed for
        // the move.
        UINT swp = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW;
        if (!position)
            swp |= SWP_NOMOVE;
        if (!size)
            swp |= SWP_NOSIZE;
        RECT r;
        GetWindowRect(hwnd, &r);
        SetWindowPos(hwnd, nullptr, position ? position->x : r.left, position ? position->y : r.top,
                     size ? size->cx : r.right - r.left, size ? size->cy : r.bottom - r.top, swp);
        // Handlers of the move or size can destroy the window.
        if (w->destroyed)
            return FALSE;
    }
    if (src)
    {
        auto dc = gdi::LookupDc(src);
        if (!dc)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // The size is read after any resize above, so the picture matches the window's new size.
        const int width = w->rect.right - w->rect.left;
        const int height = w->rect.bottom - w->rect.top;
        const QPoint from = srcPoint ? QPoint(srcPoint->x, srcPoint->y) : QPoint(0, 0);
        QImage picture = gdi::ReadPixels(*dc, QRect(from, QSize(width, height)));
        // Pixels are kept premultiplied. A source without per-pixel alpha is made fully opaque
        // first. The constant alpha then scales all four channels: (200,100,50,255) at constant
        // 128 gives (100,50,25,128).
        const bool alpha = (flags & ULW_ALPHA) && blend;
        if (alpha)
        {
            const int constant = blend->SourceConstantAlpha;
            for (int y = 0; y < picture.height(); ++y)
            {
                auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
                for (int x = 0; x < picture.width(); ++x)
                {
                    QRgb p = row[x];
                    if (!(blend->AlphaFormat & AC_SRC_ALPHA))
                        p = qPremultiply(qRgba(qRed(p), qGreen(p), qBlue(p), 255));
                    if (constant != 255)
                        p = qRgba(qRed(p) * constant / 255, qGreen(p) * constant / 255,
                                  qBlue(p) * constant / 255, qAlpha(p) * constant / 255);
                    row[x] = p;
                }
            }
        }
        else
        {
            // Without ULW_ALPHA every pixel is made fully opaque, whatever alpha the source had.
            for (int y = 0; y < picture.height(); ++y)
            {
                auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
                for (int x = 0; x < picture.width(); ++x)
                    row[x] |= 0xFF000000u;
            }
        }
        // ULW_OPAQUE turns the colour key off even when ULW_COLORKEY is given.
        if ((flags & ULW_COLORKEY) && !(flags & ULW_OPAQUE))
        {
            const QRgb k = qRgb(GetRValue(key), GetGValue(key), GetBValue(key)) & 0xFFFFFF;
            for (int y = 0; y < picture.height(); ++y)
            {
                auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
                for (int x = 0; x < picture.width(); ++x)
                    if ((row[x] & 0xFFFFFF) == k)
                        row[x] = 0;
            }
        }
        w->layered = picture;
        w->layeredImage = true;
        // What the window painted is not shown while it has a picture: no need to keep it, nor to paint.
        w->buffer = QImage();
        // The update and erase flags are cleared too, because InvalidateClient refuses work while
        // a picture is shown.
        w->update = QRegion();
        w->erase = false;
        w->ncPaint = false;
    }
    // The shape is applied even without a new picture, since a move or resize may change the mask.
    ApplyShape(*w);
    if (w->widget)
        w->widget->update();
    return TRUE;
}

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags)
{
    PW_ON_UI_THREAD(SetLayeredWindowAttributes(hwnd, key, alpha, flags));
    auto w = Get(hwnd);
    if (!w)
        return FALSE;
    if (!(w->exStyle & WS_EX_LAYERED))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool hadPicture = w->layeredImage;
    // The picture is dropped before invalidating, since InvalidateClient returns at once while
    // layeredImage is still set.
    w->layeredImage = false;
    w->layered = QImage();
    if (hadPicture)
    {
        // The window shows its own painting again, which it dropped while it had a picture.
        OweFramePaint(*w);
        InvalidateClient(*w, QRect(0, 0, ClientRectOf(*w).right, ClientRectOf(*w).bottom), true);
    }
    w->colorKey = key;
    w->alpha = alpha;
    w->layeredFlags = flags;
    // Constant alpha becomes the widget's opacity, for top-level windows only; without LWA_ALPHA
    // they are fully opaque.
    if (w->widget && !w->parent)
        w->widget->setWindowOpacity((flags & LWA_ALPHA) ? alpha / 255.0 : 1.0);
    // The mask is rebuilt at once, not in the idle pass, since the key may have changed.
    RebuildLayeredMask(*w);
    if (w->widget)
        w->widget->update();
    return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags)
{
    PW_ON_UI_THREAD(GetLayeredWindowAttributes(hwnd, key, alpha, flags));
    auto w = Get(hwnd);
    // A window showing an UpdateLayeredWindow picture has no attributes to report, so the call
    // fails for it.
    if (!w || !(w->exStyle & WS_EX_LAYERED) || w->layeredImage)
        return FALSE;
    if (key)
        *key = w->colorKey;
    if (alpha)
        *alpha = w->alpha;
    if (flags)
        *flags = w->layeredFlags;
    return TRUE;
}

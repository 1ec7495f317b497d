// Device contexts: their surfaces (window back buffers and memory bitmaps), selected objects, attributes,
// coordinate origins and clipping.

#include "platform/window/Extras.h"
#include "platform/window/GdiInternal.h"
#include "platform/window/WindowInternal.h"

#include <algorithm>

namespace win = platform::window::detail;

namespace platform::gdi::detail
{
// Logical coordinates become device coordinates by adding the viewport origin and subtracting the
// window origin. For example, a viewport origin of (10,5) and a window origin of (3,0) put logical
// (0,0) at device (7,5). BeginPainter, LPtoDP, DPtoLP and the clip-rectangle functions all use
// this one offset.
QPoint LogicalOffset(const Dc& dc)
{
    return QPoint(dc.state.viewportOrg.x - dc.state.windowOrg.x,
                  dc.state.viewportOrg.y - dc.state.windowOrg.y);
}

// Fills s with the image a DC draws into and how device coordinates map onto it. It returns false
// when there is nothing to draw on: a window DC with no hwnd, a call from a thread other than the
// UI thread, or a window that is missing or destroyed. Memory DCs use their selected bitmap.
// Window, client and paint DCs use the window's back buffer.
bool SurfaceOf(const Dc& dc, Surface& s)
{
    switch (dc.dcKind)
    {
    case DcKind::Memory:
    {
        // With no bitmap selected, the default bitmap stands in, so s.image is never left null for
        // a memory DC.
        auto& b = dc.bitmap ? *dc.bitmap : *DefaultBitmap();
        s.image = &b.image;
        // Bottom-up bitmaps store rows in reverse. DeviceTransform and ReadPixels use this flag to
        // turn device rows the other way.
        s.flipped = b.bottomUp;
        s.origin = QPoint(0, 0);
        s.width = b.width;
        s.height = b.height;
        s.area = QRegion(0, 0, b.width, b.height);
        s.mirrored = (dc.state.layout & LAYOUT_RTL) != 0;
        return true;
    }
    case DcKind::Screen:
    {
        // Every screen DC shares this one 1x1 image. Only the image, size and area are set here.
        // The empty area clips away anything drawn.
        static QImage screen(1, 1, QImage::Format_ARGB32_Premultiplied);
        s.image = &screen;
        s.width = s.height = 0;
        s.area = QRegion();
        return true;
    }
    default:
    {
        // Window buffers are only touched on the UI thread. From any other thread, drawing and
        // clip calls on window DCs fail here.
        if (!dc.hwnd || !win::IsUiThread())
            return false;
        auto w = win::Find(dc.hwnd);
        if (!w || w->destroyed)
            return false;
        // The buffer is readied before its address is taken, because s.image points into the
        // window record rather than into a copy.
        win::EnsureBuffer(*w);
        s.image = &w->buffer;
        s.flipped = false;
        // A Window DC covers the whole window rectangle, insets included. Client and paint DCs
        // start at the client area's top-left inside the same buffer, shifted by the insets.
        if (dc.dcKind == DcKind::Window)
        {
            s.origin = QPoint(0, 0);
            s.width = w->rect.right - w->rect.left;
            s.height = w->rect.bottom - w->rect.top;
        }
        else
        {
            s.origin = QPoint(w->insets.left, w->insets.top);
            const RECT c = win::ClientRectOf(*w);
            s.width = c.right;
            s.height = c.bottom;
        }
        // The area is in device coordinates, so it starts at (0,0) whatever the origin within the
        // buffer is.
        s.area = QRegion(0, 0, s.width, s.height);
        s.mirrored = (dc.state.layout & LAYOUT_RTL) != 0;
        // The paint area is kept as it lies in the window; device coordinates of a mirrored DC run the other
        // way.
        if (dc.dcKind == DcKind::Paint)
            s.area &= s.mirrored ? win::MirroredRegion(dc.paintArea, s.width) : dc.paintArea;
        return true;
    }
    }
}

// The effective clip is the surface area, cut down by the DC's own clip region when one is set.
// With no clip set, the whole area counts. The stored clip is already in device coordinates.
QRegion DeviceClip(const Dc& dc, const Surface& s)
{
    QRegion r = s.area;
    if (dc.state.clip)
        r &= *dc.state.clip;
    return r;
}

// Maps device coordinates to image pixels. Applied to a point, the steps run in this order: mirror
// (x becomes width - x), then shift by the origin, then, for bottom-up images, y becomes image
// height - y. For example, on a mirrored surface 100 wide with origin (4,20), device x 10 lands at
// image x 4 + 100 - 10 = 94.
QTransform DeviceTransform(const Surface& s)
{
    QTransform t;
    if (s.flipped)
        t = QTransform(1, 0, 0, -1, 0, s.image->height());
    t.translate(s.origin.x(), s.origin.y());
    if (s.mirrored)
    {
        t.translate(s.width, 0);
        t.scale(-1, 1);
    }
    return t;
}

// This is true only for a right-to-left DC whose layout preserves bitmap orientation, or when the
// raster op carries NOMIRRORBITMAP.
bool KeepsOrientation(const Dc& dc, DWORD rop)
{
    return (dc.state.layout & LAYOUT_RTL) &&
           ((dc.state.layout & LAYOUT_BITMAPORIENTATIONPRESERVED) || (rop & NOMIRRORBITMAP));
}

// Mirroring the pixels beforehand cancels the horizontal flip that a mirrored DeviceTransform
// applies. Once drawn through it, they come out the way they were stored.
void KeepOrientation(const Dc& dc, QImage& pixels, DWORD rop)
{
    if (KeepsOrientation(dc, rop))
        pixels = pixels.mirrored(true, false);
}

// The clip is set after the device transform but before the logical translation. Qt reads a clip
// region in the coordinates current at the time it is set, so the clip stays in device coordinates
// while drawing uses logical ones. Antialiasing is turned off so edges fill whole pixels.
void BeginPainter(QPainter& p, const Dc& dc, const Surface& s)
{
    p.begin(s.image);
    p.setTransform(DeviceTransform(s));
    p.setClipRegion(DeviceClip(dc, s));
    p.translate(LogicalOffset(dc));
    p.setRenderHint(QPainter::Antialiasing, false);
}

// Reports a drawn device area to the window so its widget repaints that part. Memory and screen
// DCs have no widget, and empty areas are skipped. A mirrored area is flipped back across the
// surface width to the window's own orientation. Non-Window kinds are then shifted by the insets.
// Only the bounding rectangle is sent.
void Touched(const Dc& dc, const QRegion& deviceArea)
{
    if (dc.dcKind == DcKind::Memory || dc.dcKind == DcKind::Screen || deviceArea.isEmpty())
        return;
    auto w = win::Find(dc.hwnd);
    if (!w)
        return;
    QRegion area = deviceArea;
    if (Surface s; (dc.state.layout & LAYOUT_RTL) && SurfaceOf(dc, s))
        area = win::MirroredRegion(deviceArea, s.width);
    const QPoint origin = dc.dcKind == DcKind::Window ? QPoint(0, 0) : QPoint(w->insets.left, w->insets.top);
    win::UpdateWidgetArea(*w, area.boundingRect().translated(origin));
}

// Returns a copy of device rectangle r as a premultiplied ARGB image the size of r, at least 1x1.
// Pixels outside the surface, or the whole image when there is no surface, stay transparent. For
// example, r = (-5,0) size 10x10 on a 100-wide surface clips to (0,0) size 5x10, which is drawn at
// (5,0) in the result, leaving the left 5 columns transparent.
QImage ReadPixels(const Dc& dc, const QRect& r)
{
    QImage out(std::max(r.width(), 1), std::max(r.height(), 1), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    Surface s;
    if (r.isEmpty() || !SurfaceOf(dc, s) || s.width <= 0 || s.height <= 0)
        return out;
    const QRect inside = r & QRect(0, 0, s.width, s.height);
    if (inside.isEmpty())
        return out;
    // Device rectangle to rows of the image, which run the other way in a bottom-up bitmap, and to its
    // columns, which run the other way in a right-to-left DC.
    QRect imageRect = inside;
    // A mirrored left edge is the surface width minus the right edge. For example, width 100 with
    // columns 10..29 becomes 70..89.
    if (s.mirrored)
        imageRect.moveLeft(s.width - inside.left() - inside.width());
    imageRect.translate(s.origin);
    // The row flip uses the full image height after the origin shift, matching the order of the
    // steps in DeviceTransform.
    if (s.flipped)
        imageRect.moveTop(s.image->height() - imageRect.top() - imageRect.height());
    QImage part = s.image->copy(imageRect);
    if (part.format() != QImage::Format_ARGB32_Premultiplied)
        part = part.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The copy is turned back to device orientation, so the caller sees rows and columns as they
    // are addressed through the DC.
    if (s.flipped || s.mirrored)
        part = part.mirrored(s.mirrored, s.flipped);
    QPainter p(&out);
    // Source mode makes the copied pixels, alpha included, replace the transparent fill instead of
    // blending over it.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(inside.topLeft() - r.topLeft(), part);
    return out;
}

// Registers a new DC bound to a window. The kind chooses the window, client or paint surface in
// SurfaceOf, and paintArea is only read there for the Paint kind. The DC starts right-to-left when
// the window is mirrored, with the stock black pen, white brush and system font selected.
HDC CreateWindowDc(HWND hwnd, DcKind kind, const QRegion& paintArea)
{
    auto dc = std::make_shared<Dc>();
    dc->dcKind = kind;
    dc->hwnd = hwnd;
    dc->paintArea = paintArea;
    if (auto w = win::Find(hwnd); w && win::IsMirrored(*w))
        dc->state.layout = LAYOUT_RTL;
    dc->state.pen = LookupAs<Pen>(GetStockObject(BLACK_PEN), Kind::Pen);
    dc->state.brush = LookupAs<Brush>(GetStockObject(WHITE_BRUSH), Kind::Brush);
    dc->state.font = LookupAs<Font>(GetStockObject(SYSTEM_FONT), Kind::Font);
    return reinterpret_cast<HDC>(Register(dc));
}
} // namespace platform::gdi::detail

using namespace platform::gdi::detail;

// ---------------------------------------------------------------------------------------------------------
// Device contexts
// ---------------------------------------------------------------------------------------------------------

HDC CreateCompatibleDC(HDC reference)
{
    // A memory DC starts with the default bitmap and the same stock objects as a window DC. If the
    // reference handle is null or unknown, the layout keeps its default.
    auto dc = std::make_shared<Dc>();
    dc->dcKind = DcKind::Memory;
    // A DC made for a right-to-left one is right-to-left too, so that copies between the two keep bitmaps
    // the right way round.
    if (auto r = LookupDc(reference))
        dc->state.layout = r->state.layout;
    dc->bitmap = DefaultBitmap();
    dc->state.pen = LookupAs<Pen>(GetStockObject(BLACK_PEN), Kind::Pen);
    dc->state.brush = LookupAs<Brush>(GetStockObject(WHITE_BRUSH), Kind::Brush);
    dc->state.font = LookupAs<Font>(GetStockObject(SYSTEM_FONT), Kind::Font);
    return reinterpret_cast<HDC>(Register(dc));
}

// Returns the handle previously selected for the object's kind, or null with the last error set
// when either handle is unknown or the kind cannot be selected. Selecting a region does not store
// it as an object. The call goes to SelectClipRgn, and its region-type result comes back cast to a
// handle.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object)
{
    auto dc = LookupDc(hdc);
    auto o = Lookup(object);
    if (!dc || !o)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto& st = dc->state;
    switch (o->kind)
    {
    case Kind::Pen:
    {
        HGDIOBJ old = st.pen ? st.pen->handle : nullptr;
        st.pen = std::static_pointer_cast<Pen>(o);
        return old;
    }
    case Kind::Brush:
    {
        HGDIOBJ old = st.brush ? st.brush->handle : nullptr;
        st.brush = std::static_pointer_cast<Brush>(o);
        return old;
    }
    case Kind::Font:
    {
        HGDIOBJ old = st.font ? st.font->handle : nullptr;
        st.font = std::static_pointer_cast<Font>(o);
        return old;
    }
    case Kind::Bitmap:
    {
        // Bitmaps can only be selected into memory DCs. Window DCs draw on the window buffer.
        if (dc->dcKind != DcKind::Memory)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        auto b = std::static_pointer_cast<Bitmap>(o);
        // Stock bitmaps are exempt, so they can sit in any number of DCs at once and are never
        // marked as selected.
        if (b->selectedInto && b->selectedInto != hdc && !b->stock)
        {
            // A bitmap is drawn on through one DC at a time.
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        HGDIOBJ old = dc->bitmap ? dc->bitmap->handle : nullptr;
        // The old bitmap's mark is cleared only when it names this DC. Reselecting the same bitmap
        // clears its mark and sets it again.
        if (dc->bitmap && dc->bitmap->selectedInto == hdc)
            dc->bitmap->selectedInto = nullptr;
        dc->bitmap = b;
        if (!b->stock)
            b->selectedInto = hdc;
        return old;
    }
    case Kind::Region:
        return reinterpret_cast<HGDIOBJ>(
            static_cast<std::intptr_t>(SelectClipRgn(hdc, reinterpret_cast<HRGN>(object))));
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

// Returns null for an unknown DC, an unlisted type, or nothing selected. Clip regions are not
// reported here.
HGDIOBJ GetCurrentObject(HDC hdc, UINT type)
{
    auto dc = LookupDc(hdc);
    if (!dc)
        return nullptr;
    switch (type)
    {
    case OBJ_PEN:
        return dc->state.pen ? dc->state.pen->handle : nullptr;
    case OBJ_BRUSH:
        return dc->state.brush ? dc->state.brush->handle : nullptr;
    case OBJ_FONT:
        return dc->state.font ? dc->state.font->handle : nullptr;
    case OBJ_BITMAP:
        return dc->bitmap ? dc->bitmap->handle : nullptr;
    default:
        return nullptr;
    }
}

// Pushes a copy of the attribute state and returns the new depth, which is 1 for the first save.
// The selected bitmap lives outside the state, so saving and restoring leave it as it is.
int SaveDC(HDC hdc)
{
    auto dc = LookupDc(hdc);
    if (!dc)
        return 0;
    dc->saved.push_back(dc->state);
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved)
{
    auto dc = LookupDc(hdc);
    if (!dc)
        return FALSE;
    const int count = static_cast<int>(dc->saved.size());
    // A positive level is absolute, and a negative one counts back from the newest save. With 3
    // saves, -1 gives 3, -3 gives 1, and 0 or -4 fail. Restoring a level also discards it and
    // every save above it.
    const int index = saved < 0 ? count + saved + 1 : saved;
    if (index < 1 || index > count)
        return FALSE;
    dc->state = dc->saved[static_cast<std::size_t>(index - 1)];
    dc->saved.resize(static_cast<std::size_t>(index - 1));
    return TRUE;
}

// Answers even for an unknown DC. The resolution is fixed at 96 dpi, so millimetres are pixels ×
// 25.4 / 96, written as × 254 / 960. For example, 1920 pixels gives 508 mm. BITSPIXEL reports a
// bitmap's depth only when a non-stock bitmap is selected. Otherwise, including for window DCs,
// which hold no bitmap, it reports 32.
int GetDeviceCaps(HDC hdc, int index)
{
    auto dc = LookupDc(hdc);
    switch (index)
    {
    case LOGPIXELSX:
    case LOGPIXELSY:
        return 96;
    case BITSPIXEL:
        return dc && dc->bitmap && !dc->bitmap->stock ? dc->bitmap->bitsPerPixel : 32;
    case PLANES:
        return 1;
    case HORZRES:
        return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES:
        return GetSystemMetrics(SM_CYSCREEN);
    case HORZSIZE:
        return GetSystemMetrics(SM_CXSCREEN) * 254 / 960;
    case VERTSIZE:
        return GetSystemMetrics(SM_CYSCREEN) * 254 / 960;
    case TECHNOLOGY:
        return DT_RASDISPLAY;
    case NUMCOLORS:
        return -1;
    case RASTERCAPS:
        return 0x7E99;
    default:
        return 0;
    }
}

// Each generated setter stores the value unchecked and returns the previous one. An unknown DC
// gives 0, which cannot be told apart from a previous value of 0.
#define PW_DC_SETTER(Name, Type, field)                                                                      \
    Type Name(HDC hdc, Type value)                                                                           \
    {                                                                                                        \
        auto dc = LookupDc(hdc);                                                                             \
        if (!dc)                                                                                             \
            return 0;                                                                                        \
        Type old = dc->state.field;                                                                          \
        dc->state.field = value;                                                                             \
        return old;                                                                                          \
    }

PW_DC_SETTER(SetTextColor, COLORREF, textColor)
PW_DC_SETTER(SetBkColor, COLORREF, bkColor)
PW_DC_SETTER(SetTextAlign, UINT, textAlign)
PW_DC_SETTER(SetROP2, int, rop2)
PW_DC_SETTER(SetStretchBltMode, int, stretchMode)
PW_DC_SETTER(SetLayout, DWORD, layout)
PW_DC_SETTER(SetDCBrushColor, COLORREF, dcBrushColor)
PW_DC_SETTER(SetDCPenColor, COLORREF, dcPenColor)
#undef PW_DC_SETTER

int SetBkMode(HDC hdc, int mode)
{
    auto dc = LookupDc(hdc);
    // Modes other than TRANSPARENT and OPAQUE leave the DC unchanged and return 0, the same as an
    // unknown DC.
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    const int old = dc->state.bkMode;
    dc->state.bkMode = mode;
    return old;
}

// The getters signal an unknown DC with different values: CLR_INVALID for colours, GDI_ERROR for
// alignment and layout, and 0 for the modes.
COLORREF GetTextColor(HDC hdc)
{
    auto dc = LookupDc(hdc);
    return dc ? dc->state.textColor : CLR_INVALID;
}

COLORREF GetBkColor(HDC hdc)
{
    auto dc = LookupDc(hdc);
    return dc ? dc->state.bkColor : CLR_INVALID;
}

int GetBkMode(HDC hdc)
{
    auto dc = LookupDc(hdc);
    return dc ? dc->state.bkMode : 0;
}

UINT GetTextAlign(HDC hdc)
{
    auto dc = LookupDc(hdc);
    return dc ? dc->state.textAlign : GDI_ERROR;
}

int GetStretchBltMode(HDC hdc)
{
    auto dc = LookupDc(hdc);
    return dc ? dc->state.stretchMode : 0;
}

DWORD GetLayout(HDC hdc)
{
    auto dc = LookupDc(hdc);
    return dc ? dc->state.layout : GDI_ERROR;
}

int SetMapMode(HDC hdc, int mode)
{
    // Nothing is stored. Only MM_TEXT is accepted, and it is also reported as the previous mode,
    // which keeps logical-to-device mapping a pure translation.
    return LookupDc(hdc) && mode == MM_TEXT ? MM_TEXT : 0;
}

namespace
{
/// Replaces one of a DC's points (the viewport origin, the window origin or the pen position), handing back
/// the old one when asked.
BOOL SetDcPoint(HDC hdc, POINT DcState::*field, POINT value, LPPOINT old)
{
    auto dc = LookupDc(hdc);
    if (!dc)
        return FALSE;
    if (old)
        *old = dc->state.*field;
    dc->state.*field = value;
    return TRUE;
}

// Unlike SetDcPoint, where the old-value pointer is optional, a null output pointer here is a
// failure.
BOOL GetDcPoint(HDC hdc, POINT DcState::*field, LPPOINT point)
{
    auto dc = LookupDc(hdc);
    if (!dc || !point)
        return FALSE;
    *point = dc->state.*field;
    return TRUE;
}
} // namespace

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old)
{
    return SetDcPoint(hdc, &DcState::viewportOrg, POINT{x, y}, old);
}

BOOL GetViewportOrgEx(HDC hdc, LPPOINT origin)
{
    return GetDcPoint(hdc, &DcState::viewportOrg, origin);
}

BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, LPPOINT old)
{
    auto dc = LookupDc(hdc);
    if (!dc)
        return FALSE;
    if (old)
        *old = dc->state.viewportOrg;
    dc->state.viewportOrg.x += dx;
    dc->state.viewportOrg.y += dy;
    return TRUE;
}

BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT old)
{
    return SetDcPoint(hdc, &DcState::windowOrg, POINT{x, y}, old);
}

BOOL GetWindowOrgEx(HDC hdc, LPPOINT origin)
{
    return GetDcPoint(hdc, &DcState::windowOrg, origin);
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old)
{
    return SetDcPoint(hdc, &DcState::position, POINT{x, y}, old);
}

BOOL GetCurrentPositionEx(HDC hdc, LPPOINT point)
{
    return GetDcPoint(hdc, &DcState::position, point);
}

// Only a translation applies, since the mapping mode is always MM_TEXT. For example, a viewport
// origin of (10,0) and a window origin of (0,0) map logical (5,5) to device (15,5). A null array
// with a positive count changes nothing and still succeeds.
BOOL LPtoDP(HDC hdc, LPPOINT points, int count)
{
    auto dc = LookupDc(hdc);
    if (!dc)
        return FALSE;
    const QPoint o = LogicalOffset(*dc);
    for (int i = 0; points && i < count; ++i)
    {
        points[i].x += o.x();
        points[i].y += o.y();
    }
    return TRUE;
}

BOOL DPtoLP(HDC hdc, LPPOINT points, int count)
{
    auto dc = LookupDc(hdc);
    if (!dc)
        return FALSE;
    const QPoint o = LogicalOffset(*dc);
    for (int i = 0; points && i < count; ++i)
    {
        points[i].x -= o.x();
        points[i].y -= o.y();
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------
// Clipping
// ---------------------------------------------------------------------------------------------------------

int SelectClipRgn(HDC hdc, HRGN region)
{
    return ExtSelectClipRgn(hdc, region, RGN_COPY);
}

// The clip is kept in device coordinates, and the region is combined exactly as given, without the
// logical offset that IntersectClipRect and ExcludeClipRect apply. A null region is only valid
// with RGN_COPY and removes the clip. The result is the type of the effective clip, so a surface
// is needed and the call fails where SurfaceOf does.
int ExtSelectClipRgn(HDC hdc, HRGN region, int mode)
{
    auto dc = LookupDc(hdc);
    if (!dc)
        return ERROR;
    Surface s;
    if (!SurfaceOf(*dc, s))
        return ERROR;
    if (!region)
    {
        if (mode != RGN_COPY)
            return ERROR;
        dc->state.clip.reset();
        return RegionType(s.area);
    }
    bool ok = true;
    const QRegion r = RegionOf(region, &ok);
    if (!ok)
        return ERROR;
    // With no clip set, the whole surface stands in as the current clip. For example, RGN_DIFF
    // then removes r from the full surface.
    const QRegion current = dc->state.clip ? *dc->state.clip : QRegion(0, 0, s.width, s.height);
    QRegion next;
    switch (mode)
    {
    case RGN_AND:
        next = current & r;
        break;
    case RGN_OR:
        next = current | r;
        break;
    case RGN_XOR:
        next = current ^ r;
        break;
    case RGN_DIFF:
        next = current - r;
        break;
    case RGN_COPY:
        next = r;
        break;
    default:
        return ERROR;
    }
    dc->state.clip = next;
    return RegionType(DeviceClip(*dc, s));
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom)
{
    auto dc = LookupDc(hdc);
    Surface s;
    if (!dc || !SurfaceOf(*dc, s))
        return ERROR;
    // The logical rectangle is moved into device coordinates before it is combined with the stored
    // clip.
    const QRect r = Normal(left, top, right, bottom).translated(LogicalOffset(*dc));
    const QRegion current = dc->state.clip ? *dc->state.clip : QRegion(0, 0, s.width, s.height);
    dc->state.clip = current & r;
    return RegionType(DeviceClip(*dc, s));
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom)
{
    auto dc = LookupDc(hdc);
    Surface s;
    if (!dc || !SurfaceOf(*dc, s))
        return ERROR;
    const QRect r = Normal(left, top, right, bottom).translated(LogicalOffset(*dc));
    const QRegion current = dc->state.clip ? *dc->state.clip : QRegion(0, 0, s.width, s.height);
    dc->state.clip = current - r;
    return RegionType(DeviceClip(*dc, s));
}

// The box is the bounding rectangle of the effective clip, moved back into logical coordinates.
// For example, a device box starting at (10,10) with a logical offset of (10,0) is reported
// starting at (0,10).
int GetClipBox(HDC hdc, LPRECT rect)
{
    auto dc = LookupDc(hdc);
    Surface s;
    if (!dc || !rect || !SurfaceOf(*dc, s))
        return ERROR;
    const QRegion clip = DeviceClip(*dc, s);
    const QRect box = clip.boundingRect().translated(-LogicalOffset(*dc));
    *rect = RECT{box.left(), box.top(), box.left() + box.width(), box.top() + box.height()};
    return RegionType(clip);
}

// Returns -1 on a bad DC or region and 0 when no clip is set. Otherwise it returns 1 and copies
// the stored clip in device coordinates, without intersecting it with the surface area.
int GetClipRgn(HDC hdc, HRGN region)
{
    auto dc = LookupDc(hdc);
    if (!dc || !region)
        return -1;
    if (!dc->state.clip)
        return 0;
    SetRegionOf(region, *dc->state.clip);
    return 1;
}

// GDI objects: the handle table, stock objects, pens, brushes and regions. Device contexts, drawing and
// bitmaps live beside it (GdiDc_qt.cpp, GdiDraw_qt.cpp, GdiBitmap_qt.cpp).

#include "platform/window/Extras.h"
#include "platform/window/GdiInternal.h"
#include "platform/window/WindowInternal.h"

#include <QPainterPath>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace platform::gdi::detail
{
namespace
{
// Guards the handle table and the handle counter; Stock and GetSysColorBrush take their own lock
// first and then this one inside Register, never the other way round.
std::mutex g_lock;
std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> g_objects; // under g_lock
// Handles are handed out from this value upward in steps of 4 and the counter only grows, so a
// deleted handle is never given to a new object.
std::uintptr_t g_next = 0x400000;                                      // under g_lock
std::function<void(void*)> g_closedHook;

// Called by DeleteDC and DeleteObject only after the entry has left the table and g_lock is
// released, so the hook may call back into the handle table without deadlocking.
void Closed(void* h)
{
    if (g_closedHook)
        g_closedHook(h);
}

// Builds the object for one stock index, or null for an unknown index; Stock marks and registers
// the result.
std::shared_ptr<Object> MakeStock(int index)
{
    switch (index)
    {
    case WHITE_BRUSH:
    case LTGRAY_BRUSH:
    case GRAY_BRUSH:
    case DKGRAY_BRUSH:
    case BLACK_BRUSH:
    case NULL_BRUSH:
    case DC_BRUSH:
    {
        auto b = std::make_shared<Brush>();
        // Indexed directly by the stock index, which works because WHITE_BRUSH through BLACK_BRUSH
        // are 0 to 4 in the Windows headers; NULL_BRUSH and DC_BRUSH never reach the lookup.
        static const COLORREF colors[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                          RGB(64, 64, 64), RGB(0, 0, 0)};
        if (index == NULL_BRUSH)
            b->style = BS_NULL;
        else if (index == DC_BRUSH)
            b->dcBrush = true;
        else
            b->color = colors[index];
        return b;
    }
    case WHITE_PEN:
    case BLACK_PEN:
    case NULL_PEN:
    case DC_PEN:
    {
        auto p = std::make_shared<Pen>();
        if (index == NULL_PEN)
            p->style = PS_NULL;
        else if (index == DC_PEN)
            p->dcPen = true;
        else
            p->color = index == WHITE_PEN ? RGB(255, 255, 255) : RGB(0, 0, 0);
        return p;
    }
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT:
    case ANSI_VAR_FONT:
    case SYSTEM_FONT:
    case DEVICE_DEFAULT_FONT:
    case SYSTEM_FIXED_FONT:
    case DEFAULT_GUI_FONT:
    {
        auto f = std::make_shared<Font>();
        LOGFONTA& lf = f->lf;
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfWeight = FW_NORMAL;
        // Negative heights below ask for a character height and the positive 16 for a cell height,
        // following the LOGFONT convention; SYSTEM_FONT and DEVICE_DEFAULT_FONT both end in the
        // bold System branch.
        const bool fixed = index == OEM_FIXED_FONT || index == ANSI_FIXED_FONT || index == SYSTEM_FIXED_FONT;
        if (index == DEFAULT_GUI_FONT)
        {
            lf.lfHeight = -11;
            std::strcpy(lf.lfFaceName, "MS Shell Dlg");
        }
        else if (fixed)
        {
            lf.lfHeight = -12;
            lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
            std::strcpy(lf.lfFaceName, "Courier New");
        }
        else if (index == ANSI_VAR_FONT)
        {
            lf.lfHeight = -11;
            std::strcpy(lf.lfFaceName, "MS Sans Serif");
        }
        else
        {
            lf.lfHeight = 16;
            lf.lfWeight = FW_BOLD;
            std::strcpy(lf.lfFaceName, "System");
        }
        // The QFont is built once here, so every use of a stock font shares it.
        f->qfont = QFontFor(lf);
        return f;
    }
    default:
        return nullptr;
    }
}

// Creates each stock object on first request and keeps it for the life of the process, so repeated
// GetStockObject calls return the same handle; an unknown index is not cached and yields null
// every time.
std::shared_ptr<Object> Stock(int index)
{
    static std::mutex lock;
    static std::unordered_map<int, std::shared_ptr<Object>> stock;
    std::lock_guard guard(lock);
    auto it = stock.find(index);
    if (it != stock.end())
        return it->second;
    auto o = MakeStock(index);
    if (!o)
        return nullptr;
    // Marked stock before registering so DeleteObject on its handle reports success without
    // removing it.
    o->stock = true;
    Register(o);
    stock[index] = o;
    return o;
}
} // namespace

std::shared_ptr<Bitmap> DefaultBitmap()
{
    // A function-local static, so the bitmap is built and registered exactly once even with
    // concurrent first callers; its image is one opaque black ARGB pixel although bitsPerPixel
    // reports 1.
    static std::shared_ptr<Bitmap> bitmap = []
    {
        auto b = std::make_shared<Bitmap>();
        b->width = b->height = 1;
        b->bitsPerPixel = 1;
        b->image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        b->image.fill(Qt::black);
        b->stock = true;
        Register(b);
        return b;
    }();
    return bitmap;
}

// A system colour index wins over the DC brush flag; a DC brush with no DC (as GetObject asks)
// reports white, otherwise the DC's current DC brush colour.
COLORREF BrushColor(const Brush& b, const Dc* dc)
{
    if (b.sysColor >= 0)
        return GetSysColor(b.sysColor);
    if (b.dcBrush)
        return dc ? dc->state.dcBrushColor : RGB(255, 255, 255);
    return b.color;
}

QBrush QBrushFor(const Brush& b, const Dc* dc)
{
    switch (b.style)
    {
    case BS_NULL:
        return Qt::NoBrush;
    case BS_HATCHED:
    {
        // Ordered as HS_HORIZONTAL through HS_DIAGCROSS, and the hatch is clamped to 0..5 so an
        // out-of-range value picks the nearest end instead of reading past the table.
        static const Qt::BrushStyle styles[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                                Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        return QBrush(ColorOf(BrushColor(b, dc)), styles[std::clamp(b.hatch, 0, 5)]);
    }
    case BS_PATTERN:
        if (b.pattern)
            return QBrush(TopDown(*b.pattern));
        return Qt::NoBrush;
    // BS_SOLID and every style not handled above paint as a solid brush in the resolved colour.
    default:
        return QBrush(ColorOf(BrushColor(b, dc)));
    }
}

// Width 0 and 1 both become a cosmetic pen, one device pixel wide whatever the painter transform;
// wider pens scale with it.
QPen QPenFor(const Pen& pen, const Dc& dc)
{
    if (pen.style == PS_NULL)
        return Qt::NoPen;
    QPen p(ColorOf(pen.dcPen ? dc.state.dcPenColor : pen.color));
    p.setWidth(std::max(pen.width, 1));
    if (pen.width <= 1)
        p.setCosmetic(true);
    // Flat caps and miter joins keep thick lines ending exactly at their endpoints.
    p.setCapStyle(Qt::FlatCap);
    p.setJoinStyle(Qt::MiterJoin);
    switch (pen.style & PS_STYLE_MASK)
    {
    case PS_DASH:
        p.setStyle(Qt::DashLine);
        break;
    case PS_DOT:
        p.setStyle(Qt::DotLine);
        break;
    case PS_DASHDOT:
        p.setStyle(Qt::DashDotLine);
        break;
    case PS_DASHDOTDOT:
        p.setStyle(Qt::DashDotDotLine);
        break;
    // PS_SOLID and any other style left by the mask draw as a solid line.
    default:
        break;
    }
    return p;
}

// Swaps corners so width and height are never negative; e.g. (10, 20, 4, 5) becomes left 4, top 5,
// width 6, height 15, the right and bottom coordinates lying just outside the rectangle as in GDI.
QRect Normal(int l, int t, int r, int b)
{
    if (r < l)
        std::swap(l, r);
    if (b < t)
        std::swap(t, b);
    return QRect(l, t, r - l, b - t);
}

int RegionType(const QRegion& r)
{
    if (r.isEmpty())
        return NULLREGION;
    // One rectangle is SIMPLEREGION; an ellipse or any union of several rectangles is
    // COMPLEXREGION.
    return r.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

QColor ColorOf(COLORREF c)
{
    // Only the three colour bytes are used, so the top byte of a COLORREF is ignored and the
    // colour is always opaque.
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

// Writes the handle into the object as well, so code holding the object can find its handle again
// (GetStockObject relies on this).
HGDIOBJ Register(std::shared_ptr<Object> object)
{
    std::lock_guard lock(g_lock);
    const std::uintptr_t h = g_next;
    g_next += 4;
    object->handle = reinterpret_cast<HGDIOBJ>(h);
    g_objects[h] = std::move(object);
    return reinterpret_cast<HGDIOBJ>(h);
}

std::shared_ptr<Object> Lookup(HGDIOBJ h)
{
    // A null handle is answered without taking the lock.
    if (!h)
        return nullptr;
    std::lock_guard lock(g_lock);
    auto it = g_objects.find(reinterpret_cast<std::uintptr_t>(h));
    // The caller gets a shared reference, so an object deleted meanwhile stays alive for as long
    // as that reference is held.
    return it == g_objects.end() ? nullptr : it->second;
}

std::shared_ptr<Dc> LookupDc(HDC dc)
{
    return LookupAs<Dc>(dc, Kind::Dc);
}

// Values 1 to 31 are taken as COLOR_x + 1 rather than real handles, e.g. (HBRUSH)(COLOR_WINDOW +
// 1) resolves to the system brush for COLOR_WINDOW.
std::shared_ptr<Brush> BrushOf(HBRUSH brush)
{
    const auto v = reinterpret_cast<std::uintptr_t>(brush);
    if (v >= 1 && v <= 31)
        return LookupAs<Brush>(GetSysColorBrush(static_cast<int>(v) - 1), Kind::Brush);
    return LookupAs<Brush>(brush, Kind::Brush);
}

// DCs of the window stay in the table but lose their window, so later drawing through them finds
// no surface and fails instead of touching a destroyed window.
void ReleaseWindowDcs(HWND hwnd)
{
    std::lock_guard lock(g_lock);
    for (auto& [h, o] : g_objects)
        if (o->kind == Kind::Dc)
            if (auto* dc = static_cast<Dc*>(o.get()); dc->hwnd == hwnd)
                dc->hwnd = nullptr;
}

HRGN CreateRegionHandle(const QRegion& r)
{
    auto region = std::make_shared<Region>();
    region->region = r;
    return reinterpret_cast<HRGN>(Register(region));
}

// An unknown handle gives an empty region, so callers that must tell it from a real empty region
// pass `ok`.
QRegion RegionOf(HRGN h, bool* ok)
{
    auto r = LookupAs<Region>(h, Kind::Region);
    if (ok)
        *ok = r != nullptr;
    return r ? r->region : QRegion();
}

void SetRegionOf(HRGN h, const QRegion& region)
{
    if (auto r = LookupAs<Region>(h, Kind::Region))
        r->region = region;
}
} // namespace platform::gdi::detail

using namespace platform::gdi::detail;

namespace platform::window
{
void SetGdiHandleClosedHook(std::function<void(void*)> hook)
{
    g_closedHook = std::move(hook);
}
} // namespace platform::window

// Rounds half away from zero in 64-bit arithmetic: MulDiv(5, 3, 2) is (15 + 1) / 2 = 8 and
// MulDiv(-5, 3, 2) is -8; a zero denominator or a result outside int returns -1.
int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    const long long product = static_cast<long long>(number) * numerator;
    long long half = std::llabs(static_cast<long long>(denominator)) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    long long result = (std::llabs(product) + half) / std::llabs(static_cast<long long>(denominator));
    if (negative)
        result = -result;
    if (result > INT32_MAX || result < INT32_MIN)
        return -1;
    return static_cast<int>(result);
}

// Indices outside 0..30 give null; each valid index gets one stock brush that keeps following the
// current system colour, since it stores the index rather than a colour.
HBRUSH GetSysColorBrush(int index)
{
    if (index < 0 || index > 30)
        return nullptr;
    static std::mutex lock;
    static std::unordered_map<int, HBRUSH> brushes;
    std::lock_guard guard(lock);
    auto it = brushes.find(index);
    if (it != brushes.end())
        return it->second;
    auto b = std::make_shared<Brush>();
    b->sysColor = index;
    b->stock = true;
    auto h = reinterpret_cast<HBRUSH>(Register(b));
    brushes[index] = h;
    return h;
}

HGDIOBJ GetStockObject(int index)
{
    auto o = Stock(index);
    return o ? o->handle : nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------------------------------------

BOOL DeleteDC(HDC hdc)
{
    // Declared outside the locked block so the DC is destroyed only after g_lock is released.
    std::shared_ptr<Object> o;
    {
        std::lock_guard lock(g_lock);
        auto it = g_objects.find(reinterpret_cast<std::uintptr_t>(hdc));
        if (it == g_objects.end() || it->second->kind != Kind::Dc)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        o = it->second;
        g_objects.erase(it);
    }
    auto dc = std::static_pointer_cast<Dc>(o);
    // Clears the bitmap's selection mark only when it still names this DC, leaving the bitmap free
    // to be selected elsewhere.
    if (dc->bitmap && dc->bitmap->selectedInto == hdc)
        dc->bitmap->selectedInto = nullptr;
    Closed(hdc);
    return TRUE;
}

BOOL DeleteObject(HGDIOBJ object)
{
    std::shared_ptr<Object> o;
    {
        std::lock_guard lock(g_lock);
        auto it = g_objects.find(reinterpret_cast<std::uintptr_t>(object));
        // DCs must go through DeleteDC, so DeleteObject refuses them.
        if (it == g_objects.end() || it->second->kind == Kind::Dc)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Stock objects stay in the table and the call still succeeds, so their shared handles
        // remain valid.
        if (it->second->stock)
            return TRUE;
        // Held until the function returns so any destructor runs outside g_lock.
        o = it->second;
        g_objects.erase(it);
    }
    // A bitmap still selected into a DC lives on with the DC; its handle is gone already.
    Closed(object);
    return TRUE;
}

DWORD GetObjectType(HGDIOBJ object)
{
    auto o = Lookup(object);
    if (!o)
        return 0;
    switch (o->kind)
    {
    case Kind::Pen:
        return OBJ_PEN;
    case Kind::Brush:
        return OBJ_BRUSH;
    case Kind::Font:
        return OBJ_FONT;
    case Kind::Bitmap:
        return OBJ_BITMAP;
    case Kind::Region:
        return OBJ_REGION;
    case Kind::Dc:
        return static_cast<Dc*>(o.get())->dcKind == DcKind::Memory ? OBJ_MEMDC : OBJ_DC;
    }
    return 0;
}

int GetObject(HGDIOBJ object, int size, LPVOID buffer)
{
    auto o = Lookup(object);
    if (!o)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // With no buffer returns the full size needed; otherwise copies at most `size` bytes and
    // returns the count copied, or 0 when `size` is zero or negative.
    auto put = [&](const void* data, int n)
    {
        if (!buffer)
            return n;
        const int copied = std::min(n, size);
        if (copied <= 0)
            return 0;
        std::memcpy(buffer, data, static_cast<std::size_t>(copied));
        return copied;
    };
    switch (o->kind)
    {
    case Kind::Pen:
    {
        auto& p = static_cast<Pen&>(*o);
        // LOGPEN carries the pen width in the x member of its point.
        LOGPEN lp{static_cast<UINT>(p.style), POINT{p.width, 0}, p.color};
        return put(&lp, sizeof lp);
    }
    case Kind::Brush:
    {
        auto& b = static_cast<Brush&>(*o);
        // Resolved without a DC, so a DC brush reports white and a system colour brush its current
        // colour.
        LOGBRUSH lb{b.style, BrushColor(b, nullptr), static_cast<ULONG_PTR>(b.hatch)};
        return put(&lb, sizeof lb);
    }
    case Kind::Font:
        return put(&static_cast<Font&>(*o).lf, sizeof(LOGFONTA));
    case Kind::Bitmap:
    {
        auto& b = static_cast<Bitmap&>(*o);
        DIBSECTION ds{};
        ds.dsBm.bmType = 0;
        ds.dsBm.bmWidth = b.width;
        ds.dsBm.bmHeight = b.height;
        // Rows of a plain bitmap are rounded up to 16-bit words: width 10 at 24 bits is 240 bits,
        // (240 + 15) / 16 = 15 words, 30 bytes.
        ds.dsBm.bmWidthBytes = b.dibSection ? b.stride : ((b.width * b.bitsPerPixel + 15) / 16) * 2;
        ds.dsBm.bmPlanes = 1;
        ds.dsBm.bmBitsPixel = static_cast<WORD>(b.bitsPerPixel);
        ds.dsBm.bmBits = b.dibSection ? b.bits : nullptr;
        // Only a DIB section with a buffer large enough gets the full DIBSECTION; everything else
        // gets just the BITMAP part.
        if (!b.dibSection || size < static_cast<int>(sizeof(DIBSECTION)))
            return put(&ds.dsBm, sizeof(BITMAP));
        ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
        ds.dsBmih.biWidth = b.width;
        // A positive height marks a bottom-up DIB and a negative one a top-down DIB.
        ds.dsBmih.biHeight = b.bottomUp ? b.height : -b.height;
        ds.dsBmih.biPlanes = 1;
        ds.dsBmih.biBitCount = static_cast<WORD>(b.bitsPerPixel);
        ds.dsBmih.biCompression = BI_RGB;
        ds.dsBmih.biSizeImage = static_cast<DWORD>(b.stride * b.height);
        return put(&ds, sizeof ds);
    }
    default:
        // Regions and DCs have no description to return.
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
}

HPEN CreatePen(int style, int width, COLORREF color)
{
    auto p = std::make_shared<Pen>();
    p->style = style;
    // A negative width is stored as 0, which QPenFor draws as a one-pixel cosmetic pen.
    p->width = std::max(0, width);
    p->color = color;
    return reinterpret_cast<HPEN>(Register(p));
}

HPEN CreatePenIndirect(const LOGPEN* pen)
{
    if (!pen)
        return nullptr;
    return CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor);
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto b = std::make_shared<Brush>();
    // The top byte is dropped, so GetObject reports a plain RGB value.
    b->color = color & 0xFFFFFF;
    return reinterpret_cast<HBRUSH>(Register(b));
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color)
{
    auto b = std::make_shared<Brush>();
    b->style = BS_HATCHED;
    b->hatch = hatch;
    b->color = color;
    return reinterpret_cast<HBRUSH>(Register(b));
}

HBRUSH CreatePatternBrush(HBITMAP bitmap)
{
    auto src = LookupAs<Bitmap>(bitmap, Kind::Bitmap);
    if (!src)
        return nullptr;
    // The brush gets its own unregistered Bitmap holding a top-down image of the source, so
    // deleting the source handle leaves the brush usable.
    auto copy = std::make_shared<Bitmap>();
    copy->width = src->width;
    copy->height = src->height;
    copy->bitsPerPixel = src->bitsPerPixel;
    copy->image = TopDown(*src);
    auto b = std::make_shared<Brush>();
    b->style = BS_PATTERN;
    b->pattern = copy;
    return reinterpret_cast<HBRUSH>(Register(b));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush)
{
    if (!brush)
        return nullptr;
    switch (brush->lbStyle)
    {
    case BS_NULL:
        // A null brush is the stock object, so deleting the returned handle is harmless.
        return reinterpret_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    case BS_HATCHED:
        return CreateHatchBrush(static_cast<int>(brush->lbHatch), brush->lbColor);
    case BS_PATTERN:
        // For pattern brushes LOGBRUSH carries the bitmap handle in lbHatch.
        return CreatePatternBrush(reinterpret_cast<HBITMAP>(brush->lbHatch));
    default:
        return CreateSolidBrush(brush->lbColor);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Regions
// ---------------------------------------------------------------------------------------------------------

HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
    return CreateRegionHandle(QRegion(Normal(left, top, right, bottom)));
}

HRGN CreateRectRgnIndirect(LPCRECT rect)
{
    if (!rect)
        return nullptr;
    return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height)
{
    const QRect r = Normal(left, top, right, bottom);
    QPainterPath path;
    // The width and height are ellipse diameters, halved here into corner radii.
    path.addRoundedRect(QRectF(r), width / 2.0, height / 2.0);
    return CreateRegionHandle(QRegion(path.toFillPolygon().toPolygon()));
}

HRGN CreateEllipticRgn(int left, int top, int right, int bottom)
{
    return CreateRegionHandle(QRegion(Normal(left, top, right, bottom), QRegion::Ellipse));
}

HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode)
{
    // Fewer than three points cannot enclose an area, so no region is made.
    if (!points || count < 3)
        return nullptr;
    QPolygon poly;
    for (int i = 0; i < count; ++i)
        poly << QPoint(points[i].x, points[i].y);
    // A fill mode of 2 is WINDING; any other value fills alternate (odd-even).
    return CreateRegionHandle(QRegion(poly, fillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill));
}

int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode)
{
    bool okA = true, okB = true, okDst = true;
    // The destination is only checked to exist; it may also be `a` or `b`, since both sources are
    // read before it is overwritten.
    RegionOf(dst, &okDst);
    const QRegion ra = RegionOf(a, &okA);
    // RGN_COPY ignores `b`, so it may be null or invalid in that mode.
    const QRegion rb = mode == RGN_COPY ? QRegion() : RegionOf(b, &okB);
    if (!okDst || !okA || !okB)
        return ERROR;
    QRegion r;
    switch (mode)
    {
    case RGN_AND:
        r = ra & rb;
        break;
    case RGN_OR:
        r = ra | rb;
        break;
    case RGN_XOR:
        r = ra ^ rb;
        break;
    case RGN_DIFF:
        r = ra - rb;
        break;
    case RGN_COPY:
        r = ra;
        break;
    default:
        // An unknown mode leaves the destination unchanged.
        return ERROR;
    }
    SetRegionOf(dst, r);
    return RegionType(r);
}

int OffsetRgn(HRGN region, int dx, int dy)
{
    bool ok = true;
    const QRegion r = RegionOf(region, &ok);
    if (!ok)
        return ERROR;
    SetRegionOf(region, r.translated(dx, dy));
    // Translation cannot change the region's type, so the type of the unmoved region is returned.
    return RegionType(r);
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom)
{
    bool ok = true;
    // Checked first so an invalid handle reports FALSE; SetRegionOf alone would silently do
    // nothing.
    RegionOf(region, &ok);
    if (!ok)
        return FALSE;
    SetRegionOf(region, QRegion(Normal(left, top, right, bottom)));
    return TRUE;
}

BOOL PtInRegion(HRGN region, int x, int y)
{
    // An invalid handle reads as an empty region and so contains no point.
    return RegionOf(region).contains(QPoint(x, y)) ? TRUE : FALSE;
}

BOOL RectInRegion(HRGN region, LPCRECT rect)
{
    if (!rect)
        return FALSE;
    return RegionOf(region).intersects(Normal(rect->left, rect->top, rect->right, rect->bottom)) ? TRUE
                                                                                                 : FALSE;
}

int GetRgnBox(HRGN region, LPRECT rect)
{
    bool ok = true;
    const QRegion r = RegionOf(region, &ok);
    if (!ok || !rect)
        return ERROR;
    // An empty region gives a zero box {0, 0, 0, 0}; otherwise right and bottom lie one past the
    // last covered pixel.
    const QRect box = r.boundingRect();
    *rect = RECT{box.left(), box.top(), box.left() + box.width(), box.top() + box.height()};
    return RegionType(r);
}

BOOL EqualRgn(HRGN a, HRGN b)
{
    bool okA = true, okB = true;
    const QRegion ra = RegionOf(a, &okA);
    const QRegion rb = RegionOf(b, &okB);
    // Two invalid handles are not equal, even though both would read as empty regions.
    return okA && okB && ra == rb ? TRUE : FALSE;
}

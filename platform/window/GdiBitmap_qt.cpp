// Bitmaps and the transfers between DCs: device bitmaps and DIB sections, pixels, raster operations,
// blits, stretching, alpha blending and transparent copies.

#include "platform/window/Extras.h"
#include "platform/window/GdiInternal.h"
#include "platform/window/WindowInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace platform::gdi::detail
{
namespace
{
/// Writes `pixels` (top-down, premultiplied) at device rectangle `r`, within the DC's clip.
void WritePixels(const Dc& dc, const Surface& s, const QRect& deviceRect, const QImage& pixels,
                 QPainter::CompositionMode mode)
{
    QPainter p;
    BeginPainter(p, dc, s);
    // Whatever transform BeginPainter set is replaced by the surface's device transform, so
    // `deviceRect` is read in device coordinates and not through the DC's logical offset.
    p.resetTransform();
    p.setTransform(DeviceTransform(s));
    p.setClipRegion(DeviceClip(dc, s));
    p.setCompositionMode(mode);
    p.drawImage(deviceRect, pixels);
    p.end();
    // Only the part of the rectangle inside the clip is reported as touched, since the painter
    // drew nothing outside it.
    Touched(dc, QRegion(deviceRect) & DeviceClip(dc, s));
}

/// `part` of `pixels` halved (each pixel the average of two by two) until it is less than twice `target`'s
/// size, for a smooth reduction that lets every source pixel count. The halves are kept per thread for the
/// next call, as a live picture is reduced to the same size frame after frame. Returns the image to draw
/// from and sets `part` to the rectangle in it.
const QImage& Halved(const QImage& pixels, QRect& part, const QSize& target)
{
    // Two buffers are used in turn (`next ^= 1`), so each step reads from one and writes the other
    // and never draws an image onto itself. A buffer keeps its allocation while the halved size
    // stays the same.
    thread_local QImage halves[2];
    const QImage* from = &pixels;
    // Only an axis that is still above twice the target is halved. Example: a 1000x600 part for a
    // 200x200 target becomes 500x300, then 250x300, and stops there because 250 and 300 are both
    // at most 400.
    for (int next = 0; part.width() > 2 * target.width() || part.height() > 2 * target.height(); next ^= 1)
    {
        // Odd lengths round up, so 5 becomes 3 and no source column or row is dropped.
        const QSize half(part.width() > 2 * target.width() ? (part.width() + 1) / 2 : part.width(),
                         part.height() > 2 * target.height() ? (part.height() + 1) / 2 : part.height());
        QImage& to = halves[next];
        if (to.size() != half)
            to = QImage(half, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&to);
        // Source mode replaces the buffer's pixels, alpha included, instead of blending them over
        // what an earlier frame left there.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(to.rect()), *from, QRectF(part));
        p.end();
        from = &to;
        // From here on the whole buffer is the part, so the next step reads all of it.
        part = to.rect();
    }
    // Either `pixels` itself (no step was needed) or a thread-local buffer that the next call on
    // this thread overwrites, so the reference must be used before then.
    return *from;
}

/// Copies `part` of `pixels` row by row into device rectangle `deviceRect` of the same size, upside down
/// when `mirrorY`, where no painter is needed: same pixel layout, a surface neither flipped nor mirrored,
/// and the whole rectangle inside the clip. False, with nothing drawn, otherwise. A live picture arrives
/// at the size shown, frame after frame; a painter set up for each would cost more than the copy.
bool CopyRows(const Dc& dc, const Surface& s, const QRect& deviceRect, const QImage& pixels,
              const QRect& part, bool mirrorY)
{
    // A row copy cannot scale or convert pixels, and it has no answer for a flipped or mirrored
    // surface. Every such case falls back to the painter.
    if (part.size() != deviceRect.size() || pixels.format() != s.image->format() || s.flipped || s.mirrored ||
        pixels.depth() != 32)
        return false;
    // Surface origin is added to reach image coordinates; the clip test below stays in device
    // coordinates.
    const QRect target = deviceRect.translated(s.origin);
    // Any pixel of the rectangle outside the clip rules out the raw copy, because memcpy would
    // write it anyway.
    if (!s.image->rect().contains(target) || !(QRegion(deviceRect) - DeviceClip(dc, s)).isEmpty())
        return false;
    // Four bytes per pixel, which the 32-bit depth check above guarantees for both images.
    const std::size_t rowBytes = static_cast<std::size_t>(part.width()) * 4;
    for (int y = 0; y < part.height(); ++y)
    {
        // With `mirrorY` the rows are read from the part's bottom upwards. Example: part top 10,
        // height 3 (bottom 12) gives source rows 12, 11, 10 for target rows 0, 1, 2.
        const int from = mirrorY ? part.bottom() - y : part.top() + y;
        std::memcpy(s.image->scanLine(target.top() + y) + static_cast<std::size_t>(target.left()) * 4,
                    pixels.constScanLine(from) + static_cast<std::size_t>(part.left()) * 4, rowBytes);
    }
    return true;
}

/// Copies `part` of `pixels` into device rectangle `deviceRect` within the DC's clip, mirrored as asked and
/// scaled by the painter on the way (smoothly when `smooth`), so that the picture is not copied first.
void WritePart(const Dc& dc, const Surface& s, const QRect& deviceRect, const QImage& pixels, QRect part,
               bool mirrorX, bool mirrorY, bool smooth)
{
    // Horizontal mirroring would need each row reversed, so it always takes the painter path.
    if (!mirrorX && CopyRows(dc, s, deviceRect, pixels, part, mirrorY))
    {
        // The whole rectangle counts as touched: CopyRows succeeds only when all of it lies inside
        // the clip.
        Touched(dc, QRegion(deviceRect));
        return;
    }
    // Halved also moves `part` into the reduced image, so the drawImage below reads the matching
    // rectangle.
    const QImage& from = smooth ? Halved(pixels, part, deviceRect.size()) : pixels;
    QPainter p;
    // The clip is set here, in device coordinates, before the mirroring below.
    BeginPainter(p, dc, s);
    // The mirror matrix maps x to 2*left+width-x. Example: left 10 and width 20 send 10 to 30 and
    // 30 to 10, flipping the picture inside its own rectangle. It is applied before the surface's
    // device transform.
    QTransform t = DeviceTransform(s);
    if (mirrorX || mirrorY)
        t = QTransform(mirrorX ? -1 : 1, 0, 0, mirrorY ? -1 : 1,
                       mirrorX ? 2 * deviceRect.left() + deviceRect.width() : 0,
                       mirrorY ? 2 * deviceRect.top() + deviceRect.height() : 0) *
            t;
    p.setTransform(t);
    // Source mode copies the source's alpha as well as its colour, as a blit replaces the
    // destination.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    p.drawImage(QRectF(deviceRect), from, QRectF(part));
    p.end();
    Touched(dc, QRegion(deviceRect) & DeviceClip(dc, s));
}

/// Applies a ternary raster operation to 24-bit colours: each result bit is the rop's truth table entry for
/// the pattern, source and destination bits.
quint32 Rop3(quint32 rop3, quint32 p, quint32 s, quint32 d)
{
    // Bit i of the rop3 is the result for pattern = bit 2 of i, source = bit 1 and destination =
    // bit 0. Each set bit ORs in the matching minterm over all 24 colour bits at once. Example:
    // rop3 0xCC has bits 2, 3, 6 and 7 set, every entry with the source bit set, so the result is
    // the source.
    quint32 r = 0;
    for (int i = 0; i < 8; ++i)
        if (rop3 & (1u << i))
            r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    // The complements set the upper eight bits, so only the colour bits are kept.
    return r & 0xFFFFFF;
}

bool NeedsSource(DWORD rop)
{
    // Truth-table entries 0, 1, 4 and 5 have the source bit clear; shifting by two lines each up
    // with the same entry with the source bit set.
    const quint32 rop3 = (rop >> 16) & 0xFF;
    // The source matters only where those pairs differ. Example: 0xF0 gives 0x30 on both sides (no
    // source), while 0xCC gives 0x33 against 0x00 (source needed).
    return ((rop3 >> 2) & 0x33) != (rop3 & 0x33);
}

// Only these three rops map onto a painter raster operation; every other rop goes through Rop3
// pixel by pixel.
std::optional<QPainter::CompositionMode> SourceRasterOp(DWORD rop)
{
    switch (rop)
    {
    case SRCAND:
        return QPainter::RasterOp_SourceAndDestination;
    case SRCPAINT:
        return QPainter::RasterOp_SourceOrDestination;
    case SRCINVERT:
        return QPainter::RasterOp_SourceXorDestination;
    default:
        return std::nullopt;
    }
}

bool IsMonochrome(const Dc& dc)
{
    // A memory DC with no bitmap selected counts as one bit.
    return dc.dcKind == DcKind::Memory && (dc.bitmap ? dc.bitmap->bitsPerPixel : 1) == 1;
}

QRgb Opaque(COLORREF c)
{
    return qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

/// Pixels crossing between a one-bit surface and a colour one change as GDI changes them: into one bit,
/// the source's background colour becomes white and every other colour black; out of one bit, black
/// becomes the target's text colour and white its background colour.
void ConvertDepth(const Dc& source, const Dc& target, QImage& pixels)
{
    const bool fromMono = IsMonochrome(source);
    if (fromMono == IsMonochrome(target))
        return;
    // Alpha is dropped on both sides of the comparison, so only RGB decides which pixels match the
    // background colour.
    const QRgb key = Opaque(source.state.bkColor) & 0xFFFFFF;
    const QRgb black = fromMono ? Opaque(target.state.textColor) : qRgb(0, 0, 0);
    const QRgb white = fromMono ? Opaque(target.state.bkColor) : qRgb(255, 255, 255);
    for (int y = 0; y < pixels.height(); ++y)
    {
        auto* row = reinterpret_cast<QRgb*>(pixels.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
        {
            const QRgb colour = row[x] & 0xFFFFFF;
            // Out of one bit, any non-black pixel counts as white; into one bit, only an exact
            // match of the key does. Both results are opaque colours.
            row[x] = (fromMono ? colour != 0 : colour == key) ? white : black;
        }
    }
}
} // namespace

// Source pixels, when given, are always reduced to a premultiplied image of the destination
// rectangle's size before any rop is applied. A null `sourcePixels` means the rop uses only the
// brush and the destination.
bool StretchInternal(HDC hdst, QRect dstRect, const QImage* sourcePixels, DWORD rop, bool mirrorX,
                     bool mirrorY, const QRect* part)
{
    auto dc = LookupDc(hdst);
    if (!dc)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    Surface s;
    if (!SurfaceOf(*dc, s))
        return false;
    const QRect device = dstRect.translated(LogicalOffset(*dc));
    // An empty destination succeeds with nothing drawn.
    if (device.isEmpty())
        return true;
    // A right-to-left surface mirrors whatever is drawn on it; a bitmap that keeps its orientation is
    // mirrored once more beforehand.
    const bool keepOrientation = KeepsOrientation(*dc, rop);
    // These flags are stripped so the comparisons with SRCCOPY and the other rops below see the
    // bare raster operation.
    rop &= ~(NOMIRRORBITMAP | CAPTUREBLT);
    // Only HALFTONE scales smoothly; every other stretch mode picks nearest pixels.
    const bool smooth = dc->state.stretchMode == HALFTONE;
    // This direct path is taken only when no copy of the source is needed: either the painter
    // scales smoothly from the part, or the part is already the destination's size.
    if (rop == SRCCOPY && sourcePixels && part && !part->isEmpty() && sourcePixels->rect().contains(*part) &&
        (smooth || part->size() == device.size()))
    {
        // The XOR flips the picture once more only when the surface's mirroring must be undone. A
        // requested mirror and an orientation-keeping bitmap cancel each other out.
        WritePart(*dc, s, device, *sourcePixels, *part, mirrorX != keepOrientation, mirrorY, smooth);
        return true;
    }
    QImage source;
    if (sourcePixels)
    {
        // Only the part is copied, so the mirroring and scaling below work on no more pixels than
        // are drawn.
        source = part ? sourcePixels->copy(*part) : *sourcePixels;
        if (source.format() != QImage::Format_ARGB32_Premultiplied)
            source = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (mirrorX != keepOrientation || mirrorY)
            source = source.mirrored(mirrorX != keepOrientation, mirrorY);
        // Fast scaling here is a nearest-pixel resize to exactly the device size, so later loops
        // can index source and destination with the same x and y.
        if (source.size() != device.size())
            source = source.scaled(device.size(), Qt::IgnoreAspectRatio,
                                   smooth ? Qt::SmoothTransformation : Qt::FastTransformation);
    }
    if (rop == SRCCOPY && sourcePixels)
    {
        WritePixels(*dc, s, device, source, QPainter::CompositionMode_Source);
        return true;
    }
    // The source operations of masked drawing are the painter's own raster operations, which combine the
    // colour bits as GDI does; the source is opaque for them, as a GDI source has no alpha.
    if (const auto mode = SourceRasterOp(rop); mode && sourcePixels)
    {
        // `source` is already premultiplied; the conversion yields the image whose alpha is forced
        // opaque below.
        QImage opaque = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < opaque.height(); ++y)
        {
            auto* row = reinterpret_cast<QRgb*>(opaque.scanLine(y));
            for (int x = 0; x < opaque.width(); ++x)
                row[x] |= 0xFF000000u;
        }
        WritePixels(*dc, s, device, opaque, *mode);
        return true;
    }
    // Bits 16 to 23 of a raster operation hold its ternary code.
    const quint32 rop3 = (rop >> 16) & 0xFF;
    // Only this general path reads the destination, since its result depends on it.
    QImage dest = ReadPixels(*dc, device);
    // A missing or null brush counts as black (0) for the pattern bits, and the brush is reduced
    // to one colour.
    const quint32 pattern = [&]
    {
        auto brush = dc->state.brush;
        if (!brush || brush->style == BS_NULL)
            return quint32{0};
        const COLORREF c = BrushColor(*brush, dc.get());
        return static_cast<quint32>(qRgb(GetRValue(c), GetGValue(c), GetBValue(c)) & 0xFFFFFF);
    }();
    for (int y = 0; y < dest.height(); ++y)
    {
        auto* d = reinterpret_cast<QRgb*>(dest.scanLine(y));
        // With no source, every source bit is 0.
        const auto* sp = sourcePixels ? reinterpret_cast<const QRgb*>(source.constScanLine(y)) : nullptr;
        for (int x = 0; x < dest.width(); ++x)
        {
            const quint32 src = sp ? (sp[x] & 0xFFFFFF) : 0;
            // The result is forced opaque, as GDI colours have no alpha.
            d[x] = 0xFF000000u | Rop3(rop3, pattern, src, d[x] & 0xFFFFFF);
        }
    }
    WritePixels(*dc, s, device, dest, QPainter::CompositionMode_Source);
    return true;
}

Bitmap::~Bitmap()
{
    // The image is released before the bits, because for a DIB section it wraps `bits` without
    // owning them.
    image = QImage();
    if (dibSection)
        std::free(bits);
}

// Returns a premultiplied copy with rows top first, flipping a bottom-up bitmap so callers never
// deal with row order.
QImage TopDown(const Bitmap& b)
{
    QImage img = b.image;
    if (img.format() != QImage::Format_ARGB32_Premultiplied)
        img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (b.bottomUp)
        img = img.mirrored(false, true);
    return img;
}
} // namespace platform::gdi::detail

using namespace platform::gdi::detail;

// ---------------------------------------------------------------------------------------------------------
// Bitmaps
// ---------------------------------------------------------------------------------------------------------

namespace
{
std::shared_ptr<Bitmap> NewDeviceBitmap(int width, int height, int bitsPerPixel)
{
    // A zero or negative size yields a 1x1 one-bit bitmap instead of failing.
    if (width <= 0 || height <= 0)
    {
        width = height = 1;
        bitsPerPixel = 1;
    }
    // Storage is always 32-bit ARGB, so the limit counts four bytes per pixel whatever
    // `bitsPerPixel` says. The product is taken in size_t so large sizes do not overflow int.
    if (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4 > kMaxBitmapBytes)
        return nullptr;
    auto b = std::make_shared<Bitmap>();
    b->width = width;
    b->height = height;
    b->bitsPerPixel = bitsPerPixel;
    b->image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    if (b->image.isNull())
        return nullptr;
    // A new device bitmap starts black.
    b->image.fill(Qt::black);
    b->stride = static_cast<int>(b->image.bytesPerLine());
    return b;
}
} // namespace

HBITMAP CreateCompatibleBitmap(HDC, int width, int height)
{
    // The DC is ignored: a compatible bitmap is always 32 bits per pixel.
    auto b = NewDeviceBitmap(width, height, 32);
    if (!b)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<HBITMAP>(Register(b));
}

HBITMAP CreateBitmap(int width, int height, UINT, UINT bitsPerPixel, const void* bits)
{
    if (bitsPerPixel != 1 && bitsPerPixel != 24 && bitsPerPixel != 32)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto b = NewDeviceBitmap(width, height, static_cast<int>(bitsPerPixel));
    if (!b)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (bits && width > 0 && height > 0)
    {
        // Rows of the caller's bits are padded to a two-byte boundary. Example: width 10 at one
        // bit gives (10+15)/16*2 = 2 bytes; width 3 at 24 bits needs 9 bytes and gives
        // (72+15)/16*2 = 10.
        const int stride = ((width * static_cast<int>(bitsPerPixel) + 15) / 16) * 2;
        for (int y = 0; y < height; ++y)
        {
            // Every source pixel is converted into the 32-bit image at creation, so later reads
            // never touch the caller's buffer.
            const BYTE* row = static_cast<const BYTE*>(bits) + static_cast<std::size_t>(y) * stride;
            auto* out = reinterpret_cast<QRgb*>(b->image.scanLine(y));
            for (int x = 0; x < width; ++x)
                out[x] = DibPixel(row, x, static_cast<int>(bitsPerPixel), nullptr, 0);
        }
    }
    return reinterpret_cast<HBITMAP>(Register(b));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bitsOut, HANDLE, DWORD)
{
    // The output is cleared first, so every failure below leaves it null.
    if (bitsOut)
        *bitsOut = nullptr;
    if (!info)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int width = h.biWidth;
    // A negative height means the rows run top first; the sign is kept only in `bottomUp` below.
    const int height = std::abs(h.biHeight);
    const int bpp = h.biBitCount;
    // Only 24- and 32-bit plain RGB are read, plus 32-bit bitfields whose masks are the standard
    // 8-8-8 layout.
    bool formatOk = (bpp == 32 || bpp == 24) && h.biCompression == BI_RGB;
    if (bpp == 32 && h.biCompression == BI_BITFIELDS)
    {
        const auto* masks = reinterpret_cast<const DWORD*>(info->bmiColors);
        formatOk = masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
    }
    if (!formatOk || width <= 0 || height <= 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Rows are padded to a four-byte boundary. Example: width 3 at 24 bits gives (72+31)/32*4 = 12
    // bytes.
    const std::size_t stride = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
    if (stride * static_cast<std::size_t>(height) > kMaxBitmapBytes)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto b = std::make_shared<Bitmap>();
    b->width = width;
    b->height = height;
    b->bitsPerPixel = bpp;
    b->stride = static_cast<int>(stride);
    b->bottomUp = h.biHeight > 0;
    b->dibSection = true;
    // Zeroed, so a new DIB section starts black (and transparent at 32 bits).
    b->bits = static_cast<BYTE*>(std::calloc(stride * static_cast<std::size_t>(height), 1));
    if (!b->bits)
    {
        // Clearing the flag keeps the destructor from treating this bitmap as one that owns a
        // buffer.
        b->dibSection = false;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The image reads the same memory handed out through `bitsOut`, with no copy, so the caller's
    // writes show in drawing. A bottom-up section keeps the picture's bottom row as image row 0,
    // which TopDown and the flipped surface undo.
    b->image = QImage(b->bits, width, height, static_cast<qsizetype>(stride),
                      bpp == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_BGR888);
    if (bitsOut)
        *bitsOut = b->bits;
    return reinterpret_cast<HBITMAP>(Register(b));
}

HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT usage)
{
    if (!header)
        return nullptr;
    // The result is 32 bits per pixel whatever depth the header gives; the caller's bits are
    // converted through SetDIBits only with CBM_INIT.
    HBITMAP bitmap = CreateCompatibleBitmap(dc, header->biWidth, std::abs(header->biHeight));
    if (bitmap && (init & CBM_INIT) && bits && info)
        SetDIBits(dc, bitmap, 0, static_cast<UINT>(std::abs(header->biHeight)), bits, info, usage);
    return bitmap;
}

// The dimension is only stored for GetBitmapDimensionEx; no drawing code here reads it.
BOOL SetBitmapDimensionEx(HBITMAP bitmap, int width, int height, SIZE* old)
{
    auto b = LookupAs<Bitmap>(bitmap, Kind::Bitmap);
    if (!b)
        return FALSE;
    if (old)
        *old = b->dimension;
    b->dimension = SIZE{width, height};
    return TRUE;
}

BOOL GetBitmapDimensionEx(HBITMAP bitmap, SIZE* size)
{
    auto b = LookupAs<Bitmap>(bitmap, Kind::Bitmap);
    if (!b || !size)
        return FALSE;
    *size = b->dimension;
    return TRUE;
}

COLORREF GetPixel(HDC hdc, int x, int y)
{
    auto dc = LookupDc(hdc);
    Surface s;
    if (!dc || !SurfaceOf(*dc, s))
        return CLR_INVALID;
    // Logical coordinates are moved by the DC's offset into device ones. Only the surface bounds
    // are checked, not the clip.
    const QPoint device = QPoint(x, y) + LogicalOffset(*dc);
    if (!QRect(0, 0, s.width, s.height).contains(device))
        return CLR_INVALID;
    const QImage one = ReadPixels(*dc, QRect(device, QSize(1, 1)));
    const QRgb p = one.pixel(0, 0);
    // Alpha is dropped, as a COLORREF has none.
    return RGB(static_cast<BYTE>(qRed(p)), static_cast<BYTE>(qGreen(p)), static_cast<BYTE>(qBlue(p)));
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color)
{
    const bool ok = Draw(hdc,
                         [&](QPainter& p, Dc&, Surface&)
                         {
                             // Source mode replaces the pixel, alpha included, instead of blending
                             // over it.
                             p.setCompositionMode(QPainter::CompositionMode_Source);
                             p.fillRect(QRect(x, y, 1, 1), ColorOf(color));
                             return QRect(x, y, 1, 1);
                         });
    // The returned colour is the one asked for, not read back from the surface.
    return ok ? (color & 0xFFFFFF) : CLR_INVALID;
}

// ---------------------------------------------------------------------------------------------------------
// Blits
// ---------------------------------------------------------------------------------------------------------

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop)
{
    const QRect r = Normal(x, y, x + width, y + height);
    // PATCOPY fills with the brush itself, keeping any pattern it has. Other rops go through
    // StretchInternal, where the brush counts as one colour.
    if (rop == PATCOPY)
    {
        auto dc = LookupDc(hdc);
        // No brush selected means nothing to copy, and the call fails.
        if (!dc || !dc->state.brush)
            return FALSE;
        auto brush = dc->state.brush;
        return Draw(hdc,
                    [&](QPainter& p, Dc& d, Surface&)
                    {
                        p.setCompositionMode(QPainter::CompositionMode_Source);
                        p.fillRect(r, QBrushFor(*brush, &d));
                        return r;
                    })
                   ? TRUE
                   : FALSE;
    }
    // No source pixels are passed, so only pattern and destination enter the rop.
    return StretchInternal(hdc, r, nullptr, rop, false, false) ? TRUE : FALSE;
}

BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int wSrc, int hSrc,
                DWORD rop)
{
    // A rop whose result does not depend on the source never looks at `src`, so a null or invalid
    // source DC still works.
    if (!NeedsSource(rop & ~(NOMIRRORBITMAP | CAPTUREBLT)))
        return PatBlt(dst, x, y, width, height, rop);
    auto s = LookupDc(src);
    if (!s)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The source rectangle is taken into the source DC's device coordinates.
    const QRect from = Normal(xSrc, ySrc, xSrc + wSrc, ySrc + hSrc).translated(LogicalOffset(*s));
    // A mirror comes from opposite signs of destination and source sizes. Example: width -50 with
    // wSrc 50 mirrors, while -50 with -50 does not.
    const bool mirrorX = (width < 0) != (wSrc < 0);
    const bool mirrorY = (height < 0) != (hSrc < 0);
    auto d = LookupDc(dst);
    if (d && (rop & ~(NOMIRRORBITMAP | CAPTUREBLT)) == SRCCOPY && std::abs(width) == from.width() &&
        std::abs(height) == from.height() && IsMonochrome(*s) == IsMonochrome(*d))
    {
        // An unscaled copy from a bitmap drawn straight into the destination's clip: a skinned window's
        // background blitted whole for a small invalid area would otherwise be copied several times over.
        Surface source;
        Surface target;
        // Only a memory DC with an unmirrored 32-bit image is read in place. Drawing into that
        // same image is excluded, because reading and writing it at once would mix old and new
        // pixels.
        if (s->dcKind == DcKind::Memory && SurfaceOf(*s, source) && !source.mirrored &&
            QRect(0, 0, source.width, source.height).contains(from) &&
            (source.image->format() == QImage::Format_ARGB32_Premultiplied ||
             source.image->format() == QImage::Format_RGB32) &&
            SurfaceOf(*d, target) && target.image != source.image)
        {
            // A bottom-up bitmap keeps its rows the other way round: the part is read upwards.
            QRect part = from;
            // Example: image height 100, part top 10 and height 20 become rows 70 to 89.
            if (source.flipped)
                part.moveTop(source.image->height() - from.top() - from.height());
            // Reading a bottom-up image upwards needs one more vertical flip, hence the XOR with
            // `flipped`.
            if (source.image->rect().contains(part))
                return StretchInternal(dst, Normal(x, y, x + width, y + height), source.image, rop, mirrorX,
                                       mirrorY != source.flipped, &part)
                           ? TRUE
                           : FALSE;
        }
    }
    // Every other case copies the source rectangle out first.
    QImage pixels = ReadPixels(*s, from);
    // Depth conversion needs both DCs; with no destination DC, StretchInternal fails with
    // ERROR_INVALID_HANDLE.
    if (d)
        ConvertDepth(*s, *d, pixels);
    return StretchInternal(dst, Normal(x, y, x + width, y + height), &pixels, rop, mirrorX, mirrorY) ? TRUE
                                                                                                     : FALSE;
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop)
{
    // Equal source and destination sizes mean no scaling, and no mirroring unless the signs
    // differ.
    return StretchBlt(dst, x, y, width, height, src, xSrc, ySrc, width, height, rop);
}

BOOL AlphaBlend(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int wSrc, int hSrc,
                BLENDFUNCTION blend)
{
    auto s = LookupDc(src);
    // Unlike StretchBlt, negative sizes are rejected here instead of mirroring. Only AC_SRC_OVER
    // is accepted.
    if (!s || width < 0 || height < 0 || wSrc < 0 || hSrc < 0 || blend.BlendOp != AC_SRC_OVER)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    QImage pixels = ReadPixels(*s, QRect(xSrc, ySrc, wSrc, hSrc).translated(LogicalOffset(*s)));
    // Without per-pixel alpha the source is made opaque, so only SourceConstantAlpha decides how
    // much of it shows.
    if (!(blend.AlphaFormat & AC_SRC_ALPHA))
        for (int yy = 0; yy < pixels.height(); ++yy)
        {
            auto* row = reinterpret_cast<QRgb*>(pixels.scanLine(yy));
            for (int xx = 0; xx < pixels.width(); ++xx)
                row[xx] |= 0xFF000000u;
        }
    const QRect target(x, y, width, height);
    return Draw(dst,
                [&](QPainter& p, Dc& d, Surface&)
                {
                    KeepOrientation(d, pixels);
                    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
                    // Example: SourceConstantAlpha 128 gives opacity 128/255, about 0.5.
                    p.setOpacity(blend.SourceConstantAlpha / 255.0);
                    // drawImage scales the source to `target` when their sizes differ.
                    p.drawImage(target, pixels);
                    return target;
                })
               ? TRUE
               : FALSE;
}

BOOL TransparentBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int wSrc,
                    int hSrc, UINT transparent)
{
    auto s = LookupDc(src);
    if (!s || width < 0 || height < 0 || wSrc < 0 || hSrc < 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    QImage pixels = ReadPixels(*s, QRect(xSrc, ySrc, wSrc, hSrc).translated(LogicalOffset(*s)));
    // The key keeps only RGB, matching the pixels' alpha-free comparison below.
    const QRgb key = qRgb(GetRValue(transparent), GetGValue(transparent), GetBValue(transparent)) & 0xFFFFFF;
    for (int yy = 0; yy < pixels.height(); ++yy)
    {
        auto* row = reinterpret_cast<QRgb*>(pixels.scanLine(yy));
        for (int xx = 0; xx < pixels.width(); ++xx)
            row[xx] = (row[xx] & 0xFFFFFF) == key ? 0 : (row[xx] | 0xFF000000u);
    }
    const QRect target(x, y, width, height);
    return Draw(dst,
                [&](QPainter& p, Dc& d, Surface&)
                {
                    KeepOrientation(d, pixels);
                    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
                    // SourceOver leaves the destination untouched under the keyed pixels and
                    // replaces it everywhere else.
                    p.drawImage(target, pixels);
                    return target;
                })
               ? TRUE
               : FALSE;
}

// Drawing with the DC's pen and brush: lines, rectangles, shapes, edges, gradients and filled regions.

#include "platform/window/Extras.h"
#include "platform/window/GdiInternal.h"
#include "platform/window/WindowInternal.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace platform::gdi::detail
{
namespace
{
// Draws the one-pixel line from a to b without its last point. The loop ends on reaching b before
// filling it, so a equal to b draws nothing. The error term steps x when twice the error is at
// least -|dy| and y when it is at most dx. For example, (0,0) to (3,1) fills (0,0), (1,0) and
// (2,1).
void Bresenham(QPainter& p, QPoint a, QPoint b, const QColor& color)
{
    int dx = std::abs(b.x() - a.x()), sx = a.x() < b.x() ? 1 : -1;
    int dy = -std::abs(b.y() - a.y()), sy = a.y() < b.y() ? 1 : -1;
    int err = dx + dy;
    int x = a.x(), y = a.y();
    while (x != b.x() || y != b.y())
    {
        p.fillRect(QRect(x, y, 1, 1), color);
        const int e2 = 2 * err;
        if (e2 >= dy)
        {
            err += dy;
            x += sx;
        }
        if (e2 <= dx)
        {
            err += dx;
            y += sy;
        }
    }
}
} // namespace

} // namespace platform::gdi::detail

using namespace platform::gdi::detail;

// ---------------------------------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------------------------------

BOOL LineTo(HDC hdc, int x, int y)
{
    auto dc = LookupDc(hdc);
    if (!dc)
        return FALSE;
    // The current position moves to the end point before drawing, and it moves even when a null
    // pen means nothing is drawn.
    const QPoint from(dc->state.position.x, dc->state.position.y);
    const QPoint to(x, y);
    dc->state.position = POINT{x, y};
    auto pen = dc->state.pen;
    if (!pen || pen->style == PS_NULL)
        return TRUE;
    return Draw(hdc,
                [&](QPainter& p, Dc& d, Surface&)
                {
                    // A pen marked dcPen takes its colour from the DC's own pen colour rather than
                    // from the pen object.
                    const QColor color = ColorOf(pen->dcPen ? d.state.dcPenColor : pen->color);
                    // The last point is not drawn, so that joined lines do not touch a pixel twice.
                    if (pen->width <= 1 && (pen->style & PS_STYLE_MASK) == PS_SOLID)
                        Bresenham(p, from, to, color);
                    else
                    {
                        p.setPen(QPenFor(*pen, d));
                        p.drawLine(from, to);
                    }
                    const int w = std::max(pen->width, 1);
                    // The reported rectangle is widened by the pen width on every side to cover
                    // the stroke's spread beyond the end points.
                    return QRect(from, to).normalized().adjusted(-w, -w, w, w);
                })
               ? TRUE
               : FALSE;
}

int FillRect(HDC hdc, LPCRECT rect, HBRUSH brush)
{
    auto b = BrushOf(brush);
    if (!rect || !b)
        return 0;
    // An empty or inverted rectangle counts as success with nothing drawn. Right and bottom are
    // exclusive throughout.
    if (rect->right <= rect->left || rect->bottom <= rect->top)
        return 1;
    return Draw(hdc,
                [&](QPainter& p, Dc& d, Surface&)
                {
                    const QRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
                    p.fillRect(r, QBrushFor(*b, &d));
                    return r;
                })
               ? 1
               : 0;
}

int FrameRect(HDC hdc, LPCRECT rect, HBRUSH brush)
{
    auto b = BrushOf(brush);
    if (!rect || !b)
        return 0;
    if (rect->right <= rect->left || rect->bottom <= rect->top)
        return 1;
    return Draw(hdc,
                [&](QPainter& p, Dc& d, Surface&)
                {
                    const QRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
                    const QBrush qb = QBrushFor(*b, &d);
                    // QRect's right() and bottom() are the last pixels inside, left + width - 1.
                    // So all four one-pixel bands lie within the rectangle. For example, left 0
                    // and right 10 put the right band at x 9.
                    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), qb);
                    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), qb);
                    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), qb);
                    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), qb);
                    return r;
                })
               ? 1
               : 0;
}

BOOL InvertRect(HDC hdc, LPCRECT rect)
{
    if (!rect)
        return FALSE;
    // Width and height are passed straight from the rectangle, without reordering its edges.
    return PatBlt(hdc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, DSTINVERT);
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom)
{
    return Draw(hdc,
                [&](QPainter& p, Dc& d, Surface&)
                {
                    const QRect r = Normal(left, top, right, bottom);
                    auto pen = d.state.pen;
                    auto brush = d.state.brush;
                    const bool noPen = !pen || pen->style == PS_NULL;
                    const QBrush qb = brush ? QBrushFor(*brush, &d) : QBrush(Qt::NoBrush);
                    if (noPen)
                    {
                        // Without a pen the filled area ends one pixel short on the right and at the bottom.
                        p.fillRect(r.adjusted(0, 0, -1, -1), qb);
                        return r;
                    }
                    // With a pen, the fill is inset by the pen width, and the border is four solid
                    // bands that thick, all inside r. Only the null style is checked, so any other
                    // style is drawn solid. For example, a 10x10 rectangle with width 2 gets a 6x6
                    // fill starting at (2,2).
                    const int w = std::max(pen->width, 1);
                    p.fillRect(r.adjusted(w, w, -w, -w), qb);
                    const QColor c = ColorOf(pen->dcPen ? d.state.dcPenColor : pen->color);
                    p.fillRect(QRect(r.left(), r.top(), r.width(), w), c);
                    p.fillRect(QRect(r.left(), r.top() + r.height() - w, r.width(), w), c);
                    p.fillRect(QRect(r.left(), r.top(), w, r.height()), c);
                    p.fillRect(QRect(r.left() + r.width() - w, r.top(), w, r.height()), c);
                    return r;
                })
               ? TRUE
               : FALSE;
}

namespace
{
// Sets the painter's pen and brush from the DC, falling back to none when either is missing, then
// runs the shape's own drawing. The reported rectangle is the bounds grown by 2 pixels on each
// side.
BOOL Shape(HDC hdc, const QRect& bounds, const std::function<void(QPainter&)>& draw)
{
    return Draw(hdc,
                [&](QPainter& p, Dc& d, Surface&)
                {
                    auto pen = d.state.pen;
                    auto brush = d.state.brush;
                    p.setPen(pen ? QPenFor(*pen, d) : QPen(Qt::NoPen));
                    p.setBrush(brush ? QBrushFor(*brush, &d) : QBrush(Qt::NoBrush));
                    draw(p);
                    return bounds.adjusted(-2, -2, 2, 2);
                })
               ? TRUE
               : FALSE;
}
} // namespace

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height)
{
    const QRect r = Normal(left, top, right, bottom);
    // The corner ellipse's width and height are halved to radii. The rectangle loses one pixel at
    // the right and bottom so the outline keeps to exclusive bounds.
    return Shape(
        hdc, r, [&](QPainter& p) { p.drawRoundedRect(r.adjusted(0, 0, -1, -1), width / 2.0, height / 2.0); });
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom)
{
    const QRect r = Normal(left, top, right, bottom);
    return Shape(hdc, r, [&](QPainter& p) { p.drawEllipse(r.adjusted(0, 0, -1, -1)); });
}

BOOL Polygon(HDC hdc, const POINT* points, int count)
{
    // At least two points are needed. Qt closes the outline back to the first point.
    if (!points || count < 2)
        return FALSE;
    QPolygon poly;
    for (int i = 0; i < count; ++i)
        poly << QPoint(points[i].x, points[i].y);
    return Shape(hdc, poly.boundingRect(), [&](QPainter& p) { p.drawPolygon(poly); });
}

BOOL Polyline(HDC hdc, const POINT* points, int count)
{
    if (!points || count < 2)
        return FALSE;
    QPolygon poly;
    for (int i = 0; i < count; ++i)
        poly << QPoint(points[i].x, points[i].y);
    return Shape(hdc, poly.boundingRect(),
                 [&](QPainter& p)
                 {
                     // The brush is cleared so the open line is not filled. The current position
                     // is neither used nor moved.
                     p.setBrush(Qt::NoBrush);
                     p.drawPolyline(poly);
                 });
}

// Draws the outer ring and then the inner ring, each one pixel wide, with the rectangle shrinking
// by one after each ring. A raised outer ring is light at the top-left and dark at the
// bottom-right. A sunken one is shadow and highlight. When both the raised and sunken bits of a
// ring are set, raised wins. BF_ADJUST writes the shrunken rectangle back, and the result is TRUE
// whatever the drawing returns.
BOOL DrawEdge(HDC hdc, LPRECT rect, UINT edge, UINT flags)
{
    if (!rect)
        return FALSE;
    const COLORREF light = GetSysColor(COLOR_3DLIGHT), hilight = GetSysColor(COLOR_BTNHIGHLIGHT);
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), dark = GetSysColor(COLOR_3DDKSHADOW);
    RECT r = *rect;
    auto line = [&](COLORREF topLeft, COLORREF bottomRight)
    {
        Draw(hdc,
             [&](QPainter& p, Dc&, Surface&)
             {
                 const QRect q(r.left, r.top, r.right - r.left, r.bottom - r.top);
                 if (flags & BF_TOP)
                     p.fillRect(QRect(q.left(), q.top(), q.width(), 1), ColorOf(topLeft));
                 if (flags & BF_LEFT)
                     p.fillRect(QRect(q.left(), q.top(), 1, q.height()), ColorOf(topLeft));
                 if (flags & BF_BOTTOM)
                     p.fillRect(QRect(q.left(), q.bottom(), q.width(), 1), ColorOf(bottomRight));
                 if (flags & BF_RIGHT)
                     p.fillRect(QRect(q.right(), q.top(), 1, q.height()), ColorOf(bottomRight));
                 return q;
             });
        // Shrinking after each ring places the inner ring one pixel inside the outer one. The
        // shrunken rectangle is what BF_ADJUST hands back.
        InflateRect(&r, -1, -1);
    };
    if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER))
        line((edge & BDR_RAISEDOUTER) ? light : shadow, (edge & BDR_RAISEDOUTER) ? dark : hilight);
    if (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER))
        line((edge & BDR_RAISEDINNER) ? hilight : dark, (edge & BDR_RAISEDINNER) ? shadow : light);
    if (flags & BF_ADJUST)
        *rect = r;
    return TRUE;
}

BOOL DrawFocusRect(HDC hdc, LPCRECT rect)
{
    if (!rect)
        return FALSE;
    return Draw(hdc,
                [&](QPainter& p, Dc&, Surface&)
                {
                    const QRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
                    // XOR with white means a second call on the same rectangle restores the pixels
                    // underneath. The cosmetic dotted pen stays one pixel wide under any
                    // transform.
                    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
                    QPen pen(Qt::white);
                    pen.setStyle(Qt::DotLine);
                    pen.setCosmetic(true);
                    p.setPen(pen);
                    p.setBrush(Qt::NoBrush);
                    p.drawRect(r.adjusted(0, 0, -1, -1));
                    return r;
                })
               ? TRUE
               : FALSE;
}

// Only the two rectangle modes are supported. Each mesh entry is checked against the vertex count.
// A bad index returns FALSE with the earlier rectangles already drawn, and the results of the
// individual draws are not checked.
BOOL GradientFill(HDC hdc, TRIVERTEX* vertices, ULONG count, PVOID mesh, ULONG meshCount, ULONG mode)
{
    if (!vertices || !mesh || (mode != GRADIENT_FILL_RECT_H && mode != GRADIENT_FILL_RECT_V))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* rects = static_cast<const GRADIENT_RECT*>(mesh);
    for (ULONG i = 0; i < meshCount; ++i)
    {
        if (rects[i].UpperLeft >= count || rects[i].LowerRight >= count)
            return FALSE;
        const TRIVERTEX& a = vertices[rects[i].UpperLeft];
        const TRIVERTEX& b = vertices[rects[i].LowerRight];
        const QRect r = Normal(a.x, a.y, b.x, b.y);
        const bool horizontal = mode == GRADIENT_FILL_RECT_H;
        // The vertex with the smaller coordinate along the gradient comes first, so colours run
        // left to right or top to bottom whatever order the vertices are given in.
        const TRIVERTEX& first = (horizontal ? a.x <= b.x : a.y <= b.y) ? a : b;
        const TRIVERTEX& last = &first == &a ? b : a;
        Draw(hdc,
             [&](QPainter& p, Dc&, Surface&)
             {
                 const int steps = horizontal ? r.width() : r.height();
                 for (int k = 0; k < steps; ++k)
                 {
                     // Each 16-bit channel is interpolated linearly and then shifted down to 8
                     // bits. For example, red from 0x0000 to 0xFF00 over 4 steps gives 0x7F80 at k
                     // = 2, which is 127. The last column or row stops one step short of the last
                     // colour.
                     auto mix = [&](COLOR16 c0, COLOR16 c1) {
                         return static_cast<int>(
                             (c0 + (static_cast<long long>(c1) - c0) * k / std::max(steps, 1)) >> 8);
                     };
                     const QColor c(mix(first.Red, last.Red), mix(first.Green, last.Green),
                                    mix(first.Blue, last.Blue));
                     if (horizontal)
                         p.fillRect(QRect(r.left() + k, r.top(), 1, r.height()), c);
                     else
                         p.fillRect(QRect(r.left(), r.top() + k, r.width(), 1), c);
                 }
                 return r;
             });
    }
    return TRUE;
}

BOOL FillRgn(HDC hdc, HRGN region, HBRUSH brush)
{
    auto b = BrushOf(brush);
    bool ok = true;
    const QRegion r = RegionOf(region, &ok);
    if (!b || !ok)
        return FALSE;
    return Draw(hdc,
                [&](QPainter& p, Dc& d, Surface&)
                {
                    const QBrush qb = QBrushFor(*b, &d);
                    // The region is filled one of its rectangles at a time.
                    for (const QRect& rect : r)
                        p.fillRect(rect, qb);
                    return r.boundingRect();
                })
               ? TRUE
               : FALSE;
}

BOOL PaintRgn(HDC hdc, HRGN region)
{
    auto dc = LookupDc(hdc);
    // Uses the brush currently selected into the DC. A DC with none selected fails.
    if (!dc || !dc->state.brush)
        return FALSE;
    return FillRgn(hdc, region, reinterpret_cast<HBRUSH>(dc->state.brush->handle));
}

BOOL FrameRgn(HDC hdc, HRGN region, HBRUSH brush, int width, int height)
{
    auto b = BrushOf(brush);
    bool ok = true;
    const QRegion r = RegionOf(region, &ok);
    if (!b || !ok)
        return FALSE;
    // The frame is the region minus the region shrunk by the frame's width and height.
    QRegion inner = r;
    inner &= r.translated(width, 0);
    inner &= r.translated(-width, 0);
    inner &= r.translated(0, height);
    inner &= r.translated(0, -height);
    const QRegion frame = r - inner;
    return Draw(hdc,
                [&](QPainter& p, Dc& d, Surface&)
                {
                    const QBrush qb = QBrushFor(*b, &d);
                    for (const QRect& rect : frame)
                        p.fillRect(rect, qb);
                    // The whole region's bounding rectangle is reported, although only the frame
                    // is painted.
                    return r.boundingRect();
                })
               ? TRUE
               : FALSE;
}

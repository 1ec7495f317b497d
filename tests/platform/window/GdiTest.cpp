/*
 * Checks that a GDI-style drawing layer follows Windows rules for pixel-exact shapes and lines,
 * DIB row order, blits with raster operations, alpha and colour keys, fonts and DrawText, regions,
 * clipping and DIB round trips, and how drawing into windows reaches their host Qt widgets. Most
 * tests draw into a Canvas, a memory DC over its own 32-bit DIB section. Its bits pointer lets a
 * test write and compare raw bytes as well as use GetPixel. Window tests make windows with the
 * fixture's Top and Child and watch the host widget's paint events through PaintedArea. They pump
 * with PumpUntil until what was drawn has been shown. Parameterised suites run one test body over
 * a table of cases, each named by its name field.
 */
#include "WindowTestSupport.h"

#include "tests/support/ScaledPicture.h"

#include <QFont>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPixmap>
#include <QRegion>

#include <cstring>
#include <ostream>
#include <vector>

using namespace window_test;

namespace
{
/// A memory DC with a 32-bit top-down DIB section of its own, filled with one colour.
struct Canvas
{
    // The height passed to Dib32Info is negative for a top-down bitmap and positive for a
    // bottom-up one, following the DIB convention. So with bottomUp, memory row 0 is the picture's
    // bottom row. The DC's original bitmap is kept in old so the destructor can select it back.
    Canvas(int w, int h, COLORREF fill = RGB(255, 255, 255), bool bottomUp = false) : width(w), height(h)
    {
        BITMAPINFO bmi = Dib32Info(w, bottomUp ? h : -h);
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
        old = SelectObject(dc, bitmap);
        Fill(fill);
    }
    // The original object is selected back first so the DIB section is no longer in the DC when it
    // is deleted. Only then is the DC itself deleted.
    ~Canvas()
    {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // Each call makes and deletes its own brush. Like every RECT here, r excludes its right and
    // bottom edges, so {0, 0, 1, 1} is one pixel.
    void Fill(COLORREF c, RECT r)
    {
        HBRUSH b = CreateSolidBrush(c);
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    void Fill(COLORREF c) { Fill(c, RECT{0, 0, width, height}); }
    /// Sets one pixel's bytes directly, premultiplied BGRA as a DIB holds them.
    void Put(int x, int y, BYTE b, BYTE g, BYTE r, BYTE a)
    {
        // Rows of a 32-bit DIB need no padding, so the offset is (y * width + x) * 4. For example
        // (1, 2) on a width of 4 is byte 36. y counts memory rows, so on a bottom-up canvas y = 0
        // is the picture's bottom row. The size_t cast keeps the product out of int arithmetic.
        BYTE* p = bits + (static_cast<std::size_t>(y) * width + x) * 4;
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = a;
    }
    // Counts the pixels in r whose red channel is below 128, which is dark ink on the white
    // background the text tests fill first. Any colour with little red, blue included, also
    // counts.
    int Ink(RECT r) const
    {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                n += GetRValue(GetPixel(dc, x, y)) < 128 ? 1 : 0;
        return n;
    }
    int width, height;
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
    BYTE* bits = nullptr;
};

int Near(int actual, int expected)
{
    return std::abs(actual - expected);
}
} // namespace

class GdiTest : public WindowFixture
{
};

// Without a pen, Rectangle fills only (2,2) to (4,4): one pixel short on the right and bottom.
// With a pen the border covers up to (5,5), and the brush fills the inside. A line from (0,8) to
// (5,8) leaves out (5,8), yet its end becomes the current position.
TEST_F(GdiTest, RectangleWithoutAPenStopsOnePixelShortAndLinesLeaveTheirLastPixel)
{
    Canvas c(10, 10);
    // NULL_PEN makes Rectangle draw only the brush, so the fill alone shows where the shape stops.
    SelectObject(c.dc, GetStockObject(NULL_PEN));
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    SelectObject(c.dc, red);
    Rectangle(c.dc, 2, 2, 6, 6);
    EXPECT_EQ(GetPixel(c.dc, 2, 2), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(c.dc, 4, 4), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(c.dc, 5, 5), RGB(255, 255, 255));

    c.Fill(RGB(255, 255, 255));
    // The red brush stays selected, so (3,3) inside the black border is still red.
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
    Rectangle(c.dc, 2, 2, 6, 6);
    EXPECT_EQ(GetPixel(c.dc, 5, 5), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(c.dc, 3, 3), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(c.dc, 6, 6), RGB(255, 255, 255));

    c.Fill(RGB(255, 255, 255));
    // The black pen selected above draws the line.
    MoveToEx(c.dc, 0, 8, nullptr);
    LineTo(c.dc, 5, 8);
    EXPECT_EQ(GetPixel(c.dc, 0, 8), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(c.dc, 4, 8), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(c.dc, 5, 8), RGB(255, 255, 255));
    POINT at;
    GetCurrentPositionEx(c.dc, &at);
    EXPECT_EQ(at.x, 5);
    // The stock brush is selected back before red is deleted, so a deleted brush is never left in
    // the DC.
    SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(red);
}

// A positive height stores rows bottom first, as in Windows. A fill of the picture's top row shows
// up in the last memory row, and a Put to memory row 0 shows up at picture row 2.
TEST_F(GdiTest, BottomUpDibSectionKeepsTheRowOrderOfWindows)
{
    Canvas c(4, 3, RGB(255, 255, 255), true);
    c.Fill(RGB(0, 0, 255), RECT{0, 0, 4, 1});
    // The picture's top row is the last row in memory.
    const BYTE* lastRow = c.bits + 2 * 4 * 4;
    EXPECT_EQ(lastRow[0], 255); // blue
    EXPECT_EQ(lastRow[2], 0);
    EXPECT_EQ(c.bits[0], 255);
    EXPECT_EQ(c.bits[2], 255); // memory row 0 is the white bottom row
    // Memory row 0 of a 3-row bottom-up bitmap is picture row 2, so GetPixel reads the green
    // there.
    c.Put(1, 0, 0, 255, 0, 255);
    EXPECT_EQ(GetPixel(c.dc, 1, 2), RGB(0, 255, 0));

    DIBSECTION ds{};
    // GetObject fills a DIBSECTION or a BITMAP, depending on the size it is given, and returns the
    // number of bytes written. Its bmBits is the same pointer the canvas writes to.
    ASSERT_EQ(GetObject(c.bitmap, sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmBits, c.bits);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, 32);
    EXPECT_EQ(ds.dsBmih.biHeight, 3);
    BITMAP bm{};
    EXPECT_EQ(GetObject(c.bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 4);
}

// BitBlt with SRCCOPY copies all four bytes of each pixel, alpha included. StretchBlt doubles each
// source pixel into a 2 by 2 block, using neither alpha nor a mix of neighbours.
TEST_F(GdiTest, BitBltCopiesEveryByteAndStretchBltScalesWithoutBlending)
{
    // The four source pixels differ in alpha as well, including one all-zero pixel and one with
    // alpha 200, so a blend would change the bytes compared below.
    Canvas src(2, 2), dst(4, 4, RGB(0, 0, 0));
    src.Put(0, 0, 10, 20, 30, 255);
    src.Put(1, 0, 0, 0, 0, 0);
    src.Put(0, 1, 0, 0, 200, 200);
    src.Put(1, 1, 255, 255, 255, 255);
    BitBlt(dst.dc, 1, 1, 2, 2, src.dc, 0, 0, SRCCOPY);
    // The two destination rows start at pixel (1,1), byte (1*4+1)*4 = 20, and at pixel (1,2), byte
    // 36. Each is compared with 8 bytes, that is two pixels, of the matching source row.
    EXPECT_EQ(std::memcmp(dst.bits + (1 * 4 + 1) * 4, src.bits, 8), 0);
    EXPECT_EQ(std::memcmp(dst.bits + (2 * 4 + 1) * 4, src.bits + 8, 8), 0);
    EXPECT_EQ(GetPixel(dst.dc, 0, 0), RGB(0, 0, 0));

    StretchBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, SRCCOPY);
    // The bytes 10, 20, 30 are blue, green and red, so GetPixel reads RGB(30, 20, 10). Destination
    // (1,1) maps to source (0,0), and (0,3) to source (0,1), whose red 200 shows unblended despite
    // its alpha 200.
    EXPECT_EQ(GetPixel(dst.dc, 0, 0), RGB(30, 20, 10));
    EXPECT_EQ(GetPixel(dst.dc, 1, 1), RGB(30, 20, 10));
    EXPECT_EQ(GetPixel(dst.dc, 3, 3), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dst.dc, 0, 3), RGB(200, 0, 0));
}

// One row of the raster operation table: a readable name for the test, the operation code and the
// colour expected after it.
struct RopCase
{
    const char* name;
    DWORD rop;
    COLORREF expected;
};

class RopTest : public GdiTest, public ::testing::WithParamInterface<RopCase>
{
};

// The brush is selected into the destination for the pattern operations. Each channel of the
// result is the operation applied bitwise to source F0 0F FF, destination 3C 3C 00 and pattern 55
// 55 55. For example SRCAND gives F0 & 3C = 30, 0F & 3C = 0C and FF & 00 = 00.
TEST_P(RopTest, CombinesSourcePatternAndDestinationBitwise)
{
    // Source 0x0F0F0F-ish and destination 0x33..., brush 0x55... in every channel.
    Canvas src(1, 1, RGB(0xF0, 0x0F, 0xFF)), dst(1, 1, RGB(0x3C, 0x3C, 0x00));
    HBRUSH brush = CreateSolidBrush(RGB(0x55, 0x55, 0x55));
    SelectObject(dst.dc, brush);
    BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, GetParam().rop);
    EXPECT_EQ(GetPixel(dst.dc, 0, 0), GetParam().expected);
    // The stock brush goes back in before the test's brush is deleted.
    SelectObject(dst.dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(brush);
}

// PATINVERT gives 55 ^ 3C = 69 and 55 ^ 00 = 55. MERGECOPY, source AND pattern, gives F0 & 55 = 50
// and 0F & 55 = 05. The last lambda turns each case's name into the test's name suffix.
INSTANTIATE_TEST_SUITE_P(Rops, RopTest,
                         ::testing::Values(RopCase{"SrcCopy", SRCCOPY, RGB(0xF0, 0x0F, 0xFF)},
                                           RopCase{"SrcAnd", SRCAND, RGB(0x30, 0x0C, 0x00)},
                                           RopCase{"SrcPaint", SRCPAINT, RGB(0xFC, 0x3F, 0xFF)},
                                           RopCase{"SrcInvert", SRCINVERT, RGB(0xCC, 0x33, 0xFF)},
                                           RopCase{"NotSrcCopy", NOTSRCCOPY, RGB(0x0F, 0xF0, 0x00)},
                                           RopCase{"DstInvert", DSTINVERT, RGB(0xC3, 0xC3, 0xFF)},
                                           RopCase{"PatCopy", PATCOPY, RGB(0x55, 0x55, 0x55)},
                                           RopCase{"PatInvert", PATINVERT, RGB(0x69, 0x69, 0x55)},
                                           RopCase{"MergeCopy", MERGECOPY, RGB(0x50, 0x05, 0x55)},
                                           RopCase{"Blackness", BLACKNESS, RGB(0, 0, 0)},
                                           RopCase{"Whiteness", WHITENESS, RGB(0xFF, 0xFF, 0xFF)}),
                         [](const auto& info) { return info.param.name; });

// With per-pixel alpha, each channel becomes source + destination * (255 - alpha) / 255 over a
// premultiplied source. For red: 100 + 255 * 127 / 255 = 227. Alpha 0 leaves white untouched.
TEST_F(GdiTest, AlphaBlendUsesPremultipliedSourceAlphaAndTheConstantAlpha)
{
    Canvas src(2, 1), dst(2, 1, RGB(255, 255, 255));
    src.Put(0, 0, 25, 50, 100, 128); // premultiplied: half-transparent (200, 100, 50)
    src.Put(1, 0, 0, 0, 0, 0);       // fully transparent
    // BLENDFUNCTION fields are operation, flags, constant alpha and alpha format. AC_SRC_ALPHA
    // reads each source pixel's alpha.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, 2, 1, blend));
    const COLORREF p = GetPixel(dst.dc, 0, 0);
    // A tolerance of 1 allows for how the division by 255 rounds.
    EXPECT_LE(Near(GetRValue(p), 100 + 127), 1);
    EXPECT_LE(Near(GetGValue(p), 50 + 127), 1);
    EXPECT_LE(Near(GetBValue(p), 25 + 127), 1);
    EXPECT_EQ(GetPixel(dst.dc, 1, 0), RGB(255, 255, 255));

    Canvas red(1, 1, RGB(255, 0, 0)), blue(1, 1, RGB(0, 0, 255));
    // With no alpha format only the constant 128 applies: red becomes 255 * 128 / 255 = 128 from
    // the source, and blue keeps 255 * 127 / 255 = 127 of the destination.
    BLENDFUNCTION half{AC_SRC_OVER, 0, 128, 0};
    AlphaBlend(blue.dc, 0, 0, 1, 1, red.dc, 0, 0, 1, 1, half);
    const COLORREF q = GetPixel(blue.dc, 0, 0);
    EXPECT_LE(Near(GetRValue(q), 128), 1);
    EXPECT_LE(Near(GetBValue(q), 127), 1);
}

// One orientation for the unscaled copy test. The source row order and the signs of the
// destination size are varied independently.
struct UnscaledCopyCase
{
    const char* name;
    bool bottomUp; // the source bitmap's row order
    bool mirrorX;  // a negative destination width
    bool mirrorY;  // a negative destination height
};

class UnscaledCopyTest : public GdiTest, public ::testing::WithParamInterface<UnscaledCopyCase>
{
};

// A copy at scale 1 must land pixel for pixel inside the clip, reversed where a destination size
// is negative, and nothing outside may change.
TEST_P(UnscaledCopyTest, CopiesThePartIntoTheClipOnlyInItsOrientation)
{
    const auto& param = GetParam();
    // Each source pixel gets its own colour, RGB(x * 30, y * 40, 100), at most RGB(210, 200, 100),
    // so any misplaced pixel can be told apart.
    Canvas src(8, 6, RGB(255, 255, 255), param.bottomUp), dst(10, 8, RGB(0, 0, 0));
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x)
            SetPixel(src.dc, x, y, RGB(x * 30, y * 40, 100));
    // The part (1, 1)-(5, 4) goes to (2, 3)-(6, 6), of which only (3, 3)-(10, 5) may be drawn.
    HRGN clip = CreateRectRgn(3, 3, 10, 5);
    SelectClipRgn(dst.dc, clip);
    DeleteObject(clip);
    // A negative destination width or height is paired with an origin moved to the far edge, 2 + 4
    // = 6 or 3 + 3 = 6. Either way the destination covers columns 2 to 5 and rows 3 to 5.
    const int width = 4;
    const int height = 3;
    ASSERT_TRUE(StretchBlt(dst.dc, param.mirrorX ? 2 + width : 2, param.mirrorY ? 3 + height : 3,
                           param.mirrorX ? -width : width, param.mirrorY ? -height : height, src.dc, 1, 1,
                           width, height, SRCCOPY));
    SelectClipRgn(dst.dc, nullptr);
    for (int y = 0; y < dst.height; ++y)
        for (int x = 0; x < dst.width; ++x)
        {
            COLORREF expected = RGB(0, 0, 0);
            // The drawn area is the destination (2,3)-(6,6) cut by the clip (3,3)-(10,5): columns
            // 3 to 5, rows 3 and 4.
            if (x >= 3 && x < 6 && y >= 3 && y < 5)
            {
                // Destination x = 3 is offset 1 into the part. Unmirrored it reads source x 1 + 1
                // = 2; mirrored it reads 1 + (4 - 1 - 1) = 3.
                const int sx = 1 + (param.mirrorX ? width - 1 - (x - 2) : x - 2);
                const int sy = 1 + (param.mirrorY ? height - 1 - (y - 3) : y - 3);
                expected = RGB(sx * 30, sy * 40, 100);
            }
            EXPECT_EQ(GetPixel(dst.dc, x, y), expected) << "at " << x << ", " << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Orientations, UnscaledCopyTest,
                         ::testing::Values(UnscaledCopyCase{"TopDown", false, false, false},
                                           UnscaledCopyCase{"BottomUp", true, false, false},
                                           UnscaledCopyCase{"BottomUpMirroredVertically", true, false, true},
                                           UnscaledCopyCase{"TopDownMirroredVertically", false, false, true},
                                           UnscaledCopyCase{"BottomUpMirroredHorizontally", true, true,
                                                            false}),
                         [](const auto& info) { return info.param.name; });

// The two source pixels are stretched onto four. Those from the magenta key pixel leave the green
// destination as it is, and those from the red pixel copy red.
TEST_F(GdiTest, TransparentBltLeavesTheKeyColourOut)
{
    Canvas src(2, 1), dst(4, 1, RGB(0, 255, 0));
    src.Fill(RGB(255, 0, 255), RECT{0, 0, 1, 1});
    src.Fill(RGB(255, 0, 0), RECT{1, 0, 2, 1});
    ASSERT_TRUE(TransparentBlt(dst.dc, 0, 0, 4, 1, src.dc, 0, 0, 2, 1, RGB(255, 0, 255)));
    EXPECT_EQ(GetPixel(dst.dc, 0, 0), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dst.dc, 1, 0), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dst.dc, 2, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dst.dc, 3, 0), RGB(255, 0, 0));
}

TEST_F(GdiTest, MonochromeMaskDrawsABitmapWithoutItsKeyColour)
{
    // A bitmap with a key colour, its mask and the "transparent blit" of the two by raster operations.
    const COLORREF key = RGB(255, 2, 247);
    // The picture has one pixel in each role: key colour, an ordinary colour and black. Black must
    // stay black and not be taken for the key.
    Canvas picture(3, 1, key), target(3, 1, RGB(0, 128, 0));
    picture.Fill(RGB(200, 30, 40), RECT{1, 0, 2, 1});
    picture.Fill(RGB(0, 0, 0), RECT{2, 0, 3, 1});

    // Copying colour into a one-bit bitmap: the source's background colour becomes white, the rest black.
    HDC maskDc = CreateCompatibleDC(nullptr);
    HBITMAP mask = CreateBitmap(3, 1, 1, 1, nullptr);
    HGDIOBJ oldMask = SelectObject(maskDc, mask);
    SetBkColor(picture.dc, key);
    // A colour-to-mono blit turns pixels equal to the source's background colour (here the key)
    // into 1, shown white, and every other pixel into 0.
    ASSERT_TRUE(BitBlt(maskDc, 0, 0, 3, 1, picture.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(maskDc, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(maskDc, 1, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(maskDc, 2, 0), RGB(0, 0, 0));

    // One bit into colour: black becomes the target's text colour, white its background colour.
    SetTextColor(picture.dc, RGB(255, 255, 255));
    SetBkColor(picture.dc, RGB(0, 0, 0));
    // With the picture's text colour white and background black, mask 1 becomes black and mask 0
    // becomes white. The AND then blackens the key pixel and leaves the rest as they were.
    ASSERT_TRUE(BitBlt(picture.dc, 0, 0, 3, 1, maskDc, 0, 0, SRCAND));
    EXPECT_EQ(GetPixel(picture.dc, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(picture.dc, 1, 0), RGB(200, 30, 40));

    // The target's colours are the DC defaults, black text on a white background. So the AND keeps
    // the target where the mask is white and blackens it where the picture will go. The OR then
    // puts the picture's pixels into those black holes, and ORing black into the kept green
    // changes nothing.
    ASSERT_TRUE(BitBlt(target.dc, 0, 0, 3, 1, maskDc, 0, 0, SRCAND));
    ASSERT_TRUE(BitBlt(target.dc, 0, 0, 3, 1, picture.dc, 0, 0, SRCPAINT));
    EXPECT_EQ(GetPixel(target.dc, 0, 0), RGB(0, 128, 0));
    EXPECT_EQ(GetPixel(target.dc, 1, 0), RGB(200, 30, 40));
    EXPECT_EQ(GetPixel(target.dc, 2, 0), RGB(0, 0, 0));

    // The mask DC's first bitmap goes back in before the mask is deleted, then the DC.
    SelectObject(maskDc, oldMask);
    DeleteObject(mask);
    DeleteDC(maskDc);
}
TEST_F(GdiTest, FontsResolveToTheirMetricCompatibleSubstitutes)
{
    Canvas c(200, 40);
    // A negative height asks for a character height of 20 pixels, not a cell height.
    HFONT arial =
        CreateFont(-20, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
    HGDIOBJ old = SelectObject(c.dc, arial);
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32(c.dc, "Hello world", -1, &size));
    QFont liberation(QStringLiteral("Liberation Sans"));
    liberation.setPixelSize(20);
    // The width must match Qt's own measure of Liberation Sans at 20 pixels, which shows the font
    // actually used for "Arial".
    EXPECT_EQ(size.cx, QFontMetrics(liberation).horizontalAdvance(QStringLiteral("Hello world")));
    TEXTMETRIC tm{};
    GetTextMetrics(c.dc, &tm);
    EXPECT_EQ(size.cy, tm.tmHeight);
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    char face[LF_FACESIZE];
    // The face name reported is the one asked for, not the one used.
    GetTextFace(c.dc, sizeof face, face);
    EXPECT_STREQ(face, "Arial");

    LOGFONT lf{};
    // The font object keeps the LOGFONT it was made with, negative height included.
    ASSERT_EQ(GetObject(arial, sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_EQ(lf.lfHeight, -20);

    // The dialog font names all resolve to the one dialog face (Wine's Tahoma where installed).
    SIZE tahoma{}, shell{};
    HFONT t = CreateFont(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, "Tahoma");
    HFONT s =
        CreateFont(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, "MS Shell Dlg");
    SelectObject(c.dc, t);
    GetTextExtentPoint32(c.dc, "Settings and folders", -1, &tahoma);
    SelectObject(c.dc, s);
    GetTextExtentPoint32(c.dc, "Settings and folders", -1, &shell);
    // Equal widths for the same string in both faces show that the two names reach the same font.
    EXPECT_EQ(tahoma.cx, shell.cx);
    // The first font goes back into the DC before the three fonts are deleted.
    SelectObject(c.dc, old);
    DeleteObject(arial);
    DeleteObject(t);
    DeleteObject(s);
}

// Each alignment flag is checked by where ink appears in the 200 by 40 box. The string "Mm" is
// drawn bold at 16 pixels, narrow enough to leave the far parts blank.
TEST_F(GdiTest, DrawTextPlacesTextByItsFlags)
{
    Canvas c(200, 40);
    HFONT font =
        CreateFont(-16, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, "Tahoma");
    SelectObject(c.dc, font);
    // TRANSPARENT keeps the background white, so Ink counts only glyph pixels.
    SetBkMode(c.dc, TRANSPARENT);
    RECT r{0, 0, 200, 40};
    DrawText(c.dc, "Mm", -1, &r, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
    EXPECT_GT(c.Ink(RECT{0, 0, 40, 40}), 0);
    EXPECT_EQ(c.Ink(RECT{60, 0, 200, 40}), 0);

    c.Fill(RGB(255, 255, 255));
    DrawText(c.dc, "Mm", -1, &r, DT_RIGHT | DT_SINGLELINE);
    EXPECT_EQ(c.Ink(RECT{0, 0, 140, 40}), 0);
    EXPECT_GT(c.Ink(RECT{160, 0, 200, 40}), 0);

    c.Fill(RGB(255, 255, 255));
    DrawText(c.dc, "Mm", -1, &r, DT_CENTER | DT_SINGLELINE);
    EXPECT_EQ(c.Ink(RECT{0, 0, 70, 40}), 0);
    EXPECT_GT(c.Ink(RECT{80, 0, 120, 40}), 0);

    // An opaque background fills the text's cell with the background colour.
    c.Fill(RGB(255, 255, 255));
    // With OPAQUE, the cell of the text, its extent wide and tmHeight tall, is filled blue.
    // DT_LEFT without DT_VCENTER places it at the top-left. More blue pixels than the cell's width
    // show that more than one row was filled, and none may lie outside the cell.
    SetBkMode(c.dc, OPAQUE);
    SetBkColor(c.dc, RGB(0, 0, 255));
    DrawText(c.dc, "Mm", -1, &r, DT_LEFT | DT_SINGLELINE);
    TEXTMETRIC tm{};
    GetTextMetrics(c.dc, &tm);
    SIZE cell{};
    GetTextExtentPoint32(c.dc, "Mm", 2, &cell);
    int blueInside = 0, blueOutside = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            if (GetPixel(c.dc, x, y) == RGB(0, 0, 255))
                (x < cell.cx && y < tm.tmHeight ? blueInside : blueOutside) += 1;
    EXPECT_GT(blueInside, cell.cx);
    EXPECT_EQ(blueOutside, 0);
    // A stock font is selected before the test's font is deleted.
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

TEST_F(GdiTest, DrawTextWrapsMeasuresAndShortens)
{
    Canvas c(100, 100);
    HFONT font =
        CreateFont(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
    SelectObject(c.dc, font);
    TEXTMETRIC tm{};
    GetTextMetrics(c.dc, &tm);
    // With DT_CALCRECT nothing is drawn. DrawText returns the height the text needs, sets
    // calc.bottom to it from a top of 0 and keeps right within the 60-pixel width given. Five
    // words at 12 pixels need at least three lines.
    RECT calc{0, 0, 60, 0};
    const int height = DrawText(c.dc, "one two three four five", -1, &calc, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_GE(height, 3 * tm.tmHeight);
    EXPECT_EQ(calc.bottom, height);
    EXPECT_LE(calc.right, 60);

    RECT single{0, 0, 0, 0};
    // Without DT_SINGLELINE the newline starts a second line, so the height is exactly two lines.
    DrawText(c.dc, "two\nlines", -1, &single, DT_CALCRECT);
    EXPECT_EQ(single.bottom, 2 * tm.tmHeight);
    RECT one{0, 0, 0, 0};
    // Without DT_NOPREFIX the ampersand marks an underlined letter and is not measured, so the
    // width equals that of "File".
    DrawText(c.dc, "&File", -1, &one, DT_CALCRECT | DT_SINGLELINE);
    SIZE plain{};
    GetTextExtentPoint32(c.dc, "File", 4, &plain);
    EXPECT_EQ(one.right, plain.cx);

    // DT_MODIFYSTRING writes the shortened text back into the buffer, so the buffer is larger than
    // the text. After the call, the text must end in "..." and fit the 50-pixel width.
    char text[64] = "A rather long caption that will not fit";
    RECT narrow{0, 0, 50, 20};
    DrawText(c.dc, text, -1, &narrow, DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING);
    const std::string shortened = text;
    ASSERT_GE(shortened.size(), 3u);
    EXPECT_EQ(shortened.substr(shortened.size() - 3), "...");
    SIZE s{};
    GetTextExtentPoint32(c.dc, text, -1, &s);
    EXPECT_LE(s.cx, 50);
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

// The regions a (0,0)-(10,10) and b (5,0)-(15,10) overlap in columns 5 to 9. AND gives
// (5,0)-(10,10), and a minus b gives (0,0)-(5,10), which excludes x = 5. XOR leaves two separate
// rectangles, so the result is complex, and a minus itself is empty.
TEST_F(GdiTest, RegionsCombineAndShapeWindows)
{
    HRGN a = CreateRectRgn(0, 0, 10, 10);
    HRGN b = CreateRectRgn(5, 0, 15, 10);
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(r, a, b, RGN_AND), SIMPLEREGION);
    RECT box;
    GetRgnBox(r, &box);
    EXPECT_EQ(box.left, 5);
    EXPECT_EQ(box.right, 10);
    EXPECT_EQ(CombineRgn(r, a, b, RGN_DIFF), SIMPLEREGION);
    EXPECT_TRUE(PtInRegion(r, 4, 4));
    EXPECT_FALSE(PtInRegion(r, 5, 4));
    EXPECT_EQ(CombineRgn(r, a, b, RGN_XOR), COMPLEXREGION);
    EXPECT_EQ(CombineRgn(r, a, a, RGN_DIFF), NULLREGION);

    HWND top = Top(0, 0, 40, 40);
    HRGN shape = CreateRectRgn(0, 0, 20, 40);
    // Once SetWindowRgn succeeds the window owns the region, so shape is not deleted here. The
    // region becomes the host widget's mask, and points outside it find no window.
    ASSERT_TRUE(SetWindowRgn(top, shape, TRUE));
    const QRegion mask = platform::window::HostWidgetOf(top)->mask();
    EXPECT_TRUE(mask.contains(QPoint(10, 10)));
    EXPECT_FALSE(mask.contains(QPoint(30, 10)));
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(top, copy), SIMPLEREGION);
    EXPECT_TRUE(EqualRgn(copy, CreateRectRgn(0, 0, 20, 40)));
    EXPECT_EQ(WindowFromPoint(POINT{30, 10}), nullptr);
    EXPECT_EQ(WindowFromPoint(POINT{10, 10}), top);
    for (HRGN h : {a, b, r, copy})
        DeleteObject(h);
}

TEST_F(GdiTest, ClippingLimitsDrawing)
{
    Canvas c(10, 10);
    // Clipping limits every drawing call. The full-canvas fill only reaches (2,2)-(5,5).
    IntersectClipRect(c.dc, 2, 2, 5, 5);
    c.Fill(RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(c.dc, 3, 3), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(c.dc, 6, 6), RGB(255, 255, 255));
    RECT box;
    EXPECT_EQ(GetClipBox(c.dc, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 2);
    // The viewport origin (5,5) maps logical (0,0) to device (5,5), so the fill and its read-back
    // both land there. RestoreDC puts the origin back, after which the same red pixel is read at
    // (5,5).
    const int saved = SaveDC(c.dc);
    SetViewportOrgEx(c.dc, 5, 5, nullptr);
    SelectClipRgn(c.dc, nullptr);
    c.Fill(RGB(255, 0, 0), RECT{0, 0, 1, 1});
    EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(255, 0, 0));
    RestoreDC(c.dc, saved);
    EXPECT_EQ(GetPixel(c.dc, 5, 5), RGB(255, 0, 0));
}

TEST_F(GdiTest, DibBitsRoundTripInEitherRowOrder)
{
    Canvas c(3, 2);
    c.Fill(RGB(255, 0, 0), RECT{0, 0, 3, 1});
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // With no bits buffer and zero lines, GetDIBits only fills in the header: the bitmap's width,
    // height and bit count.
    ASSERT_TRUE(GetDIBits(c.dc, c.bitmap, 0, 0, nullptr, &bmi, DIB_RGB_COLORS));
    EXPECT_EQ(bmi.bmiHeader.biWidth, 3);
    EXPECT_EQ(bmi.bmiHeader.biBitCount, 32);
    std::vector<BYTE> bits(3 * 2 * 4);
    // A positive height asks for bottom-up rows, so the red top row comes second, at byte 3 * 4 =
    // 12. There red (+2) is 255 and blue (+0) is 0, while row 0 is white.
    bmi.bmiHeader.biHeight = 2; // bottom-up: the red top row comes last
    EXPECT_EQ(GetDIBits(c.dc, c.bitmap, 0, 2, bits.data(), &bmi, DIB_RGB_COLORS), 2);
    EXPECT_EQ(bits[12 + 2], 255);
    EXPECT_EQ(bits[12 + 0], 0);
    EXPECT_EQ(bits[2], 255);
    EXPECT_EQ(bits[0], 255);

    HBITMAP ddb = CreateCompatibleBitmap(c.dc, 3, 2);
    // The bottom-up bits written into a device-dependent bitmap come out with the red row at the
    // top again.
    EXPECT_EQ(SetDIBits(c.dc, ddb, 0, 2, bits.data(), &bmi, DIB_RGB_COLORS), 2);
    HDC mem = CreateCompatibleDC(nullptr);
    SelectObject(mem, ddb);
    EXPECT_EQ(GetPixel(mem, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(mem, 0, 1), RGB(255, 255, 255));
    DeleteDC(mem);
    DeleteObject(ddb);

    BITMAPINFO eight{};
    eight.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    eight.bmiHeader.biWidth = 4;
    eight.bmiHeader.biHeight = 4;
    eight.bmiHeader.biPlanes = 1;
    eight.bmiHeader.biBitCount = 8;
    void* p = nullptr;
    // This layer refuses an 8-bit DIB section: it returns no bitmap and leaves the bits pointer
    // null.
    EXPECT_EQ(CreateDIBSection(nullptr, &eight, DIB_RGB_COLORS, &p, nullptr, 0), nullptr);
    EXPECT_EQ(p, nullptr);
}

// Pictures drawn with StretchDIBits into a window -----------------------------------------------------------

namespace
{
// One StretchDIBits draw: the picture's depth, row order and size, and any extra pixels after each
// row. It also holds the part of the picture to draw, where it goes in the 530 by 330 window, and
// the stretch mode.
struct DibDrawCase
{
    const char* name;
    int bits; ///< 32 or 24
    bool bottomUp;
    int width; ///< of the picture
    int height;
    /// Pixels of a colour the picture never has after each row's picture, as in a frame with padded rows.
    int extraColumns;
    RECT from; ///< the picture's rectangle to draw, top row first
    RECT to;   ///< where it goes in the window
    int stretchMode;
};

// Lets the test framework print a case by its name.
void PrintTo(const DibDrawCase& c, std::ostream* out)
{
    *out << c.name;
}

/// A picture of 8 x 6 blocks, each of its own colour, as the bits of a DIB of the case's depth and row order.
struct BlockPicture
{
    // Builds the raw DIB bits. Each row holds dibWidth pixels, the picture plus extraColumns of
    // magenta, and is padded to a multiple of 4 bytes. Padding bytes are left at 0xEE.
    explicit BlockPicture(const DibDrawCase& c) : width(c.width), height(c.height)
    {
        const int dibWidth = c.width + c.extraColumns;
        const int bytes = c.bits / 8;
        // For example, 24 bits at width 637 gives (15288 + 31) / 32 * 4 = 1912 bytes per row: 1911
        // bytes of pixels plus one byte of padding.
        const int stride = ((dibWidth * c.bits + 31) / 32) * 4;
        bits.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), 0xEE);
        for (int y = 0; y < height; ++y)
        {
            // For a bottom-up picture, picture row y is stored at memory row height - 1 - y.
            BYTE* row = bits.data() + static_cast<std::size_t>(c.bottomUp ? height - 1 - y : y) * stride;
            for (int x = 0; x < dibWidth; ++x)
            {
                const COLORREF colour = x < width ? At(x, y) : kPadding;
                BYTE* p = row + static_cast<std::size_t>(x) * bytes;
                p[0] = GetBValue(colour);
                p[1] = GetGValue(colour);
                p[2] = GetRValue(colour);
                if (bytes == 4)
                    p[3] = 255;
            }
        }
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = dibWidth;
        // biWidth includes the extra columns, so the DIB is wider than the picture. The sign of
        // biHeight gives the row order the bits were written in.
        info.bmiHeader.biHeight = c.bottomUp ? height : -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = static_cast<WORD>(c.bits);
        info.bmiHeader.biCompression = BI_RGB;
    }
    // Colour of the picture at (x, y). The picture is split into 8 columns and 6 rows of blocks, i
    // = x * 8 / width and j = y * 6 / height. For a 640 by 480 picture, (100, 300) is block (1,
    // 3), giving RGB(58, 138, 150). Outside the picture it returns kNoPixel.
    COLORREF At(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return testing_support::kNoPixel;
        const int i = x * 8 / width;
        const int j = y * 6 / height;
        return RGB(30 + 28 * i, 30 + 36 * j, 200 - 20 * i - 10 * j);
    }
    static constexpr COLORREF kPadding = RGB(255, 0, 255);
    int width;
    int height;
    std::vector<BYTE> bits;
    BITMAPINFO info{};
};

/// The area a window's widget was asked to repaint since it began to watch.
class PaintedArea : public QObject
{
public:
    // Watches the host widget of the window through an event filter. If the window has no host
    // widget, nothing is watched and Watching reports false.
    explicit PaintedArea(HWND window) : m_widget(platform::window::HostWidgetOf(window))
    {
        if (m_widget)
            m_widget->installEventFilter(this);
    }
    bool Watching() const { return m_widget != nullptr; }
    /// Later repaints are no longer added.
    void Stop()
    {
        if (m_widget)
            m_widget->removeEventFilter(this);
    }
    // Adds the region of each paint event to area. Returning false lets the widget still paint.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            area |= static_cast<QPaintEvent*>(e)->region();
        return false;
    }
    QRegion area;

private:
    QWidget* m_widget;
};

/// Fills the window with `colour` after its own first paint (its class background) and waits until all of
/// it has been shown, as `painted`, watching its widget, tells.
bool FillAndShowWhole(HWND window, COLORREF colour, const PaintedArea& painted)
{
    // UpdateWindow first lets the window's own paint put down its class background, so that paint
    // does not cover the fill afterwards. The wait then lasts until the paint events seen so far
    // cover the whole client rectangle. The result is whatever PumpUntil returns.
    RECT client{};
    GetClientRect(window, &client);
    UpdateWindow(window);
    HDC dc = GetDC(window);
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    ReleaseDC(window, dc);
    return PumpUntil([&] { return (QRegion(0, 0, client.right, client.bottom) - painted.area).isEmpty(); });
}
} // namespace

class DibDrawTest : public GdiTest, public testing::WithParamInterface<DibDrawCase>
{
};

// Draws the case's picture with StretchDIBits and checks two things. Later repaints stay inside
// the target rectangle, and the window shows the part of the picture scaled into it, with the
// background around it.
TEST_P(DibDrawTest, WindowShowsThePictureInPlaceAndRepaintsOnlyIt)
{
    const DibDrawCase& c = GetParam();
    constexpr int kWidth = 530;
    constexpr int kHeight = 330;
    constexpr COLORREF kBackground = RGB(0, 128, 0);
    HWND window = Top(0, 0, kWidth, kHeight);
    PaintedArea painted(window);
    ASSERT_TRUE(painted.Watching());
    RECT client{};
    GetClientRect(window, &client);
    ASSERT_EQ(client.right, kWidth);
    ASSERT_EQ(client.bottom, kHeight);
    // The whole window is shown once before the picture is drawn.
    ASSERT_TRUE(FillAndShowWhole(window, kBackground, painted));

    // Paints counted before this point, during the first showing, are cleared so that only
    // repaints caused by the picture remain.
    painted.area = QRegion();
    BlockPicture picture(c);
    HDC dc = GetDC(window);
    SetStretchBltMode(dc, c.stretchMode);
    const int fromHeight = c.from.bottom - c.from.top;
    // Source rows of a bottom-up DIB count from its bottom row.
    const int ySrc = c.bottomUp ? c.height - c.from.bottom : c.from.top;
    // StretchDIBits returns the number of source rows it drew.
    EXPECT_EQ(StretchDIBits(dc, c.to.left, c.to.top, c.to.right - c.to.left, c.to.bottom - c.to.top,
                            c.from.left, ySrc, c.from.right - c.from.left, fromHeight, picture.bits.data(),
                            &picture.info, DIB_RGB_COLORS, SRCCOPY),
              fromHeight);
    ReleaseDC(window, dc);
    ASSERT_TRUE(PumpUntil([&] { return !painted.area.isEmpty(); }));
    painted.Stop();
    const QRect target(c.to.left, c.to.top, c.to.right - c.to.left, c.to.bottom - c.to.top);
    // Any repainted area outside the target rectangle is reported by its bounding box.
    const QRect beyond = (painted.area - target).boundingRect();
    EXPECT_TRUE(beyond.isEmpty()) << "repainted beyond the picture: " << beyond.x() << "," << beyond.y()
                                  << " " << beyond.width() << "x" << beyond.height();

    const QImage shown = platform::window::ClientImage(window);
    const auto check = testing_support::CompareScaledPicture(
        [&](int x, int y) { return Pixel(shown, x, y); }, kWidth, kHeight,
        [&](int x, int y) { return picture.At(x, y); }, c.from, c.to, kBackground);
    // CompareScaledPicture measures wrong pixels against the picture and the background. A minimum
    // count of compared pixels keeps the test from passing on little or nothing compared.
    EXPECT_EQ(check.wrong, 0) << check.firstWrong;
    // Most of the picture lies inside its blocks, away from their edges.
    EXPECT_GT(check.compared, target.width() * target.height() / 3);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, DibDrawTest,
    testing::Values(
        DibDrawCase{"TopDownPartAtAnOddSize",
                    32,
                    false,
                    640,
                    480,
                    0,
                    {40, 24, 584, 424},
                    {13, 9, 513, 299},
                    HALFTONE},
        DibDrawCase{"BottomUpPartAtAnOddSize",
                    32,
                    true,
                    640,
                    480,
                    0,
                    {40, 24, 584, 424},
                    {13, 9, 513, 299},
                    HALFTONE},
        DibDrawCase{"PaddedRowsShowOnlyThePicture",
                    32,
                    false,
                    640,
                    480,
                    24,
                    {0, 0, 640, 480},
                    {7, 5, 507, 295},
                    HALFTONE},
        DibDrawCase{"TwentyFourBitOddWidthBottomUp",
                    24,
                    true,
                    637,
                    479,
                    0,
                    {3, 7, 603, 457},
                    {20, 11, 471, 337},
                    HALFTONE},
        DibDrawCase{"TwentyFourBitFillsTheWindow",
                    24,
                    false,
                    637,
                    479,
                    0,
                    {0, 0, 637, 479},
                    {0, 0, 530, 330},
                    HALFTONE},
        DibDrawCase{"UnscaledPartIsCopied",
                    32,
                    true,
                    640,
                    480,
                    0,
                    {100, 60, 420, 260},
                    {7, 3, 327, 203},
                    COLORONCOLOR},
        // A live frame that arrives at the size shown, at a size that is not half the camera's.
        DibDrawCase{"UnscaledTopDownOddSizeWithPaddedRows",
                    32,
                    false,
                    333,
                    211,
                    12,
                    {0, 0, 333, 211},
                    {101, 57, 434, 268},
                    HALFTONE},
        DibDrawCase{"UnscaledBottomUpOddSize",
                    32,
                    true,
                    333,
                    211,
                    0,
                    {0, 0, 333, 211},
                    {101, 57, 434, 268},
                    HALFTONE},
        DibDrawCase{"StretchWithoutHalftone",
                    32,
                    false,
                    640,
                    480,
                    0,
                    {0, 0, 640, 480},
                    {13, 9, 513, 299},
                    COLORONCOLOR},
        DibDrawCase{
            "LargeReduction", 32, false, 1280, 720, 0, {0, 0, 1280, 720}, {110, 70, 420, 244}, HALFTONE}),
    [](const testing::TestParamInfo<DibDrawCase>& info) { return std::string(info.param.name); });

// A child marked opaque covers part of the parent. Drawing into the child alone must repaint only
// the child, not the parent beneath it. The pixels just inside and just outside its corners must
// show the child's colour and the parent's.
TEST_F(GdiTest, OpaqueChildIsShownWithoutItsParentDrawnBeneathIt)
{
    constexpr COLORREF kParentColour = RGB(0, 128, 0);
    constexpr COLORREF kChildColour = RGB(200, 40, 90);
    const QRect childArea(30, 20, 120, 90);
    HWND parent = Top(0, 0, 200, 150);
    HWND child = CreateWindowEx(0, "Static", "", WS_CHILD | WS_VISIBLE, childArea.x(), childArea.y(),
                                childArea.width(), childArea.height(), parent, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    // SetWindowOpaque refuses a null window.
    EXPECT_FALSE(platform::window::SetWindowOpaque(nullptr));
    ASSERT_TRUE(platform::window::SetWindowOpaque(child));
    QWidget* parentWidget = platform::window::HostWidgetOf(parent);
    ASSERT_NE(parentWidget, nullptr);
    UpdateWindow(parent);
    // The parent is filled green after its own first paint, which UpdateWindow brings about.
    HDC dc = GetDC(parent);
    HBRUSH brush = CreateSolidBrush(kParentColour);
    RECT client{0, 0, 200, 150};
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    ReleaseDC(parent, dc);
    PaintedArea parentPainted(parent);
    PaintedArea childPainted(child);
    ASSERT_TRUE(childPainted.Watching());
    // The parent is shown around the child; the child shows itself.
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            return (QRegion(0, 0, 200, 150) - childArea - parentPainted.area).isEmpty() &&
                   !childPainted.area.isEmpty();
        }));
    // Remaining messages are handled so that late paints from the first showing are not counted
    // with the next step.
    platform::window::PumpPendingMessages();

    // What a video renderer does for each frame: draw into the child alone.
    parentPainted.area = QRegion();
    childPainted.area = QRegion();
    dc = GetDC(child);
    brush = CreateSolidBrush(kChildColour);
    RECT picture{0, 0, childArea.width(), childArea.height()};
    FillRect(dc, &picture, brush);
    DeleteObject(brush);
    ReleaseDC(child, dc);
    ASSERT_TRUE(PumpUntil([&] { return !childPainted.area.isEmpty(); }));
    platform::window::PumpPendingMessages();
    parentPainted.Stop();
    childPainted.Stop();
    const QRect under = parentPainted.area.boundingRect();
    EXPECT_TRUE(under.isEmpty()) << "the parent was drawn beneath the child: " << under.x() << ","
                                 << under.y() << " " << under.width() << "x" << under.height();

    const QImage screen = parentWidget->grab().toImage();
    EXPECT_EQ(Pixel(screen, childArea.x(), childArea.y()), kChildColour);
    // QRect's right() and bottom() are the last pixels inside it, so adding 1 steps just outside
    // the child.
    EXPECT_EQ(Pixel(screen, childArea.right(), childArea.bottom()), kChildColour);
    EXPECT_EQ(Pixel(screen, childArea.x() - 1, childArea.y()), kParentColour);
    EXPECT_EQ(Pixel(screen, childArea.right() + 1, childArea.bottom() + 1), kParentColour);
}

/// Leaning text drawn by one of the two text calls.
struct LeaningTextCase
{
    const char* name;
    bool drawText;
};

class LeaningTextTest : public GdiTest, public testing::WithParamInterface<LeaningTextCase>
{
};

// An italic label's last letter leans past its advance. Drawn into a window that is shown already, as a
// label that paints after its window first appeared, every pixel it changed is shown again, its leaning
// edge included.
TEST_P(LeaningTextTest, EveryPixelTheTextChangedIsShownAgain)
{
    constexpr int kWidth = 120;
    constexpr int kHeight = 40;
    constexpr COLORREF kBackground = RGB(225, 0, 26);
    HWND window = Top(0, 0, kWidth, kHeight);
    PaintedArea painted(window);
    ASSERT_TRUE(painted.Watching());
    ASSERT_TRUE(FillAndShowWhole(window, kBackground, painted));

    // Only repaints caused by the text count from here.
    painted.area = QRegion();
    LOGFONT lf{};
    lf.lfHeight = -16;
    lf.lfItalic = TRUE;
    std::strcpy(lf.lfFaceName, "Arial");
    HFONT font = CreateFontIndirect(&lf);
    HDC dc = GetDC(window);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    // DT_WORDBREAK with a box as wide as the window keeps "SE" on one line at (2,2), the same
    // place TextOut draws it.
    if (GetParam().drawText)
    {
        RECT box{2, 2, kWidth, kHeight};
        DrawText(dc, "SE", -1, &box, DT_LEFT | DT_WORDBREAK);
    }
    else
        TextOut(dc, 2, 2, "SE", 2);
    SelectObject(dc, oldFont);
    ReleaseDC(window, dc);
    DeleteObject(font);
    ASSERT_TRUE(PumpUntil([&] { return !painted.area.isEmpty(); }));
    platform::window::PumpPendingMessages();
    painted.Stop();

    // Every pixel that is no longer the background colour must lie in the area that was repainted.
    // At least 21 such pixels show that text was drawn at all.
    const QImage shown = platform::window::ClientImage(window);
    int inked = 0;
    int missed = 0;
    QPoint firstMissed;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            if (Pixel(shown, x, y) == kBackground)
                continue;
            ++inked;
            // Only the first missed pixel's position is kept for the message; later ones are
            // counted.
            if (!painted.area.contains(QPoint(x, y)) && missed++ == 0)
                firstMissed = QPoint(x, y);
        }
    EXPECT_GT(inked, 20);
    EXPECT_EQ(missed, 0) << "changed but not shown again, first at " << firstMissed.x() << ","
                         << firstMissed.y();
}

INSTANTIATE_TEST_SUITE_P(TextCalls, LeaningTextTest,
                         testing::Values(LeaningTextCase{"DrawText", true},
                                         LeaningTextCase{"TextOut", false}),
                         [](const testing::TestParamInfo<LeaningTextCase>& info)
                         { return std::string(info.param.name); });

// Deleting a brush twice fails the second time, and the deleted brush cannot be selected. Deleting
// a stock object reports success, but the stock brush stays valid. After DeleteDC, FillRect and
// DrawText on that DC return 0.
TEST_F(GdiTest, StaleObjectsAreRefused)
{
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_FALSE(DeleteObject(brush));
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SelectObject(dc, brush), nullptr);
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(GetObjectType(GetStockObject(WHITE_BRUSH)), OBJ_BRUSH);
    EXPECT_TRUE(DeleteDC(dc));
    RECT r{0, 0, 1, 1};
    EXPECT_EQ(FillRect(dc, &r, reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 0);
    EXPECT_EQ(DrawText(dc, "x", -1, &r, 0), 0);

    // A bitmap deleted while selected stays usable through its DC.
    HDC mem = CreateCompatibleDC(nullptr);
    // The bitmap is deleted while still selected, yet SetPixel and GetPixel through the DC keep
    // working until the DC is deleted.
    HBITMAP bmp = CreateCompatibleBitmap(nullptr, 2, 2);
    SelectObject(mem, bmp);
    DeleteObject(bmp);
    SetPixel(mem, 1, 1, RGB(9, 9, 9));
    EXPECT_EQ(GetPixel(mem, 1, 1), RGB(9, 9, 9));
    DeleteDC(mem);
}

TEST_F(GdiTest, LayeredWindowWithoutCompositingIsCutToItsVisiblePixels)
{
    // The picture's left half is opaque red and its right half fully clear. UpdateLayeredWindow
    // also moves the window to (30,40) with a size of 20 by 10. Without compositing, the widget's
    // mask keeps only the opaque half.
    HWND layered = Top(10, 10, 20, 10, WS_POPUP | WS_VISIBLE, WS_EX_LAYERED);
    // The canvas is bottom-up, so Put rows are memory rows. Every row gets the same pixels, so row
    // order does not change the picture.
    Canvas picture(20, 10, RGB(0, 0, 0), true);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
        {
            if (x < 10)
                picture.Put(x, y, 0, 0, 255, 255); // opaque red
            else
                picture.Put(x, y, 0, 0, 0, 0); // clear
        }
    POINT at{30, 40};
    SIZE size{20, 10};
    POINT origin{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(UpdateLayeredWindow(layered, nullptr, &at, &size, picture.dc, &origin, 0, &blend, ULW_ALPHA));
    RECT wr;
    GetWindowRect(layered, &wr);
    EXPECT_EQ(wr.left, 30);
    EXPECT_EQ(wr.top, 40);
    QWidget* widget = platform::window::HostWidgetOf(layered);
    EXPECT_EQ(widget->mask(), QRegion(0, 0, 10, 10));
    const QImage shown = widget->grab().toImage();
    EXPECT_EQ(Pixel(shown, 5, 5), RGB(255, 0, 0));

    // A window that is not layered refuses the call.
    HWND plain = Top();
    EXPECT_FALSE(
        UpdateLayeredWindow(plain, nullptr, nullptr, nullptr, picture.dc, &origin, 0, &blend, ULW_ALPHA));
}

// The window paints itself through its erase handler until UpdateLayeredWindow gives it a picture.
// After that, invalidating, hiding and showing bring no WM_PAINT. Once SetLayeredWindowAttributes
// is called again, painting resumes, and the whole client area shows the new colour.
TEST_F(GdiTest, LayeredWindowShowingAPictureIsNotPaintedUntilItPaintsItselfAgain)
{
    HWND layered = Top(10, 10, 20, 10, WS_POPUP | WS_VISIBLE, WS_EX_LAYERED);
    COLORREF colour = RGB(0, 0, 255);
    // The handler reads colour by reference, so the later change to green shows in the next paint.
    recorder.handlers[WM_ERASEBKGND] = [&](HWND, WPARAM w, LPARAM) -> LRESULT
    {
        RECT all{0, 0, 20, 10};
        HBRUSH brush = CreateSolidBrush(colour);
        FillRect(reinterpret_cast<HDC>(w), &all, brush);
        DeleteObject(brush);
        return 1;
    };
    ASSERT_TRUE(SetLayeredWindowAttributes(layered, 0, 255, LWA_ALPHA));
    ASSERT_TRUE(PumpUntil([&] { return recorder.Count(layered, WM_PAINT) > 0; }));
    platform::window::PumpPendingMessages();
    QWidget* widget = platform::window::HostWidgetOf(layered);
    EXPECT_EQ(Pixel(widget->grab().toImage(), 5, 5), RGB(0, 0, 255));

    Canvas picture(20, 10, RGB(255, 0, 0));
    POINT origin{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, 0};
    ASSERT_TRUE(
        UpdateLayeredWindow(layered, nullptr, nullptr, nullptr, picture.dc, &origin, 0, &blend, ULW_ALPHA));
    // The picture is what the window shows: asking it to paint, or hiding and showing it, paints nothing.
    const int paints = recorder.Count(layered, WM_PAINT);
    InvalidateRect(layered, nullptr, TRUE);
    ShowWindow(layered, SW_HIDE);
    ShowWindow(layered, SW_SHOWNA);
    platform::window::PumpPendingMessages();
    EXPECT_EQ(recorder.Count(layered, WM_PAINT), paints);
    EXPECT_EQ(Pixel(widget->grab().toImage(), 5, 5), RGB(255, 0, 0));

    // Back to its own painting, it is painted again and shows what it paints now, whole.
    colour = RGB(0, 255, 0);
    ASSERT_TRUE(SetLayeredWindowAttributes(layered, 0, 255, LWA_ALPHA));
    ASSERT_TRUE(PumpUntil([&] { return recorder.Count(layered, WM_PAINT) > paints; }));
    platform::window::PumpPendingMessages();
    EXPECT_EQ(Pixel(widget->grab().toImage(), 5, 5), RGB(0, 255, 0));
    // The bottom-right client pixel (19,9) is green too, showing the whole window was painted
    // again, not only part of it.
    EXPECT_EQ(Pixel(platform::window::ClientImage(layered), 19, 9), RGB(0, 255, 0));
}

TEST_F(GdiTest, ColourKeyedWindowKeepsItsControlsAndNonKeyPixels)
{
    // With LWA_COLORKEY, the dialog's magenta pixels are cut from its widget's mask. The green
    // spot at (0,0)-(5,5) and the pixels of its control are kept.
    HWND dialog = Top(0, 0, 40, 40, WS_POPUP | WS_VISIBLE, WS_EX_LAYERED);
    HWND control = Child(dialog, 1, 20, 20, 10, 10);
    // Each window's erase handler fills it: the dialog with the magenta key colour plus a green
    // spot, and any other window, the control included, with blue.
    recorder.handlers[WM_ERASEBKGND] = [&](HWND hwnd, WPARAM w, LPARAM) -> LRESULT
    {
        RECT all{0, 0, 40, 40};
        HBRUSH key = CreateSolidBrush(hwnd == dialog ? RGB(255, 0, 255) : RGB(0, 0, 255));
        FillRect(reinterpret_cast<HDC>(w), &all, key);
        DeleteObject(key);
        if (hwnd == dialog)
        {
            RECT spot{0, 0, 5, 5};
            HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
            FillRect(reinterpret_cast<HDC>(w), &spot, green);
            DeleteObject(green);
        }
        return 1;
    };
    ASSERT_TRUE(SetLayeredWindowAttributes(dialog, RGB(255, 0, 255), 0, LWA_COLORKEY));
    // Both windows must have painted before the mask is read, since the mask follows the painted
    // pixels.
    ASSERT_TRUE(PumpUntil(
        [&] { return recorder.Count(control, WM_PAINT) > 0 && recorder.Count(dialog, WM_PAINT) > 0; }));
    platform::window::PumpPendingMessages();
    const QRegion mask = platform::window::HostWidgetOf(dialog)->mask();
    EXPECT_TRUE(mask.contains(QPoint(2, 2)));
    EXPECT_TRUE(mask.contains(QPoint(25, 25)));
    EXPECT_FALSE(mask.contains(QPoint(10, 10)));
    COLORREF key;
    DWORD flags;
    // The alpha output is passed as null because a colour-keyed window has no alpha to report. The
    // flags read back are exactly the ones set.
    ASSERT_TRUE(GetLayeredWindowAttributes(dialog, &key, nullptr, &flags));
    EXPECT_EQ(key, RGB(255, 0, 255));
    EXPECT_EQ(flags, LWA_COLORKEY);
}

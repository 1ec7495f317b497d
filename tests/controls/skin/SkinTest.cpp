#include "Controls/GdiPlusBitmap.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/// The relative luminance of a colour (sRGB), for contrast ratios as the accessibility guidelines count them.
double Luminance(int r, int g, int b)
{
    auto linear = [](int c)
    {
        const double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

double Contrast(double a, double b)
{
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

double LuminanceOf(COLORREF c)
{
    return Luminance(GetRValue(c), GetGValue(c), GetBValue(c));
}

struct SkinImage
{
    UINT id;
    UINT width;
    UINT height;
};

class SkinPngTest : public ::testing::TestWithParam<SkinImage>
{
};
} // namespace

TEST_P(SkinPngTest, IsEmbeddedAtItsSize)
{
    const SkinImage& s = GetParam();
    CPNGResource png(s.id);
    ASSERT_TRUE(png.IsLoaded()) << s.id;
    EXPECT_EQ(png.GetWidth(), s.width);
    EXPECT_EQ(png.GetHeight(), s.height);
}

INSTANTIATE_TEST_SUITE_P(Images, SkinPngTest,
                         ::testing::Values(SkinImage{872, 433, 475}, SkinImage{841, 460, 383},
                                           SkinImage{768, 607, 615}, SkinImage{871, 208, 246},
                                           SkinImage{881, 70, 71}, SkinImage{868, 473, 272},
                                           SkinImage{888, 2, 150}, SkinImage{449, 56, 56},
                                           SkinImage{8898, 42, 44}, SkinImage{646, 39, 39},
                                           SkinImage{252, 31, 32}, SkinImage{655, 29, 29},
                                           SkinImage{659, 87, 34}),
                         [](const auto& info) { return std::to_string(info.param.id); });

TEST(SkinTest, DialogBackgroundsHaveClearCornersAndAnOpaqueBody)
{
    CPNGResource png(872);
    HRGN region = png.CreateRegion(FALSE);
    EXPECT_FALSE(PtInRegion(region, 0, 0));
    EXPECT_FALSE(PtInRegion(region, 432, 474));
    EXPECT_TRUE(PtInRegion(region, 200, 200));
    DeleteObject(region);
}

TEST(SkinTest, HiddenStripIsNearWhiteAtAlphaEleven)
{
    CPNGResource png(888);
    Gdiplus::Color pixel;
    ASSERT_EQ(png.GetBitmap()->GetPixel(1, 100, &pixel), Gdiplus::Ok);
    EXPECT_EQ(pixel.GetA(), 11);
    EXPECT_NEAR(pixel.GetR(), 254, 1);
}

TEST(SkinTest, BitmapsLoad)
{
    for (UINT id : {397u, 636u, 638u, 780u, 435u, 664u, 562u, 861u})
    {
        CBitmap bitmap;
        EXPECT_TRUE(bitmap.LoadBitmap(id)) << id;
    }
}

// The seconds of the countdown are written over its bitmaps in 0x0A0A28 with the capture panel's 8-point
// font: the middle of each frame, where the digit stands, must carry them legibly, and the frames must turn.
TEST(SkinTest, CountdownFramesCarryTheSecondsAndTurnOnceAround)
{
    const double digit = LuminanceOf(0x280A0A);
    double previousAngle = 0;
    for (UINT id = 562; id <= 565; ++id)
    {
        CBitmap bitmap;
        ASSERT_TRUE(bitmap.LoadBitmap(id)) << id;
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, static_cast<HBITMAP>(bitmap));
        double darkest = 1;
        for (int y = 5; y < 15; ++y)
            for (int x = 5; x < 15; ++x)
                darkest = std::min(darkest, LuminanceOf(GetPixel(dc, x, y)));
        EXPECT_GE(Contrast(darkest, digit), 7.0) << "frame " << id;
        // Where the accent mark stands: the mean direction of the clearly blue pixels, from the middle.
        double sx = 0, sy = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
            {
                const COLORREF c = GetPixel(dc, x, y);
                if (GetBValue(c) > 180 && GetRValue(c) < 140)
                {
                    sx += x - 9.5;
                    sy += 9.5 - y;
                }
            }
        SelectObject(dc, old);
        DeleteDC(dc);
        ASSERT_TRUE(sx != 0 || sy != 0) << "frame " << id << " has no mark";
        const double angle = std::atan2(sy, sx) * 180 / M_PI;
        if (id > 562)
        {
            // A quarter turn clockwise from one frame to the next.
            const double turned = std::fmod(previousAngle - angle + 360.0, 360.0);
            EXPECT_NEAR(turned, 90.0, 25.0) << "frame " << id;
        }
        previousAngle = angle;
    }
}

// A disabled text button's caption is dark (0x333333): its face must still let it be read.
TEST(SkinTest, DisabledTextButtonsCarryTheirDarkCaption)
{
    const double caption = LuminanceOf(0x333333);
    for (UINT id : {426u, 430u, 434u, 516u, 520u, 845u})
    {
        CPNGResource png(id);
        ASSERT_TRUE(png.IsLoaded()) << id;
        Gdiplus::Color face;
        ASSERT_EQ(png.GetBitmap()->GetPixel(png.GetWidth() / 2, png.GetHeight() / 2, &face), Gdiplus::Ok);
        EXPECT_GE(Contrast(Luminance(face.GetR(), face.GetG(), face.GetB()), caption), 4.5) << id;
    }
}

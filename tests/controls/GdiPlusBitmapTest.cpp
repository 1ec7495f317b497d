/*
 * Tests loading a PNG resource into CPNGResource, its alpha-cut window regions, CMemDC's
 * off-screen drawing and the dropping of decoded pictures. CPNGResource reads a resource by id
 * into a GDI+ bitmap. CreateRegion keeps only fully opaque pixels, optionally mirrored. CMemDC
 * tests draw into a 50 x 40 target set up per test by MemDCTest, and check which pixels reach it
 * when the CMemDC is destroyed. platform::gdiplus::ReleaseDecodedPictures returns a byte count,
 * and the tests expect a dropped picture to be decoded again with the same pixels, size and
 * region, even while another thread keeps reading it.
 */
#include "Controls/GdiPlusBitmap.h"

#include "Controls/MemDC.h"
#include "tests/controls/controls_test_ids.h"
#include "tests/support/LoadedLibraries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
/// Whether each pixel of a w x h area lies in the region, row by row ('#' inside, '.' outside).
std::string Rows(HRGN region, int w, int h)
{
    std::string out;
    for (int y = 0; y < h; ++y)
    {
        // Each pixel is tested on its own, so a 9 x 9 area gives nine lines of nine characters,
        // each ending in a newline.
        for (int x = 0; x < w; ++x)
            out += PtInRegion(region, x, y) ? '#' : '.';
        out += '\n';
    }
    return out;
}
} // namespace

TEST(PNGResourceTest, LoadsAPngResourceWithItsSize)
{
    CPNGResource png(IDP_ALPHA);
    ASSERT_TRUE(png.IsLoaded());
    EXPECT_EQ(png.GetWidth(), 40u);
    EXPECT_EQ(png.GetHeight(), 30u);
    // Empty drops the image, so the object reads as not loaded and its width as zero.
    png.Empty();
    EXPECT_FALSE(png.IsLoaded());
    EXPECT_EQ(png.GetWidth(), 0u);
}

TEST(PNGResourceTest, IsReadWithoutLoadingTheImageFormatPlugins)
{
    // In a process of its own, where no earlier test has read an image.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CPNGResource png(IDP_ALPHA);
            const bool plugins = testing_support::IsMapped("/imageformats/");
            std::fprintf(stderr, "read: %d, image format plug-ins loaded: %d\n", png.IsLoaded(), plugins);
            std::exit(png.IsLoaded() && png.GetWidth() == 40u && !plugins ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

struct BadPng
{
    const char* name;
    UINT id;
};

class PNGResourceBadTest : public ::testing::TestWithParam<BadPng>
{
};

TEST_P(PNGResourceBadTest, LeavesTheObjectEmptyAndReportsFalse)
{
    CPNGResource png(IDP_OPAQUE);
    ASSERT_TRUE(png.IsLoaded());
    // The object already holds a good image. A failed Load must leave it empty rather than keep
    // the old picture; 4242 is used as an id that has no resource.
    EXPECT_FALSE(png.Load(GetParam().id));
    EXPECT_FALSE(png.IsLoaded());
    EXPECT_EQ(png.GetWidth(), 0u);
    EXPECT_EQ(png.CreateRegion(FALSE), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ids, PNGResourceBadTest,
                         ::testing::Values(BadPng{"Missing", 4242}, BadPng{"Corrupt", IDP_CORRUPT},
                                           BadPng{"BitmapNotPng", IDB_PROGRESS_FG}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GdiPlusBitmapTest, RegionCutsEveryPixelBelowFullAlpha)
{
    CPNGResource png(IDP_ALPHA);
    HRGN region = png.CreateRegion(FALSE);
    ASSERT_NE(region, nullptr);
    // On every row, column 0 is cut and column 39 kept.
    for (int y = 0; y < 30; ++y)
    {
        EXPECT_FALSE(PtInRegion(region, 0, y)) << y;
        EXPECT_TRUE(PtInRegion(region, 39, y)) << y;
    }
    // Only alpha 255 stays inside: 254 and 128 are cut. The kept neighbours at x 9 and 11 show the
    // cut is one pixel wide, and x 40 lies past the 40-pixel width.
    EXPECT_FALSE(PtInRegion(region, 10, 5)) << "alpha 254 is cut";
    EXPECT_FALSE(PtInRegion(region, 20, 10)) << "alpha 128 is cut";
    EXPECT_TRUE(PtInRegion(region, 11, 5));
    EXPECT_TRUE(PtInRegion(region, 9, 5));
    EXPECT_FALSE(PtInRegion(region, 40, 5));
    DeleteObject(region);
}

TEST(GdiPlusBitmapTest, MirroredRegionCutsTheOtherEdge)
{
    CPNGResource png(IDP_ALPHA);
    // Mirroring maps x to 39 - x: the cut column 0 becomes column 39, and the alpha-254 pixel at
    // (10, 5) moves to (29, 5).
    HRGN region = png.CreateRegion(TRUE);
    EXPECT_TRUE(PtInRegion(region, 0, 3));
    EXPECT_FALSE(PtInRegion(region, 39, 3));
    EXPECT_FALSE(PtInRegion(region, 29, 5));
    DeleteObject(region);
}

TEST(GdiPlusBitmapTest, OpaqueImageGivesItsRectangleAndClearImageNothing)
{
    CPNGResource opaque(IDP_OPAQUE);
    HRGN all = opaque.CreateRegion(FALSE);
    std::string expected;
    // The expected rows describe an 8 x 8 opaque image. Sampling 9 x 9 shows that the region stops
    // at column 8 and row 8.
    for (int y = 0; y < 8; ++y)
        expected += "########.\n";
    EXPECT_EQ(Rows(all, 9, 9), expected + ".........\n");
    DeleteObject(all);

    CPNGResource clear(IDP_CLEAR);
    HRGN none = clear.CreateRegion(FALSE);
    RECT box{};
    // A fully clear image still gives a region, but an empty one, not a null handle.
    EXPECT_EQ(GetRgnBox(none, &box), NULLREGION);
    DeleteObject(none);
}

class MemDCTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        screen = GetDC(nullptr);
        target.CreateCompatibleDC(CDC::FromHandle(screen));
        bitmap.CreateCompatibleBitmap(CDC::FromHandle(screen), 50, 40);
        old = target.SelectObject(&bitmap);
        // The odd fill colour marks untouched pixels, so any copied pixel can be told apart from
        // them.
        target.FillSolidRect(0, 0, 50, 40, RGB(1, 2, 3));
    }
    void TearDown() override
    {
        // The old bitmap is selected back first, because a bitmap still selected into a DC cannot
        // be deleted when `bitmap` is destroyed.
        target.SelectObject(old);
        ReleaseDC(nullptr, screen);
    }
    HDC screen = nullptr;
    CDC target;
    CBitmap bitmap;
    CBitmap* old = nullptr;
};

TEST_F(MemDCTest, DrawsOffScreenAndCopiesOnDestruction)
{
    const CRect rect(10, 5, 30, 25);
    {
        // The rectangle's right and bottom edges are excluded: (29, 24) is copied, while (30, 24)
        // and (10, 25) keep the fill.
        CMemDC mem(&target, &rect);
        mem.FillSolidRect(10, 5, 20, 20, RGB(200, 0, 0));
        mem.FillSolidRect(0, 0, 50, 40, RGB(200, 0, 0)); // outside the rectangle: never reaches the target
        mem.FillSolidRect(12, 7, 4, 4, RGB(0, 200, 0));
        EXPECT_EQ(target.GetPixel(12, 7), RGB(1, 2, 3)) << "nothing reaches the target before destruction";
    }
    EXPECT_EQ(target.GetPixel(12, 7), RGB(0, 200, 0));
    EXPECT_EQ(target.GetPixel(29, 24), RGB(200, 0, 0));
    EXPECT_EQ(target.GetPixel(9, 5), RGB(1, 2, 3));
    EXPECT_EQ(target.GetPixel(30, 24), RGB(1, 2, 3));
    EXPECT_EQ(target.GetPixel(10, 25), RGB(1, 2, 3));
}

TEST_F(MemDCTest, WithoutRectangleCoversTheClipBox)
{
    target.IntersectClipRect(5, 5, 15, 15);
    {
        CMemDC mem(&target);
        mem.FillSolidRect(0, 0, 50, 40, RGB(0, 0, 250));
    }
    // The clip is removed before reading, because GetPixel gives CLR_INVALID for pixels outside
    // the clip region.
    target.SelectClipRgn(nullptr);
    EXPECT_EQ(target.GetPixel(5, 5), RGB(0, 0, 250));
    EXPECT_EQ(target.GetPixel(14, 14), RGB(0, 0, 250));
    EXPECT_EQ(target.GetPixel(15, 15), RGB(1, 2, 3));
    EXPECT_EQ(target.GetPixel(4, 4), RGB(1, 2, 3));
}

TEST_F(MemDCTest, GraphicsBlendsThePngByItsAlpha)
{
    CPNGResource png(IDP_ALPHA);
    target.FillSolidRect(0, 0, 50, 40, RGB(255, 255, 255));
    Gdiplus::Graphics graphics(target);
    ASSERT_EQ(graphics.DrawImage(png, 0, 0), Gdiplus::Ok);
    EXPECT_EQ(target.GetPixel(0, 3), RGB(255, 255, 255)) << "alpha 0 leaves the background";
    EXPECT_EQ(target.GetPixel(5, 3), RGB(200, 30, 30));
    const COLORREF half = target.GetPixel(20, 10);
    // At alpha 128 over white, each channel lands about halfway, and the tolerance of 2 allows for
    // rounding.
    EXPECT_NEAR(GetRValue(half), 127, 2);
    EXPECT_NEAR(GetBValue(half), 227, 2);
}

namespace
{
/// Every pixel of a w x h area of `dc`.
std::vector<COLORREF> PixelsOf(CDC& dc, int w, int h)
{
    std::vector<COLORREF> pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels.push_back(dc.GetPixel(x, y));
    return pixels;
}

/// Every pixel of a bitmap as GDI+ reads it, not premultiplied.
std::vector<Gdiplus::ARGB> PixelsOf(Gdiplus::Bitmap& bitmap)
{
    std::vector<Gdiplus::ARGB> pixels;
    for (int y = 0; y < static_cast<int>(bitmap.GetHeight()); ++y)
        for (int x = 0; x < static_cast<int>(bitmap.GetWidth()); ++x)
        {
            Gdiplus::Color color;
            EXPECT_EQ(bitmap.GetPixel(x, y, &color), Gdiplus::Ok);
            pixels.push_back(color.GetValue());
        }
    return pixels;
}
} // namespace

TEST_F(MemDCTest, DroppedPicturesAreDecodedAgainTheSame)
{
    CPNGResource png(IDP_ALPHA);
    ASSERT_TRUE(png.IsLoaded());
    const std::vector<Gdiplus::ARGB> read = PixelsOf(*png.GetBitmap());
    HRGN regionBefore = png.CreateRegion(FALSE);
    // The region is sampled one pixel beyond the 40 x 30 image, so its right and bottom edges show
    // as well.
    const std::string shape = Rows(regionBefore, 41, 31);
    DeleteObject(regionBefore);
    target.FillSolidRect(0, 0, 50, 40, RGB(255, 255, 255));
    ASSERT_EQ(Gdiplus::Graphics(target).DrawImage(png, 5, 4), Gdiplus::Ok);
    const std::vector<COLORREF> drawn = PixelsOf(target, 50, 40);

    // A 40 x 30 picture at four bytes per pixel takes 4800 bytes. The check is at least that much,
    // because other decoded pictures may be dropped in the same call.
    EXPECT_GE(platform::gdiplus::ReleaseDecodedPictures(), 40u * 30u * 4u);
    EXPECT_EQ(png.GetWidth(), 40u);
    EXPECT_EQ(png.GetHeight(), 30u);
    target.FillSolidRect(0, 0, 50, 40, RGB(255, 255, 255));
    ASSERT_EQ(Gdiplus::Graphics(target).DrawImage(png, 5, 4), Gdiplus::Ok);
    // Drawing after the drop must decode again and give the same pixels as before.
    EXPECT_EQ(PixelsOf(target, 50, 40), drawn);

    platform::gdiplus::ReleaseDecodedPictures();
    EXPECT_EQ(PixelsOf(*png.GetBitmap()), read);
    platform::gdiplus::ReleaseDecodedPictures();
    HRGN regionAfter = png.CreateRegion(FALSE);
    EXPECT_EQ(Rows(regionAfter, 41, 31), shape);
    DeleteObject(regionAfter);

    platform::gdiplus::ReleaseDecodedPictures();
    std::unique_ptr<Gdiplus::Bitmap> thumbnail(png.GetBitmap()->GetThumbnailImage(40, 30));
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(PixelsOf(*thumbnail), read);
    // Exactly 4800 this time: only the resource's own bitmap was decoded again since the last
    // drop, and the thumbnail is not counted.
    EXPECT_EQ(platform::gdiplus::ReleaseDecodedPictures(), 40u * 30u * 4u)
        << "only the picture made from bytes can be decoded again; the thumbnail keeps its pixels";
}

TEST(GdiPlusBitmapTest, PicturesDroppedWhileAnotherThreadReadsThemStayWhole)
{
    CPNGResource png(IDP_ALPHA);
    ASSERT_TRUE(png.IsLoaded());
    Gdiplus::Color expected;
    ASSERT_EQ(png.GetBitmap()->GetPixel(5, 3, &expected), Gdiplus::Ok);
    std::atomic<bool> done{false};
    // The releaser keeps dropping pictures until `done` is set, while this thread reads one pixel
    // and composes an HBITMAP 300 times. A failed call or a changed colour counts as wrong.
    std::thread releaser(
        [&done]
        {
            while (!done)
                platform::gdiplus::ReleaseDecodedPictures();
        });
    int wrong = 0;
    for (int i = 0; i < 300; ++i)
    {
        Gdiplus::Color color;
        HBITMAP composed = nullptr;
        if (png.GetBitmap()->GetPixel(5, 3, &color) != Gdiplus::Ok ||
            color.GetValue() != expected.GetValue() ||
            png.GetBitmap()->GetHBITMAP(Gdiplus::Color(0xFFFFFFFF), &composed) != Gdiplus::Ok)
            ++wrong;
        // GetHBITMAP makes a GDI bitmap that the caller owns and must delete.
        if (composed)
            DeleteObject(composed);
    }
    done = true;
    releaser.join();
    EXPECT_EQ(wrong, 0);
}

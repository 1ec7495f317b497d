/*
 * Tests for the CxImage wrapper: decoding packed DIB frames, computing packed DIB sizes, round
 * trips through BMP and JPEG files, depth changes and palette mapping, resampling and block
 * shrinking, and how loads and saves fail. Most tests build a picture with MakeImage from a colour
 * function of (x, y), then compare pixels with PixelFromTop or whole images with MaxDifference.
 * File tests work inside a TempDir. Two parameterised suites feed DibCase and ScaleCase rows
 * through TEST_P, and a PrintTo overload plus a name lambda label each row. Failure tests expect
 * false, a non-empty GetLastError, and the image or files left as they were.
 */
#include "platform/image/CxImage.h"

#include "ImageTestSupport.h"

#include "tests/support/NamedPipe.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sys/resource.h>

namespace
{
using image_test::MakeImage;
using image_test::MakePackedDib;
using image_test::MaxDifference;
using image_test::PixelFromTop;
using image_test::Rgb;
using testing_support::ReadFile;
using testing_support::TempDir;

// Only the three colour channels are compared and rgbReserved is ignored, so padding or alpha
// bytes from a 32-bit decode cannot break equality.
bool Same(RGBQUAD a, RGBQUAD b)
{
    return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
}

RGBQUAD Pattern(int x, int y)
{
    // Gives each pixel of the small test images its own colour; for example (2,1) gives red 80,
    // green 100, blue 140.
    return Rgb(x * 40, y * 100, 200 - x * 30);
}

RGBQUAD Gradient(int x, int y)
{
    // Red runs from 0 to 255 over 640 columns and green over 480 rows, with integer division
    // truncating; for example x = 320 gives 81600 / 639 = 127.
    return Rgb(x * 255 / 639, y * 255 / 479, 77);
}

// One row of the layout suite: the bit depth of the generated packed DIB and whether its rows are
// stored top-down.
struct DibCase
{
    const char* name;
    int bpp;
    bool topDown;
};

// Googletest finds this overload and prints a parameter by its name instead of as raw bytes.
void PrintTo(const DibCase& c, std::ostream* os)
{
    *os << c.name;
}

class CxImageDibTest : public ::testing::TestWithParam<DibCase>
{
};

TEST_P(CxImageDibTest, DecodesTheRenderersFrameUpright)
{
    // An odd width makes the rows padded; the block carries spare bytes at its end, as allocators round up.
    std::vector<BYTE> dib = MakePackedDib(5, 3, GetParam().bpp, GetParam().topDown, Pattern);
    // The 100 trailing 0xEE bytes must neither make Decode fail nor turn up as pixels.
    dib.resize(dib.size() + 100, 0xEE);
    CxMemFile file(dib.data(), static_cast<DWORD>(dib.size()));
    CxImage image(CXIMAGE_FORMAT_UNKNOWN);
    ASSERT_TRUE(image.Decode(&file, CXIMAGE_FORMAT_BMP)) << image.GetLastError();
    EXPECT_EQ(image.GetWidth(), 5u);
    EXPECT_EQ(image.GetHeight(), 3u);
    // Whatever the source depth, the decoded image is expected at 24 bpp and typed as BMP, even
    // though the object was built with CXIMAGE_FORMAT_UNKNOWN.
    EXPECT_EQ(image.GetBpp(), 24u);
    EXPECT_EQ(image.GetType(), CXIMAGE_FORMAT_BMP);
    // PixelFromTop counts rows from the top, so the same loop checks bottom-up and top-down
    // storage alike.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_TRUE(Same(PixelFromTop(image, x, y), Pattern(x, y))) << "at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Layouts, CxImageDibTest,
                         ::testing::Values(DibCase{"BottomUp24", 24, false}, DibCase{"TopDown24", 24, true},
                                           DibCase{"BottomUp32", 32, false}, DibCase{"TopDown32", 32, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackedDibSizeTest, CountsHeaderColoursMasksAndRowsOnly)
{
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = 5;
    header.biHeight = -3;
    header.biPlanes = 1;
    header.biBitCount = 24;
    // Size = header + colour table + masks + padded rows. Five 24-bit pixels take 15 bytes, padded
    // to 16, and a height of -3 still counts as three rows: 40 + 48 = 88.
    EXPECT_EQ(platform::image::PackedDibSize(header), 40u + 16u * 3u);
    header.biBitCount = 32;
    header.biCompression = BI_BITFIELDS;
    // BI_BITFIELDS adds three 4-byte masks; 32-bit rows of 5 pixels are 20 bytes and need no
    // padding.
    EXPECT_EQ(platform::image::PackedDibSize(header), 40u + 12u + 20u * 3u);
    header.biBitCount = 8;
    header.biCompression = BI_RGB;
    // At 8 bpp with biClrUsed 0 a full 256-entry table of 1024 bytes is counted; 5-byte rows pad
    // to 8.
    EXPECT_EQ(platform::image::PackedDibSize(header), 40u + 1024u + 8u * 3u);
    header.biClrUsed = 2;
    // With biClrUsed 2 the table shrinks to 2 × 4 = 8 bytes, for 72 in all; passed 50, which is
    // below those 72 bytes, the function returns 0.
    EXPECT_EQ(platform::image::PackedDibSize(header), 40u + 8u + 8u * 3u);
    EXPECT_EQ(platform::image::PackedDibSize(header, 50), 0u);

    header.biClrUsed = 300;
    // 300 colours are more than the 256 an 8-bit index can address, so the header is rejected with
    // 0.
    EXPECT_EQ(platform::image::PackedDibSize(header), 0u);
    header.biClrUsed = 0;
    header.biBitCount = 7;
    EXPECT_EQ(platform::image::PackedDibSize(header), 0u);
    header.biBitCount = 24;
    header.biWidth = 0;
    EXPECT_EQ(platform::image::PackedDibSize(header), 0u);
    header.biWidth = 5;
    // INT32_MIN has no positive counterpart in 32 bits, so it cannot stand for a top-down height
    // and must give 0.
    header.biHeight = INT32_MIN;
    EXPECT_EQ(platform::image::PackedDibSize(header), 0u);
    header.biHeight = 3;
    header.biSize = 0x7FFFFFFF;
    // A header size near INT32_MAX must give 0 instead of a wrapped sum.
    EXPECT_EQ(platform::image::PackedDibSize(header), 0u);
}

TEST(CxImageTest, BmpSaveAndLoadAreExact)
{
    TempDir dir;
    CxImage colour = MakeImage(7, 5, Pattern);
    const std::string path = (dir / "colour.bmp").string();
    ASSERT_TRUE(colour.Save(path.c_str(), CXIMAGE_FORMAT_BMP));
    // 14-byte file header + 40-byte info header + 5 rows of 21 bytes padded to 24 = 174, with no
    // palette at 24 bpp.
    EXPECT_EQ(std::filesystem::file_size(path), 14u + 40u + 24u * 5u);
    // Loading with CXIMAGE_FORMAT_UNKNOWN must still recognise the file as BMP.
    CxImage loaded(path.c_str(), CXIMAGE_FORMAT_UNKNOWN);
    ASSERT_TRUE(loaded.IsValid()) << loaded.GetLastError();
    EXPECT_EQ(loaded.GetType(), CXIMAGE_FORMAT_BMP);
    EXPECT_EQ(loaded.GetBpp(), 24u);
    EXPECT_EQ(MaxDifference(colour, loaded), 0);

    CxImage indexed;
    ASSERT_NE(indexed.Create(3, 2, 8), nullptr);
    const RGBQUAD table[3] = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(10, 20, 30)};
    ASSERT_TRUE(indexed.SetPalette(table, 3));
    for (DWORD y = 0; y < 2; ++y)
        for (DWORD x = 0; x < 3; ++x)
            indexed.GetBits(y)[x] = static_cast<BYTE>((x + y) % 3);
    const std::string indexedPath = (dir / "indexed.bmp").string();
    ASSERT_TRUE(indexed.Save(indexedPath.c_str(), CXIMAGE_FORMAT_BMP));
    CxImage reloaded(indexedPath.c_str(), CXIMAGE_FORMAT_BMP);
    ASSERT_TRUE(reloaded.IsValid()) << reloaded.GetLastError();
    EXPECT_EQ(reloaded.GetBpp(), 8u);
    // The reloaded palette keeps its 3 entries rather than being padded out to 256.
    EXPECT_EQ(reloaded.GetNumColors(), 3u);
    EXPECT_EQ(MaxDifference(indexed, reloaded), 0);
}

TEST(CxImageTest, JpegAtQuality99ReloadsCloseToTheOriginal)
{
    TempDir dir;
    CxImage image = MakeImage(64, 48, [](int x, int y) { return Rgb(x * 4, y * 5, 255 - x * 2); });
    image.SetJpegQuality(99);
    const std::string fine = (dir / "fine.jpg").string();
    ASSERT_TRUE(image.Save(fine.c_str(), CXIMAGE_FORMAT_JPG)) << image.GetLastError();
    CxImage loaded(fine.c_str(), CXIMAGE_FORMAT_JPG);
    ASSERT_TRUE(loaded.IsValid()) << loaded.GetLastError();
    EXPECT_EQ(loaded.GetType(), CXIMAGE_FORMAT_JPG);
    EXPECT_EQ(loaded.GetWidth(), 64u);
    EXPECT_EQ(loaded.GetHeight(), 48u);
    EXPECT_EQ(loaded.GetBpp(), 24u);
    // JPEG is lossy even at quality 99, so each channel may drift by up to 12.
    EXPECT_LE(MaxDifference(image, loaded), 12);

    // The quality setting reaches the encoder: a coarse copy of a detailed picture is much smaller.
    std::mt19937 random(7);
    CxImage noisy =
        MakeImage(64, 48, [&](int, int) { return Rgb(random() & 255, random() & 255, random() & 255); });
    const std::string noisyFine = (dir / "noisy99.jpg").string();
    const std::string noisyCoarse = (dir / "noisy30.jpg").string();
    noisy.SetJpegQuality(99);
    ASSERT_TRUE(noisy.Save(noisyFine.c_str(), CXIMAGE_FORMAT_JPG));
    noisy.SetJpegQuality(30);
    ASSERT_TRUE(noisy.Save(noisyCoarse.c_str(), CXIMAGE_FORMAT_JPG));
    // The quality 30 file must be less than half the size of the quality 99 file.
    EXPECT_LT(std::filesystem::file_size(noisyCoarse) * 2, std::filesystem::file_size(noisyFine));
}

TEST(CxImageTest, GreyImagesAreDetectedAndStayGreyInJpeg)
{
    CxImage grey;
    ASSERT_NE(grey.Create(16, 8, 8), nullptr);
    // A freshly created 8-bit image already counts as greyscale, before any palette is set.
    EXPECT_TRUE(grey.IsGrayScale());
    for (DWORD y = 0; y < 8; ++y)
        for (DWORD x = 0; x < 16; ++x)
            grey.GetBits(y)[x] = static_cast<BYTE>(x * 16);
    EXPECT_FALSE(MakeImage(4, 4, Pattern).IsGrayScale());
    CxImage tinted;
    tinted.Create(2, 2, 8);
    const RGBQUAD table[2] = {Rgb(0, 0, 0), Rgb(200, 10, 10)};
    tinted.SetPalette(table, 2);
    // One tinted entry in an 8-bit palette is enough to make the image count as colour.
    EXPECT_FALSE(tinted.IsGrayScale());

    TempDir dir;
    const std::string path = (dir / "grey.jpg").string();
    grey.SetJpegQuality(99);
    ASSERT_TRUE(grey.Save(path.c_str(), CXIMAGE_FORMAT_JPG));
    CxImage loaded(path.c_str(), CXIMAGE_FORMAT_JPG);
    ASSERT_TRUE(loaded.IsValid()) << loaded.GetLastError();
    // A grey image saved as JPEG must come back as 8-bit greyscale and not as 24-bit colour.
    EXPECT_EQ(loaded.GetBpp(), 8u);
    EXPECT_TRUE(loaded.IsGrayScale());
    EXPECT_LE(MaxDifference(grey, loaded), 3);
}

TEST(CxImageTest, DepthChangesKeepTheColours)
{
    CxImage few = MakeImage(9, 7,
                            [](int x, int y)
                            {
                                static const RGBQUAD colours[4] = {Rgb(255, 0, 0), Rgb(0, 128, 255),
                                                                   Rgb(250, 250, 250), Rgb(3, 60, 9)};
                                // Only four colours occur, so reducing to 8 bits without a given
                                // palette can keep every pixel exact.
                                return colours[(x + 2 * y) % 4];
                            });
    CxImage own = few;
    ASSERT_TRUE(own.DecreaseBpp(8, false));
    EXPECT_EQ(own.GetBpp(), 8u);
    EXPECT_EQ(MaxDifference(few, own), 0);
    ASSERT_TRUE(own.IncreaseBpp(24));
    EXPECT_EQ(own.GetBpp(), 24u);
    EXPECT_EQ(MaxDifference(few, own), 0);

    // Both requests are expected to fail, set an error, and leave the depth at 24.
    EXPECT_FALSE(own.IncreaseBpp(32));
    EXPECT_FALSE(own.DecreaseBpp(4, false));
    EXPECT_STRNE(own.GetLastError(), "");
    EXPECT_EQ(own.GetBpp(), 24u);
}

TEST(CxImageTest, EveryColourGoesToTheNearestPaletteEntryAndTiesToTheLowestIndex)
{
    // A palette with duplicates and near neighbours, and colours all over the cube, cell edges included.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> level(0, 255);
    std::vector<RGBQUAD> palette;
    for (int i = 0; i < 200; ++i)
        palette.push_back(Rgb(static_cast<BYTE>(level(random)), static_cast<BYTE>(level(random)),
                              static_cast<BYTE>(level(random))));
    // Copies of entries 0, 3, …, 165 bring the palette to 256 entries with duplicates, so ties
    // between equal colours must be settled by index.
    for (int i = 0; i < 56; ++i)
        palette.push_back(palette[static_cast<std::size_t>(i * 3)]);
    const int side = 64;
    auto colourAt = [&](int x, int y)
    {
        const int n = y * side + x;
        // Every fifth pixel is computed instead of drawn at random; for example n = 5 gives (80,
        // 0, 170).
        if (n % 5 == 0)
            return Rgb(static_cast<BYTE>((n * 16) % 256), static_cast<BYTE>((n / 16 * 15) % 256),
                       static_cast<BYTE>((n * 31 + 15) % 256));
        return Rgb(static_cast<BYTE>(level(random)), static_cast<BYTE>(level(random)),
                   static_cast<BYTE>(level(random)));
    };
    const CxImage colours = MakeImage(side, side, colourAt);
    CxImage mapped = colours;
    ASSERT_TRUE(mapped.DecreaseBpp(8, false, palette.data(), static_cast<DWORD>(palette.size())));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            const RGBQUAD c = PixelFromTop(colours, x, y);
            // Brute-force reference: squared Euclidean distance to each of the 256 entries.
            int best = INT32_MAX;
            std::size_t expected = 0;
            for (std::size_t i = 0; i < palette.size(); ++i)
            {
                const int dr = palette[i].rgbRed - c.rgbRed, dg = palette[i].rgbGreen - c.rgbGreen,
                          db = palette[i].rgbBlue - c.rgbBlue;
                const int d = dr * dr + dg * dg + db * db;
                // The strict < keeps the first of equally near entries, which is the lowest index
                // the mapping must return.
                if (d < best)
                {
                    best = d;
                    expected = i;
                }
            }
            // The index itself: of equal colours the first entry is taken.
            ASSERT_EQ(mapped.GetBits(static_cast<DWORD>(side - 1 - y))[x], expected) << x << "," << y;
        }
}

TEST(CxImageTest, ErrorDiffusionKeepsTheAverageColour)
{
    const CxImage flat = MakeImage(32, 32, [](int, int) { return Rgb(96, 96, 96); });
    const RGBQUAD blackAndWhite[2] = {Rgb(0, 0, 0), Rgb(255, 255, 255)};
    auto mean = [](const CxImage& image)
    {
        double sum = 0;
        for (DWORD y = 0; y < image.GetHeight(); ++y)
            for (DWORD x = 0; x < image.GetWidth(); ++x)
                sum += image.GetPixelColor(static_cast<long>(x), static_cast<long>(y)).rgbRed;
        return sum / (image.GetWidth() * image.GetHeight());
    };
    CxImage diffused = flat;
    ASSERT_TRUE(diffused.DecreaseBpp(8, true, blackAndWhite, 2));
    EXPECT_EQ(diffused.GetNumColors(), 2u);
    // With only black and white, a mean near 96 needs about 96 / 255 ≈ 38 % white pixels, spread
    // by the diffusion.
    EXPECT_NEAR(mean(diffused), 96.0, 4.0);
    CxImage nearest = flat;
    ASSERT_TRUE(nearest.DecreaseBpp(8, false, blackAndWhite, 2));
    // Without diffusion, 96 is nearer 0 than 255, so every pixel goes black and the mean is
    // exactly 0.
    EXPECT_EQ(mean(nearest), 0.0);
}

TEST(CxImageTest, CopiesAreIndependent)
{
    CxImage original = MakeImage(4, 4, Pattern);
    std::vector<CxImage> frames{original, original};
    // Only frames[0] is changed; the original and the other copy must keep their pixel.
    frames[0].SetPixelColor(0, 0, Rgb(1, 2, 3));
    // GetPixelColor(0, 0) is the bottom-left pixel, which Pattern made at (0, 3) counting from the
    // top of four rows.
    EXPECT_TRUE(Same(original.GetPixelColor(0, 0), Pattern(0, 3)));
    EXPECT_TRUE(Same(frames[1].GetPixelColor(0, 0), Pattern(0, 3)));
}

// The expected value of a channel that runs 0..255 over `size` source pixels, at target pixel `i` of
// `target`.
double RampAt(int i, int size, int target)
{
    // Maps the centre of target pixel i back to source coordinates and clamps at the edges; for
    // example i = 1 of 160 from 640 gives 1.5 × 4 - 0.5 = 5.5, which is 5.5 × 255 / 639 ≈ 2.19.
    const double source = std::clamp((i + 0.5) * size / target - 0.5, 0.0, size - 1.0);
    return source * 255.0 / (size - 1);
}

TEST(CxImageTest, BicubicResampleFollowsAGradient)
{
    CxImage source = MakeImage(640, 480, Gradient);
    for (auto [width, height] : {std::pair{1280, 960}, std::pair{160, 120}})
    {
        CxImage scaled;
        // With a destination image, Resample must leave the source as it was; the width check
        // after the loop confirms this.
        ASSERT_TRUE(source.Resample(width, height, 2, &scaled)) << source.GetLastError();
        ASSERT_EQ(scaled.GetWidth(), static_cast<DWORD>(width));
        ASSERT_EQ(scaled.GetHeight(), static_cast<DWORD>(height));
        int worst = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const RGBQUAD c = PixelFromTop(scaled, x, y);
                // The source ramp is quantised to whole steps, hence the allowance of two.
                worst = std::max({worst, static_cast<int>(std::abs(c.rgbRed - RampAt(x, 640, width))),
                                  static_cast<int>(std::abs(c.rgbGreen - RampAt(y, 480, height))),
                                  std::abs(c.rgbBlue - 77)});
            }
        EXPECT_LE(worst, 2) << width << "x" << height;
    }
    EXPECT_EQ(source.GetWidth(), 640u);

    CxImage inPlace = source;
    // Without a destination the image is resized in place and stays 24-bit.
    ASSERT_TRUE(inPlace.Resample(1280, 960, 2));
    EXPECT_EQ(inPlace.GetWidth(), 1280u);
    EXPECT_EQ(inPlace.GetBpp(), 24u);
}

TEST(CxImageTest, ResampleKeepsGreyImagesGreyAndWidensOtherPalettes)
{
    CxImage grey;
    grey.Create(8, 8, 8);
    ASSERT_TRUE(grey.Resample(16, 16, 2));
    // An 8-bit grey image stays 8-bit and grey after resampling.
    EXPECT_EQ(grey.GetBpp(), 8u);
    EXPECT_TRUE(grey.IsGrayScale());

    CxImage indexed = MakeImage(8, 8, Pattern);
    ASSERT_TRUE(indexed.DecreaseBpp(8, false));
    ASSERT_TRUE(indexed.Resample(16, 16, 2));
    // An 8-bit image with a colour palette comes back as 24-bit.
    EXPECT_EQ(indexed.GetBpp(), 24u);
}

TEST(CxImageTest, QIShrinkAveragesEachBlock)
{
    CxImage blocks = MakeImage(4, 4,
                               [](int x, int y)
                               {
                                   if (x < 2 && y < 2)
                                       return Rgb(100, 0, 0);
                                   if (x >= 2 && y < 2)
                                       return Rgb(0, 200, 0);
                                   if (x < 2)
                                       return Rgb(0, 0, 50);
                                   // The bottom-right block alternates white and near-black pixels
                                   // to test averaging inside one block.
                                   return (x + y) % 2 ? Rgb(255, 255, 255) : Rgb(1, 1, 1);
                               });
    CxImage small;
    ASSERT_TRUE(blocks.QIShrink(2, 2, &small));
    EXPECT_TRUE(Same(PixelFromTop(small, 0, 0), Rgb(100, 0, 0)));
    EXPECT_TRUE(Same(PixelFromTop(small, 1, 0), Rgb(0, 200, 0)));
    EXPECT_TRUE(Same(PixelFromTop(small, 0, 1), Rgb(0, 0, 50)));
    // (255 + 255 + 1 + 1) / 4 = 128 in each channel.
    EXPECT_TRUE(Same(PixelFromTop(small, 1, 1), Rgb(128, 128, 128)));

    CxImage photo = MakeImage(1000, 600, Gradient);
    // A ratio of 1000 / 640 = 1.5625 is not whole, yet the image must land exactly on the
    // requested size.
    ASSERT_TRUE(photo.QIShrink(640, 384));
    EXPECT_EQ(photo.GetWidth(), 640u);
    EXPECT_EQ(photo.GetHeight(), 384u);
}

// Whether to start from a valid 40×30 image, whether to call QIShrink or Resample, the target
// size, and the Resample mode.
struct ScaleCase
{
    const char* name;
    bool valid;
    bool shrink;
    long width;
    long height;
    int mode;
};

void PrintTo(const ScaleCase& c, std::ostream* os)
{
    *os << c.name;
}

class CxImageScaleFailureTest : public ::testing::TestWithParam<ScaleCase>
{
};

TEST_P(CxImageScaleFailureTest, FailsCleanlyAndLeavesTheImage)
{
    const ScaleCase& c = GetParam();
    CxImage image;
    if (c.valid)
        image = MakeImage(40, 30, Pattern);
    // Every row must fail, set an error, and leave both validity and size unchanged.
    const bool ok = c.shrink ? image.QIShrink(c.width, c.height) : image.Resample(c.width, c.height, c.mode);
    EXPECT_FALSE(ok);
    EXPECT_STRNE(image.GetLastError(), "");
    EXPECT_EQ(image.IsValid(), c.valid);
    if (c.valid)
    {
        EXPECT_EQ(image.GetWidth(), 40u);
        EXPECT_EQ(image.GetHeight(), 30u);
    }
}

// Rows cover an empty image, zero or negative sizes, a 100000×100000 target, a Resample mode other
// than 2, and a shrink to 41 columns, wider than the 40-column source.
INSTANTIATE_TEST_SUITE_P(Cases, CxImageScaleFailureTest,
                         ::testing::Values(ScaleCase{"ResampleEmptyImage", false, false, 10, 10, 2},
                                           ScaleCase{"ResampleToZeroWidth", true, false, 0, 10, 2},
                                           ScaleCase{"ResampleToNegativeHeight", true, false, 10, -5, 2},
                                           ScaleCase{"ResampleToAbsurdSize", true, false, 100000, 100000, 2},
                                           ScaleCase{"ResampleInAnotherMode", true, false, 10, 10, 1},
                                           ScaleCase{"ShrinkEmptyImage", false, true, 10, 10, 0},
                                           ScaleCase{"ShrinkToZeroSize", true, true, 0, 0, 0},
                                           ScaleCase{"ShrinkToALargerSize", true, true, 41, 30, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CxImageLoadTest, OnlyRegularFilesAreRead)
{
    TempDir dir;
    // A named pipe under a picture's name would wait for a writer that never comes.
    const auto pipe = dir / "picture.jpg";
    ASSERT_TRUE(testing_support::MakeNamedPipe(pipe));
    CxImage image = MakeImage(8, 8, Pattern);
    bool loaded = true;
    // A false result here is reported as the load having waited for a writer.
    EXPECT_TRUE(testing_support::ReturnsWithoutAWriter(
        pipe, [&] { loaded = image.Load(pipe.c_str(), CXIMAGE_FORMAT_UNKNOWN); }))
        << "loading the pipe waited for a writer";
    EXPECT_FALSE(loaded);
    // A failed load leaves the image invalid, even though it held an 8×8 picture before.
    EXPECT_FALSE(image.IsValid());
    EXPECT_STRNE(image.GetLastError(), "");
    // A directory path must fail to load too.
    EXPECT_FALSE(image.Load(dir.Path().c_str(), CXIMAGE_FORMAT_UNKNOWN)) << "a folder";
}

TEST(CxImageSaveTest, SaveIntoAMissingFolderFailsAndLeavesNothing)
{
    TempDir dir;
    CxImage image = MakeImage(8, 8, Pattern);
    const std::string path = (dir / "gone" / "photo.jpg").string();
    EXPECT_FALSE(image.Save(path.c_str(), CXIMAGE_FORMAT_JPG));
    EXPECT_STRNE(image.GetLastError(), "");
    // The failed save must not create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
    EXPECT_FALSE(image.Save((dir / "photo.png").c_str(), CXIMAGE_FORMAT_PNG));
    // The PNG save directly inside the temporary folder is expected to fail as well, and
    // afterwards the folder must hold no files at all.
    EXPECT_TRUE(image_test::OtherFiles(dir.Path(), {}).empty());
}

// Files may grow to 4 KiB only, as on a disk that fills up during the write.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Ignoring SIGXFSZ makes writes past the limit fail with an error instead of ending the
        // test process, which is the signal's default action.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        // Only the soft limit changes, so the destructor can raise it back to the saved value.
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit is restored before the old signal handler, so no write can hit the limit while
        // the default action is back in force.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// The 200×200 noise BMP is 54 + 600 × 200 = 120054 bytes, far beyond the 4096 allowed, so the
// write fails partway through.
TEST(CxImageSaveTest, AFailedWriteLeavesNoFileAndKeepsTheOldOne)
{
    TempDir dir;
    const auto existing = dir.WriteFile("old.bmp", "previous photo");
    std::mt19937 random(3);
    CxImage noisy =
        MakeImage(200, 200, [&](int, int) { return Rgb(random() & 255, random() & 255, random() & 255); });
    {
        FileSizeLimit limit(4096);
        EXPECT_FALSE(noisy.Save(existing.c_str(), CXIMAGE_FORMAT_BMP));
        EXPECT_STRNE(noisy.GetLastError(), "");
        EXPECT_FALSE(noisy.Save((dir / "new.jpg").c_str(), CXIMAGE_FORMAT_JPG));
    }
    // The failed save over old.bmp must keep its previous contents.
    EXPECT_EQ(ReadFile(existing), "previous photo");
    // No partial or temporary file may remain besides old.bmp.
    EXPECT_EQ(image_test::OtherFiles(dir.Path(), {"old.bmp"}), std::vector<std::string>{});

    // Once the limit is lifted, saving over the existing file replaces it with the exact picture.
    ASSERT_TRUE(noisy.Save(existing.c_str(), CXIMAGE_FORMAT_BMP)) << noisy.GetLastError();
    CxImage replaced(existing.c_str(), CXIMAGE_FORMAT_BMP);
    EXPECT_EQ(MaxDifference(noisy, replaced), 0);
    EXPECT_EQ(image_test::OtherFiles(dir.Path(), {"old.bmp"}), std::vector<std::string>{});
}

TEST(CxImageSaveTest, EncodingIntoAFullStreamFails)
{
    CxImage image = MakeImage(64, 64, Pattern);
    // Every write to /dev/full fails with ENOSPC, so each encode into it must fail.
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(image.Encode(full, CXIMAGE_FORMAT_BMP));
    EXPECT_STRNE(image.GetLastError(), "");
    // clearerr drops the error flag left by the BMP attempt, so the JPEG attempt meets the full
    // device on its own.
    std::clearerr(full);
    EXPECT_FALSE(image.Encode(full, CXIMAGE_FORMAT_JPG));
    std::fclose(full);

    BYTE small[100];
    CxMemFile memory(small, sizeof small);
    // A 100-byte fixed buffer cannot hold the 64×64 BMP, so encoding must fail.
    EXPECT_FALSE(image.Encode(&memory, CXIMAGE_FORMAT_BMP));
    CxMemFile growing;
    EXPECT_TRUE(image.Encode(&growing, CXIMAGE_FORMAT_BMP));
    // A CxMemFile built without a buffer grows, and holds the 14-byte file header plus GetSize()
    // bytes.
    EXPECT_EQ(growing.Size(), 14u + image.GetSize());
}
} // namespace

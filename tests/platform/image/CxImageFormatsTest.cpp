/*
 * Checks the CxImage decoder on BMP, PNG, TIFF, JPEG, JPEG 2000 and GIF: each format must load
 * with the right type, size, depth and pixels, and truncated, damaged, random or hand-built
 * hostile input must be refused with an error message rather than decoded. Fixtures makes each
 * test file on demand from one 37x23 original through ffmpeg, cached in a temporary folder that
 * each test object owns. Hand-made headers come from small little- and big-endian writers, and
 * real JPEG and JPEG 2000 files are patched to declare other sizes or tile grids. Memory on
 * hostile tile grids is measured in a forked child, and lazy loading of codec libraries in a
 * death-test process.
 */
#include "ImageTestSupport.h"

#include "platform/image/CxImage.h"
#include "tests/support/LoadedLibraries.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace
{
using image_test::MakeImage;
using image_test::MaxDifference;
using image_test::ReadBytes;
using image_test::Rgb;
using image_test::WriteBytes;
using testing_support::TempDir;

// Fills the original with a gradient in which neighbouring pixels differ, so a shifted or lossy
// decode shows in MaxDifference; at the far corner, x 36 and y 22, it gives 216, 220 and 56,
// within 0 to 255.
RGBQUAD Smooth(int x, int y)
{
    return Rgb(x * 6, y * 10, 200 - x * 4);
}

struct FormatCase
{
    const char* name;
    const char* file;
    /// ffmpeg options that turn the BMP original into `file`; empty for the original itself.
    const char* ffmpeg;
    DWORD type;
    DWORD bpp;
    bool grey;
    /// Largest channel difference from the original, -1 where the conversion changes the colours on purpose.
    int tolerance;
    /// Largest channel difference from ffmpeg's own decoding of the same file.
    int ffmpegTolerance = 0;
};

// bpp is the depth CxImage reports, not the file's own: the 32-bit and 16-bit BMPs load at 24, the
// one-bit BMP at 8 as grey. A tolerance of -1 skips the comparison with the original, while the
// ffmpeg comparison runs for every case.
const FormatCase kFormats[] = {
    {"Bmp", "t.bmp", "", CXIMAGE_FORMAT_BMP, 24, false, 0},
    {"Bmp32Bits", "a.bmp", "-pix_fmt bgra", CXIMAGE_FORMAT_BMP, 24, false, 0},
    {"Bmp16BitMasks", "m.bmp", "-pix_fmt rgb565le", CXIMAGE_FORMAT_BMP, 24, false, -1, 1},
    {"BmpPalette", "p.bmp", "-pix_fmt pal8", CXIMAGE_FORMAT_BMP, 8, false, -1},
    {"BmpGrey", "g.bmp", "-pix_fmt gray", CXIMAGE_FORMAT_BMP, 8, true, -1},
    {"BmpOneBit", "1.bmp", "-pix_fmt monob", CXIMAGE_FORMAT_BMP, 8, true, -1},
    {"Png", "t.png", "", CXIMAGE_FORMAT_PNG, 24, false, 0},
    {"PngWithAlpha", "a.png", "-pix_fmt rgba", CXIMAGE_FORMAT_PNG, 24, false, 0},
    {"Png16BitsPerChannel", "w.png", "-pix_fmt rgb48be", CXIMAGE_FORMAT_PNG, 24, false, 1, 1},
    {"PngGrey", "g.png", "-pix_fmt gray", CXIMAGE_FORMAT_PNG, 8, true, -1},
    {"PngPalette", "p.png", "-pix_fmt pal8", CXIMAGE_FORMAT_PNG, 8, false, -1},
    {"Tiff", "t.tif", "", CXIMAGE_FORMAT_TIF, 24, false, 0},
    {"TiffGrey", "g.tif", "-pix_fmt gray", CXIMAGE_FORMAT_TIF, 8, true, -1},
    {"Jpeg", "t.jpg", "-q:v 2 -pix_fmt yuvj444p", CXIMAGE_FORMAT_JPG, 24, false, 12, 4},
    {"Jpeg2000File", "t.jp2", "-c:v libopenjpeg -numresolution 3 -format jp2", CXIMAGE_FORMAT_JP2, 24, false,
     2},
    {"Jpeg2000CodeStream", "t.j2k", "-c:v libopenjpeg -numresolution 3 -format j2k", CXIMAGE_FORMAT_JPC, 24,
     false, 2},
    {"Jpeg2000Grey", "g.jp2", "-c:v libopenjpeg -numresolution 3 -pix_fmt gray", CXIMAGE_FORMAT_JP2, 8, true,
     -1},
    {"Gif", "t.gif", "", CXIMAGE_FORMAT_GIF, 8, false, -1},
};

// Lets gtest name a case by its name instead of dumping its bytes.
void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

// Fixtures are made on demand from one small original, by our BMP writer and the real ffmpeg.
class Fixtures
{
public:
    // CxImage's own BMP writer saves the original as t.bmp, which the Bmp case reads back directly
    // and ffmpeg takes as the input for every other file.
    Fixtures()
    {
        m_original = MakeImage(37, 23, Smooth);
        m_original.Save((m_dir / "t.bmp").c_str(), CXIMAGE_FORMAT_BMP);
    }

    // ffmpeg runs only when the file is not yet there, so a format asked for twice in one test is
    // converted once. A failed conversion is recorded as a failure and the path is still returned,
    // so the load that follows fails as well.
    std::filesystem::path Get(const FormatCase& format)
    {
        const auto path = m_dir / format.file;
        if (!std::filesystem::exists(path))
        {
            int status = 0;
            image_test::Run("ffmpeg -nostdin -v error -y -i '" + (m_dir / "t.bmp").string() + "' " +
                                format.ffmpeg + " '" + path.string() + "' 2>&1",
                            &status);
            EXPECT_EQ(status, 0) << "ffmpeg could not make " << format.file;
        }
        return path;
    }

    const CxImage& Original() const { return m_original; }
    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
    CxImage m_original;
};

class CxImageFormatTest : public ::testing::TestWithParam<FormatCase>
{
protected:
    Fixtures m_fixtures;
};

TEST_P(CxImageFormatTest, LoadsTypeSizeAndDepth)
{
    const FormatCase& format = GetParam();
    const std::string path = m_fixtures.Get(format).string();
    // As the file list does: the format found from the content.
    CxImage found(path.c_str(), CXIMAGE_FORMAT_UNKNOWN);
    ASSERT_TRUE(found.IsValid()) << found.GetLastError();
    EXPECT_EQ(found.GetType(), format.type);
    EXPECT_EQ(found.GetWidth(), 37u);
    EXPECT_EQ(found.GetHeight(), 23u);
    EXPECT_EQ(found.GetBpp(), format.bpp);
    EXPECT_EQ(found.IsGrayScale(), format.grey);
    // Only conversions that keep the colours are compared with the original; palette, grey,
    // one-bit and 16-bit-mask cases change them and skip this.
    if (format.tolerance >= 0)
    {
        EXPECT_LE(MaxDifference(found, m_fixtures.Original()), format.tolerance);
    }
    const std::vector<CxImage> reference = image_test::DecodeWithFfmpeg(path, 37, 23);
    ASSERT_FALSE(reference.empty());
    // ffmpeg's decoding of the very same file is the second reference: most cases allow no
    // difference, JPEG up to 4, the 16-bit cases 1.
    EXPECT_LE(MaxDifference(found, reference.front()), format.ffmpegTolerance);

    // As the e-mail copy does: the format named by the extension.
    CxImage named(path.c_str(), format.type);
    ASSERT_TRUE(named.IsValid()) << named.GetLastError();
    // Naming the format must give exactly the pixels that detection from the content gave.
    EXPECT_EQ(MaxDifference(found, named), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, CxImageFormatTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CxImageFormatsTest, ContentOfAnotherFormatThanNamedIsRefused)
{
    Fixtures fixtures;
    // The file of kFormats[1], a BMP, is opened as a JPEG and then as four other formats; each
    // attempt must fail with a message.
    const std::string png = fixtures.Get(kFormats[1]).string();
    CxImage image(png.c_str(), CXIMAGE_FORMAT_JPG);
    EXPECT_FALSE(image.IsValid());
    EXPECT_STRNE(image.GetLastError(), "");

    for (DWORD unsupported : {CXIMAGE_FORMAT_ICO, CXIMAGE_FORMAT_TGA, CXIMAGE_FORMAT_PCX, CXIMAGE_FORMAT_RAS})
    {
        CxImage other(png.c_str(), unsupported);
        EXPECT_FALSE(other.IsValid());
        EXPECT_STRNE(other.GetLastError(), "");
    }
    // A file that does not exist fails the same way, with a message.
    CxImage missing((fixtures.Dir() / "missing.png").c_str(), CXIMAGE_FORMAT_UNKNOWN);
    EXPECT_FALSE(missing.IsValid());
    EXPECT_STRNE(missing.GetLastError(), "");
}

struct CutCase
{
    const FormatCase* format;
    int percent;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.format->name << " cut at " << c.percent << "%";
}

class CxImageTruncatedTest : public ::testing::TestWithParam<CutCase>
{
protected:
    Fixtures m_fixtures;
};

TEST_P(CxImageTruncatedTest, TruncatedFileIsRefused)
{
    const CutCase& cut = GetParam();
    std::vector<BYTE> bytes = ReadBytes(m_fixtures.Get(*cut.format));
    ASSERT_GT(bytes.size(), 100u);
    // Keeps the first percent of the bytes, e.g. a 1000-byte file cut at 10 leaves 100; each cut
    // is decoded with the format named and with detection from the content.
    bytes.resize(bytes.size() * static_cast<std::size_t>(cut.percent) / 100);
    for (DWORD type : {cut.format->type, CXIMAGE_FORMAT_UNKNOWN})
    {
        CxImage image;
        EXPECT_FALSE(image.Decode(bytes.data(), static_cast<DWORD>(bytes.size()), type));
        EXPECT_FALSE(image.IsValid());
        EXPECT_STRNE(image.GetLastError(), "");
    }
}

// Gives 7 formats times 3 cuts, 21 cases; the pointers refer into the static kFormats array, so
// they stay valid for the whole run.
std::vector<CutCase> Cuts()
{
    std::vector<CutCase> cuts;
    for (const char* name : {"Bmp", "Png", "Tiff", "Jpeg", "Jpeg2000File", "Jpeg2000CodeStream", "Gif"})
        for (int percent : {10, 50, 90})
            for (const FormatCase& format : kFormats)
                if (std::strcmp(format.name, name) == 0)
                    cuts.push_back({&format, percent});
    return cuts;
}

INSTANTIATE_TEST_SUITE_P(Cuts, CxImageTruncatedTest, ::testing::ValuesIn(Cuts()),
                         [](const auto& info) {
                             return std::string(info.param.format->name) + "At" +
                                    std::to_string(info.param.percent) + "Percent";
                         });

class CxImageDamageTest : public ::testing::TestWithParam<FormatCase>
{
protected:
    Fixtures m_fixtures;
};

TEST_P(CxImageDamageTest, DamagedBytesGiveAPictureOrAClearError)
{
    const std::vector<BYTE> original = ReadBytes(m_fixtures.Get(GetParam()));
    ASSERT_FALSE(original.empty());
    // A fixed seed makes every round's damage the same on each run, so a failure can be
    // reproduced.
    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round)
    {
        std::vector<BYTE> bytes = original;
        // Changes 1 to 8 random bytes; XOR with a value from 1 to 255 always alters the byte.
        for (int n = 1 + static_cast<int>(random() % 8); n > 0; --n)
            bytes[random() % bytes.size()] ^= static_cast<BYTE>(1 + random() % 255);
        // Every fourth round also cuts the file to between 1 byte and its full length.
        if (round % 4 == 0)
            bytes.resize(1 + random() % bytes.size());
        CxImage image;
        // Damage may still leave a valid picture; it must then stay within the pixel limit, have
        // one of the two depths the decoder gives, and survive Resample.
        if (image.Decode(bytes.data(), static_cast<DWORD>(bytes.size()), GetParam().type))
        {
            EXPECT_LE(static_cast<std::uint64_t>(image.GetWidth()) * image.GetHeight(),
                      platform::image::MaxImagePixels);
            EXPECT_TRUE(image.GetBpp() == 8 || image.GetBpp() == 24);
            EXPECT_TRUE(image.Resample(5, 5, 2));
        }
        else
        {
            EXPECT_FALSE(image.IsValid());
            EXPECT_STRNE(image.GetLastError(), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CxImageDamageTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CxImageFormatsTest, GarbageAfterEachSignatureIsRefused)
{
    std::mt19937 random(11);
    // Each signature is followed by random bytes, and the empty start gives pure random bytes with
    // detection from the content; 20 rounds of 8 starts make 160 decodes of 1 to 3000 bytes, and a
    // length shorter than the signature leaves the signature unchanged.
    const std::vector<std::pair<std::vector<BYTE>, DWORD>> starts = {
        {{'B', 'M'}, CXIMAGE_FORMAT_BMP},
        {{0xFF, 0xD8, 0xFF}, CXIMAGE_FORMAT_JPG},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, CXIMAGE_FORMAT_PNG},
        {{'G', 'I', 'F', '8', '9', 'a'}, CXIMAGE_FORMAT_GIF},
        {{'I', 'I', 42, 0}, CXIMAGE_FORMAT_TIF},
        {{0, 0, 0, 0x0C, 'j', 'P', ' ', ' '}, CXIMAGE_FORMAT_JP2},
        {{0xFF, 0x4F, 0xFF, 0x51}, CXIMAGE_FORMAT_JPC},
        {{}, CXIMAGE_FORMAT_UNKNOWN},
    };
    for (int round = 0; round < 20; ++round)
        for (const auto& [start, type] : starts)
        {
            std::vector<BYTE> bytes = start;
            const std::size_t length = 1 + random() % 3000;
            while (bytes.size() < length)
                bytes.push_back(static_cast<BYTE>(random()));
            CxImage image;
            EXPECT_FALSE(image.Decode(bytes.data(), static_cast<DWORD>(bytes.size()), type))
                << "type " << type;
            EXPECT_STRNE(image.GetLastError(), "");
        }
    CxImage empty;
    // Null data of length zero must fail with a message as well.
    EXPECT_FALSE(empty.Decode(nullptr, 0, CXIMAGE_FORMAT_BMP));
    EXPECT_STRNE(empty.GetLastError(), "");
}

// Little-endian writers for hand-made headers.
void Put16(std::vector<BYTE>& out, unsigned v)
{
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
}
void Put32(std::vector<BYTE>& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void PutBig32(std::vector<BYTE>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<BYTE>(v >> shift));
}

// Builds a BMP: the 14-byte file header, left out when fileHeader is false to give a bare DIB,
// with size and pixel offset left zero; then a 40-byte info header whose size field is headerSize,
// with one plane, the given depth, no compression and `colours` as the colour-table count; then
// pixelBytes bytes of 0x55. Each argument can be made to lie, as the hostile cases do.
std::vector<BYTE> Bitmap(std::int32_t width, std::int32_t height, unsigned bpp, std::uint32_t colours = 0,
                         std::uint32_t headerSize = 40, bool fileHeader = true, std::size_t pixelBytes = 64)
{
    std::vector<BYTE> out;
    if (fileHeader)
    {
        out = {'B', 'M'};
        Put32(out, 0);
        Put32(out, 0);
        Put32(out, 0);
    }
    Put32(out, headerSize);
    Put32(out, static_cast<std::uint32_t>(width));
    Put32(out, static_cast<std::uint32_t>(height));
    Put16(out, 1);
    Put16(out, bpp);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, colours);
    Put32(out, 0);
    out.resize(out.size() + pixelBytes, 0x55);
    return out;
}

// A PNG with its signature, an IHDR declaring an 8-bit RGB image of the given size, an empty IDAT
// and IEND, each chunk with a length and CRC.
std::vector<BYTE> PngWithSize(std::uint32_t width, std::uint32_t height)
{
    std::vector<BYTE> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<BYTE> chunk = {'I', 'H', 'D', 'R'};
    PutBig32(chunk, width);
    PutBig32(chunk, height);
    chunk.insert(chunk.end(), {8, 2, 0, 0, 0});
    PutBig32(out, 13);
    out.insert(out.end(), chunk.begin(), chunk.end());
    // The CRC covers the chunk type and data, which `chunk` holds, but not the length written
    // ahead of it.
    PutBig32(out, static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
    // An empty IDAT ends the header chunks, so the size is judged before any pixels are looked for.
    PutBig32(out, 0);
    const BYTE data[] = {'I', 'D', 'A', 'T'};
    out.insert(out.end(), data, data + 4);
    PutBig32(out, static_cast<std::uint32_t>(crc32(0, data, 4)));
    PutBig32(out, 0);
    const BYTE end[] = {'I', 'E', 'N', 'D'};
    out.insert(out.end(), end, end + 4);
    PutBig32(out, static_cast<std::uint32_t>(crc32(0, end, 4)));
    return out;
}

// A GIF89a with the given logical screen, a two-entry global colour table, one image descriptor
// covering the whole screen with a few bytes of data, and the trailer.
std::vector<BYTE> GifWithSize(unsigned width, unsigned height)
{
    std::vector<BYTE> out = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(out, width);
    Put16(out, height);
    // 0x80 sets the global colour table flag with a size field of 0, meaning two entries, here
    // black and white; the comma opens the image descriptor.
    out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, ','});
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, width);
    Put16(out, height);
    out.insert(out.end(), {0, 2, 2, 0x4C, 0x01, 0, ';'});
    return out;
}

// A little-endian TIFF whose single IFD at offset 8 has nine entries: width, height, 8 bits per
// sample, no compression, photometric 1, one sample per pixel, and one strip of 16 bytes at offset
// 200 with rows per strip equal to the height.
std::vector<BYTE> TiffWithSize(std::uint32_t width, std::uint32_t height, std::size_t fileSize = 216)
{
    std::vector<BYTE> out = {'I', 'I', 42, 0};
    Put32(out, 8);
    const std::pair<unsigned, std::uint32_t> entries[] = {{256, width}, {257, height}, {258, 8},
                                                          {259, 1},     {262, 1},      {273, 200},
                                                          {277, 1},     {278, height}, {279, 16}};
    Put16(out, 9);
    for (const auto& [tag, value] : entries)
    {
        // Bits per sample, compression, photometric and samples per pixel are SHORT (type 3), the
        // rest LONG (type 4); with a count of 1 the value sits in the entry itself, and
        // little-endian order puts a SHORT in its first two bytes.
        const bool isShort = tag == 258 || tag == 259 || tag == 262 || tag == 277;
        Put16(out, tag);
        Put16(out, isShort ? 3 : 4);
        Put32(out, 1);
        Put32(out, value);
    }
    // A next-IFD offset of 0 ends the chain; the IFD ends at 8 + 2 + 9 × 12 + 4 = 122, before the
    // strip at 200, and the default size of 216 holds the strip exactly.
    Put32(out, 0);
    // The 16 bytes of pixels sit at 200; a shorter file cuts them off.
    out.resize(fileSize, 0x80);
    return out;
}

// Sets the size fields of the first marker `marker` (JPEG SOF0 or JPEG 2000 SIZ) of a real file.
std::vector<BYTE> Patched(std::vector<BYTE> bytes, BYTE marker, std::uint32_t width, std::uint32_t height)
{
    // Takes the first 0xFF followed by the marker; keeping i + 16 below the size keeps every write
    // below in bounds.
    for (std::size_t i = 0; i + 16 < bytes.size(); ++i)
    {
        if (bytes[i] != 0xFF || bytes[i + 1] != marker)
            continue;
        if (marker == 0xC0)
        {
            // In SOF0 the segment length and precision fill i + 2 to i + 4, then height and width
            // follow as big-endian 16-bit values; 60000 goes in as 0xEA then 0x60.
            bytes[i + 5] = static_cast<BYTE>(height >> 8);
            bytes[i + 6] = static_cast<BYTE>(height);
            bytes[i + 7] = static_cast<BYTE>(width >> 8);
            bytes[i + 8] = static_cast<BYTE>(width);
        }
        else
        {
            // In SIZ, Lsiz and Rsiz fill i + 2 to i + 5, then Xsiz and Ysiz follow as big-endian
            // 32-bit values.
            for (int k = 0; k < 4; ++k)
            {
                bytes[i + 6 + k] = static_cast<BYTE>(width >> (24 - 8 * k));
                bytes[i + 10 + k] = static_cast<BYTE>(height >> (24 - 8 * k));
            }
        }
        return bytes;
    }
    ADD_FAILURE() << "marker not found";
    return bytes;
}

/// A JPEG 2000 file or code stream whose SIZ segment (and image header box) declares another size and
/// tile grid: a few hundred bytes can ask the decoder for any number of tiles.
std::vector<BYTE> WithTileGrid(std::vector<BYTE> bytes, std::uint32_t width, std::uint32_t height,
                               std::uint32_t tileWidth, std::uint32_t tileHeight)
{
    // Writes `value` big-endian into four bytes starting at `at`.
    const auto put = [&bytes](std::size_t at, std::uint32_t value)
    {
        for (int k = 0; k < 4; ++k)
            bytes[at + static_cast<std::size_t>(k)] = static_cast<BYTE>(value >> (24 - 8 * k));
    };
    // Only the JP2 file has an ihdr box, which holds the height before the width; in a bare code
    // stream the search finds nothing and the bytes are left as they are.
    for (std::size_t i = 0; i + 8 < bytes.size(); ++i)
        if (std::memcmp(&bytes[i], "ihdr", 4) == 0)
        {
            put(i + 4, height);
            put(i + 8, width);
            break;
        }
    // Looks for SOC directly followed by SIZ; keeping i + 46 below the size keeps the 32 bytes
    // written from i + 8 in range. Tiles of 256 on 17 by 8000000 give 1 × 31250 tiles, tiles of 64
    // on 8192 by 8192 give 128 × 128 = 16384.
    for (std::size_t i = 0; i + 46 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0x4F && bytes[i + 2] == 0xFF && bytes[i + 3] == 0x51)
        {
            // Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz YTOsiz after Lsiz and Rsiz.
            const std::uint32_t fields[] = {width, height, 0, 0, tileWidth, tileHeight, 0, 0};
            for (std::size_t f = 0; f < 8; ++f)
                put(i + 8 + 4 * f, fields[f]);
            return bytes;
        }
    ADD_FAILURE() << "no SIZ segment";
    return bytes;
}

/// `bytes` with `marker` put between the start of the code stream and its SIZ segment; the decoder
/// steps over markers it does not know to find SIZ.
std::vector<BYTE> WithMarkerBeforeSize(std::vector<BYTE> bytes, std::vector<BYTE> marker)
{
    // Inserts the marker right after SOC, at i + 2, so SIZ no longer follows SOC directly; an
    // empty marker leaves the bytes unchanged. It must run after WithTileGrid, whose search needs
    // the two adjacent.
    for (std::size_t i = 0; i + 4 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0x4F && bytes[i + 2] == 0xFF && bytes[i + 3] == 0x51)
        {
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(i) + 2, marker.begin(), marker.end());
            return bytes;
        }
    ADD_FAILURE() << "no SIZ segment";
    return bytes;
}

/// Decodes `bytes` in a child process; the most memory the child ever held, in kilobytes, and whether
/// it was refused with an error that holds `error`.
std::pair<long, bool> DecodeInChild(const std::vector<BYTE>& bytes, DWORD type, const char* error)
{
    // The decode runs in a forked child, so its peak memory is read from wait4 apart from the test
    // process, and whatever the decoder allocates ends with the child.
    const pid_t child = fork();
    if (child == 0)
    {
        CxImage image;
        const bool refused = !image.Decode(bytes.data(), static_cast<DWORD>(bytes.size()), type) &&
                             std::string(image.GetLastError()).find(error) != std::string::npos;
        // Exits 0 only when the decode failed and its message holds `error`; _exit skips the exit
        // handlers and stream flushes the child inherited from the test process.
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    // A failed fork or wait gives -1 and false, which fails the caller's check of `refused`.
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return {-1, false};
    // On Linux ru_maxrss is in kilobytes.
    return {usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

struct TileGridCase
{
    const char* name;
    const char* format;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t tile;
    /// Put between SOC and SIZ.
    std::vector<BYTE> beforeSize;
    const char* error;
};

void PrintTo(const TileGridCase& c, std::ostream* os)
{
    *os << c.name;
}

class CxImageTileGridTest : public ::testing::TestWithParam<TileGridCase>
{
protected:
    Fixtures m_fixtures;
};

struct HostileCase
{
    const char* name;
    std::function<std::vector<BYTE>(Fixtures&)> make;
    DWORD type;
    /// A piece of the expected error, or null when any clear error will do.
    const char* error;
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class CxImageHostileTest : public ::testing::TestWithParam<HostileCase>
{
protected:
    Fixtures m_fixtures;
};

TEST_P(CxImageHostileTest, HeaderIsRefusedBeforeAnyPixelMemory)
{
    // Each case builds its bytes itself, some by hand and some by patching a fixture file.
    const std::vector<BYTE> bytes = GetParam().make(m_fixtures);
    CxImage image;
    EXPECT_FALSE(image.Decode(bytes.data(), static_cast<DWORD>(bytes.size()), GetParam().type));
    EXPECT_FALSE(image.IsValid());
    const std::string error = image.GetLastError();
    EXPECT_FALSE(error.empty());
    // A case with a null error accepts any nonempty message.
    if (GetParam().error)
    {
        EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    }
}

// Throws with the name when no case matches, so a mistyped name fails the test.
const FormatCase& Format(const char* name)
{
    for (const FormatCase& format : kFormats)
        if (std::strcmp(format.name, name) == 0)
            return format;
    throw std::runtime_error(name);
}

// Worked sizes: 30000 × 30000 is 900 million pixels; DibPixelsTruncated declares 640 × 480 at 32
// bits, 1228800 bytes of pixels, but carries 1000; TiffStripBeyondTheFile ends the file at 208,
// leaving 8 of the strip's 16 bytes.
INSTANTIATE_TEST_SUITE_P(
    Headers, CxImageHostileTest,
    ::testing::Values(
        HostileCase{"BmpHugeSize", [](Fixtures&) { return Bitmap(30000, 30000, 24); }, CXIMAGE_FORMAT_BMP,
                    "too large"},
        HostileCase{"BmpTooWide", [](Fixtures&) { return Bitmap(1 << 30, 1, 24); }, CXIMAGE_FORMAT_BMP,
                    "too large"},
        HostileCase{"BmpZeroWidth", [](Fixtures&) { return Bitmap(0, 10, 24); }, CXIMAGE_FORMAT_BMP, nullptr},
        HostileCase{"BmpZeroHeight", [](Fixtures&) { return Bitmap(10, 0, 24); }, CXIMAGE_FORMAT_BMP,
                    nullptr},
        HostileCase{"BmpNegativeWidth", [](Fixtures&) { return Bitmap(-10, 10, 24); }, CXIMAGE_FORMAT_BMP,
                    nullptr},
        HostileCase{"BmpLowestHeight", [](Fixtures&) { return Bitmap(10, INT32_MIN, 24); },
                    CXIMAGE_FORMAT_BMP, nullptr},
        HostileCase{"BmpOddDepth", [](Fixtures&) { return Bitmap(4, 4, 7); }, CXIMAGE_FORMAT_BMP, nullptr},
        HostileCase{"BmpColourTableTooLong", [](Fixtures&) { return Bitmap(4, 4, 8, 1000); },
                    CXIMAGE_FORMAT_BMP, nullptr},
        HostileCase{"BmpHeaderLongerThanFile", [](Fixtures&) { return Bitmap(4, 4, 24, 0, 0x7FFFFFFF); },
                    CXIMAGE_FORMAT_BMP, nullptr},
        HostileCase{"DibPixelsTruncated", [](Fixtures&) { return Bitmap(640, 480, 32, 0, 40, false, 1000); },
                    CXIMAGE_FORMAT_BMP, "truncated"},
        HostileCase{"DibHeaderTruncated",
                    [](Fixtures&)
                    {
                        auto b = Bitmap(4, 4, 24, 0, 40, false, 0);
                        b.resize(20);
                        return b;
                    },
                    CXIMAGE_FORMAT_BMP, "truncated"},
        HostileCase{"PngHugeSize", [](Fixtures&) { return PngWithSize(30000, 30000); }, CXIMAGE_FORMAT_PNG,
                    "too large"},
        HostileCase{"PngBeyondTheLimit", [](Fixtures&) { return PngWithSize(1000000, 10); },
                    CXIMAGE_FORMAT_PNG, nullptr},
        HostileCase{"PngWithoutPixels", [](Fixtures&) { return PngWithSize(10, 10); }, CXIMAGE_FORMAT_PNG,
                    nullptr},
        HostileCase{"GifHugeScreen", [](Fixtures&) { return GifWithSize(65535, 65535); }, CXIMAGE_FORMAT_GIF,
                    "too large"},
        HostileCase{"TiffHugeSize", [](Fixtures&) { return TiffWithSize(100000, 100000); },
                    CXIMAGE_FORMAT_TIF, "too large"},
        HostileCase{"TiffStripBeyondTheFile", [](Fixtures&) { return TiffWithSize(4, 4, 208); },
                    CXIMAGE_FORMAT_TIF, nullptr},
        HostileCase{"JpegHugeSize",
                    [](Fixtures& f) { return Patched(ReadBytes(f.Get(Format("Jpeg"))), 0xC0, 60000, 60000); },
                    CXIMAGE_FORMAT_JPG, "too large"},
        HostileCase{"Jpeg2000HugeSize",
                    [](Fixtures& f)
                    { return Patched(ReadBytes(f.Get(Format("Jpeg2000CodeStream"))), 0x51, 100000, 100000); },
                    CXIMAGE_FORMAT_JPC, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });
TEST_P(CxImageTileGridTest, IsRefusedBeforeTheDecoderAllocatesForIt)
{
    const TileGridCase& c = GetParam();
    const FormatCase& format = Format(c.format);
    // The grid is written before the marker is inserted, since WithTileGrid finds SIZ only right
    // after SOC.
    const std::vector<BYTE> bytes = WithMarkerBeforeSize(
        WithTileGrid(ReadBytes(m_fixtures.Get(format)), c.width, c.height, c.tile, c.tile), c.beforeSize);
    const auto [peak, refused] = DecodeInChild(bytes, format.type, c.error);
    EXPECT_TRUE(refused);
    // The header alone never costs the memory of a picture (the child starts with this process's own).
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    // 64 * 1024 kilobytes allows 64 MiB of growth over the parent's own peak for reading the
    // header and refusing it.
    EXPECT_LT(peak - self.ru_maxrss, 64 * 1024);
}

// Each grid is tried in both forms: a direct tall grid must be refused as too large and 16384
// tiles as too many, while the same grids behind an inserted marker must be refused as corrupt.
INSTANTIATE_TEST_SUITE_P(
    Grids, CxImageTileGridTest,
    ::testing::Values(
        TileGridCase{"CodeStreamTallWithFineTiles", "Jpeg2000CodeStream", 17, 8000000, 256, {}, "too large"},
        TileGridCase{"FileTallWithFineTiles", "Jpeg2000File", 17, 8000000, 256, {}, "too large"},
        TileGridCase{"CodeStreamManySmallTiles", "Jpeg2000CodeStream", 8192, 8192, 64, {}, "too many tiles"},
        TileGridCase{"FileManySmallTiles", "Jpeg2000File", 8192, 8192, 64, {}, "too many tiles"},
        // An unknown marker and a reserved one hide the declared grid from a check that looks for SIZ
        // right after SOC only; the decoder steps over both.
        TileGridCase{"TallBehindUnknownMarker", "Jpeg2000File", 17, 8000000, 256, {0xFF, 0xFF}, "corrupt"},
        TileGridCase{"TallBehindReservedMarker", "Jpeg2000File", 17, 8000000, 256, {0xFF, 0x30}, "corrupt"},
        TileGridCase{
            "ManySmallTilesBehindUnknownMarker", "Jpeg2000File", 8192, 8192, 64, {0xFF, 0xFF}, "corrupt"},
        TileGridCase{
            "ManySmallTilesBehindReservedMarker", "Jpeg2000File", 8192, 8192, 64, {0xFF, 0x30}, "corrupt"}),
    [](const auto& info) { return std::string(info.param.name); });
struct LazyCodecCase
{
    const char* format;
    /// Part of the library's file name.
    const char* library;
};

class CxImageLazyCodecTest : public ::testing::TestWithParam<LazyCodecCase>
{
protected:
    Fixtures m_fixtures;
};

TEST_P(CxImageLazyCodecTest, LibraryIsOpenedWithTheFirstPictureOfItsKind)
{
    const FormatCase* format = nullptr;
    for (const FormatCase& f : kFormats)
        if (std::strcmp(f.name, GetParam().format) == 0)
            format = &f;
    ASSERT_NE(format, nullptr);
    const std::vector<BYTE> bytes = image_test::ReadBytes(m_fixtures.Get(*format));
    const std::string library = GetParam().library;
    // In a process of its own, where no earlier test has read such a picture.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 0 needs all three: the library not mapped before the decode, a decode of the right
    // size within the case's tolerance, and the library mapped afterwards; the printed line shows
    // which of them failed.
    EXPECT_EXIT(
        {
            const bool before = testing_support::IsMapped(library);
            CxImage image;
            const bool read = image.Decode(bytes.data(), static_cast<DWORD>(bytes.size()), format->type) &&
                              image.GetWidth() == 37 && image.GetHeight() == 23 &&
                              MaxDifference(image, m_fixtures.Original()) <= format->tolerance;
            const bool after = testing_support::IsMapped(library);
            std::fprintf(stderr, "loaded before: %d, read: %d, loaded after: %d\n", before, read, after);
            std::exit(!before && read && after ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Codecs, CxImageLazyCodecTest,
                         ::testing::Values(LazyCodecCase{"Tiff", "libtiff.so"},
                                           LazyCodecCase{"Jpeg2000File", "libopenjp2.so"}),
                         [](const auto& info) { return std::string(info.param.format); });
} // namespace

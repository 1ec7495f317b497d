#include "platform/shell/ExtractImage.h"

#include "platform/com/ComPtr.h"
#include "platform/shell/ItemIdList.h"
#include "platform/shell/ShellFolder.h"
#include "platform/win/Blocking.h"
#include "platform/win/Dib.h"
#include "platform/win/LastError.h"
#include "platform/window/WinGdi.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/OutsideFiles.h"
#include "tests/support/TempDir.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

using platform::com::ComPtr;
using testing_support::TempDir;

namespace
{
/// A picture whose left half is red and right half blue.
QImage TwoColours(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, QColor(255, 0, 0));
    painter.fillRect(width / 2, 0, width - width / 2, height, QColor(0, 0, 255));
    return image;
}

/// Converts `from` into `to` with the real ffmpeg (for the formats Qt does not write).
void Convert(const std::filesystem::path& from, const std::filesystem::path& to)
{
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -i '" + from.string() + "' '" + to.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels; // top-down, row by row
    COLORREF At(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

Picture Read(HBITMAP bitmap)
{
    Picture picture;
    BITMAP info{};
    if (!bitmap || GetObject(bitmap, sizeof info, &info) == 0)
        return picture;
    picture.width = info.bmWidth;
    picture.height = info.bmHeight;
    std::vector<DWORD> bits(static_cast<size_t>(info.bmWidth * info.bmHeight));
    BITMAPINFO header = Dib32Info(info.bmWidth, -info.bmHeight);
    GetDIBits(nullptr, bitmap, 0, static_cast<UINT>(info.bmHeight), bits.data(), &header, DIB_RGB_COLORS);
    for (const DWORD bgra : bits)
        picture.pixels.push_back(RGB((bgra >> 16) & 0xFF, (bgra >> 8) & 0xFF, bgra & 0xFF));
    return picture;
}

bool Near(COLORREF actual, COLORREF wanted, int tolerance = 40)
{
    return std::abs(GetRValue(actual) - GetRValue(wanted)) <= tolerance &&
           std::abs(GetGValue(actual) - GetGValue(wanted)) <= tolerance &&
           std::abs(GetBValue(actual) - GetBValue(wanted)) <= tolerance;
}

class ExtractImageTest : public testing::Test
{
protected:
    // The tests call the namespace themselves, on the one thread they have, which the window layer makes
    // the window's thread; the program asks from its workers.
    const platform::ScopedAllowBlocking m_ownLookUps{platform::BlockingScope::TestWait};
    /// The extractor that the file's folder hands out for it.
    HRESULT ExtractorFor(const std::filesystem::path& file, IExtractImage** extractor)
    {
        ComPtr<IShellFolder> desktop;
        EXPECT_EQ(SHGetDesktopFolder(desktop.Put()), S_OK);
        LPITEMIDLIST absolute = ILCreateFromPathA(file.parent_path().c_str());
        ComPtr<IShellFolder> folder;
        HRESULT hr = desktop->BindToObject(absolute, nullptr, IID_IShellFolder, folder.PutVoid());
        ILFree(absolute);
        if (FAILED(hr))
            return hr;
        LPITEMIDLIST child = ILCreateFromPathA(file.c_str());
        LPCITEMIDLIST last = ILFindLastID(child);
        hr = folder->GetUIObjectOf(nullptr, 1, &last, IID_IExtractImage, nullptr,
                                   reinterpret_cast<void**>(extractor));
        ILFree(child);
        return hr;
    }

    /// Extracts `file` at the file list's thumbnail size; the result and the picture.
    HRESULT Extract(const std::filesystem::path& file, Picture& picture, DWORD flags = IEIFLAG_ASPECT)
    {
        ComPtr<IExtractImage> extractor;
        const HRESULT made = ExtractorFor(file, extractor.Put());
        if (FAILED(made))
            return made;
        char location[MAX_PATH] = {};
        const SIZE size{100, 90};
        DWORD priority = 0;
        EXPECT_EQ(extractor->GetLocation(location, MAX_PATH, &priority, &size, 32, &flags), S_OK);
        EXPECT_EQ(std::string(location), file.string());
        HBITMAP bitmap = nullptr;
        const HRESULT hr = extractor->Extract(&bitmap);
        EXPECT_EQ(SUCCEEDED(hr), bitmap != nullptr);
        picture = Read(bitmap);
        if (bitmap)
            DeleteObject(bitmap);
        return hr;
    }

    TempDir dir;
};

struct FormatCase
{
    const char* name;
    const char* file;
    bool throughFfmpeg; // Qt writes no GIF and no JPEG 2000
};

class ExtractImageFormatTest : public ExtractImageTest, public testing::WithParamInterface<FormatCase>
{
};

TEST_P(ExtractImageFormatTest, FitsThePictureIntoTheAskedSizeWithItsColours)
{
    const FormatCase& format = GetParam();
    for (const auto& [width, height, fittedWidth, fittedHeight] : std::vector<std::tuple<int, int, int, int>>{
             {640, 480, 100, 75}, {480, 640, 67, 90}, {40, 30, 100, 75}})
    {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const auto file = dir / (std::to_string(width) + "-" + format.file);
        if (format.throughFfmpeg)
        {
            ASSERT_TRUE(
                TwoColours(width, height).save(QString::fromStdString((dir / "source.png").string())));
            Convert(dir / "source.png", file);
        }
        else
            ASSERT_TRUE(TwoColours(width, height).save(QString::fromStdString(file.string())));
        Picture picture;
        ASSERT_EQ(Extract(file, picture), S_OK);
        EXPECT_EQ(picture.width, fittedWidth);
        EXPECT_EQ(picture.height, fittedHeight);
        EXPECT_TRUE(Near(picture.At(2, picture.height / 2), RGB(255, 0, 0)));
        EXPECT_TRUE(Near(picture.At(picture.width - 3, picture.height / 2), RGB(0, 0, 255)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ExtractImageFormatTest,
    testing::Values(FormatCase{"Jpeg", "photo.jpg", false}, FormatCase{"Png", "photo.png", false},
                    FormatCase{"Bmp", "photo.bmp", false}, FormatCase{"Gif", "photo.gif", true},
                    FormatCase{"Tiff", "photo.tif", false}, FormatCase{"Jpeg2000", "photo.jp2", true}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(ExtractImageTest, OriginalSizeKeepsASmallPictureAsItIs)
{
    const auto file = dir / "small.png";
    ASSERT_TRUE(TwoColours(40, 30).save(QString::fromStdString(file.string())));
    Picture picture;
    ASSERT_EQ(Extract(file, picture, IEIFLAG_ORIGSIZE), S_OK);
    EXPECT_EQ(picture.width, 40);
    EXPECT_EQ(picture.height, 30);
}

TEST_F(ExtractImageTest, FilesThatAreNoPicturesFailSoThatTheConverterCanTry)
{
    Picture picture;
    EXPECT_EQ(Extract(dir.WriteFile("notes.txt", "not a picture at all"), picture), E_FAIL);
    // A name that promises a picture changes nothing: the content decides.
    EXPECT_EQ(Extract(dir.WriteFile("video.jpg", std::string("RIFF\0\0\0\0AVI LIST", 16)), picture), E_FAIL);
    EXPECT_EQ(Extract(dir.WriteFile("empty.png", ""), picture), E_FAIL);
}

TEST_F(ExtractImageTest, OnlyOneRegularFileGetsAnExtractor)
{
    std::filesystem::create_directories(dir / "folder");
    IExtractImage* extractor = nullptr;
    EXPECT_EQ(ExtractorFor(dir / "folder", &extractor), E_FAIL);
    EXPECT_EQ(extractor, nullptr);

    ComPtr<IShellFolder> desktop;
    ASSERT_EQ(SHGetDesktopFolder(desktop.Put()), S_OK);
    LPITEMIDLIST absolute = ILCreateFromPathA(dir.Path().c_str());
    ComPtr<IShellFolder> folder;
    ASSERT_EQ(desktop->BindToObject(absolute, nullptr, IID_IShellFolder, folder.PutVoid()), S_OK);
    ILFree(absolute);
    dir.WriteFile("a.png", "x");
    dir.WriteFile("b.png", "x");
    LPITEMIDLIST a = ILCreateFromPathA((dir / "a.png").c_str());
    LPITEMIDLIST b = ILCreateFromPathA((dir / "b.png").c_str());
    LPCITEMIDLIST both[2] = {ILFindLastID(a), ILFindLastID(b)};
    EXPECT_EQ(folder->GetUIObjectOf(nullptr, 2, both, IID_IExtractImage, nullptr,
                                    reinterpret_cast<void**>(&extractor)),
              E_INVALIDARG);
    ILFree(a);
    ILFree(b);

    ASSERT_EQ(ExtractorFor(dir / "a.png", &extractor), S_OK);
    HBITMAP bitmap = nullptr;
    EXPECT_EQ(extractor->Extract(&bitmap), E_UNEXPECTED) << "no size asked yet";
    extractor->Release();
}

/// The bytes of a 640 x 480 picture in `format`, and the same cut to a third.
std::pair<std::string, std::string> WholeAndCut(const TempDir& dir, const char* name)
{
    const auto file = dir / name;
    EXPECT_TRUE(TwoColours(640, 480).save(QString::fromStdString(file.string())));
    std::ifstream in(file, std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    return {whole, whole.substr(0, whole.size() / 3)};
}

TEST_F(ExtractImageTest, DamagedPicturesThatNobodyWritesFailAsInvalidData)
{
    for (const char* name : {"cut.png", "cut.jpg"})
    {
        SCOPED_TRACE(name);
        const std::string cut = WholeAndCut(dir, name).second;
        Picture picture;
        EXPECT_EQ(Extract(dir.WriteFile(name, cut), picture), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    }
    // A JPEG whose header promises a picture and whose data is noise.
    std::string noise("\xFF\xD8\xFF\xE0", 4);
    for (int i = 0; i < 5000; ++i)
        noise += static_cast<char>((i * 7919) & 0xFF);
    noise += std::string("\xFF\xD9", 2);
    Picture picture;
    EXPECT_EQ(Extract(dir.WriteFile("noise.jpg", noise), picture), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
}

/// Appends to a file in small steps from another thread, as a recorder writes, until told to stop; then
/// writes the rest and closes the file.
class SlowWriter
{
public:
    SlowWriter(const std::filesystem::path& file, const std::string& start, std::string rest)
        : m_out(file, std::ios::binary), m_rest(std::move(rest))
    {
        m_out << start << std::flush;
        m_thread = std::thread(
            [this]
            {
                while (!m_stop)
                {
                    m_out << '\0' << std::flush;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
    }
    /// Stops appending, then writes the rest and closes.
    void Finish()
    {
        if (!m_thread.joinable())
            return;
        m_stop = true;
        m_thread.join();
        m_out.seekp(0);
        m_out << m_rest;
        m_out.close();
    }
    ~SlowWriter() { Finish(); }

private:
    std::ofstream m_out;
    std::string m_rest;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(ExtractImageTest, APictureStillBeingWrittenIsASharingViolation)
{
    const auto [whole, cut] = WholeAndCut(dir, "growing.png");
    SlowWriter writer(dir / "growing.png", cut, whole);
    Picture picture;
    EXPECT_EQ(Extract(dir / "growing.png", picture), HRESULT_SHARING_VIOLATION);
    writer.Finish();
    ASSERT_EQ(Extract(dir / "growing.png", picture), S_OK);
    EXPECT_EQ(picture.width, 100);
}
/// A JPEG 2000 file of `size` x `size` pixels in a few hundred bytes: one tile, `levels` wavelet levels and
/// nothing coded in any band (every code block empty), so it decodes to mid grey. Its full size costs
/// OpenJPEG gigabytes of samples; a thumbnail needs only its coarsest resolutions.
std::string FlatJpeg2000(std::uint32_t size, std::uint32_t levels = 5)
{
    const std::uint32_t bands = 3 * levels + 1;
    const std::uint32_t packets = 3 * (levels + 1);
    std::string bytes;
    const auto put = [&](std::initializer_list<std::uint32_t> values, int width)
    {
        for (const std::uint32_t value : values)
            for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
                bytes.push_back(static_cast<char>(value >> shift));
    };
    std::string stream;
    std::swap(bytes, stream);
    put({0xFF4F, 0xFF51, 47, 0}, 2);              // SOC; SIZ of 47 bytes, no capabilities
    put({size, size, 0, 0, size, size, 0, 0}, 4); // picture, its offset, one tile, its offset
    put({3}, 2);                                  // three components
    put({7, 1, 1, 7, 1, 1, 7, 1, 1}, 1);          // 8 bits, unsigned, not subsampled
    put({0xFF52, 12}, 2);                         // COD
    put({0, 0}, 1);                               // no precincts, layer-resolution order
    put({1}, 2);                                  // one layer
    put({0, levels, 4, 4, 0, 1}, 1);              // no colour transform, the levels, 64 x 64 blocks, 5-3
    put({0xFF5C, 3 + bands}, 2);                  // QCD: no quantisation, a byte for each band
    put({0x40}, 1);
    put({0x40}, 1);
    for (std::uint32_t level = 0; level < levels; ++level)
        put({0x48, 0x48, 0x50}, 1);
    put({0xFF90, 10, 0}, 2);    // SOT of tile 0
    put({12 + 2 + packets}, 4); // the tile part's length
    put({0, 1}, 1);
    put({0xFF93}, 2); // SOD
    for (std::uint32_t packet = 0; packet < packets; ++packet)
        put({0}, 1);  // an empty packet
    put({0xFFD9}, 2); // EOC
    std::swap(bytes, stream);
    put({12}, 4);
    bytes += "jP  \r\n\x87\n";
    put({20}, 4);
    bytes += "ftypjp2 ";
    put({0}, 4);
    bytes += "jp2 ";
    put({8 + 22 + 15}, 4);
    bytes += "jp2h";
    put({22}, 4);
    bytes += "ihdr";
    put({size, size}, 4);
    put({3}, 2);
    put({7, 7, 0, 0}, 1);
    put({15}, 4);
    bytes += "colr";
    put({1, 0, 0}, 1);
    put({16}, 4); // sRGB
    put({static_cast<std::uint32_t>(8 + stream.size())}, 4);
    bytes += "jp2c" + stream;
    return bytes;
}

struct Jpeg2000Case
{
    const char* name;
    /// Makes the file in `dir`.
    std::filesystem::path (*make)(const TempDir& dir);
    /// The thumbnail's size; 0 x 0 when it is refused.
    int width;
    int height;
};

std::string CorpusFile(const char* target, const char* name)
{
    return testing_support::ReadFile(testing_support::SourceDir() / "tests/fuzz/corpus" / target / name);
}

const Jpeg2000Case kJpeg2000Cases[] = {
    // A real picture saved with one resolution (opj_compress -n 1): no coarser one to decode, and every
    // factor asked for refused; OpenJPEG kept the last one and crashed on it.
    {"OneResolution",
     [](const TempDir& dir)
     { return dir.WriteFile("one.jp2", CorpusFile("jpeg2000_thumbnail", "one_level_400x300.jp2")); },
     100, 75},
    // One resolution of 8192 x 8192: its samples alone would take 800 MB for a thumbnail.
    {"OneLargeResolution",
     [](const TempDir& dir) { return dir.WriteFile("large.jp2", FlatJpeg2000(8192, 0)); }, 0, 0},
    // A picture of 2 KB whose file was made 500 MiB long by a hole: once read whole before decoding.
    {"SparseFileOfHalfAGigabyte",
     [](const TempDir& dir)
     {
         const auto file =
             dir.WriteFile("sparse.jp2", CorpusFile("jpeg2000_thumbnail", "five_levels_64x48.jp2"));
         std::filesystem::resize_file(file, std::uintmax_t{500} << 20);
         return file;
     },
     0, 0},
};

class Jpeg2000ThumbnailTest : public ExtractImageTest, public testing::WithParamInterface<Jpeg2000Case>
{
};

TEST_P(Jpeg2000ThumbnailTest, IsDecodedWithinItsBoundsOrRefused)
{
    const std::filesystem::path file = GetParam().make(dir);
    const Jpeg2000Case& wanted = GetParam();
    // In a child, whose end, reads and peak memory tell what the extraction took.
    const testing_support::ChildCost cost = testing_support::CostInChild(
        [&]
        {
            IExtractImage* extractor = nullptr;
            char location[MAX_PATH] = {};
            const SIZE box{100, 90};
            DWORD priority = 0;
            DWORD flags = IEIFLAG_ASPECT;
            HBITMAP bitmap = nullptr;
            if (platform::shell::CreateImageExtractor(file.string(), &extractor) != S_OK ||
                extractor->GetLocation(location, MAX_PATH, &priority, &box, 32, &flags) != S_OK)
                return 2;
            const HRESULT hr = extractor->Extract(&bitmap);
            const Picture picture = Read(bitmap);
            if (wanted.width == 0)
                return SUCCEEDED(hr) ? 3 : 0;
            // The picture's colours run from black at the left top to yellow at the right bottom, over blue.
            const bool right = SUCCEEDED(hr) && picture.width == wanted.width &&
                               picture.height == wanted.height && Near(picture.At(2, 2), RGB(0, 0, 128)) &&
                               Near(picture.At(wanted.width - 3, wanted.height - 3), RGB(255, 255, 128));
            return right ? 0 : 4;
        },
        std::chrono::seconds(60), 512);
    ASSERT_TRUE(cost.ended) << "ended with status " << cost.status << " after " << cost.took.count() << " ms";
    EXPECT_EQ(cost.result, 0);
    EXPECT_LT(cost.bytesRead, 1u << 20);
    EXPECT_LT(cost.peakKiB, 64 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Files, Jpeg2000ThumbnailTest, testing::ValuesIn(kJpeg2000Cases),
                         [](const testing::TestParamInfo<Jpeg2000Case>& info) { return info.param.name; });

TEST_F(ExtractImageTest, ALargeJpeg2000PictureIsDecodedOnlyAtTheResolutionOfItsThumbnail)
{
    const auto file = dir.WriteFile("large.jp2", FlatJpeg2000(8192));
    // In a child, whose peak memory tells what the extraction took beyond this process.
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        testing_support::LimitAddressSpace(512);
        // The extractor itself: the folders around it could have threads that a child does not inherit.
        IExtractImage* extractor = nullptr;
        char location[MAX_PATH] = {};
        const SIZE box{100, 90};
        DWORD priority = 0;
        DWORD flags = IEIFLAG_ASPECT;
        HBITMAP bitmap = nullptr;
        const HRESULT hr =
            platform::shell::CreateImageExtractor(file.string(), &extractor) == S_OK &&
                    extractor->GetLocation(location, MAX_PATH, &priority, &box, 32, &flags) == S_OK
                ? extractor->Extract(&bitmap)
                : E_FAIL;
        const Picture picture = Read(bitmap);
        const bool grey = picture.width == 90 && picture.height == 90 &&
                          Near(picture.At(45, 45), RGB(128, 128, 128), 2) &&
                          Near(picture.At(0, 0), RGB(128, 128, 128), 2);
        _exit(hr == S_OK && grey ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // Its full size would take 800 MB of samples alone.
    EXPECT_LT(usage.ru_maxrss - self.ru_maxrss, 64 * 1024);
}
} // namespace

/*
 * Tests the thumbnail cache: how a file's path becomes a URI and a cache file name below
 * XDG_CACHE_HOME, how entries are stored as private PNGs whose text chunks name their source, and
 * how they are read back only while that source is unchanged. Damaged or gigantic entries are
 * opened in forked children, whose memory and bytes read are measured. The asynchronous
 * ThumbnailWriter is held at the cache's write hook by WriteGate to test its capacity, its
 * cancelled rounds and an end that does not wait. Solid and LooksOf make and inspect single-colour
 * bitmaps throughout, and the last suite checks FitThumbnail's scaling into a 100 by 90 box.
 */
#include "platform/shell/ThumbnailCache.h"

#include "platform/win/Blocking.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/Dib.h"
#include "platform/win/Kernel.h"
#include "platform/win/NewFile.h"
#include "platform/window/WinGdi.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/DesktopTestSupport.h"
#include "tests/support/OutsideFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowThreadWaits.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace platform::shell;
using testing_support::ChildCost;
using testing_support::CostInChild;
using testing_support::MakeSparseFile;
using testing_support::ReadFile;
using testing_support::ScopedEnvironment;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace
{
/// A 32-bit bitmap of one colour (0xRRGGBB).
HBITMAP Solid(int width, int height, uint32_t bgr)
{
    // The height is passed negated, so the rows are laid out top-down.
    BITMAPINFO info = Dib32Info(width, -height);
    void* bits = nullptr;
    // The DIB section hands back a pointer to its pixel memory in `bits`, which is filled directly
    // below.
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // Each pixel is one 32-bit word. On a little-endian machine, 0x00RRGGBB lies in memory as
    // blue, green, red, so the given colour shows as written. Or-ing in 0xFF000000 makes the alpha
    // byte opaque.
    auto* pixels = static_cast<uint32_t*>(bits);
    for (int i = 0; i < width * height; ++i)
        pixels[i] = 0xFF000000u | bgr;
    return bitmap;
}

/// Width, height and the centre pixel (0xRRGGBB) of a bitmap.
struct Looks
{
    int width = 0;
    int height = 0;
    uint32_t centre = 0;
};

// Reads the whole bitmap back as 32-bit top-down pixels, so that a bottom-up and a top-down bitmap
// compare alike. A null handle, or one GetObject cannot describe, gives all zeros.
Looks LooksOf(HBITMAP bitmap)
{
    BITMAP info{};
    if (!bitmap || !GetObject(bitmap, sizeof info, &info))
        return {};
    // A negative bmHeight marks a top-down bitmap, so only its magnitude counts as the height.
    const int height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    std::vector<uint32_t> pixels(static_cast<size_t>(info.bmWidth) * static_cast<size_t>(height));
    BITMAPINFO bi = Dib32Info(info.bmWidth, -height);
    HDC dc = CreateCompatibleDC(nullptr);
    // GetDIBits converts into the format that `bi` describes, whatever format the bitmap holds, so
    // `pixels` always holds 32-bit words.
    GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &bi, DIB_RGB_COLORS);
    DeleteDC(dc);
    // The centre is row height/2, column width/2. For 40 by 30 that is index 15 * 40 + 20 = 620.
    // The mask drops the alpha byte.
    return {info.bmWidth, height,
            pixels[static_cast<size_t>(height / 2) * static_cast<size_t>(info.bmWidth) +
                   static_cast<size_t>(info.bmWidth / 2)] &
                0xFFFFFF};
}

struct UriCase
{
    const char* name;
    const char* path;
    const char* uri;
};

class ThumbnailUriTest : public testing::TestWithParam<UriCase>
{
};

TEST_P(ThumbnailUriTest, NamesTheFileAsTheDesktopDoes)
{
    EXPECT_EQ(ThumbnailUri(GetParam().path), GetParam().uri);
}

// The cases cover percent-encoding of reserved, non-ASCII and control bytes, characters left as
// they are, and "." and ".." segments plus doubled slashes collapsed away. A relative path yields
// an empty URI.
INSTANTIATE_TEST_SUITE_P(
    Paths, ThumbnailUriTest,
    testing::Values(UriCase{"Plain", "/home/jens/photos/me.png", "file:///home/jens/photos/me.png"},
                    UriCase{"SpacesAndUnicode", "/home/u/Fotos 2024/\xC3\xA9t\xC3\xA9.jpg",
                            "file:///home/u/Fotos%202024/%C3%A9t%C3%A9.jpg"},
                    UriCase{"ReservedCharacters", "/x/a#b?c;d%e[f]g\"h<i>j\\k^l`m{n|o}.jpg",
                            "file:///x/a%23b%3Fc%3Bd%25e%5Bf%5Dg%22h%3Ci%3Ej%5Ck%5El%60m%7Bn%7Co%7D.jpg"},
                    UriCase{"KeptCharacters", "/x/!$&'()*+,=:@~_-.jpg", "file:///x/!$&'()*+,=:@~_-.jpg"},
                    UriCase{"ControlCharacter", "/x/a\tb", "file:///x/a%09b"},
                    UriCase{"DotsAndRepeatedSlashes", "/a/./b/../c//d.png", "file:///a/c/d.png"},
                    UriCase{"Relative", "photos/me.png", ""}),
    [](const testing::TestParamInfo<UriCase>& info) { return info.param.name; });

class ThumbnailCacheTest : public testing::Test
{
protected:
    // Every fixture test gets a cache below its own temporary folder, so no test reads or writes
    // the user's cache.
    void SetUp() override { env.Set("XDG_CACHE_HOME", (dir / "cache").string()); }

    /// A photo file of the test and its source as the cache sees it.
    ThumbnailSource Photo(const std::string& name, const std::string& content = "photo")
    {
        // The file is written inside the test's folder and its source is read as the cache would
        // read it. A failed read marks the test failed, but the default source is still returned.
        const fs::path file = dir.WriteFile(name, content);
        ThumbnailSource source;
        EXPECT_TRUE(ReadThumbnailSource(file.string(), source));
        return source;
    }

    TempDir dir;
    ScopedEnvironment env;
};

TEST_F(ThumbnailCacheTest, FilesAreNamedByTheMd5OfTheirUriUnderTheCacheHome)
{
    // The cache root is XDG_CACHE_HOME/thumbnails. Each size has its own folder, and the entry's
    // name is the MD5 of the URI plus ".png".
    EXPECT_EQ(ThumbnailCacheRoot(), (dir / "cache/thumbnails").string());
    EXPECT_EQ(ThumbnailPath("file:///home/jens/photos/me.png", ThumbnailSize::Normal),
              (dir / "cache/thumbnails/normal/c6ee772d9e49320e97ec29a7eb5b1697.png").string());
    EXPECT_EQ(ThumbnailPath("file:///home/jens/photos/me.png", ThumbnailSize::Large),
              (dir / "cache/thumbnails/large/c6ee772d9e49320e97ec29a7eb5b1697.png").string());
    // rfind with position 0 returns 0 only when the path begins with the given prefix, so this
    // checks the start of the failure mark's name only.
    EXPECT_EQ(FailedThumbnailPath("file:///home/jens/photos/me.png")
                  .rfind((dir / "cache/thumbnails/fail/brevicam-").string(), 0),
              0u);

    // Without XDG_CACHE_HOME (or with a relative one) the cache lies in the home's .cache.
    env.Set("XDG_CACHE_HOME", "relative");
    // Because the relative XDG_CACHE_HOME set just before is ignored, the root falls back to
    // HOME/.cache.
    env.Set("HOME", (dir / "home").string());
    EXPECT_EQ(ThumbnailCacheRoot(), (dir / "home/.cache/thumbnails").string());
}

TEST_F(ThumbnailCacheTest, AStoredThumbnailCarriesItsSourceInPlainTextChunksAndIsPrivate)
{
    // The space in the name must come out as %20 in the URI. The size counts the 10 content bytes.
    const ThumbnailSource source = Photo("shots/a b.jpg", "0123456789");
    EXPECT_EQ(source.uri, "file://" + (dir / "shots/a%20b.jpg").string());
    EXPECT_EQ(source.size, 10);
    HBITMAP picture = Solid(300, 150, 0xFF0000);
    ASSERT_TRUE(StoreThumbnail(source, ThumbnailSize::Normal, picture));
    DeleteObject(picture);

    const std::string file = ThumbnailPath(source.uri, ThumbnailSize::Normal);
    const QImage stored(QString::fromStdString(file), "png");
    EXPECT_EQ(stored.text("Thumb::URI").toStdString(), source.uri);
    EXPECT_EQ(stored.text("Thumb::MTime").toStdString(), std::to_string(source.mtime));
    EXPECT_EQ(stored.text("Thumb::Size").toStdString(), "10");
    EXPECT_EQ(stored.text("Thumb::Mimetype").toStdString(), "image/jpeg");
    // Shrunk to the size's edge, proportions kept.
    EXPECT_EQ(stored.size(), QSize(128, 64));
    // The 300 by 150 picture is scaled so that its longer edge is 128: 150 * 128 / 300 = 64,
    // giving 128 by 64. Its centre pixel is (64, 32).
    EXPECT_EQ(stored.pixel(64, 32) & 0xFFFFFF, 0xFF0000u);
    // Plain tEXt chunks, which every reader of the cache understands.
    const std::string bytes = ReadFile(file);
    // The 15 bytes are the chunk type "tEXt" (4), the key (10) and its NUL separator (1). The URI
    // must follow them as raw text, which rules out a compressed zTXt or iTXt chunk.
    EXPECT_NE(bytes.find(std::string("tEXtThumb::URI\0", 15) + source.uri), std::string::npos);

    struct stat st
    {
    };
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The entry is readable by its owner only, and so are the folders created for it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const char* folder : {"cache/thumbnails", "cache/thumbnails/normal"})
    {
        ASSERT_EQ(stat((dir / folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    // Nothing but the thumbnail is left in the folder (no temporary file).
    EXPECT_EQ(testing_support::FilesIn(dir / "cache/thumbnails/normal").size(), 1u);
}

TEST_F(ThumbnailCacheTest, AnEntryIsWrittenUnderATemporaryOfThisMachineAndProcessLockedUntilPlaced)
{
    struct Seen
    {
        std::string name;
        std::string target;
        bool locked = false;
    };
    // The hook stores what it sees through a shared pointer and copies nothing back, so the
    // assertions below read what the single call recorded.
    auto seen = std::make_shared<Seen>();
    SetThumbnailWriteHook(
        [seen](const std::string& temporary, const std::string& target)
        {
            seen->name = fs::path(temporary).filename().string();
            seen->target = target;
            // A sweep tries the same lock on a file of its own opening.
            const int other = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
            // flock locks belong to an open file description, so a second open() of the same file
            // conflicts with the writer's lock. A failed non-blocking exclusive lock therefore
            // shows that the writer still holds the file.
            seen->locked = other >= 0 && flock(other, LOCK_EX | LOCK_NB) != 0;
            if (other >= 0)
                close(other);
        });
    const ThumbnailSource source = Photo("a.jpg");
    HBITMAP picture = Solid(40, 30, 0x00FF00);
    const bool stored = StoreThumbnail(source, ThumbnailSize::Normal, picture);
    DeleteObject(picture);
    // The hook is cleared before the assertion, so that an early return on failure cannot leave it
    // installed for later tests.
    SetThumbnailWriteHook(nullptr);
    ASSERT_TRUE(stored);

    pid_t owner = 0;
    std::string host;
    // The temporary's name must decode to this process's id and this machine's host name, which is
    // what a sweep of stale temporaries checks before it removes one.
    EXPECT_TRUE(platform::IsTemporaryName(seen->name, &owner, &host)) << seen->name;
    EXPECT_EQ(owner, getpid());
    EXPECT_EQ(host, platform::TemporaryHostName());
    EXPECT_TRUE(seen->locked) << "the lock is held until the entry has its name";
    EXPECT_EQ(seen->target, ThumbnailPath(source.uri, ThumbnailSize::Normal));
}

TEST_F(ThumbnailCacheTest, FilesOfTheCacheItselfHaveNoSource)
{
    const ThumbnailSource source = Photo("a.jpg");
    HBITMAP picture = Solid(40, 30, 0x00FF00);
    ASSERT_TRUE(StoreThumbnail(source, ThumbnailSize::Normal, picture));
    DeleteObject(picture);
    ThumbnailSource cached;
    // A thumbnail inside the cache is refused as a source, so the cache never makes thumbnails of
    // its own entries. A missing path and a folder are refused too.
    EXPECT_FALSE(ReadThumbnailSource(ThumbnailPath(source.uri, ThumbnailSize::Normal), cached));
    EXPECT_FALSE(ReadThumbnailSource((dir / "a-missing.jpg").string(), cached));
    EXPECT_FALSE(ReadThumbnailSource(dir.Path().string(), cached));
}

TEST_F(ThumbnailCacheTest, AThumbnailIsReadBackOnlyWhileItsFileIsUnchanged)
{
    const ThumbnailSource source = Photo("a.jpg");
    HBITMAP picture = Solid(40, 30, 0x00FF00);
    ASSERT_TRUE(StoreThumbnail(source, ThumbnailSize::Normal, picture));
    DeleteObject(picture);

    std::string mime;
    // The optional third argument returns the MIME type stored in the entry.
    HBITMAP back = LoadCachedThumbnail(source, ThumbnailSize::Normal, &mime);
    const Looks looks = LooksOf(back);
    DeleteObject(back);
    EXPECT_EQ(looks.width, 40); // never enlarged
    EXPECT_EQ(looks.height, 30);
    EXPECT_EQ(looks.centre, 0x00FF00u);
    EXPECT_EQ(mime, "image/jpeg");

    // Each copy differs from the stored source in one field only: mtime, size or URI. Any one
    // difference must make the entry count as stale.
    ThumbnailSource newer = source;
    newer.mtime += 1;
    ThumbnailSource longer = source;
    longer.size += 1;
    ThumbnailSource other = source;
    other.uri += "x";
    // Told from the text alone as well.
    EXPECT_TRUE(HasCachedThumbnail(source, ThumbnailSize::Normal));
    // HasCachedThumbnail must reach the same verdict as a full load, from the text chunks alone.
    for (const auto* changed : {&newer, &longer, &other})
    {
        EXPECT_EQ(LoadCachedThumbnail(*changed, ThumbnailSize::Normal), nullptr);
        EXPECT_FALSE(HasCachedThumbnail(*changed, ThumbnailSize::Normal));
    }
    // Entries of different sizes live in different folders, so a Normal entry never answers for
    // Large.
    EXPECT_EQ(LoadCachedThumbnail(source, ThumbnailSize::Large), nullptr);
    EXPECT_FALSE(HasCachedThumbnail(source, ThumbnailSize::Large));
}

/// The PNG `png` with a tEXt chunk of `key` and `value` put after its picture, just before its end.
std::string WithTextAtTheEnd(const std::string& png, const std::string& key, const std::string& value)
{
    // This is the bitwise CRC-32 of PNG chunks: reflected polynomial 0xEDB88320, initial value all
    // ones, result inverted.
    const auto crc32 = [](const std::string& bytes)
    {
        uint32_t crc = 0xFFFFFFFFu;
        for (const char byte : bytes)
        {
            // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied without a branch.
            crc ^= static_cast<unsigned char>(byte);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    const auto bigEndian = [](uint32_t value)
    {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    // The checksum covers the type and the data, but the length field counts only the data, hence
    // the size less 4.
    const std::string body = "tEXt" + key + std::string(1, '\0') + value;
    const std::string chunk =
        bigEndian(static_cast<uint32_t>(body.size() - 4)) + body + bigEndian(crc32(body));
    // The end chunk: its length (0), "IEND" and its checksum.
    const std::size_t end = png.size() - 12;
    // The IEND chunk has no data, so it is always exactly the last 12 bytes: a 4-byte length, the
    // type "IEND" and a 4-byte CRC. The new chunk goes right before it, after every IDAT chunk.
    return png.substr(0, end) + chunk + png.substr(end);
}

TEST_F(ThumbnailCacheTest, ThumbnailsOfOtherProgramsAreReadAndDamagedOnesIgnored)
{
    // The file is written straight into the cache's path, so the entry comes from outside
    // StoreThumbnail.
    const ThumbnailSource source = Photo("b.jpg");
    const std::string file = ThumbnailPath(source.uri, ThumbnailSize::Normal);
    fs::create_directories(fs::path(file).parent_path());
    // Written as another program would: with Qt, its own keys and no size.
    QImage image(128, 96, QImage::Format_ARGB32);
    // This entry has no Thumb::Size key and an extra Software key. It must still be accepted on
    // URI and mtime alone.
    image.fill(QColor(0, 0, 255));
    image.setText("Thumb::URI", QString::fromStdString(source.uri));
    image.setText("Thumb::MTime", QString::number(source.mtime));
    image.setText("Software", "another program");
    ASSERT_TRUE(image.save(QString::fromStdString(file), "png"));
    HBITMAP back = LoadCachedThumbnail(source, ThumbnailSize::Normal);
    EXPECT_EQ(LooksOf(back).centre, 0x0000FFu);
    DeleteObject(back);
    EXPECT_TRUE(HasCachedThumbnail(source, ThumbnailSize::Normal));

    // A program that writes its text after the picture.
    QImage plain(128, 96, QImage::Format_RGB32);
    plain.fill(QColor(0, 255, 0));
    ASSERT_TRUE(plain.save(QString::fromStdString(file), "png"));
    // Qt writes the plain picture's file, and the two text chunks are then spliced in after its
    // image data, URI first and MTime after it.
    const std::string bare = ReadFile(file);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << WithTextAtTheEnd(
        WithTextAtTheEnd(bare, "Thumb::URI", source.uri), "Thumb::MTime", std::to_string(source.mtime));
    EXPECT_TRUE(HasCachedThumbnail(source, ThumbnailSize::Normal));
    ThumbnailSource newer = source;
    newer.mtime += 1;
    EXPECT_FALSE(HasCachedThumbnail(newer, ThumbnailSize::Normal));

    // This content has a valid PNG signature and nothing readable after it. Both the load and the
    // text check must give nothing rather than fail.
    std::ofstream(file, std::ios::trunc) << "\x89PNG\r\n\x1A\n damaged";
    EXPECT_EQ(LoadCachedThumbnail(source, ThumbnailSize::Normal), nullptr);
    EXPECT_FALSE(HasCachedThumbnail(source, ThumbnailSize::Normal));
    std::ofstream(file, std::ios::trunc) << "not a picture";
    EXPECT_FALSE(HasCachedThumbnail(source, ThumbnailSize::Normal));
}

/// Runs `look` in a child process: whether it found nothing, and how much more memory than this process it
/// took at its peak (KiB).
std::pair<bool, long> LookInChild(const std::function<bool()>& look)
{
    // The parent's own peak is taken before the fork. The child starts with the parent's memory,
    // so the difference approximates what the look itself added.
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    // If the fork or the wait fails, the result is {false, 0}, which fails the test's `refused`
    // check.
    const pid_t child = fork();
    if (child < 0)
        return {false, 0};
    if (child == 0)
    {
        // Room for what a damaged entry once took, so that its peak shows, and no more.
        testing_support::LimitAddressSpace(2048);
        // _exit avoids running the parent's static destructors and gtest teardown in the child.
        // Exit code 0 means the look found nothing.
        _exit(look() ? 1 : 0);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return {false, 0};
    // On Linux, ru_maxrss is in KiB. The result only counts as refused when the child exited
    // normally with status 0, so a crash or a kill from the address-space limit does not pass.
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, usage.ru_maxrss - self.ru_maxrss};
}

struct DamagedEntry
{
    const char* name;
    /// Damages the bytes of a whole entry.
    void (*damage)(std::string& png);
};

/// The offset of the first chunk of `type` in `png`.
std::size_t ChunkAt(const std::string& png, const char* type)
{
    // The 4 bytes before a chunk's type are its big-endian length, so this is where the chunk
    // begins.
    return png.find(type) - 4;
}

class DamagedThumbnailTest : public ThumbnailCacheTest, public testing::WithParamInterface<DamagedEntry>
{
};

// A real entry is stored first and then damaged, so only the damaged field differs from what the
// cache itself writes.
TEST_P(DamagedThumbnailTest, IsRefusedWithoutAllocatingWhatItClaims)
{
    const ThumbnailSource source = Photo("d.jpg");
    HBITMAP picture = Solid(40, 30, 0x00FF00);
    ASSERT_TRUE(StoreThumbnail(source, ThumbnailSize::Normal, picture));
    DeleteObject(picture);
    const std::string file = ThumbnailPath(source.uri, ThumbnailSize::Normal);
    std::string bytes = ReadFile(file);
    GetParam().damage(bytes);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    // The look runs in a child, so a reader that does allocate what the damage claims costs that
    // child, not the test process.
    const auto [refused, peakKiB] = LookInChild(
        [&]
        {
            HBITMAP back = LoadCachedThumbnail(source, ThumbnailSize::Normal);
            const bool found = back != nullptr || HasCachedThumbnail(source, ThumbnailSize::Normal);
            DeleteObject(back);
            return found;
        });
    EXPECT_TRUE(refused);
    // A thumbnail takes a few dozen kilobytes; the damage claimed up to a gigabyte.
    EXPECT_LT(peakKiB, 16 * 1024);
}

// For TextChunkLength, setting the first, most significant byte of the length to 0x40 makes it at
// least 0x40000000, one GiB.
INSTANTIATE_TEST_SUITE_P(
    Entries, DamagedThumbnailTest,
    testing::Values(
        // One changed byte in the length of a text chunk: a gigabyte more than the file holds.
        DamagedEntry{"TextChunkLength", [](std::string& png) { png[ChunkAt(png, "tEXt")] = 0x40; }},
        // A picture of 60000 x 60000 pixels declared in its header.
        DamagedEntry{"PictureSize",
                     [](std::string& png)
                     {
                         // IHDR's data starts 8 bytes after the chunk's start: 4 for the length, 4
                         // for the type. The first 8 data bytes are the big-endian width and
                         // height.
                         const std::size_t header = ChunkAt(png, "IHDR");
                         png.replace(header + 8, 8, std::string("\0\0\xEA\x60\0\0\xEA\x60", 8));
                         // With its checksum mended, so that only the size is wrong.
                         std::uint32_t crc = 0xFFFFFFFFu;
                         // The checksum runs over the type and the 13 data bytes of IHDR, starting
                         // at `header + 4`.
                         for (const char byte : png.substr(header + 4, 4 + 13))
                         {
                             crc ^= static_cast<unsigned char>(byte);
                             for (int bit = 0; bit < 8; ++bit)
                                 crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
                         }
                         crc = ~crc;
                         // The CRC is stored big-endian right after the 13 data bytes, most
                         // significant byte first.
                         for (int i = 0; i < 4; ++i)
                             png[header + 8 + 13 + static_cast<std::size_t>(i)] =
                                 static_cast<char>(crc >> (24 - 8 * i));
                     }}),
    [](const testing::TestParamInfo<DamagedEntry>& info) { return info.param.name; });

TEST_F(ThumbnailCacheTest, AnEntryOfGigabytesIsRefusedUnread)
{
    // A whole entry with a chunk of 2 GiB that no reader knows, before its picture: libpng once stepped
    // through all of it, checksum included, at every look (16 s each), though the disk held a few blocks.
    const ThumbnailSource source = Photo("e.jpg");
    HBITMAP picture = Solid(40, 30, 0x0000FF);
    ASSERT_TRUE(StoreThumbnail(source, ThumbnailSize::Normal, picture));
    DeleteObject(picture);
    const std::string file = ThumbnailPath(source.uri, ThumbnailSize::Normal);
    const std::string png = ReadFile(file);
    // The offset is IHDR's start plus length and type (8), its 13 data bytes and its CRC (4): the
    // first byte of the chunk after it.
    const std::size_t afterHeader = ChunkAt(png, "IHDR") + 8 + 13 + 4;
    // The longest a chunk may be: 2 GiB less 64 KiB.
    constexpr std::uint64_t kChunk = 0x7FFF0000;
    // The new chunk's length is 0x7FFF0000, big-endian, followed by its 4-byte type.
    const std::string head = png.substr(0, afterHeader) + std::string("\x7F\xFF\0\0prVt", 8);
    // The four zero bytes stand where that chunk's CRC would be, and the entry's own chunks
    // follow.
    const std::string tail = std::string(4, '\0') + png.substr(afterHeader);
    // The file is created with its full logical size, `kChunk` bytes between head and tail.
    // MakeSparseFile writes only the two ends, so little disk is used.
    ASSERT_TRUE(MakeSparseFile(file, head, head.size() + kChunk + tail.size(), tail));

    // The reader must refuse the entry within the 60 s bound, without reading more than 64 KiB or
    // growing by 16 MiB.
    const ChildCost cost = CostInChild(
        [&]
        {
            HBITMAP back = LoadCachedThumbnail(source, ThumbnailSize::Normal);
            const bool found = back != nullptr || HasCachedThumbnail(source, ThumbnailSize::Normal);
            DeleteObject(back);
            return found ? 1 : 0;
        },
        std::chrono::seconds(60), 256);
    ASSERT_TRUE(cost.ended) << "ended with status " << cost.status << " after " << cost.took.count() << " ms";
    EXPECT_EQ(cost.result, 0);
    EXPECT_LT(cost.bytesRead, 64u * 1024);
    EXPECT_LT(cost.peakKiB, 16 * 1024);
}

TEST_F(ThumbnailCacheTest, FailureMarksHoldForTheVersionOfTheFileTheyWereMadeFor)
{
    ThumbnailSource source = Photo("c.txt");
    EXPECT_FALSE(HasFailedThumbnail(source));
    // A failure mark is a PNG in the "fail" folder carrying the source's URI and mtime, as read
    // back below.
    ASSERT_TRUE(StoreFailedThumbnail(source));
    EXPECT_TRUE(HasFailedThumbnail(source));
    const QImage mark(QString::fromStdString(FailedThumbnailPath(source.uri)), "png");
    EXPECT_EQ(mark.text("Thumb::URI").toStdString(), source.uri);
    // A new modification time means the file may now be readable, so the old mark no longer
    // applies.
    source.mtime += 5;
    EXPECT_FALSE(HasFailedThumbnail(source));
}

struct BrokenCache
{
    const char* name;
    /// What stands in the way, below the test's folder.
    const char* file;
    /// Whether the failure marks, which live in another folder, can still be written.
    bool marksWritable;
};

class UnwritableThumbnailCacheTest : public testing::TestWithParam<BrokenCache>
{
};

TEST_P(UnwritableThumbnailCacheTest, StoringFailsAndLeavesNothingBehind)
{
    // The test uses no fixture, so it makes its own folder and environment for each case.
    TempDir dir;
    ScopedEnvironment env;
    env.Set("XDG_CACHE_HOME", (dir / "cache").string());
    // A file where a folder must be: even the superuser cannot write below it.
    dir.WriteFile(GetParam().file, "in the way");
    // The photo lies outside the cache tree, so its source can still be read while the cache is
    // blocked.
    const fs::path photo = dir.WriteFile("photo.jpg", "photo");
    ThumbnailSource source;
    ASSERT_TRUE(ReadThumbnailSource(photo.string(), source));
    HBITMAP picture = Solid(20, 20, 0xFF0000);
    EXPECT_FALSE(StoreThumbnail(source, ThumbnailSize::Normal, picture));
    // Failure marks live under thumbnails/fail, so they can only be written when the blocking file
    // is the size folder.
    EXPECT_EQ(StoreFailedThumbnail(source), GetParam().marksWritable);
    DeleteObject(picture);
    EXPECT_EQ(LoadCachedThumbnail(source, ThumbnailSize::Normal), nullptr);
    EXPECT_EQ(HasFailedThumbnail(source), GetParam().marksWritable);
    // No path below the folder may contain ".png.", so no half-written entry is left anywhere.
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().string().find(".png."), std::string::npos) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Folders, UnwritableThumbnailCacheTest,
                         testing::Values(BrokenCache{"CacheHomeIsAFile", "cache", false},
                                         BrokenCache{"ThumbnailFolderIsAFile", "cache/thumbnails", false},
                                         BrokenCache{"SizeFolderIsAFile", "cache/thumbnails/normal", true}),
                         [](const testing::TestParamInfo<BrokenCache>& info) { return info.param.name; });

TEST_F(ThumbnailCacheTest, WritersAtTheSameTimeLeaveOneWholeThumbnail)
{
    const ThumbnailSource source = Photo("d.jpg");
    std::vector<std::thread> writers;
    // Four threads each store 20 entries of one colour to the same path. They capture the source
    // by reference and their colour by value.
    for (uint32_t colour : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFF00u})
        writers.emplace_back(
            [&source, colour]
            {
                for (int round = 0; round < 20; ++round)
                {
                    HBITMAP picture = Solid(64, 48, colour);
                    EXPECT_TRUE(StoreThumbnail(source, ThumbnailSize::Normal, picture));
                    DeleteObject(picture);
                }
            });
    for (auto& writer : writers)
        writer.join();
    HBITMAP back = LoadCachedThumbnail(source, ThumbnailSize::Normal);
    EXPECT_EQ(LooksOf(back).width, 64);
    DeleteObject(back);
    // Concurrent writers must still leave one file holding one whole entry, with no stray
    // temporaries beside it.
    EXPECT_EQ(testing_support::FilesIn(dir / "cache/thumbnails/normal").size(), 1u);
}

TEST_F(ThumbnailCacheTest, ACachedThumbnailIsReadFittedAsAPhotoOrAsAVideoFrame)
{
    // Only the extension differs between the two files, and it decides their MIME types.
    const ThumbnailSource photo = Photo("e.jpg");
    ThumbnailSource video = Photo("e.mp4");
    ASSERT_EQ(video.mimeType.rfind("video/", 0), 0u) << video.mimeType;
    for (const ThumbnailSource* source : {&photo, static_cast<const ThumbnailSource*>(&video)})
    {
        HBITMAP picture = Solid(96, 128, 0x123456);
        ASSERT_TRUE(StoreThumbnail(*source, ThumbnailSize::Normal, picture));
        DeleteObject(picture);
    }
    // The last two arguments are the fit for photos and the fit for videos. Which one is used
    // depends on whether the source's MIME type starts with "video/".
    HBITMAP fitted = LoadFittedCachedThumbnail(photo, ThumbnailSize::Normal, 100, 90, ThumbnailFit::Box,
                                               ThumbnailFit::Width);
    // The 96 by 128 entry fits the 100 by 90 box by its height: 90 / 128 = 0.703, and 96 * 0.703 =
    // 67.5, giving 67.
    EXPECT_EQ(LooksOf(fitted).width, 67);
    EXPECT_EQ(LooksOf(fitted).height, 90);
    EXPECT_EQ(LooksOf(fitted).centre, 0x123456u);
    DeleteObject(fitted);
    fitted = LoadFittedCachedThumbnail(video, ThumbnailSize::Normal, 100, 90, ThumbnailFit::Box,
                                       ThumbnailFit::Width);
    // Width fit scales to width 100: 128 * 100 / 96 = 133.3, giving 133. The result may exceed the
    // box's height.
    EXPECT_EQ(LooksOf(fitted).width, 100);
    EXPECT_EQ(LooksOf(fitted).height, 133);
    DeleteObject(fitted);

    // A file changed since gives nothing.
    video.mtime += 1;
    EXPECT_EQ(LoadFittedCachedThumbnail(video, ThumbnailSize::Normal, 100, 90, ThumbnailFit::Box,
                                        ThumbnailFit::Width),
              nullptr);
}

/// Holds the cache's writer at each file it has written, before the file is put in place, until opened.
class WriteGate
{
public:
    // Each write blocks in the hook, after its file is written and before it is placed, until Open
    // is called. The wait gives up after 120 s, so a failing test cannot hang forever.
    WriteGate() : m_state(std::make_shared<State>())
    {
        // The hook holds its own reference to the state, so a writer still inside it keeps the
        // state alive after the gate is gone.
        SetThumbnailWriteHook(
            [state = m_state](const std::string&, const std::string&)
            {
                std::unique_lock lock(state->lock);
                ++state->held;
                state->changed.notify_all();
                state->changed.wait_for(lock, std::chrono::seconds(120), [&] { return state->open; });
            });
    }
    // Opening first releases any write still blocked in the hook, and only then is the hook
    // removed.
    ~WriteGate()
    {
        Open();
        SetThumbnailWriteHook(nullptr);
    }
    void Open()
    {
        std::lock_guard lock(m_state->lock);
        m_state->open = true;
        m_state->changed.notify_all();
    }
    // Returns false if fewer than `count` writes have reached the hook within 60 s.
    bool WaitForHeld(int count)
    {
        std::unique_lock lock(m_state->lock);
        return m_state->changed.wait_for(lock, std::chrono::seconds(60),
                                         [&] { return m_state->held >= count; });
    }

private:
    struct State
    {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
        int held = 0;
    };
    std::shared_ptr<State> m_state;
};

/// Whether every thread left behind ended within `boundMs`: what the program's end waits for.
bool LeftBehindEnded(unsigned boundMs)
{
    // The wait is marked as allowed for tests, so this thread may block on it.
    const platform::ScopedAllowBlocking wait(platform::BlockingScope::TestWait);
    return platform::DetachedWorkEnded(boundMs);
}

// Polls every 5 ms for up to 60 s and then reports the writer's state once more, so a late change
// is not missed.
bool WaitForIdle(const ThumbnailWriter& writer)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!writer.Idle() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return writer.Idle();
}

TEST_F(ThumbnailCacheTest, TheWriterKeepsToItsCapacityAndACancelledRoundLeavesNothingBehind)
{
    WriteGate gate;
    // The writer is built with 2 as its capacity, the number of jobs that may wait behind the one
    // in progress.
    ThumbnailWriter writer(2);
    const std::uint64_t round = writer.Round();
    const ThumbnailSource held = Photo("held.jpg");
    ASSERT_TRUE(writer.Store(round, held, ThumbnailSize::Normal, Solid(64, 48, 0xFF0000)));
    // Once the first job is held in the gate, it no longer counts against the capacity. The next
    // two fill it.
    ASSERT_TRUE(gate.WaitForHeld(1));
    // Two more wait behind the one being written; a fourth finds no room.
    EXPECT_TRUE(writer.Store(round, Photo("a.jpg"), ThumbnailSize::Normal, Solid(64, 48, 0xFF0000)));
    EXPECT_TRUE(writer.StoreFailed(round, Photo("b.jpg")));
    // A third waiting job is refused. Failure marks and thumbnails share the same queue.
    EXPECT_FALSE(writer.Store(round, Photo("c.jpg"), ThumbnailSize::Normal, Solid(64, 48, 0xFF0000)));
    EXPECT_FALSE(writer.WaitForRoom(0, nullptr));
    // A manual-reset event created already signalled, so the wait for room is cancelled at once
    // and returns false.
    HANDLE cancel = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    // The generator's wait, on its thread: once a test of the process has made a window, this one is the
    // window's.
    EXPECT_FALSE(testing_support::OnWorkerThread([&] { return writer.WaitForRoom(60000, cancel); }));
    CloseHandle(cancel);
    // The writer is not idle while a job is held and two jobs wait.
    EXPECT_FALSE(writer.Idle());

    // A new round drops what waits, and the file held is never put in place.
    const std::uint64_t next = writer.Cancel();
    // Cancel returns a new, larger round number. Jobs of the old round are dropped, and stores
    // that give the old round are refused.
    EXPECT_GT(next, round);
    EXPECT_TRUE(writer.WaitForRoom(0, nullptr));
    EXPECT_FALSE(writer.Store(round, Photo("late.jpg"), ThumbnailSize::Normal, Solid(64, 48, 0xFF0000)));
    const ThumbnailSource kept = Photo("kept.jpg");
    EXPECT_TRUE(writer.Store(next, kept, ThumbnailSize::Normal, Solid(64, 48, 0x0000FF)));
    // Releasing the gate lets the held write of the old round finish. It must not be placed, and
    // only `kept` may appear.
    gate.Open();
    ASSERT_TRUE(WaitForIdle(writer));
    EXPECT_EQ(testing_support::FilesIn(dir / "cache/thumbnails/normal"),
              std::vector<std::string>{
                  fs::path(ThumbnailPath(kept.uri, ThumbnailSize::Normal)).filename().string()});
    // The failure mark for b.jpg was dropped with its round, so the fail folder is never created.
    EXPECT_FALSE(fs::exists(dir / "cache/thumbnails/fail"));
    HBITMAP back = LoadCachedThumbnail(kept, ThumbnailSize::Normal);
    EXPECT_EQ(LooksOf(back).centre, 0x0000FFu);
    DeleteObject(back);
}

TEST_F(ThumbnailCacheTest, TheWritersEndNeverWaitsForTheWriteInProgressWhichThenLeavesNothingBehind)
{
    // The write held stands for one on a disk that stopped answering.
    ASSERT_TRUE(LeftBehindEnded(60000)) << "work of an earlier test still runs";
    // The gate is made before the writer, so the writer is destroyed first and the gate's end then
    // opens any held write.
    WriteGate gate;
    auto writer = std::make_unique<ThumbnailWriter>(2);
    const std::uint64_t round = writer->Round();
    ASSERT_TRUE(writer->Store(round, Photo("held.jpg"), ThumbnailSize::Normal, Solid(64, 48, 0xFF0000)));
    ASSERT_TRUE(gate.WaitForHeld(1));
    // A second job waits behind the held one. The test expects it never to be written.
    ASSERT_TRUE(writer->Store(round, Photo("behind.jpg"), ThumbnailSize::Normal, Solid(64, 48, 0x00FF00)));

    // Should the end wait for the write, the disk answers after 30 s, so that the test fails rather than
    // hangs.
    std::promise<void> ended;
    // If destroying the writer blocks on the held write, this thread opens the gate after 30 s, so
    // the time check below fails instead of the test hanging.
    std::thread answerLate(
        [&gate, done = ended.get_future()]
        {
            if (done.wait_for(std::chrono::seconds(30)) == std::future_status::timeout)
                gate.Open();
        });
    const auto start = std::chrono::steady_clock::now();
    // Destroying the writer must not wait for the write held in the gate.
    writer.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    ended.set_value();
    answerLate.join();
    // 10 s is far below the 30 s after which the late answer would release a blocked end.
    EXPECT_LT(took, std::chrono::seconds(10));
    // The write left behind is still in the image codec: the program's end must wait for it before the
    // codec's static objects go.
    EXPECT_FALSE(LeftBehindEnded(0)) << "the program's end would not wait for the write";

    // Once the disk answers, the write held is dropped and the one behind it never made.
    gate.Open();
    const fs::path normal = dir / "cache/thumbnails/normal";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls up to 60 s until the dropped write has removed its file from the size folder.
    while (!testing_support::FilesIn(normal).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(testing_support::FilesIn(normal), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "cache/thumbnails/fail"));
    // After the held write ends, no detached work may remain: its thread must finish by itself.
    EXPECT_TRUE(LeftBehindEnded(60000)) << "the writer's thread did not end after its write";
}

struct FitCase
{
    const char* name;
    int width, height;
    ThumbnailFit fit;
    int expectedWidth, expectedHeight;
};

class FitThumbnailTest : public testing::TestWithParam<FitCase>
{
};

TEST_P(FitThumbnailTest, ScalesIntoTheListsBox)
{
    const FitCase& c = GetParam();
    HBITMAP picture = Solid(c.width, c.height, 0x123456);
    HBITMAP fitted = FitThumbnail(picture, 100, 90, c.fit);
    const Looks looks = LooksOf(fitted);
    DeleteObject(picture);
    DeleteObject(fitted);
    EXPECT_EQ(looks.width, c.expectedWidth);
    EXPECT_EQ(looks.height, c.expectedHeight);
    EXPECT_EQ(looks.centre, 0x123456u);
}

// Every case fits into a 100 by 90 box. 128 by 96 scales by 100/128 to 100 by 75. 50 by 40 is
// enlarged by min(2, 2.25) = 2 to 100 by 80 unless fitting may only shrink. 128 by 72 becomes 100
// by 56.25, giving 56.
INSTANTIATE_TEST_SUITE_P(
    Boxes, FitThumbnailTest,
    testing::Values(FitCase{"LandscapeShrinks", 128, 96, ThumbnailFit::Box, 100, 75},
                    FitCase{"PortraitFitsTheHeight", 96, 128, ThumbnailFit::Box, 67, 90},
                    FitCase{"SmallIsEnlarged", 50, 40, ThumbnailFit::Box, 100, 80},
                    FitCase{"SmallKeepsItsSizeWhenShrinkOnly", 50, 40, ThumbnailFit::BoxShrinkOnly, 50, 40},
                    FitCase{"LargeShrinksWhenShrinkOnly", 128, 72, ThumbnailFit::BoxShrinkOnly, 100, 56},
                    FitCase{"FramesTakeTheWidth", 96, 128, ThumbnailFit::Width, 100, 133}),
    [](const testing::TestParamInfo<FitCase>& info) { return info.param.name; });
} // namespace

// The shared thumbnail cache: PNG files written and read with libpng (plain tEXt chunks, as the desktop's
// readers expect them). Entries are read within small limits, their texts weighed as they come.

#include "platform/shell/ShellInternal.h"
#include "platform/shell/ThumbnailCache.h"
#include "platform/win/Blocking.h"
#include "platform/win/BoundedRead.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/Dib.h"
#include "platform/win/Kernel.h"
#include "platform/win/NewFile.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QImage>
#include <QMimeDatabase>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#ifndef BREVICAM_VERSION
#define BREVICAM_VERSION "0"
#endif

namespace platform::shell
{
namespace
{
constexpr const char* kUriKey = "Thumb::URI";
constexpr const char* kMTimeKey = "Thumb::MTime";
constexpr const char* kSizeKey = "Thumb::Size";
constexpr const char* kMimeKey = "Thumb::Mimetype";
constexpr const char* kSoftwareKey = "Software";
constexpr const char* kSoftware = "Brevicam " BREVICAM_VERSION;

bool KeptInUri(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != 0 && std::strchr("-._~!$&'()*+,=:@/", c) != nullptr;
}

std::string Md5Hex(const std::string& text)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

/// Makes `folder` and the folders above it that are missing, each private to the user; true when it is
/// a folder in the end.
bool MakeFolders(const std::string& folder)
{
    struct stat st
    {
    };
    if (stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const auto slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash)))
        return false;
    // Another program may make it at the same moment.
    return mkdir(folder.c_str(), 0700) == 0 ||
           (errno == EEXIST && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

std::string FolderOf(const std::string& file)
{
    return file.substr(0, file.find_last_of('/'));
}

QImage ImageOf(HBITMAP bitmap)
{
    BITMAP info{};
    if (!bitmap || !GetObject(bitmap, sizeof info, &info) || info.bmWidth <= 0 || info.bmHeight == 0)
        return {};
    const int width = info.bmWidth;
    const int height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    BITMAPINFO bi = Dib32Info(width, -height);
    HDC dc = CreateCompatibleDC(nullptr);
    const int lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), image.bits(), &bi, DIB_RGB_COLORS);
    DeleteDC(dc);
    if (lines <= 0)
        return {};
    return image;
}

struct TextEntry
{
    std::string key;
    std::string value;
};

/// Writes an 8-bit RGB PNG (RGBA when `alpha`) of `rows` with the text entries to `file`. Only plain data
/// lives in this frame: libpng leaves it by longjmp on an error.
bool WritePng(FILE* file, int width, int height, bool alpha, png_bytepp rows, png_textp texts, int textCount)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    // A thumbnail is a few dozen kilobytes: a small window and hash table compress it nearly as well as
    // zlib's defaults, which allocate (and give back) a quarter of a megabyte for every thumbnail. Runs
    // of the Up filter's differences (instead of searched matches, and one filter for every row instead
    // of trying all five on each) take half the time of level 3 with adaptive filters, for files about
    // as large for photos.
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_compression_window_bits(png, 12);
    png_set_compression_mem_level(png, 4);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_text(png, info, texts, textCount);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

void QuietPngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void QuietPngWarning(png_structp, png_const_charp) {}

/// A cache entry is a small picture with a few short texts; anything larger is damage, and is refused before
/// libpng allocates for it. A text chunk holds at most a URI of the longest path written as %XX.
constexpr png_alloc_size_t kEntryChunkLimit = 64 * 1024;
constexpr png_uint_32 kEntryChunkCount = 64;
constexpr png_uint_32 kEntryEdgeLimit = 1024;

/// A whole decimal number with blanks around it, as the cache's texts hold times and sizes.
bool ParseNumber(std::string_view text, long long& value)
{
    const auto blank = [](char c)
    { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end && !text.empty();
}

/// What reading a cache entry found; lives in the caller's frame, as libpng leaves the reader by longjmp.
struct EntryRead
{
    const ThumbnailSource* source = nullptr;
    bool uriMatches = false;
    bool mtimeMatches = false;
    /// A key named another file or another version of it: the entry is refused there and then.
    bool refused = false;
    std::string mimeType;
    int width = 0;
    int height = 0;
    bool alpha = false;
    std::vector<std::uint8_t> pixels;
    std::vector<png_bytep> rows;

    bool Matches() const { return uriMatches && mtimeMatches && !refused; }

    /// Weighs one text entry against the source; false when it names something else.
    bool Check(std::string_view key, std::string_view value)
    {
        long long number = 0;
        if (key == kUriKey)
            uriMatches = value == source->uri;
        else if (key == kMTimeKey)
            mtimeMatches = ParseNumber(value, number) && number == source->mtime;
        else if (key == kSizeKey)
        {
            // The size is optional; where it is stored it must match as well.
            if (!ParseNumber(value, number) || number != source->size)
                refused = true;
        }
        else if (key == kMimeKey)
            mimeType.assign(value);
        if ((key == kUriKey && !uriMatches) || (key == kMTimeKey && !mtimeMatches))
            refused = true;
        return !refused;
    }
};

/// Plain text chunks as libpng hands them over, one at a time: the first that names something else ends
/// the read.
int OnTextChunk(png_structp png, png_unknown_chunkp chunk)
{
    auto* read = static_cast<EntryRead*>(png_get_user_chunk_ptr(png));
    if (std::memcmp(chunk->name, "tEXt", 4) != 0)
        return 0;
    const std::string_view body(reinterpret_cast<const char*>(chunk->data), chunk->size);
    const std::size_t zero = body.find('\0');
    if (zero == std::string_view::npos)
        return 1;
    return read->Check(body.substr(0, zero), body.substr(zero + 1)) ? 1 : -1;
}

/// A cache entry is a picture of at most 256 x 256 pixels with a few texts, a few dozen kilobytes: a larger
/// file is damage or another program's, and is refused by its length before a byte of it is read.
constexpr std::size_t kEntryMaxBytes = 1 << 20;

/// The entry's bytes as libpng reads them.
struct EntryInput
{
    const std::string* bytes;
    std::size_t at;
};

void ReadEntryBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* input = static_cast<EntryInput*>(png_get_io_ptr(png));
    if (length > input->bytes->size() - input->at)
        png_error(png, "the entry ends early");
    std::memcpy(data, input->bytes->data() + input->at, length);
    input->at += length;
}

/// The bytes of the cache entry at `path`, when it is a regular file small enough to be one.
std::optional<std::string> EntryBytesAt(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    auto read = platform::BoundedReadFile(AT_FDCWD, path, kEntryMaxBytes, platform::Oversize::Refuse);
    if (!read)
        return std::nullopt;
    return std::move(read->bytes);
}

/// Reads the cache entry `bytes`, weighing its texts against `read.source` as they come, and decodes its
/// picture (to 8-bit RGBA) when `picture` or when its texts lie after it. False when it is no PNG, is
/// damaged, or a key names something else. Only plain data lives in this frame: libpng leaves it by
/// longjmp on an error.
bool ReadPngEntry(const std::string& bytes, EntryRead& read, bool picture)
{
    EntryInput input{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietPngError, QuietPngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_chunk_malloc_max(png, kEntryChunkLimit);
    png_set_chunk_cache_max(png, kEntryChunkCount);
    png_set_user_limits(png, kEntryEdgeLimit, kEntryEdgeLimit);
    static const png_byte kText[] = {'t', 'E', 'X', 't', '\0'};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kText, 1);
    png_set_read_user_chunk_fn(png, &read, OnTextChunk);
    png_set_read_fn(png, &input, ReadEntryBytes);
    png_read_info(png, info);
    if (picture || !read.uriMatches)
    {
        const png_byte type = png_get_color_type(png, info);
        read.alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        if (!read.alpha)
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        read.width = static_cast<int>(png_get_image_width(png, info));
        read.height = static_cast<int>(png_get_image_height(png, info));
        if (png_get_rowbytes(png, info) != static_cast<std::size_t>(read.width) * 4)
            png_error(png, "unexpected row size");
        read.pixels.resize(static_cast<std::size_t>(read.width) * 4 * static_cast<std::size_t>(read.height));
        read.rows.resize(static_cast<std::size_t>(read.height));
        for (int y = 0; y < read.height; ++y)
            read.rows[static_cast<std::size_t>(y)] =
                read.pixels.data() + static_cast<std::size_t>(y) * 4 * static_cast<std::size_t>(read.width);
        png_read_image(png, read.rows.data());
        png_read_end(png, info);
    }
    // Compressed and international texts, which libpng reads itself (within the same limits).
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i)
        if (texts[i].key && texts[i].text &&
            !read.Check(texts[i].key, std::string_view(texts[i].text, texts[i].text_length)))
            break;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

/// The picture of the cache file at `path` when its text chunks name `source` as it is now; null
/// otherwise.
QImage ReadEntry(const std::string& path, const ThumbnailSource& source, std::string* mimeType)
{
    const std::optional<std::string> bytes = EntryBytesAt(path);
    if (!bytes)
        return {};
    EntryRead read;
    read.source = &source;
    const bool png = ReadPngEntry(*bytes, read, true);
    if (!png || !read.Matches() || read.width <= 0 || read.height <= 0)
        return {};
    QImage image(read.width, read.height, read.alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    if (image.isNull())
        return {};
    for (int y = 0; y < read.height; ++y)
        std::memcpy(image.scanLine(y), read.rows[static_cast<std::size_t>(y)],
                    static_cast<std::size_t>(read.width) * 4);
    if (mimeType)
        *mimeType = read.mimeType;
    return image;
}

std::mutex g_hookLock;
std::function<void(const std::string&, const std::string&)> g_writeHook;

void CallWriteHook(const std::string& temporary, const std::string& target)
{
    std::function<void(const std::string&, const std::string&)> hook;
    {
        std::lock_guard lock(g_hookLock);
        hook = g_writeHook;
    }
    if (hook)
        hook(temporary, target);
}

/// Writes the picture with its text into `target` through a private temporary file in the same folder
/// that is renamed into place, unless `keep` (when given) says no by then.
bool WriteAtomically(const std::string& target, const QImage& picture, bool alpha,
                     const std::vector<TextEntry>& entries, const std::function<bool()>& keep = {})
{
    if (target.empty() || !MakeFolders(FolderOf(target)))
        return false;
    const QImage pixels = picture.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (pixels.isNull())
        return false;
    std::vector<png_bytep> rows(static_cast<std::size_t>(pixels.height()));
    for (int y = 0; y < pixels.height(); ++y)
        rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(pixels.constScanLine(y));
    std::vector<png_text> texts;
    for (const auto& entry : entries)
    {
        png_text text{};
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<char*>(entry.key.c_str());
        text.text = const_cast<char*>(entry.value.c_str());
        text.text_length = entry.value.size();
        texts.push_back(text);
    }
    // Named and locked as every temporary of the program, so that the one sweep knows one left behind.
    std::string temporary;
    const int fd = platform::CreateTemporaryBeside(target, &temporary, 0600);
    if (fd < 0)
        return false;
    FILE* file = fdopen(fd, "wb");
    // Holds the lock until the entry has its name; closing the stream still reports what a close reports.
    const int holder = file ? dup(fd) : -1;
    if (!file || holder < 0)
    {
        if (file)
            std::fclose(file);
        else
            close(fd);
        unlink(temporary.c_str());
        return false;
    }
    const bool written = WritePng(file, pixels.width(), pixels.height(), alpha, rows.data(), texts.data(),
                                  static_cast<int>(texts.size()));
    const bool closed = std::fclose(file) == 0;
    if (written && closed)
        CallWriteHook(temporary, target);
    // A cache entry replaces the earlier picture of the same file.
    const bool placed = written && closed && (!keep || keep()) &&
                        platform::PlaceFile(temporary, target, platform::Replace::Allowed) == 0;
    if (!placed)
        unlink(temporary.c_str());
    close(holder);
    return placed;
}

std::vector<TextEntry> TextsOf(const ThumbnailSource& source)
{
    std::vector<TextEntry> entries{{kUriKey, source.uri},
                                   {kMTimeKey, std::to_string(source.mtime)},
                                   {kSizeKey, std::to_string(source.size)}};
    if (!source.mimeType.empty())
        entries.push_back({kMimeKey, source.mimeType});
    entries.push_back({kSoftwareKey, kSoftware});
    return entries;
}
} // namespace

int ThumbnailEdge(ThumbnailSize size)
{
    return size == ThumbnailSize::Large ? 256 : 128;
}

ThumbnailSize ThumbnailSizeFor(int width, int height)
{
    return std::max(width, height) <= ThumbnailEdge(ThumbnailSize::Normal) ? ThumbnailSize::Normal
                                                                           : ThumbnailSize::Large;
}

std::string ThumbnailCacheRoot()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        return std::string(cache) + "/thumbnails";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache/thumbnails";
    return {};
}

std::string ThumbnailUri(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return {};
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= path.size();)
    {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, end - at);
        if (part == "..")
        {
            if (!parts.empty())
                parts.pop_back();
        }
        else if (!part.empty() && part != ".")
            parts.push_back(part);
        at = end + 1;
    }
    std::string canonical;
    for (const auto& part : parts)
        canonical += "/" + part;
    if (canonical.empty())
        canonical = "/";
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char ch : canonical)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (KeptInUri(c))
            uri += ch;
        else
        {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
    return uri;
}

std::string ThumbnailPath(const std::string& uri, ThumbnailSize size)
{
    const std::string root = ThumbnailCacheRoot();
    if (root.empty())
        return {};
    return root + (size == ThumbnailSize::Large ? "/large/" : "/normal/") + Md5Hex(uri) + ".png";
}

std::string FailedThumbnailPath(const std::string& uri)
{
    const std::string root = ThumbnailCacheRoot();
    if (root.empty())
        return {};
    return root + "/fail/brevicam-" BREVICAM_VERSION "/" + Md5Hex(uri) + ".png";
}

bool ReadThumbnailSource(const std::string& path, ThumbnailSource& source)
{
    struct stat st
    {
    };
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    source.uri = ThumbnailUri(path);
    const std::string root = ThumbnailUri(ThumbnailCacheRoot());
    if (!root.empty() && source.uri.rfind(root + "/", 0) == 0)
        return false;
    source.mtime = static_cast<long long>(st.st_mtim.tv_sec);
    source.size = static_cast<long long>(st.st_size);
    // By name only: reading the content is the extractor's work.
    static const QMimeDatabase mimeTypes;
    source.mimeType = mimeTypes.mimeTypeForFile(QString::fromStdString(path), QMimeDatabase::MatchExtension)
                          .name()
                          .toStdString();
    return !source.uri.empty();
}

HBITMAP LoadCachedThumbnail(const ThumbnailSource& source, ThumbnailSize size, std::string* mimeType)
{
    if (mimeType)
        mimeType->clear();
    const QImage image = ReadEntry(ThumbnailPath(source.uri, size), source, mimeType);
    // Pictures with transparency are shown over black, as the extractor composes them.
    return image.isNull() ? nullptr : detail::BitmapOf(image);
}

namespace
{
bool WriteThumbnail(const ThumbnailSource& source, ThumbnailSize size, HBITMAP picture,
                    const std::function<bool()>& keep)
{
    QImage image = ImageOf(picture);
    if (image.isNull() || source.uri.empty())
        return false;
    const int edge = ThumbnailEdge(size);
    if (image.width() > edge || image.height() > edge)
        image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return WriteAtomically(ThumbnailPath(source.uri, size), image, false, TextsOf(source), keep);
}

bool WriteFailureMark(const ThumbnailSource& source, const std::function<bool()>& keep)
{
    if (source.uri.empty())
        return false;
    QImage mark(1, 1, QImage::Format_ARGB32);
    mark.fill(Qt::transparent);
    return WriteAtomically(FailedThumbnailPath(source.uri), mark, true, TextsOf(source), keep);
}

/// The size of `image` fitted into `width` x `height` as `fit` says.
QSize FittedSize(const QSize& image, int width, int height, ThumbnailFit fit)
{
    QSize target;
    const QSize box(std::max(width, 1), std::max(height, 1));
    switch (fit)
    {
    case ThumbnailFit::BoxShrinkOnly:
        if (image.width() <= box.width() && image.height() <= box.height())
        {
            target = image;
            break;
        }
        [[fallthrough]];
    case ThumbnailFit::Box:
        target = image.scaled(box, Qt::KeepAspectRatio);
        break;
    case ThumbnailFit::Width:
        target = QSize(box.width(), static_cast<int>(static_cast<double>(box.width()) * image.height() /
                                                     std::max(image.width(), 1)));
        break;
    }
    return target.expandedTo(QSize(1, 1));
}

/// A new bitmap of `image` at `target`, scaled smoothly where the size differs.
HBITMAP ScaledBitmap(const QImage& image, const QSize& target)
{
    if (target == image.size())
        return detail::BitmapOf(image);
    return detail::BitmapOf(image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}
} // namespace

bool StoreThumbnail(const ThumbnailSource& source, ThumbnailSize size, HBITMAP picture)
{
    return WriteThumbnail(source, size, picture, {});
}

bool HasFailedThumbnail(const ThumbnailSource& source)
{
    return !ReadEntry(FailedThumbnailPath(source.uri), source, nullptr).isNull();
}

bool StoreFailedThumbnail(const ThumbnailSource& source)
{
    return WriteFailureMark(source, {});
}

bool HasCachedThumbnail(const ThumbnailSource& source, ThumbnailSize size)
{
    const std::string path = ThumbnailPath(source.uri, size);
    if (path.empty() || source.uri.empty())
        return false;
    const std::optional<std::string> bytes = EntryBytesAt(path);
    if (!bytes)
        return false;
    // Told from the texts before the picture where they are there; a program that put them after it has
    // its picture read after all.
    EntryRead read;
    read.source = &source;
    const bool png = ReadPngEntry(*bytes, read, false);
    return png && read.Matches();
}

HBITMAP LoadFittedCachedThumbnail(const ThumbnailSource& source, ThumbnailSize size, int width, int height,
                                  ThumbnailFit fit, ThumbnailFit videoFit)
{
    std::string mimeType;
    const QImage image = ReadEntry(ThumbnailPath(source.uri, size), source, &mimeType);
    if (image.isNull())
        return nullptr;
    const ThumbnailFit chosen = mimeType.rfind("video/", 0) == 0 ? videoFit : fit;
    return ScaledBitmap(image, FittedSize(image.size(), width, height, chosen));
}

struct ThumbnailWriter::Entry
{
    std::uint64_t round = 0;
    ThumbnailSource source;
    ThumbnailSize size = ThumbnailSize::Normal;
    /// Null for a failure mark.
    HBITMAP picture = nullptr;
};

struct ThumbnailWriter::State
{
    explicit State(std::size_t capacity) : capacity(capacity) {}
    ~State()
    {
        for (const Entry& entry : waiting)
            if (entry.picture)
                DeleteObject(entry.picture);
    }

    const std::size_t capacity;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::deque<Entry> waiting;
    std::uint64_t round = 1;
    bool writing = false;
    /// Set by the writer's end: the thread ends after the write in progress, which is dropped.
    bool stop = false;
    bool threadStarted = false;
};

ThumbnailWriter::ThumbnailWriter(std::size_t capacity)
    : m_state(std::make_shared<State>(std::max<std::size_t>(capacity, 1)))
{
}

ThumbnailWriter::~ThumbnailWriter()
{
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(m_state->lock);
        m_state->stop = true;
        ++m_state->round;
        dropped.swap(m_state->waiting);
    }
    m_state->changed.notify_all();
    for (const Entry& entry : dropped)
        if (entry.picture)
            DeleteObject(entry.picture);
}

std::uint64_t ThumbnailWriter::Round() const
{
    std::lock_guard lock(m_state->lock);
    return m_state->round;
}

std::uint64_t ThumbnailWriter::Cancel()
{
    std::deque<Entry> dropped;
    std::uint64_t round = 0;
    {
        std::lock_guard lock(m_state->lock);
        round = ++m_state->round;
        dropped.swap(m_state->waiting);
    }
    m_state->changed.notify_all();
    for (const Entry& entry : dropped)
        if (entry.picture)
            DeleteObject(entry.picture);
    return round;
}

bool ThumbnailWriter::Store(std::uint64_t round, const ThumbnailSource& source, ThumbnailSize size,
                            HBITMAP picture)
{
    if (!picture)
        return false;
    return Push(Entry{round, source, size, picture});
}

bool ThumbnailWriter::StoreFailed(std::uint64_t round, const ThumbnailSource& source)
{
    return Push(Entry{round, source, ThumbnailSize::Normal, nullptr});
}

bool ThumbnailWriter::Push(Entry entry)
{
    {
        std::lock_guard lock(m_state->lock);
        State& state = *m_state;
        if (!state.stop && entry.round == state.round && state.waiting.size() < state.capacity)
        {
            // Started with the first write, so that a list that never writes costs no thread. Detached:
            // it holds the state, and ends once the writer has gone and its write is done. The program's
            // end waits for it as for all such work, since a write still in the image codec would find
            // the codec's static objects gone.
            if (!state.threadStarted)
            {
                if (!platform::RunDetached([shared = m_state] { Run(shared); }))
                {
                    if (entry.picture)
                        DeleteObject(entry.picture);
                    return false;
                }
                state.threadStarted = true;
            }
            state.waiting.push_back(std::move(entry));
            state.changed.notify_all();
            return true;
        }
    }
    if (entry.picture)
        DeleteObject(entry.picture);
    return false;
}

bool ThumbnailWriter::WaitForRoom(DWORD timeoutMs, HANDLE cancel)
{
    // Short steps, so that the cancel event is seen without a wait on two kinds of objects at once.
    constexpr auto kStep = std::chrono::milliseconds(10);
    if (timeoutMs != 0)
        platform::AssertMayBlock(platform::BlockingKind::ConditionWait, "ThumbnailWriter::WaitForRoom");
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(m_state->lock);
    for (;;)
    {
        if (m_state->waiting.size() < m_state->capacity)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end || (cancel && WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0))
            return false;
        m_state->changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kStep, end - now));
    }
}

bool ThumbnailWriter::Idle() const
{
    std::lock_guard lock(m_state->lock);
    return m_state->waiting.empty() && !m_state->writing;
}

void ThumbnailWriter::Run(const std::shared_ptr<State>& shared)
{
    // Below the thumbnails' makers, which the user waits for; errors leave the normal priority.
    const int nice = std::min(19, getpriority(PRIO_PROCESS, 0) + 10);
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
    State& state = *shared;
    std::unique_lock lock(state.lock);
    for (;;)
    {
        state.changed.wait(lock, [&state] { return state.stop || !state.waiting.empty(); });
        if (state.stop)
            return;
        Entry entry = std::move(state.waiting.front());
        state.waiting.pop_front();
        state.writing = true;
        lock.unlock();
        state.changed.notify_all();
        const std::function<bool()> keep = [&state, round = entry.round]
        {
            std::lock_guard check(state.lock);
            return !state.stop && round == state.round;
        };
        if (keep())
        {
            if (entry.picture)
                WriteThumbnail(entry.source, entry.size, entry.picture, keep);
            else
                WriteFailureMark(entry.source, keep);
        }
        if (entry.picture)
            DeleteObject(entry.picture);
        lock.lock();
        state.writing = false;
        state.changed.notify_all();
    }
}

void SetThumbnailWriteHook(std::function<void(const std::string& temporary, const std::string& target)> hook)
{
    std::lock_guard lock(g_hookLock);
    g_writeHook = std::move(hook);
}

HBITMAP FitThumbnail(HBITMAP picture, int width, int height, ThumbnailFit fit)
{
    const QImage image = ImageOf(picture);
    if (image.isNull())
        return nullptr;
    return ScaledBitmap(image, FittedSize(image.size(), width, height, fit));
}
} // namespace platform::shell

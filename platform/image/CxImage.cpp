/*
 * Keeps a whole device-independent bitmap (info header, an optional colour table, then the pixel
 * rows bottom-up with padded strides) in one byte vector, and reads width, height and depth back
 * from that header on every call. Loading reads the file or stream into memory, capped at
 * MaxEncodedBytes, and DecodeBytes picks a decoder by signature. The decoder fills a temporary
 * image whose buffer is swapped in only on success. Saving encodes the whole file into a vector
 * first, then writes it to a stream or places it atomically beside the target. Depth changes and
 * scaling also build a separate image and swap its buffer in, and every failure goes through Fail
 * into the last-error text, which successes clear.
 */
#include "CxImage.h"

#include "Codecs.h"
#include "CxImageGIF.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform::image::detail
{
DWORD DetectFormat(const BYTE* data, std::size_t size)
{
    // Compares the first bytes with a signature; data shorter than the signature never matches, so
    // a one-byte buffer is UNKNOWN rather than read past its end.
    auto starts = [&](std::initializer_list<int> magic)
    {
        if (size < magic.size())
            return false;
        std::size_t i = 0;
        for (int byte : magic)
            if (data[i++] != static_cast<BYTE>(byte))
                return false;
        return true;
    };
    if (starts({'B', 'M'}))
        return CXIMAGE_FORMAT_BMP;
    if (starts({0xFF, 0xD8, 0xFF}))
        return CXIMAGE_FORMAT_JPG;
    if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}))
        return CXIMAGE_FORMAT_PNG;
    if (starts({'G', 'I', 'F', '8'}))
        return CXIMAGE_FORMAT_GIF;
    // TIFF in either byte order, the classic form (42) or BigTIFF (43); all four lead to the same
    // decoder.
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) || starts({'I', 'I', 43, 0}) ||
        starts({'M', 'M', 0, 43}))
        return CXIMAGE_FORMAT_TIF;
    // The JPEG 2000 file-format signature box; the bare codestream is told apart below, and
    // DecodeBytes uses the same distinction to set the final type.
    if (starts({0, 0, 0, 0x0C, 'j', 'P', ' ', ' '}))
        return CXIMAGE_FORMAT_JP2;
    if (starts({0xFF, 0x4F, 0xFF, 0x51}))
        return CXIMAGE_FORMAT_JPC;
    return CXIMAGE_FORMAT_UNKNOWN;
}

// Zero in either dimension is reported first; the pixel-count product is only formed after both
// sides passed their own limit, and it is computed in 64 bits.
bool CheckDimensions(std::uint64_t width, std::uint64_t height, std::string& error)
{
    if (width == 0 || height == 0)
    {
        error = "The image has no pixels";
        return false;
    }
    if (width > MaxImageDimension || height > MaxImageDimension || width * height > MaxImagePixels)
    {
        error = "The image is too large (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return false;
    }
    return true;
}

// The colour cube is cut into 16 x 16 x 16 = 4096 cells, none computed yet. Every cache key starts
// at 0xFFFFFFFF, which no packed 24-bit colour can equal, so an unused slot never answers.
PaletteMapper::PaletteMapper(const RGBQUAD* palette, unsigned count)
    : m_cells(std::size_t{CellsPerSide} * CellsPerSide * CellsPerSide), m_cellKnown(m_cells.size(), false),
      m_cacheKey(CacheSize, 0xFFFFFFFFu), m_cacheValue(CacheSize, 0)
{
    m_entries.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        m_entries.push_back(
            {palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue, static_cast<BYTE>(i)});
}

const std::vector<PaletteMapper::Entry>& PaletteMapper::Candidates(int r, int g, int b)
{
    // Cell number from the top four bits of each channel; for r=200, g=17, b=5 the cell is
    // (12*16+1)*16+0 = 3088, spanning red 192..207, green 16..31, blue 0..15.
    const std::size_t cell =
        (static_cast<std::size_t>(r >> CellShift) * CellsPerSide + static_cast<std::size_t>(g >> CellShift)) *
            CellsPerSide +
        static_cast<std::size_t>(b >> CellShift);
    std::vector<Entry>& candidates = m_cells[cell];
    if (m_cellKnown[cell])
        return candidates;
    // Each cell's list is built once and kept for the mapper's whole life, so a later lookup in
    // the same cell skips the pruning entirely.
    m_cellKnown[cell] = true;
    // An entry can be the nearest (or tie with it) for some colour of the cell only when its least
    // distance to the cell is within the largest distance of the entry whose largest distance is least.
    const int low[3] = {r >> CellShift << CellShift, g >> CellShift << CellShift,
                        b >> CellShift << CellShift};
    const int high[3] = {low[0] + (1 << CellShift) - 1, low[1] + (1 << CellShift) - 1,
                         low[2] + (1 << CellShift) - 1};
    auto least = [&](const Entry& e)
    {
        const int v[3] = {e.r, e.g, e.b};
        int d = 0;
        for (int ch = 0; ch < 3; ++ch)
        {
            // The gap is zero when the entry's channel lies inside the cell's range, so an entry
            // inside the cell has least distance 0.
            const int gap = v[ch] < low[ch] ? low[ch] - v[ch] : v[ch] > high[ch] ? v[ch] - high[ch] : 0;
            d += gap * gap;
        }
        return d;
    };
    auto most = [&](const Entry& e)
    {
        const int v[3] = {e.r, e.g, e.b};
        int d = 0;
        for (int ch = 0; ch < 3; ++ch)
        {
            // Distance along each channel to the far side of the cell, so the sum is the squared
            // distance to the cell's farthest corner.
            const int gap = std::max(std::abs(v[ch] - low[ch]), std::abs(v[ch] - high[ch]));
            d += gap * gap;
        }
        return d;
    };
    int bound = INT32_MAX;
    for (const Entry& e : m_entries)
        bound = std::min(bound, most(e));
    // Filtering in m_entries order keeps the candidates in index order, which Nearest relies on to
    // settle ties towards the lowest index.
    for (const Entry& e : m_entries)
        if (least(e) <= bound)
            candidates.push_back(e);
    return candidates;
}

// An empty table answers index 0. Otherwise it returns the cached answer for the exact colour, or
// else the nearest of the cell's candidates, which it then caches.
BYTE PaletteMapper::Nearest(int r, int g, int b)
{
    if (m_entries.empty())
        return 0;
    const std::uint32_t key = (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
                              static_cast<std::uint32_t>(b);
    // Multiplicative hashing: the top 15 bits of the product pick one of 32768 slots. A colliding
    // colour simply overwrites the slot, so the cache only ever saves work and never changes an
    // answer.
    const std::uint32_t slot = (key * 2654435761u) >> (32 - CacheBits);
    if (m_cacheKey[slot] == key)
        return m_cacheValue[slot];
    int best = INT32_MAX;
    BYTE index = 0;
    // The candidates come in index order: of equal distances the first, the lowest index, stays.
    for (const Entry& e : Candidates(r, g, b))
    {
        const int dr = e.r - r, dg = e.g - g, db = e.b - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < best)
        {
            best = d;
            index = e.index;
        }
    }
    m_cacheKey[slot] = key;
    m_cacheValue[slot] = index;
    return index;
}
} // namespace platform::image::detail

namespace platform::image
{
// Rejects a null or empty name before anything is written; otherwise it is exactly
// WriteFileAtomically, with its error text.
bool SaveEncoded(const char* filename, const std::vector<BYTE>& bytes, std::string& error, Replace replace,
                 const NextName& next, std::string* placed)
{
    if (filename == nullptr || *filename == '\0')
    {
        error = "No file name";
        return false;
    }
    return detail::WriteFileAtomically(filename, bytes, error, replace, next, placed);
}
} // namespace platform::image

namespace
{
using namespace platform::image;
using namespace platform::image::detail;

// Copies the header out rather than pointing into the buffer; a buffer shorter than a header
// yields an all-zero header, so an empty image reads as 0 x 0 at 0 bits.
BITMAPINFOHEADER ReadHeader(const std::vector<BYTE>& dib)
{
    BITMAPINFOHEADER header{};
    if (dib.size() >= sizeof header)
        std::memcpy(&header, dib.data(), sizeof header);
    return header;
}

// The negated test also sends NaN to 0; other values round half up, so 127.5 becomes 128.
std::uint8_t ClampByte(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return static_cast<std::uint8_t>(v + 0.5f);
}

// Keys' cubic convolution kernel (a = -0.5): interpolates the samples and reproduces straight ramps.
float Cubic(float x)
{
    // Sample values: Cubic(0)=1, Cubic(0.5)=0.5625, Cubic(1)=0, Cubic(1.5)=-0.0625; the four taps
    // around a half-pixel position sum to 1.
    x = std::fabs(x);
    if (x < 1.0f)
        return (1.5f * x - 2.5f) * x * x + 1.0f;
    if (x < 2.0f)
        return ((-0.5f * x + 2.5f) * x - 4.0f) * x + 2.0f;
    return 0.0f;
}

// Per target pixel: the first source index, how many taps follow, and a row of `stride` weights of
// which only the first `count` are used.
struct Taps
{
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights; // count.size() rows of `stride` weights
    int stride = 0;
};

// Shrinking 100 to 50 gives scale 2, support 4 and stride 9; target 0 has centre 0.5 and taps
// -3..4 weighted by Cubic((k-0.5)/2). Enlarging 50 to 100 gives stride 5; target 0 has centre
// -0.25 and taps -2..1. Taps outside the source are clamped to the edge by the caller.
Taps MakeTaps(int source, int target)
{
    Taps taps;
    const float scale = static_cast<float>(source) / static_cast<float>(target);
    // Shrinking widens the kernel over the source pixels each target pixel covers.
    const float widen = std::max(1.0f, scale);
    const float support = 2.0f * widen;
    taps.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
    taps.first.resize(static_cast<std::size_t>(target));
    taps.count.resize(static_cast<std::size_t>(target));
    taps.weights.assign(static_cast<std::size_t>(target) * static_cast<std::size_t>(taps.stride), 0.0f);
    for (int i = 0; i < target; ++i)
    {
        // Maps the target pixel's centre into source coordinates, where pixel centres sit at
        // half-integers, so both images stay aligned at their outer edges.
        const float centre = (static_cast<float>(i) + 0.5f) * scale - 0.5f;
        const int lo = static_cast<int>(std::floor(centre - support)) + 1;
        const int hi = std::min(lo + taps.stride - 1, static_cast<int>(std::floor(centre + support)));
        float* w = &taps.weights[static_cast<std::size_t>(i) * static_cast<std::size_t>(taps.stride)];
        float sum = 0.0f;
        for (int k = lo; k <= hi; ++k)
        {
            w[k - lo] = Cubic((static_cast<float>(k) - centre) / widen);
            sum += w[k - lo];
        }
        // Normalising each row to sum 1 keeps a flat area at exactly its level, including near
        // edges where widened kernels are cut off by the stride.
        for (int k = 0; k <= hi - lo; ++k)
            w[k] /= sum;
        taps.first[static_cast<std::size_t>(i)] = lo;
        taps.count[static_cast<std::size_t>(i)] = hi - lo + 1;
    }
    return taps;
}

// Channels of one pixel, top-level helper for the scalers: grey images work on one channel, others on
// blue, green, red.
struct Plane
{
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<BYTE> pixels; // rows bottom-up, tightly packed
};

// Builds a tightly packed copy with rows in the image's own bottom-up order. 24-bit rows are
// copied as blue, green, red; 8-bit pixels go through the palette, and a grey image keeps only
// red, since its entries have equal channels.
Plane ToPlane(const CxImage& image, bool grey)
{
    Plane plane;
    plane.width = static_cast<int>(image.GetWidth());
    plane.height = static_cast<int>(image.GetHeight());
    plane.channels = grey ? 1 : 3;
    plane.pixels.resize(static_cast<std::size_t>(plane.width) * static_cast<std::size_t>(plane.height) *
                        static_cast<std::size_t>(plane.channels));
    BYTE* out = plane.pixels.data();
    for (int y = 0; y < plane.height; ++y)
    {
        const BYTE* row = image.GetBits(static_cast<DWORD>(y));
        for (int x = 0; x < plane.width; ++x)
        {
            if (image.GetBpp() == 24)
            {
                *out++ = row[x * 3];
                *out++ = row[x * 3 + 1];
                *out++ = row[x * 3 + 2];
            }
            else
            {
                const RGBQUAD c = image.GetPixelColor(x, y);
                if (grey)
                {
                    *out++ = c.rgbRed;
                }
                else
                {
                    *out++ = c.rgbBlue;
                    *out++ = c.rgbGreen;
                    *out++ = c.rgbRed;
                }
            }
        }
    }
    return plane;
}

// One channel becomes an 8-bit image with the grey table Create writes, three become 24-bit. Rows
// are copied one by one because the image's rows are padded to its stride and the plane's are not.
bool FromPlane(const Plane& plane, CxImage& image, DWORD type)
{
    if (!image.Create(static_cast<DWORD>(plane.width), static_cast<DWORD>(plane.height),
                      plane.channels == 1 ? 8 : 24, type))
        return false;
    const std::size_t rowBytes =
        static_cast<std::size_t>(plane.width) * static_cast<std::size_t>(plane.channels);
    for (int y = 0; y < plane.height; ++y)
        std::memcpy(image.GetBits(static_cast<DWORD>(y)),
                    plane.pixels.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
    return true;
}

// Separable: the horizontal pass writes floats for newx x in.height, and the vertical pass reads
// them, so rounding happens only once at the end. Taps outside the source repeat the edge pixel,
// and the kernel's negative lobes can overshoot, which ClampByte cuts back to 0..255.
Plane Bicubic(const Plane& in, int newx, int newy)
{
    const Taps horizontal = MakeTaps(in.width, newx);
    const Taps vertical = MakeTaps(in.height, newy);
    const int c = in.channels;
    std::vector<float> middle(static_cast<std::size_t>(newx) * static_cast<std::size_t>(in.height) *
                              static_cast<std::size_t>(c));
    for (int y = 0; y < in.height; ++y)
    {
        const BYTE* src =
            in.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(in.width) * c;
        float* dst = middle.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(newx) * c;
        for (int x = 0; x < newx; ++x)
        {
            const float* w = &horizontal.weights[static_cast<std::size_t>(x) * horizontal.stride];
            const int first = horizontal.first[static_cast<std::size_t>(x)];
            const int count = horizontal.count[static_cast<std::size_t>(x)];
            for (int ch = 0; ch < c; ++ch)
            {
                float sum = 0.0f;
                for (int k = 0; k < count; ++k)
                {
                    const int sx = std::clamp(first + k, 0, in.width - 1);
                    sum += w[k] * static_cast<float>(src[sx * c + ch]);
                }
                dst[x * c + ch] = sum;
            }
        }
    }
    Plane out;
    out.width = newx;
    out.height = newy;
    out.channels = c;
    out.pixels.resize(static_cast<std::size_t>(newx) * static_cast<std::size_t>(newy) * c);
    const std::size_t rowFloats = static_cast<std::size_t>(newx) * c;
    std::vector<float> accum(rowFloats);
    for (int y = 0; y < newy; ++y)
    {
        std::fill(accum.begin(), accum.end(), 0.0f);
        const float* w = &vertical.weights[static_cast<std::size_t>(y) * vertical.stride];
        const int first = vertical.first[static_cast<std::size_t>(y)];
        const int count = vertical.count[static_cast<std::size_t>(y)];
        for (int k = 0; k < count; ++k)
        {
            const int sy = std::clamp(first + k, 0, in.height - 1);
            const float* src = middle.data() + static_cast<std::size_t>(sy) * rowFloats;
            for (std::size_t i = 0; i < rowFloats; ++i)
                accum[i] += w[k] * src[i];
        }
        BYTE* dst = out.pixels.data() + static_cast<std::size_t>(y) * rowFloats;
        for (std::size_t i = 0; i < rowFloats; ++i)
            dst[i] = ClampByte(accum[i]);
    }
    return out;
}

// Each source pixel adds to exactly one target cell, which is then averaged. For width 5 to 2 the
// columns map to 0,0,0,1,1, giving cells of three and two pixels. Because ScaleCommon keeps the
// target no larger than the source, every cell receives at least one pixel and no count is zero.
Plane BoxShrink(const Plane& in, int newx, int newy)
{
    const int c = in.channels;
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(newx) * static_cast<std::size_t>(newy) * c, 0);
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(newx) * static_cast<std::size_t>(newy), 0);
    std::vector<int> column(static_cast<std::size_t>(in.width));
    for (int x = 0; x < in.width; ++x)
        column[static_cast<std::size_t>(x)] =
            static_cast<int>(static_cast<std::int64_t>(x) * newx / in.width);
    for (int y = 0; y < in.height; ++y)
    {
        const int ty = static_cast<int>(static_cast<std::int64_t>(y) * newy / in.height);
        const BYTE* src =
            in.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(in.width) * c;
        for (int x = 0; x < in.width; ++x)
        {
            const std::size_t t = static_cast<std::size_t>(ty) * newx + column[static_cast<std::size_t>(x)];
            for (int ch = 0; ch < c; ++ch)
                sums[t * c + ch] += src[x * c + ch];
            ++counts[t];
        }
    }
    Plane out;
    out.width = newx;
    out.height = newy;
    out.channels = c;
    out.pixels.resize(sums.size());
    for (std::size_t t = 0; t < counts.size(); ++t)
        for (int ch = 0; ch < c; ++ch)
            out.pixels[t * c + ch] = static_cast<BYTE>((sums[t * c + ch] + counts[t] / 2) / counts[t]);
    return out;
}

std::string Errno(const char* what, int code)
{
    return std::string(what) + ": " + std::error_code(code, std::generic_category()).message();
}
} // namespace

CxImage::CxImage(DWORD imagetype) : m_type(imagetype) {}

CxImage::CxImage(const char* filename, DWORD imagetype) : m_type(imagetype)
{
    Load(filename, imagetype);
}

CxImage::CxImage(const CxImage& other) = default;
CxImage& CxImage::operator=(const CxImage& other) = default;

// The source is left with no pixel buffer, so it reports itself as not valid afterwards.
CxImage::CxImage(CxImage&& other) noexcept
    : m_dib(std::move(other.m_dib)), m_type(other.m_type), m_frameDelay(other.m_frameDelay),
      m_jpegQuality(other.m_jpegQuality), m_lastError(std::move(other.m_lastError))
{
    other.m_dib.clear();
}

CxImage& CxImage::operator=(CxImage&& other) noexcept
{
    if (this != &other)
    {
        m_dib = std::move(other.m_dib);
        other.m_dib.clear();
        m_type = other.m_type;
        m_frameDelay = other.m_frameDelay;
        m_jpegQuality = other.m_jpegQuality;
        m_lastError = std::move(other.m_lastError);
    }
    return *this;
}

CxImage::~CxImage() = default;

// Returns false so that callers can write `return Fail(...)`; it is const so that const methods
// can report too.
bool CxImage::Fail(const std::string& text) const
{
    m_lastError = text;
    return false;
}

void CxImage::ClearError() const
{
    m_lastError.clear();
}

// Needs m_dib already sized for at least a header. The positive height marks the rows as
// bottom-up, which GetBits and the scalers assume.
void CxImage::WriteHeader(DWORD width, DWORD height, DWORD bpp, DWORD colours)
{
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = static_cast<LONG>(width);
    header.biHeight = static_cast<LONG>(height);
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(bpp);
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(DibStride(width, bpp) * height);
    header.biXPelsPerMeter = 3780; // 96 dots per inch
    header.biYPelsPerMeter = 3780;
    header.biClrUsed = colours;
    header.biClrImportant = 0;
    std::memcpy(m_dib.data(), &header, sizeof header);
}

// Checks run before the buffer is touched, and the allocation is swapped in only once it
// succeeded, so any failure leaves the previous image intact. The new pixels are zero, which is
// black at 24 bits and index 0 of the grey table (black) at 8 bits. The type is set only on
// success.
BYTE* CxImage::Create(DWORD dwWidth, DWORD dwHeight, DWORD wBpp, DWORD imagetype)
{
    std::string error;
    if (!CheckDimensions(dwWidth, dwHeight, error))
    {
        Fail(error);
        return nullptr;
    }
    if (wBpp != 8 && wBpp != 24)
    {
        Fail("Only 8 and 24 bits per pixel are supported");
        return nullptr;
    }
    const DWORD colours = wBpp == 8 ? 256 : 0;
    const std::size_t size =
        sizeof(BITMAPINFOHEADER) + colours * sizeof(RGBQUAD) + DibStride(dwWidth, wBpp) * dwHeight;
    try
    {
        std::vector<BYTE> dib(size, 0);
        m_dib.swap(dib);
    }
    catch (const std::bad_alloc&)
    {
        Fail("Not enough memory for the image");
        return nullptr;
    }
    WriteHeader(dwWidth, dwHeight, wBpp, colours);
    if (wBpp == 8)
        SetGrayPalette();
    m_type = imagetype;
    ClearError();
    return GetBits();
}

// Swapping with an empty vector also gives back the capacity, which clear would keep.
bool CxImage::Destroy()
{
    std::vector<BYTE>().swap(m_dib);
    return true;
}

bool CxImage::IsValid() const
{
    return !m_dib.empty();
}

DWORD CxImage::GetWidth() const
{
    return IsValid() ? static_cast<DWORD>(ReadHeader(m_dib).biWidth) : 0;
}

DWORD CxImage::GetHeight() const
{
    return IsValid() ? static_cast<DWORD>(ReadHeader(m_dib).biHeight) : 0;
}

DWORD CxImage::GetBpp() const
{
    return IsValid() ? ReadHeader(m_dib).biBitCount : 0;
}

DWORD CxImage::GetType() const
{
    return m_type;
}

DWORD CxImage::GetEffWidth() const
{
    return IsValid() ? static_cast<DWORD>(DibStride(GetWidth(), GetBpp())) : 0;
}

DWORD CxImage::GetNumColors() const
{
    return IsValid() ? ReadHeader(m_dib).biClrUsed : 0;
}

// Only an 8-bit image has a table; it counts as grey when every used entry has equal red, green
// and blue, as Create's default table does.
bool CxImage::IsGrayScale() const
{
    const RGBQUAD* palette = GetPalette();
    if (palette == nullptr)
        return false;
    for (DWORD i = 0; i < GetNumColors(); ++i)
        if (palette[i].rgbRed != palette[i].rgbGreen || palette[i].rgbGreen != palette[i].rgbBlue)
            return false;
    return true;
}

BYTE* CxImage::GetBits(DWORD row)
{
    return const_cast<BYTE*>(static_cast<const CxImage*>(this)->GetBits(row));
}

// Row 0 is the bottom line of the picture. Rows are found past the header and the colour table, at
// the padded stride; a row past the height, or an image that is not valid, gives null.
const BYTE* CxImage::GetBits(DWORD row) const
{
    if (!IsValid() || row >= GetHeight())
        return nullptr;
    return m_dib.data() + sizeof(BITMAPINFOHEADER) + GetNumColors() * sizeof(RGBQUAD) +
           static_cast<std::size_t>(row) * GetEffWidth();
}

const void* CxImage::GetDIB() const
{
    return IsValid() ? m_dib.data() : nullptr;
}

DWORD CxImage::GetSize() const
{
    return static_cast<DWORD>(m_dib.size());
}

RGBQUAD* CxImage::GetPalette()
{
    return const_cast<RGBQUAD*>(static_cast<const CxImage*>(this)->GetPalette());
}

// Points into m_dib, so the pointer is invalidated by anything that reallocates the buffer, such
// as SetPalette with a new count, Create, or a depth change.
const RGBQUAD* CxImage::GetPalette() const
{
    if (GetBpp() != 8)
        return nullptr;
    return reinterpret_cast<const RGBQUAD*>(m_dib.data() + sizeof(BITMAPINFOHEADER));
}

// When the entry count changes, the buffer is rebuilt with the pixel rows moved to follow the new
// table, and biClrUsed is updated. Pixel indices are left as they were; any index at or past the
// new count later reads as black in GetPixelColor.
bool CxImage::SetPalette(const RGBQUAD* pPal, DWORD nColors)
{
    if (GetBpp() != 8)
        return Fail("Only an 8-bit image has a colour table");
    if (pPal == nullptr || nColors == 0 || nColors > 256)
        return Fail("A colour table has 1 to 256 entries");
    const DWORD old = GetNumColors();
    if (nColors != old)
    {
        const std::size_t offset = sizeof(BITMAPINFOHEADER);
        try
        {
            std::vector<BYTE> dib(m_dib.size() - old * sizeof(RGBQUAD) + nColors * sizeof(RGBQUAD));
            std::memcpy(dib.data(), m_dib.data(), offset);
            std::memcpy(dib.data() + offset + nColors * sizeof(RGBQUAD),
                        m_dib.data() + offset + old * sizeof(RGBQUAD),
                        m_dib.size() - offset - old * sizeof(RGBQUAD));
            m_dib.swap(dib);
        }
        catch (const std::bad_alloc&)
        {
            return Fail("Not enough memory for the image");
        }
        BITMAPINFOHEADER header = ReadHeader(m_dib);
        header.biClrUsed = nColors;
        std::memcpy(m_dib.data(), &header, sizeof header);
    }
    RGBQUAD* palette = GetPalette();
    std::memcpy(palette, pPal, nColors * sizeof(RGBQUAD));
    for (DWORD i = 0; i < nColors; ++i)
        palette[i].rgbReserved = 0;
    ClearError();
    return true;
}

bool CxImage::SetGrayPalette()
{
    RGBQUAD grey[256];
    for (int i = 0; i < 256; ++i)
        grey[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    return SetPalette(grey, 256);
}

// Outside the image, or on an invalid one, the result is all zero. The y value counts DIB rows,
// bottom-up, and an 8-bit index past the table reads as black.
RGBQUAD CxImage::GetPixelColor(long x, long y) const
{
    RGBQUAD c{};
    if (!IsValid() || x < 0 || y < 0 || static_cast<DWORD>(x) >= GetWidth() ||
        static_cast<DWORD>(y) >= GetHeight())
        return c;
    const BYTE* row = GetBits(static_cast<DWORD>(y));
    if (GetBpp() == 24)
    {
        c.rgbBlue = row[x * 3];
        c.rgbGreen = row[x * 3 + 1];
        c.rgbRed = row[x * 3 + 2];
        return c;
    }
    const BYTE index = row[x];
    if (index < GetNumColors())
        c = GetPalette()[index];
    c.rgbReserved = 0;
    return c;
}

// A fresh PaletteMapper is built on every call to an 8-bit image, so its cells and cache do not
// carry over from one pixel to the next.
bool CxImage::SetPixelColor(long x, long y, RGBQUAD c)
{
    if (!IsValid() || x < 0 || y < 0 || static_cast<DWORD>(x) >= GetWidth() ||
        static_cast<DWORD>(y) >= GetHeight())
        return false;
    BYTE* row = GetBits(static_cast<DWORD>(y));
    if (GetBpp() == 24)
    {
        row[x * 3] = c.rgbBlue;
        row[x * 3 + 1] = c.rgbGreen;
        row[x * 3 + 2] = c.rgbRed;
    }
    else
    {
        PaletteMapper mapper(GetPalette(), GetNumColors());
        row[x] = mapper.Nearest(c.rgbRed, c.rgbGreen, c.rgbBlue);
    }
    return true;
}

// Builds a separate 24-bit image and swaps its buffer in, so on failure the original is untouched.
// Indices past the colour table become black.
bool CxImage::IncreaseBpp(DWORD nbit)
{
    if (!IsValid())
        return Fail("The image is not valid");
    if (nbit != 24)
        return Fail("Only 24 bits per pixel can be reached");
    if (GetBpp() == 24)
    {
        ClearError();
        return true;
    }
    CxImage wide(m_type);
    if (!wide.Create(GetWidth(), GetHeight(), 24, m_type))
        return Fail(wide.GetLastError());
    for (DWORD y = 0; y < GetHeight(); ++y)
    {
        const BYTE* src = GetBits(y);
        BYTE* dst = wide.GetBits(y);
        const RGBQUAD* palette = GetPalette();
        const DWORD colours = GetNumColors();
        for (DWORD x = 0; x < GetWidth(); ++x)
        {
            const RGBQUAD c = src[x] < colours ? palette[src[x]] : RGBQUAD{};
            dst[x * 3] = c.rgbBlue;
            dst[x * 3 + 1] = c.rgbGreen;
            dst[x * 3 + 2] = c.rgbRed;
        }
    }
    m_dib.swap(wide.m_dib);
    ClearError();
    return true;
}

// The table is the caller's first `clrimportant` entries (0 meaning 256), or else an octree table
// of the image. The max with 1 keeps it non-empty, because SetPalette rejects an empty table.
// Works on a separate image swapped in at the end.
bool CxImage::DecreaseBpp(DWORD nbit, bool errordiffusion, const RGBQUAD* ppal, DWORD clrimportant)
{
    if (!IsValid())
        return Fail("The image is not valid");
    if (nbit != 8)
        return Fail("Only 8 bits per pixel can be reached");
    try
    {
        RGBQUAD own[256] = {};
        DWORD colours = 256;
        if (ppal != nullptr)
        {
            colours = clrimportant != 0 ? std::min<DWORD>(clrimportant, 256) : 256;
            std::memcpy(own, ppal, colours * sizeof(RGBQUAD));
        }
        else
        {
            colours = std::max(1u, OctreePalette(*this, own, 256));
        }
        const int width = static_cast<int>(GetWidth());
        const int height = static_cast<int>(GetHeight());
        CxImage narrow(m_type);
        if (!narrow.Create(GetWidth(), GetHeight(), 8, m_type) || !narrow.SetPalette(own, colours))
            return Fail(narrow.GetLastError());
        PaletteMapper mapper(own, colours);
        const RGBQUAD* sourcePalette = GetPalette();
        const DWORD sourceColours = GetBpp() == 8 ? GetNumColors() : 0;
        // Floyd-Steinberg over the rows from the top of the picture down; errors of the current and next
        // row, with one guard cell at each end.
        std::vector<int> current(static_cast<std::size_t>(width + 2) * 3, 0);
        std::vector<int> next(current.size(), 0);
        // Errors are kept multiplied by 16: a pixel that wants red 100 and gets an entry with red
        // 90 leaves error 10, adding 70 to the cell on its right and 30, 50 and 10 to the row
        // below. The right neighbour then gains 70/16 = 4, by truncating division. The guard cells
        // at both ends absorb spill-over at x-1 and x+1.
        for (int y = height - 1; y >= 0; --y)
        {
            BYTE* dst = narrow.GetBits(static_cast<DWORD>(y));
            const BYTE* src = GetBits(static_cast<DWORD>(y));
            for (int x = 0; x < width; ++x)
            {
                int sr = 0, sg = 0, sb = 0;
                if (sourceColours == 0)
                {
                    sb = src[x * 3];
                    sg = src[x * 3 + 1];
                    sr = src[x * 3 + 2];
                }
                else if (src[x] < sourceColours)
                {
                    sb = sourcePalette[src[x]].rgbBlue;
                    sg = sourcePalette[src[x]].rgbGreen;
                    sr = sourcePalette[src[x]].rgbRed;
                }
                const int* e = &current[static_cast<std::size_t>(x + 1) * 3];
                const int r = std::clamp(sr + (errordiffusion ? e[0] / 16 : 0), 0, 255);
                const int g = std::clamp(sg + (errordiffusion ? e[1] / 16 : 0), 0, 255);
                const int b = std::clamp(sb + (errordiffusion ? e[2] / 16 : 0), 0, 255);
                const BYTE index = mapper.Nearest(r, g, b);
                dst[x] = index;
                if (!errordiffusion)
                    continue;
                const int err[3] = {r - own[index].rgbRed, g - own[index].rgbGreen, b - own[index].rgbBlue};
                for (int ch = 0; ch < 3; ++ch)
                {
                    current[static_cast<std::size_t>(x + 2) * 3 + ch] += err[ch] * 7;
                    next[static_cast<std::size_t>(x) * 3 + ch] += err[ch] * 3;
                    next[static_cast<std::size_t>(x + 1) * 3 + ch] += err[ch] * 5;
                    next[static_cast<std::size_t>(x + 2) * 3 + ch] += err[ch];
                }
            }
            // The next row's errors become current, and the emptied buffer is zeroed for the row
            // after it.
            current.swap(next);
            std::fill(next.begin(), next.end(), 0);
        }
        m_dib.swap(narrow.m_dib);
    }
    catch (const std::bad_alloc&)
    {
        return Fail("Not enough memory for the image");
    }
    ClearError();
    return true;
}

// Shared by both scalers. The size is checked, and a shrink may not enlarge in either direction. A
// grey image is scaled on one channel and stays 8-bit grey; any other image, including a paletted
// colour one, comes out 24-bit. Frame delay, JPEG quality and type carry over. With iDst the
// result goes there and this image is unchanged; otherwise this image's pixels are replaced.
bool CxImage::ScaleCommon(long newx, long newy, CxImage* iDst, bool shrink)
{
    if (!IsValid())
        return Fail("The image is not valid");
    std::string error;
    if (newx <= 0 || newy <= 0 ||
        !CheckDimensions(static_cast<std::uint64_t>(newx), static_cast<std::uint64_t>(newy), error))
        return Fail(error.empty() ? "The target size is not valid" : error);
    if (shrink && (static_cast<DWORD>(newx) > GetWidth() || static_cast<DWORD>(newy) > GetHeight()))
        return Fail("A shrink cannot enlarge the image");
    try
    {
        const bool grey = IsGrayScale();
        const Plane in = ToPlane(*this, grey);
        const Plane out = shrink ? BoxShrink(in, static_cast<int>(newx), static_cast<int>(newy))
                                 : Bicubic(in, static_cast<int>(newx), static_cast<int>(newy));
        CxImage result(m_type);
        if (!FromPlane(out, result, m_type))
            return Fail(result.GetLastError());
        result.m_frameDelay = m_frameDelay;
        result.m_jpegQuality = m_jpegQuality;
        if (iDst != nullptr)
        {
            *iDst = std::move(result);
            iDst->ClearError();
        }
        else
        {
            m_dib.swap(result.m_dib);
        }
    }
    catch (const std::bad_alloc&)
    {
        return Fail("Not enough memory for the image");
    }
    ClearError();
    return true;
}

// Only mode 2 is accepted; any other mode fails without touching the image.
bool CxImage::Resample(long newx, long newy, int mode, CxImage* iDst)
{
    if (mode != 2)
        return Fail("Only bicubic resampling (mode 2) is supported");
    return ScaleCommon(newx, newy, iDst, false);
}

bool CxImage::QIShrink(long newx, long newy, CxImage* iDst)
{
    return ScaleCommon(newx, newy, iDst, true);
}

void CxImage::SetFrameDelay(DWORD d)
{
    m_frameDelay = d;
}

DWORD CxImage::GetFrameDelay() const
{
    return m_frameDelay;
}

// Out-of-range values are pulled in: 0 becomes 1 and 150 becomes 100.
void CxImage::SetJpegQuality(BYTE q)
{
    m_jpegQuality = std::clamp<BYTE>(q, 1, 100);
}

BYTE CxImage::GetJpegQuality() const
{
    return m_jpegQuality;
}

// Destroys first, so any failure leaves an image with no pixels rather than stale ones. An
// explicit type is taken as given, and only UNKNOWN triggers detection. On success the type is the
// one decoded, and the frame delay changes only for GIF.
bool CxImage::DecodeBytes(const BYTE* data, std::size_t size, DWORD imagetype)
{
    Destroy();
    if (data == nullptr || size == 0)
        return Fail("The data is empty");
    if (size > MaxEncodedBytes)
        return Fail("The data is too large");
    DWORD type = imagetype;
    if (type == CXIMAGE_FORMAT_UNKNOWN)
    {
        type = DetectFormat(data, size);
        if (type == CXIMAGE_FORMAT_UNKNOWN)
            return Fail("Unknown image format");
    }
    std::string error;
    bool ok = false;
    CxImage decoded(type);
    try
    {
        switch (type)
        {
        case CXIMAGE_FORMAT_BMP:
            ok = DecodeBmp(data, size, decoded, error);
            break;
        case CXIMAGE_FORMAT_JPG:
            ok = DecodeJpeg(data, size, decoded, error);
            break;
        case CXIMAGE_FORMAT_PNG:
            ok = DecodePng(data, size, decoded, error);
            break;
        case CXIMAGE_FORMAT_TIF:
            ok = DecodeTiff(data, size, decoded, error);
            break;
        case CXIMAGE_FORMAT_GIF:
            ok = DecodeGif(data, size, decoded, error);
            break;
        case CXIMAGE_FORMAT_JP2:
        case CXIMAGE_FORMAT_JPC:
            ok = DecodeJpeg2000(data, size, decoded, error);
            // For either JPEG 2000 type, the signature decides whether the image reports JP2 or
            // JPC, whatever type the caller passed.
            if (ok)
                type =
                    DetectFormat(data, size) == CXIMAGE_FORMAT_JPC ? CXIMAGE_FORMAT_JPC : CXIMAGE_FORMAT_JP2;
            break;
        default:
            error = "Image format " + std::to_string(type) + " is not supported";
            break;
        }
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
        error = "Not enough memory for the image";
    }
    if (!ok || !decoded.IsValid())
        return Fail(error.empty() ? "The image could not be decoded" : error);
    m_dib.swap(decoded.m_dib);
    m_type = type;
    if (type == CXIMAGE_FORMAT_GIF)
        m_frameDelay = decoded.m_frameDelay;
    ClearError();
    return true;
}

bool CxImage::Decode(const BYTE* buffer, DWORD size, DWORD imagetype)
{
    return DecodeBytes(buffer, size, imagetype);
}

// A memory file is decoded straight from its current position without copying. Any other stream is
// read to its end in 64 KiB chunks, failing once the total would pass MaxEncodedBytes, or on a
// read error reported by the stream.
bool CxImage::Decode(CxFile* hFile, DWORD imagetype)
{
    if (hFile == nullptr)
    {
        Destroy();
        return Fail("No stream to decode");
    }
    if (auto* memory = dynamic_cast<CxMemFile*>(hFile))
    {
        const std::size_t at = memory->Tell();
        return DecodeBytes(memory->GetBuffer() + at, memory->Size() - at, imagetype);
    }
    std::vector<BYTE> bytes;
    BYTE chunk[65536];
    for (;;)
    {
        const std::size_t n = hFile->Read(chunk, 1, sizeof chunk);
        if (n == 0)
            break;
        if (bytes.size() + n > MaxEncodedBytes)
        {
            Destroy();
            return Fail("The data is too large");
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (hFile->Error())
    {
        Destroy();
        return Fail("The stream could not be read");
    }
    return DecodeBytes(bytes.data(), bytes.size(), imagetype);
}

bool CxImage::Decode(FILE* hFile, DWORD imagetype)
{
    if (hFile == nullptr)
    {
        Destroy();
        return Fail("No file to decode");
    }
    std::vector<BYTE> bytes;
    BYTE chunk[65536];
    for (;;)
    {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, hFile);
        if (n == 0)
            break;
        if (bytes.size() + n > MaxEncodedBytes)
        {
            Destroy();
            return Fail("The file is too large");
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (std::ferror(hFile))
    {
        Destroy();
        return Fail("The file could not be read");
    }
    return DecodeBytes(bytes.data(), bytes.size(), imagetype);
}

// A path that does not exist passes the status checks and fails at fopen, which supplies the
// system's error text. Folders and special files are refused before opening.
bool CxImage::Load(const char* filename, DWORD imagetype)
{
    if (filename == nullptr || *filename == '\0')
    {
        Destroy();
        return Fail("No file name");
    }
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(filename, ec);
    if (std::filesystem::is_directory(status))
    {
        Destroy();
        return Fail("The path is a folder");
    }
    // A named pipe or a device under a picture's name would hold the caller until a writer came.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    {
        Destroy();
        return Fail("The path is not a file");
    }
    FILE* file = std::fopen(filename, "rb");
    if (file == nullptr)
    {
        Destroy();
        return Fail(Errno("The file could not be opened", errno));
    }
    const bool ok = Decode(file, imagetype);
    std::fclose(file);
    return ok;
}

// Appends the whole encoded file to `out`; only BMP, JPEG (at the stored quality) and single-frame
// GIF are written. Success does not clear the last error, since the callers that write the bytes
// clear it themselves once writing succeeded.
bool CxImage::EncodeBytes(std::vector<BYTE>& out, DWORD imagetype)
{
    if (!IsValid())
        return Fail("The image is not valid");
    std::string error;
    bool ok = false;
    try
    {
        switch (imagetype)
        {
        case CXIMAGE_FORMAT_BMP:
            ok = EncodeBmp(*this, out, error);
            break;
        case CXIMAGE_FORMAT_JPG:
            ok = EncodeJpeg(*this, m_jpegQuality, out, error);
            break;
        case CXIMAGE_FORMAT_GIF:
        {
            CxImageGIF gif;
            CxImage* frames[] = {this};
            CxMemFile memory;
            ok = gif.Encode(&memory, frames, 1, false);
            if (ok)
                out.assign(memory.GetBuffer(), memory.GetBuffer() + memory.Size());
            else
                error = gif.GetLastError();
            break;
        }
        default:
            error = "Saving as image format " + std::to_string(imagetype) + " is not supported";
            break;
        }
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
        error = "Not enough memory to encode the image";
    }
    if (!ok)
        return Fail(error.empty() ? "The image could not be encoded" : error);
    return true;
}

// The file is encoded entirely in memory first, so a failed encode writes nothing to the stream.
bool CxImage::Encode(CxFile* hFile, DWORD imagetype)
{
    if (hFile == nullptr)
        return Fail("No stream to encode into");
    std::vector<BYTE> bytes;
    if (!EncodeBytes(bytes, imagetype))
        return false;
    if (hFile->Write(bytes.data(), 1, bytes.size()) != bytes.size() || !hFile->Flush())
        return Fail("The image could not be written");
    ClearError();
    return true;
}

bool CxImage::Encode(FILE* hFile, DWORD imagetype)
{
    if (hFile == nullptr)
        return Fail("No file to encode into");
    std::vector<BYTE> bytes;
    if (!EncodeBytes(bytes, imagetype))
        return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), hFile) != bytes.size() || std::fflush(hFile) != 0 ||
        std::ferror(hFile))
        return Fail(Errno("The image could not be written", errno));
    ClearError();
    return true;
}

namespace platform::image::detail
{
// The placing call returns 0 on success or an error number, and that number both chooses the
// message and supplies the system text appended to it.
bool WriteFileAtomically(const char* filename, const std::vector<BYTE>& bytes, std::string& error,
                         platform::Replace replace, const platform::NextName& next, std::string* placed)
{
    // The temporary is hidden and beside the target, so the rename stays on one file system and folder
    // watchers that list images ignore it.
    const int result = platform::WriteFileThenPlace(
        filename, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), replace, next,
        placed);
    if (result == 0)
        return true;
    error = Errno(result == EEXIST ? "The name is taken" : "The file could not be written", result);
    return false;
}
} // namespace platform::image::detail

// Replaces an existing file of that name.
bool CxImage::Save(const char* filename, DWORD imagetype)
{
    return Save(filename, imagetype, platform::Replace::Allowed, {}, nullptr);
}

// Encoding happens before the file is touched, so an image that cannot be encoded leaves the
// target as it was.
bool CxImage::Save(const char* filename, DWORD imagetype, platform::Replace replace,
                   const platform::NextName& next, std::string* placed)
{
    if (filename == nullptr || *filename == '\0')
        return Fail("No file name");
    std::vector<BYTE> bytes;
    if (!EncodeBytes(bytes, imagetype))
        return false;
    std::string error;
    if (!WriteFileAtomically(filename, bytes, error, replace, next, placed))
        return Fail(error);
    ClearError();
    return true;
}

// The pointer stays valid until the next call that sets or clears the error on this image.
const char* CxImage::GetLastError() const
{
    return m_lastError.c_str();
}

// JPEG 2000 (.jp2 files and bare code streams) through OpenJPEG, read from memory in strict mode so a
// truncated stream is an error rather than a partly grey picture.
#include "Codecs.h"
#include "Jpeg2000.h"

#include "platform/win/LazyLibrary.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace platform::image::detail
{
namespace
{
/// OpenJPEG is opened with the first JPEG 2000 picture read: most runs never read one, and its pages would
/// otherwise stay resident from the program's start.
struct OpenJpeg
{
    decltype(&::opj_stream_create) streamCreate = nullptr;
    decltype(&::opj_stream_destroy) streamDestroy = nullptr;
    decltype(&::opj_stream_set_read_function) streamSetRead = nullptr;
    decltype(&::opj_stream_set_skip_function) streamSetSkip = nullptr;
    decltype(&::opj_stream_set_seek_function) streamSetSeek = nullptr;
    decltype(&::opj_stream_set_user_data) streamSetUserData = nullptr;
    decltype(&::opj_stream_set_user_data_length) streamSetUserDataLength = nullptr;
    decltype(&::opj_create_decompress) createDecompress = nullptr;
    decltype(&::opj_destroy_codec) destroyCodec = nullptr;
    decltype(&::opj_image_destroy) imageDestroy = nullptr;
    decltype(&::opj_set_error_handler) setErrorHandler = nullptr;
    decltype(&::opj_set_warning_handler) setWarningHandler = nullptr;
    decltype(&::opj_set_info_handler) setInfoHandler = nullptr;
    decltype(&::opj_set_default_decoder_parameters) setDefaultDecoderParameters = nullptr;
    decltype(&::opj_setup_decoder) setupDecoder = nullptr;
    decltype(&::opj_decoder_set_strict_mode) setStrictMode = nullptr;
    decltype(&::opj_read_header) readHeader = nullptr;
    decltype(&::opj_decode) decode = nullptr;
    decltype(&::opj_end_decompress) endDecompress = nullptr;
    decltype(&::opj_set_decoded_resolution_factor) setResolutionFactor = nullptr;
};

/// The functions, or null when the library cannot be opened (then no JPEG 2000 picture can be read).
const OpenJpeg* Library()
{
    static const OpenJpeg* const openJpeg = []() -> const OpenJpeg*
    {
        static platform::LazyLibrary library("libopenjp2.so.7");
        static OpenJpeg f;
        const bool found =
            library.Resolve("opj_stream_create", f.streamCreate) &&
            library.Resolve("opj_stream_destroy", f.streamDestroy) &&
            library.Resolve("opj_stream_set_read_function", f.streamSetRead) &&
            library.Resolve("opj_stream_set_skip_function", f.streamSetSkip) &&
            library.Resolve("opj_stream_set_seek_function", f.streamSetSeek) &&
            library.Resolve("opj_stream_set_user_data", f.streamSetUserData) &&
            library.Resolve("opj_stream_set_user_data_length", f.streamSetUserDataLength) &&
            library.Resolve("opj_create_decompress", f.createDecompress) &&
            library.Resolve("opj_destroy_codec", f.destroyCodec) &&
            library.Resolve("opj_image_destroy", f.imageDestroy) &&
            library.Resolve("opj_set_error_handler", f.setErrorHandler) &&
            library.Resolve("opj_set_warning_handler", f.setWarningHandler) &&
            library.Resolve("opj_set_info_handler", f.setInfoHandler) &&
            library.Resolve("opj_set_default_decoder_parameters", f.setDefaultDecoderParameters) &&
            library.Resolve("opj_setup_decoder", f.setupDecoder) &&
            library.Resolve("opj_decoder_set_strict_mode", f.setStrictMode) &&
            library.Resolve("opj_read_header", f.readHeader) && library.Resolve("opj_decode", f.decode) &&
            library.Resolve("opj_end_decompress", f.endDecompress) &&
            library.Resolve("opj_set_decoded_resolution_factor", f.setResolutionFactor);
        return found ? &f : nullptr;
    }();
    return openJpeg;
}

struct Source
{
    const BYTE* data;
    std::size_t size;
    std::size_t position;
    char message[256];
};

OPJ_SIZE_T OnRead(void* buffer, OPJ_SIZE_T length, void* user)
{
    auto* source = static_cast<Source*>(user);
    if (source->position >= source->size)
        return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = std::min<std::size_t>(length, source->size - source->position);
    std::memcpy(buffer, source->data + source->position, n);
    source->position += n;
    return n;
}

OPJ_OFF_T OnSkip(OPJ_OFF_T length, void* user)
{
    auto* source = static_cast<Source*>(user);
    if (length < 0 || static_cast<std::uint64_t>(length) > source->size - source->position)
        return -1;
    source->position += static_cast<std::size_t>(length);
    return length;
}

OPJ_BOOL OnSeek(OPJ_OFF_T position, void* user)
{
    auto* source = static_cast<Source*>(user);
    if (position < 0 || static_cast<std::uint64_t>(position) > source->size)
        return OPJ_FALSE;
    source->position = static_cast<std::size_t>(position);
    return OPJ_TRUE;
}

void OnError(const char* message, void* user)
{
    auto* source = static_cast<Source*>(user);
    if (source->message[0] == '\0')
    {
        std::snprintf(source->message, sizeof source->message, "%s", message);
        // OpenJPEG ends its messages with a line break.
        const std::size_t n = std::strlen(source->message);
        if (n > 0 && source->message[n - 1] == '\n')
            source->message[n - 1] = '\0';
    }
}

void OnQuiet(const char*, void*) {}

struct StreamDeleter
{
    void operator()(opj_stream_t* stream) const { Library()->streamDestroy(stream); }
};
struct CodecDeleter
{
    void operator()(opj_codec_t* codec) const { Library()->destroyCodec(codec); }
};
struct ImageDeleter
{
    void operator()(opj_image_t* image) const { Library()->imageDestroy(image); }
};

/// OpenJPEG keeps a record of some kilobytes for each tile and each tile's component as it reads the
/// header, before any pixel: a few hundred bytes declaring a fine tile grid would take gigabytes. Real
/// pictures use a handful of tiles of at least 64 x 64 pixels.
constexpr std::uint64_t kMaxTiles = 4096;
constexpr std::uint64_t kMaxTileComponents = 16384;
/// The components decoded are each as large as the picture; four (colour and transparency) always fit.
constexpr std::uint64_t kMaxComponentPixels = 4 * MaxImagePixels;
/// A thumbnail is decoded into at most this much: a picture of 2048 x 2048 in three colours at full size.
constexpr std::uint64_t kMaxThumbnailSampleBytes = std::uint64_t{48} << 20;

std::uint32_t BigEndian16(const BYTE* p)
{
    return (std::uint32_t{p[0]} << 8) | p[1];
}

std::uint32_t BigEndian32(const BYTE* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

/// The code stream: the whole data of a bare one, the contents of a JP2 file's code stream box; null
/// when the boxes lead to none.
const BYTE* CodeStreamOf(const BYTE* data, std::size_t size, DWORD kind, std::size_t& length)
{
    length = size;
    if (kind == CXIMAGE_FORMAT_JPC)
        return data;
    constexpr std::uint32_t kCodeStreamBox = 0x6A703263; // "jp2c"
    for (std::size_t at = 0; size - at >= 8;)
    {
        std::uint64_t boxLength = BigEndian32(data + at);
        const std::uint32_t type = BigEndian32(data + at + 4);
        std::size_t header = 8;
        if (boxLength == 1)
        {
            if (size - at < 16)
                return nullptr;
            boxLength = (std::uint64_t{BigEndian32(data + at + 8)} << 32) | BigEndian32(data + at + 12);
            header = 16;
        }
        else if (boxLength == 0)
            boxLength = size - at;
        // The code stream box may run past a file cut short; any other box must fit.
        if (boxLength > size - at && type == kCodeStreamBox)
            boxLength = size - at;
        if (boxLength < header || boxLength > size - at)
            return nullptr;
        if (type == kCodeStreamBox)
        {
            length = static_cast<std::size_t>(boxLength) - header;
            return data + at + header;
        }
        at += static_cast<std::size_t>(boxLength);
    }
    return nullptr;
}

/// What the SIZ marker segment, which follows the start of every code stream, declares.
struct DeclaredSize
{
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t tiles = 0;
    std::uint64_t components = 0;
};

/// Reads the picture's size, its tile grid and its number of components; false when the stream does not
/// start with a SIZ segment that can be read. The decoder steps over unknown markers between SOC and SIZ
/// and would then allocate for a grid nobody weighed, so a SIZ anywhere but right after SOC is refused.
bool ReadDeclaredSize(const BYTE* stream, std::size_t length, DeclaredSize& declared)
{
    // SOC, then SIZ: Lsiz Rsiz Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz YTOsiz Csiz.
    constexpr std::size_t kNeeded = 4 + 2 + 2 + 8 * 4 + 2;
    if (!stream || length < kNeeded || stream[0] != 0xFF || stream[1] != 0x4F || stream[2] != 0xFF ||
        stream[3] != 0x51)
        return false;
    const BYTE* siz = stream + 4;
    const std::uint64_t right = BigEndian32(siz + 4);
    const std::uint64_t bottom = BigEndian32(siz + 8);
    const std::uint64_t left = BigEndian32(siz + 12);
    const std::uint64_t top = BigEndian32(siz + 16);
    const std::uint64_t tileWidth = BigEndian32(siz + 20);
    const std::uint64_t tileHeight = BigEndian32(siz + 24);
    const std::uint64_t tileLeft = BigEndian32(siz + 28);
    const std::uint64_t tileTop = BigEndian32(siz + 32);
    if (right <= left || bottom <= top || tileWidth == 0 || tileHeight == 0 || tileLeft > left ||
        tileTop > top)
        return false;
    declared.width = right - left;
    declared.height = bottom - top;
    const std::uint64_t across = (right - tileLeft + tileWidth - 1) / tileWidth;
    const std::uint64_t down = (bottom - tileTop + tileHeight - 1) / tileHeight;
    declared.tiles = across > kMaxTiles || down > kMaxTiles ? kMaxTiles + 1 : across * down;
    declared.components = BigEndian16(siz + 36);
    return true;
}

int Sample(const opj_image_comp_t& comp, OPJ_UINT32 x, OPJ_UINT32 y, OPJ_UINT32 width, OPJ_UINT32 height)
{
    // Components may be subsampled; find the sample that covers (x, y) of the full picture.
    const OPJ_UINT32 cx = static_cast<OPJ_UINT32>(static_cast<std::uint64_t>(x) * comp.w / width);
    const OPJ_UINT32 cy = static_cast<OPJ_UINT32>(static_cast<std::uint64_t>(y) * comp.h / height);
    int v = comp.data[static_cast<std::size_t>(cy) * comp.w + cx];
    if (comp.sgnd)
        v += 1 << (comp.prec - 1);
    if (comp.prec > 8)
        v >>= comp.prec - 8;
    else if (comp.prec < 8)
        v = v * 255 / ((1 << comp.prec) - 1);
    return std::clamp(v, 0, 255);
}
} // namespace

/// How many times a picture of `width` x `height` can be halved and still cover itself fitted into `box`
/// (keeping its proportions): the resolution a thumbnail needs.
unsigned ReductionFor(std::uint64_t width, std::uint64_t height, const SIZE& box)
{
    if (box.cx <= 0 || box.cy <= 0)
        return 0;
    const double scale = std::min({1.0, static_cast<double>(box.cx) / static_cast<double>(width),
                                   static_cast<double>(box.cy) / static_cast<double>(height)});
    const double wantedWidth = std::ceil(static_cast<double>(width) * scale);
    const double wantedHeight = std::ceil(static_cast<double>(height) * scale);
    unsigned reduce = 0;
    // OpenJPEG rounds a reduced side up.
    while (reduce < 31 &&
           static_cast<double>((width + (std::uint64_t{2} << reduce) - 1) >> (reduce + 1)) >= wantedWidth &&
           static_cast<double>((height + (std::uint64_t{2} << reduce) - 1) >> (reduce + 1)) >= wantedHeight)
        ++reduce;
    return reduce;
}

bool DecodeJpeg2000(const BYTE* data, std::size_t size, CxImage& image, std::string& error, const SIZE* box)
{
    Source source{data, size, 0, {}};
    auto fail = [&](const char* fallback)
    {
        error =
            std::string("The JPEG 2000 data is corrupt: ") + (source.message[0] ? source.message : fallback);
        image.Destroy();
        return false;
    };
    const DWORD kind = DetectFormat(data, size);
    if (kind != CXIMAGE_FORMAT_JP2 && kind != CXIMAGE_FORMAT_JPC)
        return fail("not a JPEG 2000 file or code stream");
    // What the header declares is weighed before OpenJPEG reads it and allocates for it.
    std::size_t streamLength = 0;
    const BYTE* codeStream = CodeStreamOf(data, size, kind, streamLength);
    DeclaredSize declared;
    if (!ReadDeclaredSize(codeStream, streamLength, declared))
        return fail("the code stream does not begin with a valid image and tile size");
    if (!CheckDimensions(declared.width, declared.height, error))
        return false;
    if (declared.tiles > kMaxTiles || declared.tiles * declared.components > kMaxTileComponents)
        return fail("too many tiles");
    if (declared.width * declared.height * declared.components > kMaxComponentPixels)
        return fail("too many components");
    const OpenJpeg* const opj = Library();
    if (!opj)
        return fail("the decoder could not start");
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj->streamCreate(65536, OPJ_TRUE));
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(
        opj->createDecompress(kind == CXIMAGE_FORMAT_JP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!stream || !codec)
        return fail("the decoder could not start");
    opj->streamSetRead(stream.get(), OnRead);
    opj->streamSetSkip(stream.get(), OnSkip);
    opj->streamSetSeek(stream.get(), OnSeek);
    opj->streamSetUserData(stream.get(), &source, nullptr);
    opj->streamSetUserDataLength(stream.get(), size);
    opj->setErrorHandler(codec.get(), OnError, &source);
    opj->setWarningHandler(codec.get(), OnQuiet, nullptr);
    opj->setInfoHandler(codec.get(), OnQuiet, nullptr);
    opj_dparameters_t parameters;
    opj->setDefaultDecoderParameters(&parameters);
    if (!opj->setupDecoder(codec.get(), &parameters) || !opj->setStrictMode(codec.get(), OPJ_TRUE))
        return fail("the decoder could not start");
    opj_image_t* raw = nullptr;
    const bool header = opj->readHeader(stream.get(), codec.get(), &raw);
    std::unique_ptr<opj_image_t, ImageDeleter> picture(raw);
    if (!header || !picture)
        return fail("the header cannot be read");
    // A thumbnail needs only the coarser resolutions, which the wavelet transform keeps apart: the finer
    // ones are never decoded, so a large picture costs what its thumbnail does. A stream with fewer
    // resolutions than asked refuses the factor; the next coarser one it has is taken.
    // OpenJPEG keeps a refused factor all the same and decodes past its arrays with it, so a stream of one
    // resolution is set back to its full one.
    unsigned reduced = 0;
    if (box)
    {
        for (reduced = ReductionFor(declared.width, declared.height, *box); reduced > 0; --reduced)
        {
            if (opj->setResolutionFactor(codec.get(), reduced))
                break;
            source.message[0] = '\0';
        }
        if (reduced == 0 && !opj->setResolutionFactor(codec.get(), 0))
            return fail("no resolution of the stream can be decoded");
        // The samples OpenJPEG decodes into, 32 bits each: a stream without the coarser resolutions would
        // have a thumbnail cost what its whole picture does.
        const std::uint64_t across = (declared.width + (std::uint64_t{1} << reduced) - 1) >> reduced;
        const std::uint64_t down = (declared.height + (std::uint64_t{1} << reduced) - 1) >> reduced;
        if (across * down * declared.components * 4 > kMaxThumbnailSampleBytes)
            return fail("the picture holds no resolution small enough for a thumbnail");
    }
    if (picture->numcomps == 0 || picture->x1 <= picture->x0 || picture->y1 <= picture->y0)
        return fail("the picture has no pixels");
    if (!CheckDimensions(picture->x1 - picture->x0, picture->y1 - picture->y0, error))
        return false;
    for (OPJ_UINT32 c = 0; c < picture->numcomps; ++c)
        if (picture->comps[c].prec == 0 || picture->comps[c].prec > 31)
            return fail("a component has an unsupported precision");
    if (!opj->decode(codec.get(), stream.get(), picture.get()) ||
        !opj->endDecompress(codec.get(), stream.get()))
        return fail("the pixel data cannot be decoded");
    const opj_image_comp_t& first = picture->comps[0];
    const OPJ_UINT32 width = first.w;
    const OPJ_UINT32 height = first.h;
    if (!CheckDimensions(width, height, error))
        return false;
    const bool colour = picture->numcomps >= 3;
    const OPJ_UINT32 used = colour ? 3 : 1;
    for (OPJ_UINT32 c = 0; c < used; ++c)
        if (picture->comps[c].data == nullptr || picture->comps[c].w == 0 || picture->comps[c].h == 0)
            return fail("a component has no pixels");
    if (!image.Create(width, height, colour ? 24 : 8, kind))
    {
        error = image.GetLastError();
        return false;
    }
    const bool ycc = colour && picture->color_space == OPJ_CLRSPC_SYCC;
    for (OPJ_UINT32 y = 0; y < height; ++y)
    {
        BYTE* row = image.GetBits(height - 1 - y);
        for (OPJ_UINT32 x = 0; x < width; ++x)
        {
            if (!colour)
            {
                row[x] = static_cast<BYTE>(Sample(first, x, y, width, height));
                continue;
            }
            int r = Sample(picture->comps[0], x, y, width, height);
            int g = Sample(picture->comps[1], x, y, width, height);
            int b = Sample(picture->comps[2], x, y, width, height);
            if (ycc)
            {
                const float luma = static_cast<float>(r);
                const float cb = static_cast<float>(g) - 128.0f;
                const float cr = static_cast<float>(b) - 128.0f;
                r = std::clamp(static_cast<int>(luma + 1.402f * cr + 0.5f), 0, 255);
                g = std::clamp(static_cast<int>(luma - 0.344136f * cb - 0.714136f * cr + 0.5f), 0, 255);
                b = std::clamp(static_cast<int>(luma + 1.772f * cb + 0.5f), 0, 255);
            }
            row[x * 3] = static_cast<BYTE>(b);
            row[x * 3 + 1] = static_cast<BYTE>(g);
            row[x * 3 + 2] = static_cast<BYTE>(r);
        }
    }
    return true;
}
} // namespace platform::image::detail

namespace platform::image
{
bool DecodeJpeg2000ForBox(const BYTE* data, std::size_t size, int width, int height, CxImage& image,
                          std::string& error)
{
    const SIZE box{width, height};
    try
    {
        return detail::DecodeJpeg2000(data, size, image, error, &box);
    }
    catch (const std::bad_alloc&)
    {
        image.Destroy();
        error = "Not enough memory for the image";
        return false;
    }
}
} // namespace platform::image

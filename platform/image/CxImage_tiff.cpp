// TIFF through libtiff, read from memory. Messages go to handlers of this handle only, never to the
// process-wide ones (which print to standard error).
#include "Codecs.h"

#include "platform/win/LazyLibrary.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace platform::image::detail
{
namespace
{
/// libtiff brings the libraries of its compressions (Lerc, WebP, JBIG, deflate, JPEG): about half a
/// megabyte of resident pages in a program that may never read a TIFF file. It is opened with the first.
struct Tiff
{
    decltype(&::TIFFOpenOptionsAlloc) openOptionsAlloc = nullptr;
    decltype(&::TIFFOpenOptionsFree) openOptionsFree = nullptr;
    decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) setErrorHandler = nullptr;
    decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) setWarningHandler = nullptr;
    // Caps any one allocation libtiff makes for the handle; DecodeTiff sets it to four bytes per
    // pixel of the largest picture allowed.
    decltype(&::TIFFOpenOptionsSetMaxSingleMemAlloc) setMaxSingleMemAlloc = nullptr;
    decltype(&::TIFFClientOpenExt) clientOpen = nullptr;
    decltype(&::TIFFClose) close = nullptr;
    decltype(&::TIFFGetField) getField = nullptr;
    decltype(&::TIFFGetFieldDefaulted) getFieldDefaulted = nullptr;
    decltype(&::TIFFRGBAImageOK) imageOk = nullptr;
    decltype(&::TIFFReadRGBAImageOriented) readImage = nullptr;
};

/// The functions, or null when the library cannot be opened (then no TIFF file can be read).
const Tiff* Library()
{
    static const Tiff* const tiff = []() -> const Tiff*
    {
        static platform::LazyLibrary library("libtiff.so.6");
        static Tiff functions;
        const bool found =
            library.Resolve("TIFFOpenOptionsAlloc", functions.openOptionsAlloc) &&
            library.Resolve("TIFFOpenOptionsFree", functions.openOptionsFree) &&
            library.Resolve("TIFFOpenOptionsSetErrorHandlerExtR", functions.setErrorHandler) &&
            library.Resolve("TIFFOpenOptionsSetWarningHandlerExtR", functions.setWarningHandler) &&
            library.Resolve("TIFFOpenOptionsSetMaxSingleMemAlloc", functions.setMaxSingleMemAlloc) &&
            library.Resolve("TIFFClientOpenExt", functions.clientOpen) &&
            library.Resolve("TIFFClose", functions.close) &&
            library.Resolve("TIFFGetField", functions.getField) &&
            library.Resolve("TIFFGetFieldDefaulted", functions.getFieldDefaulted) &&
            library.Resolve("TIFFRGBAImageOK", functions.imageOk) &&
            library.Resolve("TIFFReadRGBAImageOriented", functions.readImage);
        return found ? &functions : nullptr;
    }();
    return tiff;
}

// The memory being read and the read position, shared by every callback through libtiff's handle;
// message keeps the first error libtiff reports, for DecodeTiff's error text.
struct Source
{
    const BYTE* data;
    std::size_t size;
    std::size_t position;
    char message[256];
};

// Copies up to `length` bytes from the position and advances it. At or past the end, or for a
// non-positive length, it returns 0. For example, with size 100, position 90 and length 16, it
// copies 10 and returns 10.
tmsize_t OnRead(thandle_t handle, void* buffer, tmsize_t length)
{
    auto* source = static_cast<Source*>(handle);
    if (length <= 0 || source->position >= source->size)
        return 0;
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(length), source->size - source->position);
    std::memcpy(buffer, source->data + source->position, n);
    source->position += n;
    return static_cast<tmsize_t>(n);
}

// The handle is opened with "r"; any write reports nothing written.
tmsize_t OnWrite(thandle_t, void*, tmsize_t)
{
    return 0;
}

// SEEK_SET keeps base 0. A sum that wraps past 2^64 (target < base), or a target beyond the data,
// returns -1 and leaves the position as it was. Seeking exactly to `size` is allowed, and the next
// read then returns 0.
toff_t OnSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<Source*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = source->position;
    else if (whence == SEEK_END)
        base = source->size;
    const std::uint64_t target = base + offset;
    if (target < base || target > source->size)
        return static_cast<toff_t>(-1);
    source->position = static_cast<std::size_t>(target);
    return target;
}

int OnClose(thandle_t)
{
    return 0;
}

toff_t OnSize(thandle_t handle)
{
    return static_cast<Source*>(handle)->size;
}

// Gives libtiff the caller's buffer itself as the mapped file, so the data must outlive the TIFF
// handle; OnUnmap has nothing to release.
int OnMap(thandle_t handle, void** base, toff_t* size)
{
    auto* source = static_cast<Source*>(handle);
    *base = const_cast<BYTE*>(source->data);
    *size = source->size;
    return 1;
}

void OnUnmap(thandle_t, void*, toff_t) {}

// Keeps only the first error, since later ones often follow from it. The text is formatted into
// 200 bytes, then prefixed with the module and cut to fit the 256 of message. Returning 1 keeps
// libtiff from calling its process-wide handler.
int OnError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    auto* source = static_cast<Source*>(user);
    if (source->message[0] == '\0')
    {
        char text[200];
        std::vsnprintf(text, sizeof text, format, args);
        std::snprintf(source->message, sizeof source->message, "%s%s%s", module ? module : "",
                      module ? ": " : "", text);
    }
    return 1;
}

// Warnings are dropped, and returning 1 keeps them from the process-wide handler too.
int OnWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct OptionsDeleter
{
    void operator()(TIFFOpenOptions* options) const { Library()->openOptionsFree(options); }
};

struct TiffDeleter
{
    void operator()(TIFF* tif) const { Library()->close(tif); }
};
} // namespace

// Converts any layout libtiff accepts into packed RGBA words, bottom row first, and copies them
// into `image` as 8-bit grey or 24-bit colour. On failure `error` is set and false is returned;
// `image` is destroyed only on the paths through fail.
bool DecodeTiff(const BYTE* data, std::size_t size, CxImage& image, std::string& error)
{
    // Declared first, so it is destroyed last: tif closes before options and source, which its
    // callbacks use, go away.
    Source source{data, size, 0, {}};
    const Tiff* const tiff = Library();
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(tiff ? tiff->openOptionsAlloc() : nullptr);
    if (!options)
    {
        error = "The TIFF decoder could not start";
        return false;
    }
    tiff->setErrorHandler(options.get(), OnError, &source);
    tiff->setWarningHandler(options.get(), OnWarning, &source);
    tiff->setMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(MaxImagePixels * 4));
    auto fail = [&](const char* fallback)
    {
        error = std::string("The TIFF data is corrupt: ") + (source.message[0] ? source.message : fallback);
        image.Destroy();
        return false;
    };
    std::unique_ptr<TIFF, TiffDeleter> tif(tiff->clientOpen("memory", "r", &source, OnRead, OnWrite, OnSeek,
                                                            OnClose, OnSize, OnMap, OnUnmap, options.get()));
    // A message left by OnError is preferred over the fallback text.
    if (!tif)
        return fail("not a TIFF file");
    std::uint32_t width = 0, height = 0;
    if (!tiff->getField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !tiff->getField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
        return fail("the size is missing");
    // Checked before the raster of width × height 32-bit words is allocated below.
    if (!CheckDimensions(width, height, error))
        return false;
    // TIFFRGBAImageOK writes its reason into a buffer of 1024 bytes.
    char reason[1024] = {};
    if (!tiff->imageOk(tif.get(), reason))
    {
        error = std::string("The TIFF layout is not supported: ") + reason;
        return false;
    }
    // A missing photometric tag leaves 0, which is PHOTOMETRIC_MINISWHITE, so a one-sample file
    // without it counts as grey.
    std::uint16_t photometric = 0, samples = 1;
    tiff->getFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    tiff->getField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    const bool grey =
        samples == 1 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    // ORIENTATION_BOTLEFT puts the bottom row first, matching the bottom-up rows of GetBits, so
    // raster row y goes to image row y. The final 1 stops at the first error.
    if (!tiff->readImage(tif.get(), width, height, raster.data(), ORIENTATION_BOTLEFT, 1))
        return fail("the pixel data cannot be read");
    if (!image.Create(width, height, grey ? 8 : 24, CXIMAGE_FORMAT_TIF))
    {
        error = image.GetLastError();
        return false;
    }
    for (std::uint32_t y = 0; y < height; ++y)
    {
        BYTE* row = image.GetBits(y);
        const std::uint32_t* src = raster.data() + static_cast<std::size_t>(y) * width;
        for (std::uint32_t x = 0; x < width; ++x)
        {
            if (grey)
            {
                // For grey pictures, libtiff repeats the level in R, G and B, so red alone is
                // enough.
                row[x] = static_cast<BYTE>(TIFFGetR(src[x]));
            }
            else
            {
                // The 24-bit rows hold blue, green and red, in that order.
                row[x * 3] = static_cast<BYTE>(TIFFGetB(src[x]));
                row[x * 3 + 1] = static_cast<BYTE>(TIFFGetG(src[x]));
                row[x * 3 + 2] = static_cast<BYTE>(TIFFGetR(src[x]));
            }
        }
    }
    return true;
}
} // namespace platform::image::detail

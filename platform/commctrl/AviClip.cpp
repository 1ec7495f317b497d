/*
 * Parses an uncompressed 24-bit AVI held in memory into a clip of 32-bit pixels. ForEachChunk
 * walks RIFF chunks with bounds checks, and ReadAviClip uses it to find the first hdrl and movi
 * lists. ReadHeaders takes the frame period from avih and descends into the first strl, where
 * ReadStream reads the stream type and the bitmap format. Each 00db or 00dc chunk of movi then
 * becomes one frame. Any malformed chunk, unsupported format or frame of the wrong size rejects
 * the whole clip.
 */
#include "platform/commctrl/AviClip.h"

#include <cstring>

namespace platform::commctrl
{
namespace
{
// Upper bound on width and height, keeping a frame's pixel count and byte size far from overflow.
constexpr int kMaxSide = 4096;
// Size of a BITMAPINFOHEADER, the body of strf; 56 is the size of the avih main header.
constexpr std::uint32_t kHeaderBytes = 40;
constexpr std::uint32_t kMainHeaderBytes = 56;

struct Span
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// RIFF fields are little-endian; reading byte by byte gives the same value whatever the host's
// byte order or the data's alignment.
std::uint32_t U32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t U16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

bool Is(const std::uint8_t* p, const char* fourcc)
{
    return std::memcmp(p, fourcc, 4) == 0;
}

/// Calls visit(id, body) for each chunk of `area` in order; false when a chunk reaches past the area or
/// visit refuses one.
template <class Visit> bool ForEachChunk(Span area, Visit&& visit)
{
    std::size_t at = 0;
    while (at < area.size)
    {
        // Each chunk needs its 8-byte header: a four-character id, then a 32-bit size.
        if (area.size - at < 8)
            return false;
        const std::uint8_t* head = area.data + at;
        const std::uint32_t size = U32(head + 4);
        // Compared against the bytes left rather than added to at, so a huge size cannot wrap
        // around.
        if (size > area.size - at - 8)
            return false;
        if (!visit(head, Span{head + 8, size}))
            return false;
        // The pad byte after an odd chunk may be missing at the very end of its list.
        at += 8 + static_cast<std::size_t>(size) + (size & 1);
    }
    return true;
}

/// The list type of a LIST chunk's body, or null for a body too short to have one.
const std::uint8_t* ListType(Span body)
{
    return body.size >= 4 ? body.data : nullptr;
}

// Callers check ListType first, so body has at least 4 bytes here.
Span ListItems(Span body)
{
    return Span{body.data + 4, body.size - 4};
}

struct Format
{
    std::uint32_t microsecondsPerFrame = 0;
    bool video = false;
    bool haveFormat = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
};

bool ReadStream(Span items, Format& format)
{
    return ForEachChunk(items,
                        [&](const std::uint8_t* id, Span body)
                        {
                            if (Is(id, "strh"))
                            {
                                if (body.size < 4)
                                    return false;
                                // The first four bytes of strh are the stream type; only a "vids"
                                // stream is accepted later.
                                format.video = Is(body.data, "vids");
                            }
                            else if (Is(id, "strf"))
                            {
                                // The format's first field is its own size, which must cover a
                                // BITMAPINFOHEADER: width at 4, height at 8, planes at 12, bit
                                // count at 14 and compression at 16.
                                if (body.size < kHeaderBytes || U32(body.data) < kHeaderBytes)
                                    return false;
                                format.haveFormat = true;
                                format.width = static_cast<std::int32_t>(U32(body.data + 4));
                                format.height = static_cast<std::int32_t>(U32(body.data + 8));
                                format.planes = U16(body.data + 12);
                                format.bitCount = U16(body.data + 14);
                                format.compression = U32(body.data + 16);
                            }
                            return true;
                        });
}

bool ReadHeaders(Span items, Format& format)
{
    bool streamSeen = false;
    return ForEachChunk(items,
                        [&](const std::uint8_t* id, Span body)
                        {
                            if (Is(id, "avih"))
                            {
                                if (body.size < kMainHeaderBytes)
                                    return false;
                                // The main header opens with the time per frame in microseconds.
                                format.microsecondsPerFrame = U32(body.data);
                            }
                            else if (Is(id, "LIST"))
                            {
                                const std::uint8_t* type = ListType(body);
                                if (!type)
                                    return false;
                                // Only the first stream is played; a clip has no other.
                                if (Is(type, "strl") && !streamSeen)
                                {
                                    streamSeen = true;
                                    return ReadStream(ListItems(body), format);
                                }
                            }
                            return true;
                        });
}
} // namespace

std::optional<AviClip> ReadAviClip(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The 12-byte file header: "RIFF", the size of what follows, then the form type "AVI ".
    if (!bytes || size < 12 || !Is(bytes, "RIFF") || !Is(bytes + 8, "AVI "))
        return std::nullopt;
    const std::uint32_t riffSize = U32(bytes + 4);
    // riffSize counts the form type plus the chunks and must fit after the first 8 bytes; the
    // chunks therefore span riffSize minus 4 bytes from offset 12.
    if (riffSize < 4 || riffSize > size - 8)
        return std::nullopt;

    Format format;
    bool haveHeaders = false;
    Span movie;
    bool haveMovie = false;
    const bool walked = ForEachChunk(Span{bytes + 12, riffSize - 4u},
                                     [&](const std::uint8_t* id, Span body)
                                     {
                                         if (!Is(id, "LIST"))
                                             return true;
                                         const std::uint8_t* type = ListType(body);
                                         if (!type)
                                             return false;
                                         if (Is(type, "hdrl") && !haveHeaders)
                                         {
                                             haveHeaders = true;
                                             return ReadHeaders(ListItems(body), format);
                                         }
                                         if (Is(type, "movi") && !haveMovie)
                                         {
                                             haveMovie = true;
                                             movie = ListItems(body);
                                         }
                                         return true;
                                     });
    // The stream must be video and have a format, and a period of 0 is refused.
    if (!walked || !haveHeaders || !haveMovie || !format.video || !format.haveFormat ||
        format.microsecondsPerFrame == 0)
        return std::nullopt;
    // A negative height marks top-down rows, as in a DIB; a positive one means bottom-up.
    const bool topDown = format.height < 0;
    const std::int64_t height = topDown ? -static_cast<std::int64_t>(format.height) : format.height;
    // Only one plane, 24 bits per pixel and compression 0 (uncompressed RGB) are accepted.
    if (format.width < 1 || format.width > kMaxSide || height < 1 || height > kMaxSide ||
        format.planes != 1 || format.bitCount != 24 || format.compression != 0)
        return std::nullopt;

    AviClip clip;
    clip.width = format.width;
    clip.height = static_cast<int>(height);
    // Rounds to the nearest millisecond: 66667 microseconds gives (66667 + 500) / 1000 = 67;
    // periods under 500 microseconds round to 0 and are raised to 1.
    clip.frameMs = (format.microsecondsPerFrame + 500) / 1000;
    if (clip.frameMs == 0)
        clip.frameMs = 1;
    // Rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes, rounded up to 16.
    const std::size_t stride = (static_cast<std::size_t>(clip.width) * 3 + 3) & ~static_cast<std::size_t>(3);
    const std::size_t frameBytes = stride * static_cast<std::size_t>(clip.height);
    const std::size_t framePixels =
        static_cast<std::size_t>(clip.width) * static_cast<std::size_t>(clip.height);
    const bool framesRead =
        ForEachChunk(movie,
                     [&](const std::uint8_t* id, Span body)
                     {
                         // Only chunks with ids 00db and 00dc are frames; any other chunk in movi
                         // is skipped.
                         if (!Is(id, "00db") && !Is(id, "00dc"))
                             return true;
                         // Every frame must be exactly one full uncompressed image.
                         if (body.size != frameBytes)
                             return false;
                         const std::size_t first = clip.pixels.size();
                         clip.pixels.resize(first + framePixels);
                         for (int row = 0; row < clip.height; ++row)
                         {
                             const std::uint8_t* in = body.data + stride * row;
                             // Bottom-up rows are flipped so that pixels always run top to bottom:
                             // with height 4, the chunk's row 0 becomes y 3.
                             const int y = topDown ? row : clip.height - 1 - row;
                             std::uint32_t* out =
                                 clip.pixels.data() + first + static_cast<std::size_t>(y) * clip.width;
                             for (int x = 0; x < clip.width; ++x, in += 3)
                                 out[x] = in[0] | (in[1] << 8) | (in[2] << 16);
                         }
                         ++clip.frameCount;
                         return true;
                     });
    // A movi list without a single frame gives no clip.
    if (!framesRead || clip.frameCount == 0)
        return std::nullopt;
    return clip;
}
} // namespace platform::commctrl

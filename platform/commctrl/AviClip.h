#pragma once

#include "platform/win/Export.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::commctrl
{
/// A short silent clip as the animation control plays it: frames of one size shown one after the other.
struct AviClip
{
    int width = 0;
    int height = 0;
    /// How long each frame stays on screen, in milliseconds (1 or more).
    unsigned frameMs = 0;
    int frameCount = 0;
    /// All frames stacked top to bottom (frame i starts at row i * height), each pixel 0x00RRGGBB.
    std::vector<std::uint32_t> pixels;
};

/// Reads the one clip format the program writes itself (tools/skinpainter) and plays: an uncompressed
/// RIFF "AVI " file of little-endian chunks, each padded to an even size:
///   LIST "hdrl": "avih" (56 bytes; the first 32-bit field is the time per frame in microseconds, not 0),
///                LIST "strl": "strh" (at least 4 bytes, the stream type "vids"), "strf" (a 40-byte
///                BITMAPINFOHEADER: width and height 1..4096, a negative height for top-down rows, one
///                plane, 24 bits per pixel, BI_RGB);
///   LIST "movi": one "00db" or "00dc" chunk per frame, each exactly one frame of rows of blue, green, red
///                bytes padded to four bytes, bottom row first unless the height is negative;
/// "JUNK", "idx1" and other chunks are skipped. Anything else — a damaged or truncated file, another frame
/// format, no frame — gives nothing. Any thread.
PLATFORM_API std::optional<AviClip> ReadAviClip(const void* data, std::size_t size);
} // namespace platform::commctrl

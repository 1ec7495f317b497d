#pragma once

#include "platform/image/CxImage.h"
#include "platform/win/Export.h"

#include <cstddef>
#include <string>

namespace platform::image
{
/// Decodes a JPEG 2000 file or code stream for a picture of at most `width` x `height` (a thumbnail): at
/// the coarsest of the resolutions the stream holds (each half the size of the next) whose sides still
/// cover the picture fitted into that box keeping its proportions, so that the finer ones are never
/// decoded. The image is then at least as large as that fitted size, and rarely more than twice as large;
/// the caller scales it the rest of the way. A stream without the coarser resolutions is decoded at the
/// finest one it has, or refused when that takes more than 48 MiB of samples. The same limits and errors as
/// CxImage::Decode. Any thread.
PLATFORM_API bool DecodeJpeg2000ForBox(const BYTE* data, std::size_t size, int width, int height,
                                       CxImage& image, std::string& error);
} // namespace platform::image

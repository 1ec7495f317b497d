#pragma once

#include <gst/gst.h>

#include <string>

namespace platform::dshow
{
/// The source element of a sound server's microphone: a live bin ("src" pad, 16-bit PCM at `rate` with
/// `channels`) whose sound comes from a record stream bound to the server's source `sourceName` (empty: the
/// server's default). Making it, its state changes and its end never wait for the server: the stream
/// connects in the background, and until the server answers the bin delivers nothing (a recording then has
/// silence). Each block carries the running time at which it was heard. When the stream ends (the source or
/// the server went away), the bin ends its stream and posts an error, as a device that failed does. Null
/// with `missing` naming the absent element, or null with `missing` left alone when the server refused the
/// connection at once (it is gone). Internal to platform_dshow.
GstElement* CreateMicrophoneSource(const std::string& sourceName, int rate, int channels,
                                   std::string* missing);
} // namespace platform::dshow

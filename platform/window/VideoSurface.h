#pragma once

#include "platform/win/Export.h"
#include "platform/win/WinTypes.h"

/// The live-video surface: a native window over a window's client area into which a streaming thread
/// puts camera frames itself (shared memory, no round trip to the X server), while the window layer keeps
/// painting everything around it. It is the one place where a thread other than the user-interface thread
/// draws. The surface is created, moved, shown, hidden and destroyed on the user-interface thread; the
/// drawing thread reads its place and visibility under its lock and draws nothing while it is hidden or
/// its window is being re-parented.
namespace platform::window
{
/// Creates the surface of `hwnd` (user-interface thread). False, with nothing made, where frames cannot
/// go straight to the screen (no X server, as under the offscreen platform, or no shared memory): the
/// caller then draws them through the window's paint. Starts shown. A second call for the same window
/// shares the surface, which goes at the last DestroyVideoSurface.
PLATFORM_API bool CreateVideoSurface(HWND hwnd);

/// Destroys the surface of `hwnd` (once every creator has), waiting for a frame being put; nothing when
/// there is none. User-interface thread.
PLATFORM_API void DestroyVideoSurface(HWND hwnd);

/// Shows the surface of `hwnd` over its client area while the window is visible, or hides it so that the
/// window's own painting is seen there. User-interface thread.
PLATFORM_API void ShowVideoSurface(HWND hwnd, bool shown);

/// Puts the `source` rectangle of a picture (top-down rows of 32-bit pixels, bytes B, G, R, X) at
/// `destination` (client coordinates of `hwnd`, the same size: the surface does not scale), painting the
/// rest of the client area black when the picture's place has changed. Any thread. True when the surface
/// took care of it (drawn, or nothing to draw while its window is hidden or being re-parented); false
/// when `hwnd` has no surface, it was hidden with ShowVideoSurface, or the sizes differ, for the caller to
/// draw it another way.
PLATFORM_API bool PutVideoFrame(HWND hwnd, const BYTE* pixels, int width, int height, int stride,
                                const RECT& source, const RECT& destination);
} // namespace platform::window

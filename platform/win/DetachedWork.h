#pragma once

// Threads that nobody joins: work that may be held by a file system that stopped answering is left behind
// by whoever started it. The end of the program waits for them within a bound before its static objects
// go, since a thread still inside a library (an image codec, a font cache) would find them destroyed.

#include "platform/win/Export.h"

#include <functional>

namespace platform
{
/// Runs `work` on a thread of its own that is never joined. False when no thread could be started; `work`
/// did not run then. An exception leaving `work` is dropped.
PLATFORM_API bool RunDetached(std::function<void()> work);

/// Waits at most `boundMs` for every thread of RunDetached to end; true when none is left.
PLATFORM_API bool DetachedWorkEnded(unsigned boundMs);
} // namespace platform

#pragma once

// What the blocking check, the hang watch and the stack reader share inside the library.

#include <functional>
#include <string>
#include <sys/types.h>

namespace platform
{
/// Return addresses of the calling thread, innermost first, without the `skip` innermost frames (nor this
/// function's own); how many were written. Async-signal-safe once it has run outside a signal handler.
int CaptureFrames(void** frames, int capacity, int skip);
/// One line per frame: function, source file and line where known, else module and offset.
std::string SymbolizeFrames(void* const* frames, int count);

/// The kernel's id of the registered window's thread, 0 when there is none.
pid_t RegisteredUiThread();
/// Posts `work` to the window's thread through what the window layer registered; false when nothing is
/// registered.
bool PostToRegisteredUiThread(std::function<void()> work);
/// The window's thread is busy with a report of the check (true) or done with it: the watch counts the
/// thread's hang from the report's end.
void NoteCheckReporting(bool reporting);
/// What runs (the running test), for reports; empty when nothing was set.
std::string ReportContext();
} // namespace platform

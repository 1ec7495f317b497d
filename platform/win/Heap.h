#pragma once

#include "platform/win/Export.h"
#include "platform/win/WinTypes.h"

#include <cstddef>

/// The process's heap as the C library keeps it. Any thread.

/// The process's default heap (a token: every allocation of the process comes from it).
PLATFORM_API HANDLE GetProcessHeap();
/// Gives the heap's free memory back to the system, so that a large release (a folder of thousands of
/// files left) shrinks the resident size at once rather than staying reserved for later allocations.
/// Returns the largest free block left (0 when unknown); `flags` is ignored. Costs a walk over the free
/// blocks: call it after large releases, not after each one.
PLATFORM_API std::size_t HeapCompact(HANDLE heap, DWORD flags);

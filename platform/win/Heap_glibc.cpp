// The heap of the C library: glibc keeps freed memory for later allocations until malloc_trim returns it.

#include "platform/win/Heap.h"

#include <malloc.h>

HANDLE GetProcessHeap()
{
    static int heap;
    return &heap;
}

std::size_t HeapCompact(HANDLE heap, DWORD)
{
    if (heap != GetProcessHeap())
        return 0;
    malloc_trim(0);
    return 0;
}

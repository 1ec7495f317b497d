#pragma once

// A watchdog for the window's thread: it posts to that thread every 100 ms, and when the thread, busy
// with a message or call, has handled nothing posted and waited (off the processor by its own doing) for
// 300 ms, it names the hang with the thread's stack. A wait for a page, or within the process for a lock
// whose owner could run or waits for a page (or, for a lock that names no owner, while another thread of
// ours could) does not count: a loaded machine that keeps that thread from the processor is no wait for the
// outside. A thread that keeps running, that a loaded machine keeps from running, or that waits so, is
// named after 5 s.

#include "platform/win/Export.h"

#include <chrono>
#include <functional>
#include <string>

namespace platform
{
/// Starts the watch (once per process; a second start only replaces `onHang`) and returns the `onHang`
/// it replaced. `onHang` is called on the watch's thread with the report, once per hang; the report has
/// already gone to WriteCheckLog.
PLATFORM_API std::function<void(const std::string&)>
StartHangWatch(std::function<void(const std::string&)> onHang);
/// Stops and joins the watch's thread. Any thread but the window's.
PLATFORM_API void StopHangWatch();
PLATFORM_API bool HangWatchRunning();
/// Waits until a report the watch is making (the stack read and named, which a loaded machine stretches to
/// seconds) has been handed to `onHang`, for at most `timeout`; at once when none is under way. A test
/// ends only once the hang it made has failed it, not the test after it. Whether none is under way now.
PLATFORM_API bool AwaitHangReport(std::chrono::milliseconds timeout);

/// Marks the window's thread as handling `what` (a message to a window, a posted call) for the lifetime
/// of the object, for the watch to know the thread owes an answer and to name what holds it. Cheap; does
/// nothing on other threads. `what` must outlive the object.
class PLATFORM_API HandlingMark
{
public:
    HandlingMark(const char* what, unsigned code) noexcept;
    ~HandlingMark();
    HandlingMark(const HandlingMark&) = delete;
    HandlingMark& operator=(const HandlingMark&) = delete;

private:
    bool m_marked;
    const char* m_outerWhat;
    unsigned m_outerCode;
};
} // namespace platform

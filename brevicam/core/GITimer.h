#pragma once

#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"

#include <atomic>
#include <functional>
#include <memory>

/// A periodic timer running on a thread of its own. A new timer is paused: it ticks only after Start,
/// one interval after Start and then one interval after each tick returned (the time spent in the tick
/// delays the next one). Start, Pause and SetInterval may be called from any thread while the timer
/// thread runs; the tick runs on the timer thread.
///
/// The thread owns what it uses (its events, its flags and the tick function), so that the timer can go
/// without waiting for it: stopping tells the thread to end and returns at once. The tick function must
/// therefore own, or share, everything it touches; a tick the thread had already begun when the stop came
/// may still run to its end, any later one does not begin.
class CGITimer
{
public:
    virtual ~CGITimer();
    CGITimer(const CGITimer&) = delete;
    CGITimer& operator=(const CGITimer&) = delete;

    /// Ends the pause: the next tick comes one interval later.
    void Start();
    /// Suppresses ticks until Start; a tick whose interval is running when Pause comes is dropped.
    void Pause();
    /// Takes effect from the next wait on. Until set, the interval is INFINITE and the timer never ticks.
    void SetInterval(DWORD intervalMs);

protected:
    /// `tick` runs on the timer thread, once per tick; it is kept by the thread until the thread ends.
    explicit CGITimer(std::function<void()> tick);

    /// Tells the thread to end, without waiting for it. Safe to call more than once; after it no tick
    /// begins.
    void StopThread();

private:
    struct State;
    static unsigned ThreadProc(void* param);

    std::shared_ptr<State> m_state;
};

#pragma once

#include "brevicam/core/GITimer.h"
#include "platform/window/Extras.h"

#include <atomic>
#include <memory>

/// A timer whose tick is a message sent to a window: the window's thread handles it synchronously while
/// the timer thread waits, so the next interval starts only after the handler returned. Destroying the
/// timer, from any thread (also from the window's own handler of a tick), gives up a tick that is still
/// waiting or running and never waits for the timer's thread: no tick reaches the window afterwards.
class CMyTimer : public CGITimer
{
public:
    CMyTimer();
    ~CMyTimer() override;

    /// The window and the message (wParam and lParam 0) of each tick. A null window receives nothing.
    void SetTarget(HWND hwnd, UINT message);

private:
    /// What a tick uses, shared with the timer's thread, which may still be in a send when the timer goes.
    struct Target
    {
        std::atomic<HWND> hwnd{nullptr};
        std::atomic<UINT> message{0};
        platform::window::SendCanceller canceller;
    };

    explicit CMyTimer(std::shared_ptr<Target> target);

    std::shared_ptr<Target> m_target;
};

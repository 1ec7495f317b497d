#pragma once

// The application's message loop for tests: messages are offered to the class library's pre-translation
// (the thread's tooltip, the windows' PreTranslateMessage) before they are dispatched, as CWinApp::Run and
// the modal loops do. Header-only: include it from tests that link the window layer.

#include "platform/window/Wnd.h"

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support
{
/// Takes one message from the thread's queue and handles it as the application's loop does; false when
/// the queue was empty.
inline bool DispatchOneAppMessage()
{
    MSG msg;
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        return false;
    if (msg.message == WM_QUIT)
    {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
    }
    if (!AfxPreTranslateMessage(&msg))
    {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return true;
}

/// Runs the application's loop until `done` holds or `limitMs` pass; false when it never held. Both are
/// looked at after every message: a queue that never runs dry must not keep the caller past its bound.
/// Once `done` holds, what is queued (the painting of what just changed) is handled for a short slice
/// before the caller looks, and `done` must still hold after it.
inline bool PumpAppUntil(const std::function<bool()>& done, int limitMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;)
    {
        const bool dispatched = DispatchOneAppMessage();
        if (done())
        {
            const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            while (std::chrono::steady_clock::now() < slice && DispatchOneAppMessage())
            {
            }
            if (done())
                return true;
        }
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (!dispatched)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
} // namespace testing_support

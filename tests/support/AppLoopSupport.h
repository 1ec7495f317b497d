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
/// Runs the application's loop until `done` holds or `limitMs` pass; false when it never held. Both are
/// looked at after every message: a queue that never runs dry must not keep the caller past its bound.
inline bool PumpAppUntil(const std::function<bool()>& done, int limitMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;)
    {
        MSG msg;
        bool dispatched = false;
        if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            if (msg.message == WM_QUIT)
                PostQuitMessage(static_cast<int>(msg.wParam));
            else
            {
                if (!AfxPreTranslateMessage(&msg))
                {
                    TranslateMessage(&msg);
                    DispatchMessage(&msg);
                }
                dispatched = true;
            }
        }
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (!dispatched)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
} // namespace testing_support

#include "MyTimer.h"

#include <utility>

CMyTimer::CMyTimer() : CMyTimer(std::make_shared<Target>()) {}

CMyTimer::CMyTimer(std::shared_ptr<Target> target)
    : CGITimer(
          [target] {
              platform::window::SendMessageCancellable(target->hwnd, target->message, 0, 0,
                                                       target->canceller);
          }),
      m_target(std::move(target))
{
}

CMyTimer::~CMyTimer()
{
    // A tick waiting for the window's thread is given up: a send not yet handled never is, and one the
    // window is handling now (the timer destroyed by its own handler) no longer holds the timer's thread.
    m_target->canceller.Cancel();
    StopThread();
}

void CMyTimer::SetTarget(HWND hwnd, UINT message)
{
    m_target->hwnd = hwnd;
    m_target->message = message;
}

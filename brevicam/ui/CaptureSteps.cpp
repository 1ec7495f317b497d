#include "brevicam/ui/CaptureSteps.h"

#include "brevicam/core/Params.h"

UINT BurstFramePeriodMs()
{
    int perSecond = 1;
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        perSecond = g_params.m_ImagesPerSecond;
    }
    return 1000 / static_cast<UINT>(perSecond > 0 ? perSecond : 1);
}

int SelfTimerDelayMs()
{
    CSingleLock lock(&g_params.m_cs, TRUE);
    return g_params.m_NbSeconds * 1000;
}

bool FilterCapturePress(const MSG& press)
{
    // The release of this very press stays queued: handled before the press, it would leave the button
    // down and the click would never come.
    MSG queued;
    for (UINT message : {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK})
        while (::PeekMessage(&queued, press.hwnd, message, message, PM_REMOVE))
        {
        }
    if (press.time >= GetTickCount())
        return false;
    ::SendMessage(press.hwnd, BM_SETCHECK, BST_UNCHECKED, 0);
    return true;
}

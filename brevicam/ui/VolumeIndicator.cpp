#include "VolumeIndicator.h"

#include "miravoc/Miravoc.h"
#include "platform/commctrl/Progress.h"
#include "platform/ostrago/Ostrago.h"

#include <cstring>

BEGIN_MESSAGE_MAP(CVolumeIndicator, CProgressCtrlST)
ON_WM_TIMER()
ON_WM_DESTROY()
ON_WM_SHOWWINDOW()
END_MESSAGE_MAP()

namespace
{
/// Whether the audio library has a microphone open, whose level it meters. The library answers from what
/// it holds, without asking the sound server.
bool MicrophoneOpen()
{
    char name[64] = "N/A";
    return GetCurrentDevice(name, sizeof name) != -2 && std::strcmp(name, "N/A") != 0;
}
} // namespace

CVolumeIndicator::~CVolumeIndicator()
{
    if (m_bMetering && !isWindowsVista())
        EnableVolumeMetering(false);
    m_bMetering = false;
}

void CVolumeIndicator::SetMetering(BOOL on)
{
    m_bWanted = on != FALSE;
    if (on)
    {
        if (!isWindowsVista())
        {
            EnableVolumeMetering(true);
            m_bMetering = true;
        }
    }
    else
    {
        if (!isWindowsVista())
            EnableVolumeMetering(false);
        m_bMetering = false;
    }
    m_bPaused = false;
    RefreshMetering();
}

bool CVolumeIndicator::IsSeen() const
{
    if (!IsWindowVisible())
        return false;
    const CWnd* top = GetTopLevelParent();
    return !top || !top->IsIconic();
}

void CVolumeIndicator::RefreshMetering()
{
    RefreshMetering(m_hWnd && IsSeen());
}

void CVolumeIndicator::RefreshMetering(bool seen)
{
    if (m_bMetering && !isWindowsVista() && seen == m_bPaused)
    {
        EnableVolumeMetering(seen);
        m_bPaused = !seen;
    }
    // On Windows Vista the level comes from the audio-mixer library, whose microphone is not known here.
    const bool poll = m_hWnd && m_bWanted && seen && (isWindowsVista() || MicrophoneOpen());
    if (poll == m_bPolling)
        return;
    m_bPolling = poll;
    if (poll)
    {
        SetTimer(kMeterTimerId, kMeterPeriodMs);
        return;
    }
    if (m_hWnd)
    {
        KillTimer(kMeterTimerId);
        // A microphone that went leaves silence behind, not its last level.
        if (SendMessage(PBM_GETPOS) != 0)
        {
            SetPos(0);
            Invalidate(TRUE);
        }
    }
}

void CVolumeIndicator::OnShowWindow(BOOL show, UINT)
{
    Default();
    // Sent before the bar is shown or hidden: whether it can be seen follows from `show` and its parent.
    const CWnd* parent = GetParent();
    const CWnd* top = GetTopLevelParent();
    RefreshMetering(show && (!parent || parent->IsWindowVisible()) && (!top || !top->IsIconic()));
}

void CVolumeIndicator::OnTimer(UINT_PTR id)
{
    if (id != kMeterTimerId)
        return;
    RefreshMetering();
    if (!m_bPolling)
        return;
    DWORD level = GetVolumeMeterValue();
    if (level == 1)
        level = 2;
    // Any non-zero mute reads as muted, 0xFFFFFFFF (unreadable) too, as the mute buttons read it.
    if (GetVolumeMute() != 0 && IsMuteAvailable())
        level = 0;
    const int position = static_cast<int>(level > 100 ? 100 : level);
    if (position != static_cast<int>(SendMessage(PBM_GETPOS)))
    {
        SetPos(position);
        Invalidate(TRUE);
    }
}

void CVolumeIndicator::OnDestroy()
{
    KillTimer(kMeterTimerId);
    m_bPolling = false;
    m_bWanted = false;
    if (m_bMetering && !isWindowsVista())
        EnableVolumeMetering(false);
    m_bMetering = false;
    m_bPaused = false;
    Default();
}

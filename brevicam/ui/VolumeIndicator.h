#pragma once

#include "Controls/ProgressCtrlST.h"

/// The microphone level bar: while metering, reads the audio library's input level every 33 ms and
/// shows it, redrawing only when it changed. The bar's timer runs only while a microphone is open to be
/// metered and the bar can be seen, so that a window with no microphone, hidden or minimised, sleeps; while
/// the bar cannot be seen the audio library's metering pauses too, so that a level nobody sees costs
/// nothing. User-interface thread only.
class CVolumeIndicator : public CProgressCtrlST
{
public:
    /// The bar's timer and its period.
    static constexpr UINT_PTR kMeterTimerId = 1;
    static constexpr UINT kMeterPeriodMs = 33;

    CVolumeIndicator() = default;
    ~CVolumeIndicator() override;

    /// On: switches the audio library's metering on (not on Windows Vista, where the level comes without
    /// it) and polls while a microphone is open and the bar can be seen; the bar's window must exist. Off:
    /// stops polling and switches metering off. Destroying the window stops both.
    void SetMetering(BOOL on);

    /// Starts or stops polling by what the bar can show now. The bar does so itself when it is shown or
    /// hidden and on every tick; its owner calls it when the microphone may have come or gone and when its
    /// window is restored, which the bar does not see.
    void RefreshMetering();

    afx_msg void OnTimer(UINT_PTR id);
    afx_msg void OnDestroy();
    afx_msg void OnShowWindow(BOOL show, UINT status);

protected:
    /// Whether the bar can be seen: shown, and its window not minimised.
    bool IsSeen() const;
    /// RefreshMetering for a bar that can be seen or not.
    void RefreshMetering(bool seen);

    /// Whether this bar's owner asked for metering.
    bool m_bWanted = false;
    /// Whether this bar switched the audio library's metering on.
    bool m_bMetering = false;
    /// Whether this bar paused that metering while it cannot be seen.
    bool m_bPaused = false;
    /// Whether the bar's timer runs.
    bool m_bPolling = false;

    DECLARE_MESSAGE_MAP()
};

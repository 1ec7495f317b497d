#pragma once

#include "Controls/ProgressCtrlST.h"

/// The microphone level bar: while metering, reads the audio library's input level every 33 ms and
/// shows it, redrawing only when it changed. While the bar cannot be seen (hidden, or its window
/// minimised) the audio library's metering pauses, so that a level nobody sees costs nothing.
/// User-interface thread only.
class CVolumeIndicator : public CProgressCtrlST
{
public:
    /// The bar's timer and its period.
    static constexpr UINT_PTR kMeterTimerId = 1;
    static constexpr UINT kMeterPeriodMs = 33;

    CVolumeIndicator() = default;
    ~CVolumeIndicator() override;

    /// On: switches the audio library's metering on (not on Windows Vista, where the level comes without
    /// it) and starts polling; the bar's window must exist. Off: stops polling and switches metering off.
    /// Destroying the window stops both.
    void SetMetering(BOOL on);

    afx_msg void OnTimer(UINT_PTR id);
    afx_msg void OnDestroy();

protected:
    /// Whether the bar can be seen: shown, and its window not minimised.
    bool IsSeen() const;

    /// Whether this bar switched the audio library's metering on.
    bool m_bMetering = false;
    /// Whether this bar paused that metering while it cannot be seen.
    bool m_bPaused = false;

    DECLARE_MESSAGE_MAP()
};

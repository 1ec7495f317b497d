#pragma once

#include "platform/window/Afx.h"

/// The animation control ("SysAnimate32"): plays a short silent clip (the format read by
/// platform::commctrl::ReadAviClip) from an "AVI" resource or a file, one frame per timer tick on the
/// user-interface thread. Without ACS_CENTER, opening a clip sizes the control to the clip's frames; with it
/// the frames are centred in the control. With ACS_TRANSPARENT the pixels of the colour of the first frame's
/// top-left pixel show what lies beneath the control (it takes WS_EX_TRANSPARENT for that); otherwise the
/// control fills its background with the parent's WM_CTLCOLORSTATIC brush (the button face without one).
/// A control without a clip draws no frame. The class is registered by InitAnimateClass (and by
/// CAnimateCtrl::Create); user-interface thread only.

#define ANIMATE_CLASS "SysAnimate32"

constexpr DWORD ACS_CENTER = 0x0001;
constexpr DWORD ACS_TRANSPARENT = 0x0002;
/// Opening a clip plays it at once, from the first frame to the last, without end.
constexpr DWORD ACS_AUTOPLAY = 0x0004;

/// wParam: the module holding the resource (null: the executable); lParam: a resource id
/// (MAKEINTRESOURCE), or a name, which is looked for as an "AVI" resource first and as a file path after;
/// 0 closes the clip. The previous clip is closed first. TRUE when the clip was read (or closed); FALSE
/// when it is missing, damaged or in another format: the control then has no clip and draws no frame.
constexpr UINT ACM_OPEN = WM_USER + 100;
/// wParam: how many times to play (UINT(-1): without end; 0 shows the first frame and plays nothing);
/// lParam: MAKELONG(first frame, last frame), the last 0xFFFF meaning the clip's last frame. FALSE without
/// a clip or for frames outside it. The last frame played stays on screen.
constexpr UINT ACM_PLAY = WM_USER + 101;
/// Stops playing; the frame on screen stays. Returns TRUE.
constexpr UINT ACM_STOP = WM_USER + 102;

/// Registers the animation control class once; TRUE when it is registered.
PLATFORM_API BOOL InitAnimateClass();

class PLATFORM_API CAnimateCtrl : public CWnd
{
    DECLARE_DYNAMIC(CAnimateCtrl)
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    /// Opens the "AVI" resource `id` of the module that the class library's resource search finds.
    BOOL Open(UINT id);
    /// Opens an "AVI" resource of that name, or else the file of that path.
    BOOL Open(LPCSTR fileName);
    /// Plays frames `from` to `to` (UINT(-1): the last) `repeat` times (UINT(-1): without end).
    BOOL Play(UINT from, UINT to, UINT repeat);
    BOOL Stop();
    BOOL Close();
};

#pragma once

// Internal to the Window*_qt.cpp files: the state of the window tree on the user-interface thread and the
// helpers those files share. Not installed, not for other modules.

#include "platform/window/WindowInternal.h"

#include <QRect>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::window::detail
{
// User-interface thread only (Window_qt.cpp).
extern std::vector<HWND> g_topLevels; // z-order, topmost first
extern HWND g_focus;
extern HWND g_capture;
extern HWND g_active;

inline const HWND kDesktop = reinterpret_cast<HWND>(std::uintptr_t{0x10010});

// --- classes (Window_qt.cpp) -------------------------------------------------------------------------------
std::shared_ptr<WindowClass> FindClass(LPCSTR name);

// --- the window tree (WindowTree_qt.cpp) -------------------------------------------------------------------
/// The list `w` is kept in: its parent's children, or the top-level windows.
std::vector<HWND>& SiblingsOf(Window& w);
void Unlink(Window& w);
/// `h` and every window below it, parents before their children.
void Subtree(HWND h, std::vector<HWND>& out);
bool IsDescendantOrSelf(HWND ancestor, HWND h);

// --- geometry (WindowGeometry_qt.cpp) ----------------------------------------------------------------------
/// Where the window's widget goes in its parent widget (on the screen for a top-level window).
QRect WidgetGeometry(const Window& w);
/// Asks the window for its non-client frame (WM_NCCALCSIZE) and places its children's widgets again.
void RecalcFrame(HWND h);

// --- stacking and activation (WindowStacking_qt.cpp) -------------------------------------------------------
void RaiseWidget(QWidget* widget);
void MoveToFront(HWND h);
/// The Qt window flags of a top-level window's widget.
Qt::WindowFlags FlagsFor(const Window& w);
/// Tells the window system which window owns `w`.
void SetTransientOwner(Window& w);
void RefreshTopLevelFlags(Window& w);
/// Shows or hides the window's widget as the window's state says.
void ShowWidget(Window& w, bool activate);
/// Moves `w` in the z-order after `after` (or one of the HWND_ positions) for SetWindowPos.
void ApplyZOrder(Window& w, HWND after, UINT flags);
} // namespace platform::window::detail

#pragma once

#include "platform/menu/Menu.h"

/// The system menu of a top-level window: Restore, Move, Size, Minimize, Maximize and Close (SC_RESTORE ...
/// SC_CLOSE), made on first use. The window may add items (AppendMenu); a chosen item reaches the window as
/// WM_SYSCOMMAND with its id, which the default handling carries out for the standard ones. The window layer
/// opens it on Alt+Space and on a right click on a skinned window's own area; items that do not apply to
/// the window's styles and state are greyed as it opens. User-interface thread.
///
/// Returns the window's menu; with `revert` TRUE, puts back the standard items and returns null. Null for a
/// handle that names no window (ERROR_INVALID_WINDOW_HANDLE).
PLATFORM_API HMENU GetSystemMenu(HWND hwnd, BOOL revert);

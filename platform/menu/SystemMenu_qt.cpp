// System menus: one popup menu per window that asked for it, opened for the window layer.

#include "platform/menu/SystemMenu.h"
#include "platform/win/LastError.h"
#include "platform/window/Extras.h"

#include <iterator>
#include <map>

namespace
{

std::map<HWND, HMENU>& Menus()
{
    static auto* menus = new std::map<HWND, HMENU>; // may outlive static destructors
    return *menus;
}

// Builds a fresh standard menu, with a separator before Close; the map in Menus() then holds it
// until a revert or Prune destroys it.
HMENU MakeStandardMenu()
{
    HMENU menu = CreatePopupMenu();
    AppendMenu(menu, MF_STRING, SC_RESTORE, "&Restore");
    AppendMenu(menu, MF_STRING, SC_MOVE, "&Move");
    AppendMenu(menu, MF_STRING, SC_SIZE, "&Size");
    AppendMenu(menu, MF_STRING, SC_MINIMIZE, "Mi&nimize");
    AppendMenu(menu, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenu(menu, MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
    return menu;
}

/// Forgets the menus of windows that are gone.
void Prune()
{
    auto& menus = Menus();
    // erase returns the next entry, so the walk stays valid while gone windows' menus are
    // destroyed.
    for (auto it = menus.begin(); it != menus.end();)
        if (IsWindow(it->first))
            ++it;
        else
        {
            DestroyMenu(it->second);
            it = menus.erase(it);
        }
}

void Grey(HMENU menu, UINT id, bool on)
{
    EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

void Open(HWND hwnd, POINT at)
{
    HMENU menu = GetSystemMenu(hwnd, FALSE);
    if (!menu)
        return;
    const auto style = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
    const bool iconic = IsIconic(hwnd) != FALSE;
    const bool zoomed = IsZoomed(hwnd) != FALSE;
    // Example: a maximized window with WS_THICKFRAME gets Restore enabled, and Move, Size and
    // Maximize greyed.
    Grey(menu, SC_RESTORE, iconic || zoomed);
    Grey(menu, SC_MOVE, !iconic && !zoomed);
    Grey(menu, SC_SIZE, !iconic && !zoomed && (style & WS_THICKFRAME));
    Grey(menu, SC_MINIMIZE, !iconic && (style & WS_MINIMIZEBOX));
    Grey(menu, SC_MAXIMIZE, !zoomed && (style & WS_MAXIMIZEBOX));
    // TPM_RETURNCMD makes the call return the chosen id, or 0 when the menu is dismissed, instead
    // of sending WM_COMMAND.
    const UINT id = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd, nullptr));
    // The window may be destroyed while the menu is open, so the command is posted only if it
    // still exists.
    if (id != 0 && IsWindow(hwnd))
        PostMessage(hwnd, WM_SYSCOMMAND, id, MAKELPARAM(at.x, at.y));
}

/// The window layer opens the menus through this family from the moment the library is loaded.
const bool g_registered = []
{
    platform::window::SetSystemMenuHandler(&Open);
    return true;
}();
} // namespace

HMENU GetSystemMenu(HWND hwnd, BOOL revert)
{
    if (!IsWindow(hwnd))
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Prune();
    auto& menus = Menus();
    auto it = menus.find(hwnd);
    if (revert)
    {
        // Only the menu is destroyed; the next call with revert FALSE makes a new standard one.
        if (it != menus.end())
        {
            DestroyMenu(it->second);
            menus.erase(it);
        }
        return nullptr;
    }
    if (it == menus.end())
        it = menus.emplace(hwnd, MakeStandardMenu()).first;
    return it->second;
}

// The window layer's part of the system menu: opening it through the menu family's handler, and the move
// that its Move item starts.

#include "platform/window/Extras.h"
#include "platform/window/WindowInternal.h"

#include <utility>

namespace platform::window::detail
{
namespace
{
std::function<void(HWND, POINT)>& Handler()
{
    static std::function<void(HWND, POINT)> handler;
    return handler;
}

constexpr int kKeyStepPx = 8;
} // namespace

bool IsSkinnedWithSystemMenu(const Window& w)
{
    return !w.parent && (w.style & WS_SYSMENU) && (w.style & WS_CAPTION) != WS_CAPTION;
}

void OpenSystemMenu(HWND hwnd, POINT at)
{
    // A copy: the handler may be replaced while its menu is open.
    if (auto handler = Handler())
        handler(hwnd, at);
}

void RunMoveLoop(HWND hwnd)
{
    // As the system's move: the window follows the pointer (or the arrow keys) until a click or Enter;
    // Escape puts it back where it was.
    RECT start{};
    if (!GetWindowRect(hwnd, &start))
        return;
    POINT origin{};
    GetCursorPos(&origin);
    POINT offset{0, 0};
    SetCapture(hwnd);
    const auto moveTo = [&](POINT by)
    {
        offset = by;
        SetWindowPos(hwnd, nullptr, start.left + by.x, start.top + by.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    };
    MSG m{};
    bool done = false;
    while (!done && IsWindow(hwnd) && GetCapture() == hwnd)
    {
        if (!GetMessage(&m, nullptr, 0, 0))
        {
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        switch (m.message)
        {
        case WM_MOUSEMOVE:
            moveTo(POINT{m.pt.x - origin.x, m.pt.y - origin.y});
            break;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
            done = true;
            break;
        case WM_KEYDOWN:
            switch (m.wParam)
            {
            case VK_LEFT:
                moveTo(POINT{offset.x - kKeyStepPx, offset.y});
                break;
            case VK_RIGHT:
                moveTo(POINT{offset.x + kKeyStepPx, offset.y});
                break;
            case VK_UP:
                moveTo(POINT{offset.x, offset.y - kKeyStepPx});
                break;
            case VK_DOWN:
                moveTo(POINT{offset.x, offset.y + kKeyStepPx});
                break;
            case VK_ESCAPE:
                moveTo(POINT{0, 0});
                done = true;
                break;
            case VK_RETURN:
                done = true;
                break;
            default:
                break;
            }
            break;
        case WM_KEYUP:
        case WM_CHAR:
            break;
        default:
            TranslateMessage(&m);
            DispatchMessage(&m);
            break;
        }
    }
    if (GetCapture() == hwnd)
        ReleaseCapture();
}
} // namespace platform::window::detail

namespace platform::window
{
void SetSystemMenuHandler(std::function<void(HWND window, POINT at)> handler)
{
    detail::Handler() = std::move(handler);
}
} // namespace platform::window

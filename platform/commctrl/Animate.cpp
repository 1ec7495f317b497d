/*
 * Implements the animation control's window procedure over per-window state kept in a map keyed by
 * HWND. ACM_OPEN reads a clip with ReadAviClip and copies its frames into one 32-bit bitmap strip.
 * ACM_PLAY sets a frame range and a repeat count and starts a timer, each WM_TIMER advances one
 * frame, and WM_PAINT blits the current frame's slice of the strip. A window's state is created by
 * the first message it receives and freed on WM_NCDESTROY. CAnimateCtrl sends those messages.
 */
#include "platform/commctrl/Animate.h"

#include "platform/commctrl/AviClip.h"
#include "platform/resources/Resources.h"
#include "platform/window/CommCtrl.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

namespace
{
using platform::commctrl::AviClip;

// Timer id for frame ticks; WM_TIMER with any other id is ignored.
constexpr UINT_PTR kFrameTimer = 1;
constexpr WORD kLastFrame = 0xFFFF;
// A clip is a few small frames; a file far larger than that is not one, and is not read into memory.
constexpr std::streamoff kMaxFileBytes = 64 * 1024 * 1024;

struct AnimateState
{
    std::optional<AviClip> clip;
    HBITMAP strip = nullptr; // every frame, top to bottom
    // The colour treated as transparent under ACS_TRANSPARENT, set from the first pixel of the
    // first frame.
    COLORREF key = 0;
    // Index of the frame shown; from and to bound the range being played, both inclusive.
    int frame = 0;
    int from = 0;
    int to = 0;
    // 0 means not playing; otherwise the number of passes through the range still to finish, the
    // current one included.
    int repeatsLeft = 0; // -1: without end
};

std::map<HWND, AnimateState>& States()
{
    static std::map<HWND, AnimateState> states;
    return states;
}

DWORD StyleOf(HWND hwnd)
{
    return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
}

// Leaves frame where it is, so the last frame drawn stays on screen.
void Stop(HWND hwnd, AnimateState& s)
{
    KillTimer(hwnd, kFrameTimer);
    s.repeatsLeft = 0;
}

void Release(HWND hwnd, AnimateState& s)
{
    Stop(hwnd, s);
    if (s.strip)
        DeleteObject(s.strip);
    // Resetting to a default state drops the clip and the range, leaving a control with nothing to
    // draw.
    s = AnimateState{};
}

void Close(HWND hwnd, AnimateState& s)
{
    Release(hwnd, s);
    InvalidateRect(hwnd, nullptr, TRUE);
}

std::vector<char> ReadFileBytes(const char* path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const std::streamoff size = in.tellg();
    // Empty, unreadable and oversized files all give no bytes, which ReadAviClip then refuses.
    if (size <= 0 || size > kMaxFileBytes)
        return {};
    std::vector<char> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(bytes.data(), size))
        return {};
    return bytes;
}

std::optional<AviClip> LoadClip(HINSTANCE module, LPCSTR name)
{
    // A resource of this name wins over a file of the same name.
    if (HRSRC found = FindResource(module, name, "AVI"))
    {
        HGLOBAL data = LoadResource(module, found);
        const void* bytes = data ? LockResource(data) : nullptr;
        return bytes ? platform::commctrl::ReadAviClip(bytes, SizeofResource(module, found)) : std::nullopt;
    }
    // A numeric id cannot be a path, so a missing resource ends the search here.
    if (IS_INTRESOURCE(name))
        return std::nullopt;
    const std::vector<char> bytes = ReadFileBytes(name);
    return platform::commctrl::ReadAviClip(bytes.data(), bytes.size());
}

/// The frames as one bitmap the paint can blit from.
HBITMAP MakeStrip(const AviClip& clip)
{
    // Keeps height times frameCount, the strip's height in rows, within int; for example, a clip
    // 4096 pixels high may have at most 524287 frames.
    if (clip.frameCount > INT_MAX / clip.height)
        return nullptr;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = clip.width;
    // A negative height makes a top-down DIB, so frame n starts at row n times height, the row
    // Paint copies from.
    info.bmiHeader.biHeight = -clip.height * clip.frameCount;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP strip = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (strip && bits)
    {
        // Opaque pixels: the frames have no alpha of their own.
        auto* out = static_cast<std::uint32_t*>(bits);
        // clip.pixels holds frameCount frames of width by height 0x00RRGGBB values, exactly the
        // DIB's size at 32 bits, which has no row padding.
        for (std::size_t i = 0; i < clip.pixels.size(); ++i)
            out[i] = clip.pixels[i] | 0xFF000000u;
    }
    return strip;
}

BOOL Play(HWND hwnd, AnimateState& s, UINT repeat, WORD from, WORD to)
{
    if (!s.clip)
        return FALSE;
    const int last = s.clip->frameCount - 1;
    const int first = from;
    // Example: for a 10-frame clip, a last frame of 0xFFFF plays up to frame 9, while from 3 and
    // to 2 is refused.
    const int end = to == kLastFrame ? last : to;
    if (first > last || end > last || first > end)
        return FALSE;
    // Any running timer is killed before the new range takes over.
    Stop(hwnd, s);
    s.from = first;
    s.to = end;
    s.frame = first;
    // UINT(-1) means without end; any other count is clamped to INT_MAX so it stays positive.
    s.repeatsLeft = repeat == static_cast<UINT>(-1) ? -1 : static_cast<int>(std::min<UINT>(repeat, INT_MAX));
    InvalidateRect(hwnd, nullptr, TRUE);
    // With a count of 0 the first frame is drawn and no timer starts.
    if (s.repeatsLeft != 0)
        SetTimer(hwnd, kFrameTimer, s.clip->frameMs, nullptr);
    return TRUE;
}

// Example with frames 0 to 2 and a count of 2: 0, 1, 2, back to 0 (count now 1), 1, 2; the count
// then reaches 0 and play stops on frame 2.
void NextFrame(HWND hwnd, AnimateState& s)
{
    // A tick that arrives after the clip was closed or play stopped just kills the timer.
    if (!s.clip || s.repeatsLeft == 0)
    {
        KillTimer(hwnd, kFrameTimer);
        return;
    }
    if (s.frame < s.to)
        ++s.frame;
    else if (s.repeatsLeft == -1 || --s.repeatsLeft > 0)
        s.frame = s.from;
    else
    {
        Stop(hwnd, s);
        return;
    }
    InvalidateRect(hwnd, nullptr, TRUE);
}

BOOL Open(HWND hwnd, AnimateState& s, HINSTANCE module, LPCSTR name)
{
    // The old clip goes first, so a failed open leaves the control empty.
    Close(hwnd, s);
    if (!name)
        return TRUE;
    std::optional<AviClip> clip = LoadClip(module, name);
    if (!clip)
        return FALSE;
    HBITMAP strip = MakeStrip(*clip);
    if (!strip)
        return FALSE;
    // A clip always has at least one frame, so front() exists; its 0x00RRGGBB value is split into
    // RGB's red, green and blue.
    const std::uint32_t corner = clip->pixels.front();
    s.key = RGB((corner >> 16) & 0xFF, (corner >> 8) & 0xFF, corner & 0xFF);
    s.strip = strip;
    s.clip = std::move(clip);
    const DWORD style = StyleOf(hwnd);
    if (!(style & ACS_CENTER))
        SetWindowPos(hwnd, nullptr, 0, 0, s.clip->width, s.clip->height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd, nullptr, TRUE);
    // Autoplay runs the whole clip without end.
    if (style & ACS_AUTOPLAY)
        Play(hwnd, s, static_cast<UINT>(-1), 0, kLastFrame);
    return TRUE;
}

void Paint(HWND hwnd, const AnimateState& s)
{
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    RECT client{};
    GetClientRect(hwnd, &client);
    const DWORD style = StyleOf(hwnd);
    const bool transparent = (style & ACS_TRANSPARENT) != 0;
    if (!transparent)
    {
        HBRUSH brush = nullptr;
        if (HWND parent = GetParent(hwnd))
            brush = reinterpret_cast<HBRUSH>(SendMessage(
                parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
        FillRect(dc, &client, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
    }
    if (s.clip && s.strip)
    {
        const int width = s.clip->width;
        const int height = s.clip->height;
        // A client area smaller than a frame gives a negative offset, cropping the frame on both
        // sides.
        const int x = (style & ACS_CENTER) ? (client.right - width) / 2 : 0;
        const int y = (style & ACS_CENTER) ? (client.bottom - height) / 2 : 0;
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(memory, s.strip);
        if (transparent)
            TransparentBlt(dc, x, y, width, height, memory, 0, s.frame * height, width, height, s.key);
        else
            BitBlt(dc, x, y, width, height, memory, 0, s.frame * height, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
    }
    EndPaint(hwnd, &ps);
}

LRESULT CALLBACK AnimateProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // WM_NCDESTROY is handled before the lookup below, so a window's state is freed and erased
    // rather than created anew.
    if (msg == WM_NCDESTROY)
    {
        auto it = States().find(hwnd);
        if (it != States().end())
        {
            Release(hwnd, it->second);
            States().erase(it);
        }
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
    // operator[] creates an empty state the first time a window is seen.
    AnimateState& s = States()[hwnd];
    switch (msg)
    {
    case WM_CREATE:
        // What the frames leave undrawn shows the window beneath, as the layer clears such windows to
        // transparent before each paint.
        if (StyleOf(hwnd) & ACS_TRANSPARENT)
            SetWindowLongPtr(hwnd, GWL_EXSTYLE, GetWindowLongPtr(hwnd, GWL_EXSTYLE) | WS_EX_TRANSPARENT);
        return 0;
    case ACM_OPEN:
        return Open(hwnd, s, reinterpret_cast<HINSTANCE>(wParam), reinterpret_cast<LPCSTR>(lParam));
    case ACM_PLAY:
        return Play(hwnd, s, static_cast<UINT>(wParam), LOWORD(static_cast<DWORD_PTR>(lParam)),
                    HIWORD(static_cast<DWORD_PTR>(lParam)));
    case ACM_STOP:
        Stop(hwnd, s);
        return TRUE;
    case WM_TIMER:
        if (wParam == kFrameTimer)
            NextFrame(hwnd, s);
        return 0;
    case WM_SIZE:
        // A centred frame moves with the control's size.
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    // Paint fills the background itself, so the erase step is skipped.
    case WM_ERASEBKGND:
        return 1;
    default:
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}
} // namespace

BOOL InitAnimateClass()
{
    // The function-local static registers the class on the first call only and hands that same
    // result to every later call.
    static const BOOL registered = platform::window::RegisterControlClass(ANIMATE_CLASS, AnimateProc);
    return registered;
}

IMPLEMENT_DYNAMIC(CAnimateCtrl, CWnd)

BOOL CAnimateCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    InitAnimateClass();
    return CWnd::Create(ANIMATE_CLASS, nullptr, style, rect, parent, id);
}

BOOL CAnimateCtrl::Open(UINT id)
{
    // The integer id travels as a resource name; AfxFindResourceHandle picks the module whose
    // "AVI" resources hold it.
    LPCSTR name = MAKEINTRESOURCE(id);
    return static_cast<BOOL>(SendMessage(ACM_OPEN,
                                         reinterpret_cast<WPARAM>(AfxFindResourceHandle(name, "AVI")),
                                         reinterpret_cast<LPARAM>(name)));
}

BOOL CAnimateCtrl::Open(LPCSTR fileName)
{
    return static_cast<BOOL>(SendMessage(ACM_OPEN,
                                         reinterpret_cast<WPARAM>(AfxFindResourceHandle(fileName, "AVI")),
                                         reinterpret_cast<LPARAM>(fileName)));
}

BOOL CAnimateCtrl::Play(UINT from, UINT to, UINT repeat)
{
    // Each bound is cut to a WORD, so UINT(-1) for `to` becomes 0xFFFF, the control's last-frame
    // value.
    return static_cast<BOOL>(
        SendMessage(ACM_PLAY, repeat, MAKELONG(static_cast<WORD>(from), static_cast<WORD>(to))));
}

BOOL CAnimateCtrl::Stop()
{
    return static_cast<BOOL>(SendMessage(ACM_STOP));
}

BOOL CAnimateCtrl::Close()
{
    // ACM_OPEN with a null name closes the clip.
    return static_cast<BOOL>(SendMessage(ACM_OPEN));
}

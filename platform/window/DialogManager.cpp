// The dialog manager: dialog templates (DLGTEMPLATE and DLGTEMPLATEEX), the dialog class and its default
// procedure, modal loops, keyboard navigation and the dialog item helpers.

#include "platform/win/AsciiCase.h"
#include "platform/win/CString.h"
#include "platform/window/Dialogs.h"
#include "platform/window/GdiInternal.h"
#include "platform/window/WinGdi.h"
#include "platform/window/WindowInternal.h"

#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <unordered_map>

namespace platform::window
{
namespace
{
using detail::Find;
using detail::Log;

// Per-dialog state, found through g_dialogs by window handle. font and ownsFont hold the dialog's
// font, which is deleted on WM_NCDESTROY only while ownsFont is set. defId is the default button
// id, which starts at IDOK. focus is the child that last had the focus. ended and result are set
// by EndDialog. baseX and baseY are the pixel sizes used to turn dialog units into pixels.
struct DialogState
{
    HFONT font = nullptr;
    bool ownsFont = false;
    int defId = IDOK;
    HWND focus = nullptr;
    bool ended = false;
    INT_PTR result = 0;
    int baseX = 0;
    int baseY = 0;
};

// User-interface thread only.
std::unordered_map<HWND, std::shared_ptr<DialogState>> g_dialogs;

// Returns a shared_ptr copy rather than a raw pointer. RunModalDialog keeps its copy while the
// loop runs, so it can still read ended and result after WM_NCDESTROY has erased the dialog's
// entry. Returns null for a window that was never made by CreateDialogFromTemplate or has already
// been destroyed.
std::shared_ptr<DialogState> StateOf(HWND hwnd)
{
    auto it = g_dialogs.find(hwnd);
    return it == g_dialogs.end() ? nullptr : it->second;
}

/// Reads a template within its bounds; any read past the end marks it broken.
class Reader
{
public:
    // m_base stays at the start of the template because Align4 measures alignment from there, not
    // from the address.
    Reader(const BYTE* data, std::size_t size) : m_base(data), m_pos(data), m_end(data + size) {}
    bool Ok() const { return m_ok; }
    // Every read returns 0 once a read would pass the end. Callers check Ok() instead of checking
    // each value.
    WORD Word()
    {
        WORD v = 0;
        Read(&v, sizeof v);
        return v;
    }
    DWORD Dword()
    {
        DWORD v = 0;
        Read(&v, sizeof v);
        return v;
    }
    short Short() { return static_cast<short>(Word()); }
    BYTE Byte()
    {
        BYTE v = 0;
        Read(&v, sizeof v);
        return v;
    }
    // Pads to the next multiple of 4 from the template start. For example, an offset of 6 skips 2
    // bytes and an offset of 8 skips none.
    void Align4()
    {
        const auto offset = static_cast<std::size_t>(m_pos - m_base);
        Skip((4 - offset % 4) % 4);
    }
    // A skip past the end behaves like a failed read: it clears m_ok and parks m_pos at the end,
    // so every later read fails too.
    void Skip(std::size_t n)
    {
        if (static_cast<std::size_t>(m_end - m_pos) < n)
        {
            m_ok = false;
            m_pos = m_end;
            return;
        }
        m_pos += n;
    }
    // Reads UTF-16 units up to the terminating 0 and returns them as UTF-8. A string cut off by
    // the end returns what was read so far, with the reader marked broken.
    std::string String()
    {
        std::u16string s;
        for (;;)
        {
            const WORD c = Word();
            if (!m_ok || c == 0)
                break;
            s += static_cast<char16_t>(c);
        }
        return platform::Utf16ToUtf8(s);
    }
    /// A name or ordinal field: none (0), an ordinal (0xFFFF then the number), or a string.
    DialogName Name()
    {
        DialogName n;
        // Peeks at the first word without consuming it. A string name starts with its first
        // character, so only the 0 and 0xFFFF cases skip that word.
        if (static_cast<std::size_t>(m_end - m_pos) < 2)
        {
            m_ok = false;
            return n;
        }
        WORD first;
        std::memcpy(&first, m_pos, 2);
        if (first == 0)
        {
            Skip(2);
            return n;
        }
        if (first == 0xFFFF)
        {
            Skip(2);
            n.ordinal = Word();
            n.isOrdinal = true;
            return n;
        }
        n.text = String();
        return n;
    }
    const BYTE* Position() const { return m_pos; }

private:
    // All-or-nothing: when fewer than n bytes remain, `out` keeps its zero value and nothing is
    // consumed except the rest of the input.
    void Read(void* out, std::size_t n)
    {
        if (static_cast<std::size_t>(m_end - m_pos) < n)
        {
            m_ok = false;
            m_pos = m_end;
            return;
        }
        std::memcpy(out, m_pos, n);
        m_pos += n;
    }
    const BYTE* m_base;
    const BYTE* m_pos;
    const BYTE* m_end;
    bool m_ok = true;
};

// Maps the predefined ordinal atoms of a template's class field to class names. Any other ordinal
// gives null, and CreateDialogFromTemplate then falls back to "Static".
const char* ControlClass(WORD atom)
{
    switch (atom)
    {
    case 0x80:
        return "Button";
    case 0x81:
        return "Edit";
    case 0x82:
        return "Static";
    case 0x83:
        return "ListBox";
    case 0x84:
        return "ScrollBar";
    case 0x85:
        return "ComboBox";
    default:
        return nullptr;
    }
}

// Derives base units from the font, or from DEFAULT_GUI_FONT when `font` is null. x is the average
// width of the 52 letters, rounded to the nearest pixel: an extent of 364 gives 364/26 = 14, then
// (14+1)/2 = 7. y is the font height. Both are at least 1, so the MulDiv scaling never uses 0.
void BaseUnitsOf(HFONT font, int& x, int& y)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    SIZE size{};
    GetTextExtentPoint32(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &size);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    SelectObject(dc, old);
    DeleteDC(dc);
    x = std::max<int>(1, (size.cx / 26 + 1) / 2);
    y = std::max<int>(1, tm.tmHeight);
}

bool IsTabStop(HWND h)
{
    // The control's own flags count, so that a dialog not shown yet has its tab order too.
    const auto style = static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE));
    return (style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// Direct children only, in z-order from the first child onward. This order is the tab order and
// the group order used below.
std::vector<HWND> Children(HWND dialog)
{
    std::vector<HWND> out;
    for (HWND h = GetWindow(dialog, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
        out.push_back(h);
    return out;
}

HWND FirstTabItem(HWND dialog)
{
    // Passing a null control makes GetNextDlgTabItem start its forward walk at index 0.
    return GetNextDlgTabItem(dialog, nullptr, FALSE);
}

/// Whether `control` and its parents up to `dialog` are shown and enabled by their own flags.
bool CanTakeFocus(HWND dialog, HWND control)
{
    for (HWND h = control; h && h != dialog; h = GetParent(h))
    {
        const auto style = static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE));
        if (!(style & WS_VISIBLE) || (style & WS_DISABLED))
            return false;
    }
    return true;
}

/// The direct child of `dialog` that holds `control`.
HWND ItemOf(HWND dialog, HWND control)
{
    // If `control` is not a descendant of `dialog`, the walk runs off the top and returns null.
    HWND item = control;
    while (item && GetParent(item) != dialog)
        item = GetParent(item);
    return item;
}

/// The control after `from` that can take the focus; null when there is none.
HWND NextFocusable(HWND dialog, HWND from)
{
    // GetNextDlgTabItem gives back `from` itself when no other tab stop exists, so that result
    // counts as none. CanTakeFocus also rejects a control whose parent chain between it and the
    // dialog is hidden or disabled.
    const HWND next = GetNextDlgTabItem(dialog, from, FALSE);
    return next && next != from && CanTakeFocus(dialog, next) ? next : nullptr;
}

void RestoreFocus(HWND dialog)
{
    // A control hidden or disabled since it had the focus passes it on to the next one; focusing it again
    // would leave the focus where nobody can see or use it.
    auto st = StateOf(dialog);
    // With no remembered control, or one no longer inside the dialog, the first tab stop gets the
    // focus. The last CanTakeFocus check keeps the focus off a target whose parents are hidden or
    // disabled.
    HWND target = nullptr;
    if (st && st->focus && IsChild(dialog, st->focus))
        target =
            CanTakeFocus(dialog, st->focus) ? st->focus : NextFocusable(dialog, ItemOf(dialog, st->focus));
    else
        target = FirstTabItem(dialog);
    if (target && CanTakeFocus(dialog, target))
        SetFocus(target);
}
} // namespace

namespace detail
{
// Looks for the nearest ancestor that is a registered dialog and moves the focus to the tab stop
// after the item that holds `control`. Returns false when no ancestor is a dialog or no focusable
// item follows.
bool FocusNextDialogControl(HWND control)
{
    for (HWND dialog = GetAncestor(control, GA_PARENT); dialog; dialog = GetAncestor(dialog, GA_PARENT))
    {
        if (!StateOf(dialog))
            continue;
        const HWND item = ItemOf(dialog, control);
        const HWND next = NextFocusable(dialog, item);
        if (!next || IsChild(item, next))
            return false;
        SetFocus(next);
        return true;
    }
    return false;
}
} // namespace detail

// Reads a DLGTEMPLATE or DLGTEMPLATEEX. Input that is null or shorter than the fixed header comes
// back as a default-constructed template. Otherwise `valid` is set only if every read stayed
// within `size`. A truncated template keeps the items read before the break, but is not valid.
DialogTemplate ParseDialogTemplate(const BYTE* data, std::size_t size)
{
    DialogTemplate t;
    if (!data || size < sizeof(DLGTEMPLATE))
        return t;
    Reader r(data, size);
    const DWORD first = r.Dword();
    // This first DWORD value marks the extended form. Its header then carries a help id, and the
    // style comes after the extended style instead of before it.
    t.extended = first == 0xFFFF0001u;
    DWORD count = 0;
    if (t.extended)
    {
        t.helpId = r.Dword();
        t.exStyle = r.Dword();
        t.style = r.Dword();
        count = r.Word();
    }
    else
    {
        t.style = first;
        t.exStyle = r.Dword();
        count = r.Word();
    }
    t.x = r.Short();
    t.y = r.Short();
    t.cx = r.Short();
    t.cy = r.Short();
    t.menu = r.Name();
    t.windowClass = r.Name();
    t.title = r.String();
    // The font fields are present only when DS_SETFONT is set. Weight, italic and charset exist
    // only in the extended form.
    if (t.style & DS_SETFONT)
    {
        t.hasFont = true;
        t.pointSize = r.Word();
        if (t.extended)
        {
            t.weight = r.Word();
            t.italic = r.Byte();
            t.charset = r.Byte();
        }
        t.face = r.String();
    }
    // Each item starts on a 4-byte boundary. The loop stops at the first broken read, so `count`
    // cannot drive reads past the end.
    for (DWORD i = 0; i < count && r.Ok(); ++i)
    {
        r.Align4();
        DialogItem item;
        if (t.extended)
        {
            item.helpId = r.Dword();
            item.exStyle = r.Dword();
            item.style = r.Dword();
        }
        else
        {
            item.style = r.Dword();
            item.exStyle = r.Dword();
        }
        item.x = r.Short();
        item.y = r.Short();
        item.cx = r.Short();
        item.cy = r.Short();
        // Item ids are 32-bit in the extended form and 16-bit in the plain form.
        item.id = t.extended ? r.Dword() : r.Word();
        item.windowClass = r.Name();
        item.title = r.Name();
        const WORD extra = r.Word();
        // Points back at the count word itself, so a control receives the count followed by its
        // bytes. If reading the count failed, it points at the end.
        item.creationData = r.Position() - (r.Ok() ? 2 : 0);
        item.creationSize = extra;
        r.Skip(extra);
        if (r.Ok())
            t.items.push_back(std::move(item));
    }
    t.valid = r.Ok();
    return t;
}

// Builds the dialog hidden, registers its state, runs beforeControls, makes the controls, then
// sends WM_INITDIALOG. The dialog is shown only after all of that. Each step that sends messages
// is followed by an IsWindow check, because the dialog procedure may destroy the dialog at any of
// them. Returns null on every failure.
HWND CreateDialogFromTemplate(HINSTANCE instance, const DialogTemplate& t, HWND parent, DLGPROC proc,
                              LPARAM initParam, const std::function<void(HWND)>& beforeControls)
{
    if (!t.valid)
    {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    auto state = std::make_shared<DialogState>();
    if (t.hasFont)
    {
        // A point size of 0x7FFF takes the stock GUI font, which the state does not own. Any other
        // size gets a new font that the dialog deletes. CreateFont receives a negative height,
        // meaning character height at 96 pixels per inch: 8 points gives -MulDiv(8, 96, 72) = -11.
        if (t.pointSize == 0x7FFF)
            state->font = reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        else
        {
            state->font = CreateFont(-MulDiv(t.pointSize, 96, 72), 0, 0, 0, t.weight ? t.weight : FW_NORMAL,
                                     t.italic, FALSE, FALSE, t.charset, 0, 0, 0, 0, t.face.c_str());
            state->ownsFont = true;
        }
    }
    BaseUnitsOf(state->font, state->baseX, state->baseY);
    // Converts dialog units to pixels: x units are quarters of baseX, and y units are eighths of
    // baseY. For example, a width of 100 with baseX 7 is 175 pixels.
    auto px = [&](int v, bool horizontal)
    { return horizontal ? MulDiv(v, state->baseX, 4) : MulDiv(v, state->baseY, 8); };

    DWORD style = t.style;
    const bool child = (style & WS_CHILD) != 0;
    // A top-level dialog is owned by the root window of `parent`. A child dialog keeps `parent`
    // itself as its parent.
    HWND owner = parent;
    if (!child && owner)
        owner = GetAncestor(owner, GA_ROOT);
    DWORD exStyle = t.exStyle;
    if (style & DS_MODALFRAME)
        exStyle |= WS_EX_DLGMODALFRAME;
    RECT rc{0, 0, px(t.cx, true), px(t.cy, false)};
    // The template gives the client size, so the window rectangle is grown by the frame that this
    // style adds.
    AdjustWindowRectEx(&rc, style, FALSE, exStyle);
    const int width = rc.right - rc.left, height = rc.bottom - rc.top;
    POINT pos{px(t.x, true), px(t.y, false)};
    // DS_CENTER centers on the owner's window rectangle, or on the work area for a child dialog or
    // a dialog with no owner. Without DS_CENTER or DS_ABSALIGN, the template's position is
    // relative to the owner's client area.
    if (style & DS_CENTER)
    {
        RECT area;
        if (owner && !child)
            GetWindowRect(owner, &area);
        else
            SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0);
        pos.x = area.left + (area.right - area.left - width) / 2;
        pos.y = area.top + (area.bottom - area.top - height) / 2;
    }
    else if (!(style & DS_ABSALIGN) && owner && !child)
        ClientToScreen(owner, &pos);
    const std::string className =
        t.windowClass.isOrdinal || t.windowClass.text.empty() ? "#32770" : t.windowClass.text;
    // The window is created without WS_VISIBLE, so the controls and WM_INITDIALOG are done before
    // the dialog can be seen.
    HWND dlg = CreateWindowEx(exStyle, className.c_str(), t.title.c_str(), style & ~WS_VISIBLE, pos.x, pos.y,
                              width, height, child ? parent : owner, nullptr, instance, nullptr);
    if (!dlg)
    {
        if (state->ownsFont)
            DeleteObject(state->font);
        return nullptr;
    }
    // The state and dialog procedure are attached only after CreateWindowEx returns. Messages sent
    // during creation find neither, and DefDlgProc handles those with defaults.
    g_dialogs[dlg] = state;
    SetWindowLongPtr(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    if (beforeControls)
        beforeControls(dlg);
    if (t.hasFont)
        SendMessage(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), FALSE);

    for (const DialogItem& item : t.items)
    {
        const char* cls = item.windowClass.isOrdinal ? ControlClass(item.windowClass.ordinal)
                                                     : item.windowClass.text.c_str();
        if (!cls || !*cls)
            cls = "Static";
        const char* title = item.title.isOrdinal ? "" : item.title.text.c_str();
        HWND control =
            CreateWindowEx(item.exStyle | WS_EX_NOPARENTNOTIFY, cls, title, item.style | WS_CHILD,
                           px(item.x, true), px(item.y, false), px(item.cx, true), px(item.cy, false), dlg,
                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), instance,
                           item.creationSize ? const_cast<BYTE*>(item.creationData) : nullptr);
        // Creating a control sends messages that may have destroyed the dialog. In that case the
        // loop must stop and return null.
        if (!IsWindow(dlg))
            return nullptr;
        if (!control)
        {
            Log("dialog control %u of class \"%s\" could not be made", static_cast<unsigned>(item.id), cls);
            // Without DS_NOFAILCREATE, one missing control fails the whole dialog. With it, the
            // control is left out and the rest are still made.
            if (!(style & DS_NOFAILCREATE))
            {
                DestroyWindow(dlg);
                SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
                return nullptr;
            }
            continue;
        }
        if (t.hasFont)
            SendMessage(control, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), FALSE);
        // A Static control with the SS_BITMAP style and an ordinal title gets the bitmap resource
        // of that ordinal as its image.
        if (item.title.isOrdinal)
        {
            const auto cstyle = static_cast<DWORD>(GetWindowLongPtr(control, GWL_STYLE));
            if ((cstyle & SS_TYPEMASK) == SS_BITMAP && !platform::AsciiCompareNoCase(cls, "Static"))
                if (HANDLE image =
                        LoadImage(instance, MAKEINTRESOURCE(item.title.ordinal), IMAGE_BITMAP, 0, 0, 0))
                    SendMessage(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image));
        }
        // If several items are default push buttons, the last one sets defId.
        if ((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && !platform::AsciiCompareNoCase(cls, "Button"))
            state->defId = static_cast<int>(item.id);
    }
    HWND first = FirstTabItem(dlg);
    // WM_INITDIALOG gets the first tab stop in wParam. A nonzero answer asks for that control to
    // take the focus.
    const LRESULT focusIt = SendMessage(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam);
    if (!IsWindow(dlg))
        return nullptr;
    if (focusIt && first && IsWindow(first))
        SetFocus(first);
    // A dialog ended during WM_INITDIALOG is not shown.
    if ((style & WS_VISIBLE) && !state->ended)
        ShowWindow(dlg, SW_SHOWNORMAL);
    return IsWindow(dlg) ? dlg : nullptr;
}

// Runs a private message loop until EndDialog sets `ended` or the dialog is destroyed. Returns the
// EndDialog result, or -1 when the dialog went away without EndDialog or the loop failed.
INT_PTR RunModalDialog(HWND dlg)
{
    auto state = StateOf(dlg);
    if (!state)
        return -1;
    if (!state->ended && !IsWindowVisible(dlg))
        ShowWindow(dlg, SW_SHOWNORMAL);
    MSG msg;
    while (IsWindow(dlg) && !state->ended)
    {
        const BOOL r = GetMessage(&msg, nullptr, 0, 0);
        if (r == 0)
        {
            // A quit asked for while the dialog runs ends the dialog and stays owed to the outer loop.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (r < 0)
            break;
        // IsDialogMessage already dispatches every message that belongs to the dialog. Only
        // messages for other windows are dispatched here.
        if (!IsDialogMessage(dlg, &msg))
        {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    return state->ended ? state->result : -1;
}

bool IsDialog(HWND hwnd)
{
    return StateOf(hwnd) != nullptr;
}

namespace detail
{
LRESULT CALLBACK DialogClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefDlgProc(hwnd, msg, wParam, lParam);
}
} // namespace detail
} // namespace platform::window

using namespace platform::window;
using platform::window::detail::EnsureApplication;

// Returns null when EnsureApplication fails or the template is not valid.
HWND CreateDialogIndirectParam(HINSTANCE instance, LPCDLGTEMPLATE dlgTemplate, HWND parent, DLGPROC proc,
                               LPARAM initParam)
{
    PW_ON_UI_THREAD(CreateDialogIndirectParam(instance, dlgTemplate, parent, proc, initParam));
    if (!EnsureApplication())
        return nullptr;
    // A template in memory carries no size; its own counts bound the reading.
    const auto t = ParseDialogTemplate(reinterpret_cast<const BYTE*>(dlgTemplate), std::size_t{1} << 24);
    return CreateDialogFromTemplate(instance, t, parent, proc, initParam, nullptr);
}

INT_PTR DialogBoxIndirectParam(HINSTANCE instance, LPCDLGTEMPLATE dlgTemplate, HWND parent, DLGPROC proc,
                               LPARAM initParam)
{
    PW_ON_UI_THREAD(DialogBoxIndirectParam(instance, dlgTemplate, parent, proc, initParam));
    if (!EnsureApplication())
        return -1;
    // The owner's root window is disabled for as long as the modal loop runs. It is re-enabled
    // afterward only if it was enabled before and still exists.
    HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
    const bool reenable = owner && IsWindowEnabled(owner);
    if (reenable)
        EnableWindow(owner, FALSE);
    const auto t = ParseDialogTemplate(reinterpret_cast<const BYTE*>(dlgTemplate), std::size_t{1} << 24);
    HWND dlg = CreateDialogFromTemplate(instance, t, parent, proc, initParam, nullptr);
    INT_PTR result = -1;
    if (dlg)
        result = RunModalDialog(dlg);
    if (reenable && IsWindow(owner))
        EnableWindow(owner, TRUE);
    if (IsWindow(dlg))
        DestroyWindow(dlg);
    return result;
}

// Only records the result. The dialog is not destroyed here: DialogBoxIndirectParam does that
// after the loop returns. Fails for windows that are not registered dialogs.
BOOL EndDialog(HWND dialog, INT_PTR result)
{
    PW_ON_UI_THREAD(EndDialog(dialog, result));
    auto state = StateOf(dialog);
    if (!state || !IsWindow(dialog))
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    state->ended = true;
    state->result = result;
    // Wakes the modal loop, which looks at the flag after each message.
    PostMessage(dialog, WM_NULL, 0, 0);
    return TRUE;
}

// The dialog procedure sees each message first. For most handled messages, the answer is whatever
// the procedure stored in DWLP_MSGRESULT, which is reset to 0 beforehand so a stale value is never
// returned. For the listed messages, the procedure's own return value is the answer. Messages the
// procedure does not handle fall through to the defaults below.
LRESULT DefDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    PW_ON_UI_THREAD(DefDlgProc(hwnd, msg, wParam, lParam));
    if (!IsWindow(hwnd))
        return 0;
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtr(hwnd, DWLP_DLGPROC));
    if (proc)
    {
        SetWindowLongPtr(hwnd, DWLP_MSGRESULT, 0);
        const INT_PTR handled = proc(hwnd, msg, wParam, lParam);
        // The procedure may have destroyed the dialog. In that case the window data is gone, so
        // its return value is passed back as is.
        if (!IsWindow(hwnd))
            return handled;
        if (handled)
        {
            switch (msg)
            {
            case WM_CTLCOLORMSGBOX:
            case WM_CTLCOLOREDIT:
            case WM_CTLCOLORLISTBOX:
            case WM_CTLCOLORBTN:
            case WM_CTLCOLORDLG:
            case WM_CTLCOLORSCROLLBAR:
            case WM_CTLCOLORSTATIC:
            case WM_COMPAREITEM:
            case WM_VKEYTOITEM:
            case WM_CHARTOITEM:
            case WM_QUERYDRAGICON:
            case WM_INITDIALOG:
                return handled;
            default:
                return GetWindowLongPtr(hwnd, DWLP_MSGRESULT);
            }
        }
    }
    auto state = StateOf(hwnd);
    switch (msg)
    {
    case WM_ERASEBKGND:
    {
        HDC dc = reinterpret_cast<HDC>(wParam);
        // The dialog procedure can supply the background brush through WM_CTLCOLORDLG. Otherwise
        // the button-face color is used.
        auto brush = reinterpret_cast<HBRUSH>(
            SendMessage(hwnd, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(hwnd)));
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(dc, &rc, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    case WM_CLOSE:
    {
        HWND cancel = GetDlgItem(hwnd, IDCANCEL);
        // Closing acts like clicking Cancel. The click is skipped only when a Cancel button exists
        // and is disabled.
        if (!cancel || IsWindowEnabled(cancel))
            PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case WM_SETFONT:
        if (state)
        {
            // Ownership ends once a different font is set. After that, the template-made font is
            // no longer deleted on WM_NCDESTROY. The base units are recomputed so that
            // MapDialogRect follows the new font.
            if (state->ownsFont && state->font != reinterpret_cast<HFONT>(wParam))
                state->ownsFont = false;
            state->font = reinterpret_cast<HFONT>(wParam);
            BaseUnitsOf(state->font, state->baseX, state->baseY);
        }
        return 0;
    case WM_GETFONT:
        return state ? reinterpret_cast<LRESULT>(state->font) : 0;
    // Deactivation remembers which child had the focus. Activation restores that focus through
    // RestoreFocus.
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE)
            RestoreFocus(hwnd);
        else if (state)
        {
            HWND focus = GetFocus();
            if (focus && IsChild(hwnd, focus))
                state->focus = focus;
        }
        return 0;
    case WM_SETFOCUS:
        RestoreFocus(hwnd);
        return 0;
    case WM_SHOWWINDOW:
        // Hiding the dialog (wParam 0) remembers the focused child so that it can be restored
        // later.
        if (!wParam && state)
        {
            HWND focus = GetFocus();
            if (focus && IsChild(hwnd, focus))
                state->focus = focus;
        }
        return DefWindowProc(hwnd, msg, wParam, lParam);
    case WM_NEXTDLGCTL:
    {
        // A nonzero low word of lParam means wParam is the control to focus. Otherwise wParam
        // selects the previous tab stop (nonzero) or the next one.
        HWND target = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                     : GetNextDlgTabItem(hwnd, GetFocus(), wParam != 0);
        if (target)
            SetFocus(target);
        return 0;
    }
    case DM_GETDEFID:
        // The default id goes in the low word and DC_HASDEFID in the high word. 0 is returned for
        // a window with no state.
        return state ? MAKELRESULT(state->defId, DC_HASDEFID) : 0;
    case DM_SETDEFID:
        if (state)
            state->defId = static_cast<int>(wParam);
        return TRUE;
    case WM_NCDESTROY:
        // Erasing the entry makes StateOf and IsDialog see the window as gone. Any shared_ptr copy
        // already taken stays usable.
        if (state)
        {
            if (state->ownsFont)
                DeleteObject(state->font);
            state->ownsFont = false;
            g_dialogs.erase(hwnd);
        }
        return 0;
    default:
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

// Keyboard navigation for the dialog: Tab and Shift+Tab, arrow keys within a group, Return and
// Escape. The focused control can claim a key through its WM_GETDLGCODE answer. Every other
// message from the dialog or its children is translated and dispatched here, and the function
// returns TRUE. Callers must not dispatch such a message a second time.
BOOL IsDialogMessage(HWND dialog, LPMSG msg)
{
    PW_ON_UI_THREAD(IsDialogMessage(dialog, msg));
    if (!msg || !IsWindow(dialog))
        return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))
        return FALSE;
    if (msg->message == WM_KEYDOWN)
    {
        const LRESULT code =
            msg->hwnd ? SendMessage(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg)) : 0;
        switch (msg->wParam)
        {
        case VK_TAB:
            if (!(code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)))
            {
                HWND next = GetNextDlgTabItem(dialog, GetFocus(), GetKeyState(VK_SHIFT) < 0);
                if (next)
                {
                    SetFocus(next);
                    // Controls that report DLGC_HASSETSEL get all their text selected when reached
                    // by Tab.
                    if (SendMessage(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
                        SendMessage(next, EM_SETSEL, 0, -1);
                }
                return TRUE;
            }
            break;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
            if (!(code & (DLGC_WANTARROWS | DLGC_WANTALLKEYS)))
            {
                HWND next =
                    GetNextDlgGroupItem(dialog, GetFocus(), msg->wParam == VK_LEFT || msg->wParam == VK_UP);
                if (next && next != GetFocus())
                {
                    SetFocus(next);
                    // Moving onto a radio button with an arrow key also clicks it, so that it
                    // becomes the checked one.
                    if (SendMessage(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)
                        SendMessage(next, BM_CLICK, 0, 0);
                }
                return TRUE;
            }
            break;
        case VK_RETURN:
            if (!(code & DLGC_WANTALLKEYS))
            {
                int id;
                // A focused push button acts as the default button. Otherwise the id comes from
                // DM_GETDEFID, falling back to IDOK when the answer lacks DC_HASDEFID.
                if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))
                    id = GetDlgCtrlID(msg->hwnd);
                else
                {
                    const LRESULT def = SendMessage(dialog, DM_GETDEFID, 0, 0);
                    id = HIWORD(static_cast<DWORD_PTR>(def)) == DC_HASDEFID
                             ? LOWORD(static_cast<DWORD_PTR>(def))
                             : IDOK;
                }
                HWND button = GetDlgItem(dialog, id);
                if (!button || IsWindowEnabled(button))
                    SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                reinterpret_cast<LPARAM>(button));
                return TRUE;
            }
            break;
        case VK_ESCAPE:
            if (!(code & DLGC_WANTALLKEYS))
            {
                HWND cancel = GetDlgItem(dialog, IDCANCEL);
                if (!cancel || IsWindowEnabled(cancel))
                    SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                reinterpret_cast<LPARAM>(cancel));
                return TRUE;
            }
            break;
        default:
            break;
        }
    }
    TranslateMessage(msg);
    DispatchMessage(msg);
    return TRUE;
}

// Uses the dialog's own font units, or the default units for a window that is not a dialog. For
// example, {0, 0, 100, 50} with baseX 7 and baseY 16 becomes {0, 0, 175, 100}.
BOOL MapDialogRect(HWND dialog, LPRECT rect)
{
    PW_ON_UI_THREAD(MapDialogRect(dialog, rect));
    if (!rect)
        return FALSE;
    int x = 0, y = 0;
    if (auto state = StateOf(dialog))
    {
        x = state->baseX;
        y = state->baseY;
    }
    else
    {
        const LONG units = GetDialogBaseUnits();
        x = LOWORD(static_cast<DWORD>(units));
        y = HIWORD(static_cast<DWORD>(units));
    }
    rect->left = MulDiv(rect->left, x, 4);
    rect->right = MulDiv(rect->right, x, 4);
    rect->top = MulDiv(rect->top, y, 8);
    rect->bottom = MulDiv(rect->bottom, y, 8);
    return TRUE;
}

LONG GetDialogBaseUnits()
{
    // Computed once from the default GUI font and cached. x is at least 1, so the zero check runs
    // the computation only on the first call. x goes in the low word and y in the high word.
    static int x = 0, y = 0;
    if (!x)
        BaseUnitsOf(nullptr, x, y);
    return static_cast<LONG>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y)));
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous)
{
    PW_ON_UI_THREAD(GetNextDlgTabItem(dialog, control, previous));
    const auto children = Children(dialog);
    if (children.empty())
        return nullptr;
    const auto n = static_cast<long>(children.size());
    // With no control, or one not found among the children, the first forward step lands on index
    // 0 and the first backward step lands on the last index. The walk wraps around, so every child
    // is tried once.
    long start = previous ? 0 : n - 1;
    if (control)
        for (long i = 0; i < n; ++i)
            if (children[static_cast<std::size_t>(i)] == control)
                start = i;
    for (long step = 1; step <= n; ++step)
    {
        const long i = ((previous ? start - step : start + step) % n + n) % n;
        if (IsTabStop(children[static_cast<std::size_t>(i)]))
            return children[static_cast<std::size_t>(i)];
    }
    // Returns `control` unchanged, which may be null, when no child is a tab stop.
    return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous)
{
    PW_ON_UI_THREAD(GetNextDlgGroupItem(dialog, control, previous));
    const auto children = Children(dialog);
    if (children.empty())
        return nullptr;
    std::size_t at = 0;
    bool found = false;
    for (std::size_t i = 0; i < children.size(); ++i)
        if (children[i] == control)
        {
            at = i;
            found = true;
        }
    // A control that is not a direct child of the dialog gives the first child.
    if (!found)
        return children.front();
    auto grouped = [&](std::size_t i) { return (GetWindowLongPtr(children[i], GWL_STYLE) & WS_GROUP) != 0; };
    // The group runs from a control with WS_GROUP up to the next such control. Every member counts, so
    // that walking the group always comes back to where it started.
    std::size_t first = at;
    while (first > 0 && !grouped(first))
        --first;
    std::size_t last = at;
    while (last + 1 < children.size() && !grouped(last + 1))
        ++last;
    // The move wraps within the group. For example, with children A (WS_GROUP), B, C and D
    // (WS_GROUP), moving forward from C returns A, and moving backward from A returns C.
    std::size_t next;
    if (previous)
        next = at == first ? last : at - 1;
    else
        next = at == last ? first : at + 1;
    return children[next];
}

BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text)
{
    HWND item = GetDlgItem(dialog, id);
    return item ? SetWindowText(item, text) : FALSE;
}

UINT GetDlgItemText(HWND dialog, int id, LPSTR buffer, int size)
{
    // The buffer is cleared first, so a missing item still leaves an empty string.
    if (buffer && size > 0)
        buffer[0] = '\0';
    HWND item = GetDlgItem(dialog, id);
    return item ? static_cast<UINT>(GetWindowText(item, buffer, size)) : 0;
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned)
{
    // A signed value is read as int, so 0xFFFFFFFF is written as "-1".
    const std::string text = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    return SetDlgItemText(dialog, id, text.c_str());
}

// Accepts spaces, an optional minus sign when isSigned, digits, then spaces, and nothing else.
// Out-of-range text returns 0 with *translated left FALSE. For signed input the range is
// -2147483648 to 2147483647; for unsigned it is up to 4294967295. For example, "  -123 " gives the
// two's-complement bits of -123.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned)
{
    if (translated)
        *translated = FALSE;
    char buffer[64];
    if (!GetDlgItemText(dialog, id, buffer, sizeof buffer))
        return 0;
    const char* p = buffer;
    while (*p == ' ')
        ++p;
    bool negative = false;
    if (isSigned && *p == '-')
    {
        negative = true;
        ++p;
    }
    if (*p < '0' || *p > '9')
        return 0;
    unsigned long long v = 0;
    while (*p >= '0' && *p <= '9')
    {
        v = v * 10 + static_cast<unsigned>(*p++ - '0');
        // Checking after each digit stops the accumulator long before the unsigned long long could
        // overflow.
        if (v > (isSigned ? 0x80000000ull : 0xFFFFFFFFull))
            return 0;
    }
    while (*p == ' ')
        ++p;
    if (*p || (isSigned && !negative && v > 0x7FFFFFFFull))
        return 0;
    if (translated)
        *translated = TRUE;
    return negative ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam)
{
    HWND item = GetDlgItem(dialog, id);
    return item ? SendMessage(item, msg, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    HWND item = GetDlgItem(dialog, id);
    if (!item)
        return FALSE;
    SendMessage(item, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id)
{
    HWND item = GetDlgItem(dialog, id);
    return item ? static_cast<UINT>(SendMessage(item, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check)
{
    // Every id from `first` to `last` is set, checked only when it equals `check`. Ids without a
    // control are skipped, and the result is always TRUE.
    for (int id = first; id <= last; ++id)
        if (HWND item = GetDlgItem(dialog, id))
            SendMessage(item, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

// The Qt side of a window: shows its picture and turns Qt input into queued window messages.

#include "platform/win/Kernel.h"
#include "platform/window/QtHost.h"
#include "platform/window/WindowInternal.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWheelEvent>

#include <array>

namespace platform::window::detail
{
namespace
{
// User-interface thread only.
HWND g_lastMouse = nullptr;
// The last screen point the pointer was seen at, from mouse input or SetCursorPos; until
// g_cursorKnown is set, GetCursorPos asks Qt for the live position instead.
POINT g_cursor{};
bool g_cursorKnown = false;
// Indexed by virtual-key code and true while that key or button is down, as far as input that
// reached our windows shows; GetKeyState and GetAsyncKeyState read it, and BindMouse reads the
// button entries through them.
std::array<bool, 256> g_keys{};
// Kept from the last mouse or key event so that a hover message, which comes from a timer and has
// no event to hand, can still carry button and modifier flags.
Qt::MouseButtons g_buttons;
Qt::KeyboardModifiers g_modifiers;
/// The tick of the last keyboard or mouse input that reached a window; the start of the process until then.
DWORD g_lastInputTick = GetTickCount();

// Letters and digits map by offset to their upper-case ASCII codes, so Qt::Key_C gives 'A' + 2 =
// 'C', and F keys map the same way, so Key_F3 gives VK_F1 + 2. Any key not listed gives 0, which
// QueueKeyInput takes as having no key state to track.
UINT VirtualKey(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<UINT>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<UINT>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return VK_F1 + static_cast<UINT>(key - Qt::Key_F1);
    switch (key)
    {
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as a key of its own; here it is the same Tab key, and the Shift state
    // travels separately.
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Clear:
        return VK_CLEAR;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Shift:
        return VK_SHIFT;
    case Qt::Key_Control:
        return VK_CONTROL;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        return VK_MENU;
    case Qt::Key_Pause:
        return VK_PAUSE;
    case Qt::Key_CapsLock:
        return VK_CAPITAL;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Print:
        return VK_SNAPSHOT;
    case Qt::Key_Insert:
        return VK_INSERT;
    case Qt::Key_Delete:
        return VK_DELETE;
    case Qt::Key_Help:
        return VK_HELP;
    case Qt::Key_Meta:
        // Both Meta keys report as the left one; no right-hand code is produced.
        return VK_LWIN;
    case Qt::Key_Menu:
        return VK_APPS;
    case Qt::Key_NumLock:
        return VK_NUMLOCK;
    case Qt::Key_ScrollLock:
        return VK_SCROLL;
    case Qt::Key_Asterisk:
        return VK_MULTIPLY;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        return VK_OEM_PLUS;
    case Qt::Key_Comma:
        return VK_OEM_COMMA;
    case Qt::Key_Minus:
        return VK_OEM_MINUS;
    case Qt::Key_Period:
        return VK_OEM_PERIOD;
    case Qt::Key_Slash:
        return VK_OEM_2;
    case Qt::Key_Semicolon:
        return VK_OEM_1;
    case Qt::Key_QuoteLeft:
        return VK_OEM_3;
    case Qt::Key_BracketLeft:
        return VK_OEM_4;
    case Qt::Key_Backslash:
        return VK_OEM_5;
    case Qt::Key_BracketRight:
        return VK_OEM_6;
    case Qt::Key_Apostrophe:
        return VK_OEM_7;
    default:
        return 0;
    }
}

// The tick and the screen point recorded here are what GetMessageTime and GetMessagePos report
// once the message has been taken.
MSG MakeMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, QPoint global)
{
    MSG m{};
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = GetTickCount();
    m.pt = POINT{global.x(), global.y()};
    return m;
}

// Leave tracking is one-shot: both leave and hover tracking are cleared before the message is
// queued, so the window must call TrackMouseEvent again to hear of the next leave.
void QueueLeave(HWND hwnd)
{
    auto w = Find(hwnd);
    if (!w || !w->trackLeave)
        return;
    w->trackLeave = false;
    w->trackHover = false;
    QueueUiMessage(MakeMessage(hwnd, WM_MOUSELEAVE, 0, 0, QPoint(g_cursor.x, g_cursor.y)));
}

/// The pointer moved over `hwnd` (null when over none of our windows): windows it left that asked for it
/// are told so.
void PointerOver(HWND hwnd)
{
    // Further moves over the same window change nothing; only a change of window can owe a leave.
    if (hwnd == g_lastMouse)
        return;
    // The old window is held onto so that it can be told after the new one has been recorded.
    const HWND left = g_lastMouse;
    g_lastMouse = hwnd;
    if (left)
        QueueLeave(left);
}
} // namespace

HostWidget::~HostWidget()
{
    // An owner destroyed while its box waits for an answer (the session ends, the camera goes): the box
    // ends as on Escape and outlives the owner until its code returns.
    const QObjectList children = this->children();
    // Walks a copy of the child list, because setParent(nullptr) below takes each dialog out of
    // this widget's children while the loop runs.
    for (QObject* child : children)
        if (auto* dialog = qobject_cast<QDialog*>(child);
            dialog && dialog->property(kInOwnModalLoop).toBool())
        {
            dialog->hide();
            // Once unparented, the dialog is not deleted along with this widget, so the code
            // waiting in its loop still has a live object when reject() ends that loop.
            dialog->setParent(nullptr);
            dialog->reject();
        }
}

HostWidget::HostWidget(HWND hwnd, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_hwnd(hwnd)
{
    // Tracking is on so that moves with no button pressed still arrive, which WM_MOUSEMOVE, leave
    // tracking and hover timing all need.
    setMouseTracking(true);
    // Qt never moves keyboard focus here on a click; key input is routed to whatever GetFocus
    // names in QueueKeyInput.
    setFocusPolicy(Qt::NoFocus);
    // Qt does not pass unhandled mouse events on to parent widgets, so a click over a child
    // becomes a single message rather than one for each ancestor.
    setAttribute(Qt::WA_NoMousePropagation, true);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

bool HostWidget::event(QEvent* e)
{
    // Counts how deeply event() is nested in m_inEvent; the destructor undoes the count on every
    // return path below.
    struct Depth
    {
        int& d;
        explicit Depth(int& v) : d(v) { ++d; }
        ~Depth() { --d; }
    } depth(m_inEvent);
    // A widget with no window handle behaves as a plain QWidget.
    if (!m_hwnd)
        return QWidget::event(e);
    switch (e->type())
    {
    case QEvent::MouseButtonPress:
        Mouse(static_cast<QMouseEvent*>(e), true, false, false);
        return true;
    case QEvent::MouseButtonRelease:
        Mouse(static_cast<QMouseEvent*>(e), false, true, false);
        return true;
    case QEvent::MouseButtonDblClick:
        Mouse(static_cast<QMouseEvent*>(e), true, false, true);
        return true;
    case QEvent::MouseMove:
        Mouse(static_cast<QMouseEvent*>(e), false, false, false);
        return true;
    case QEvent::Wheel:
    {
        auto* we = static_cast<QWheelEvent*>(e);
        const QPoint global = we->globalPosition().toPoint();
        // The wheel goes to the focused window, or to this one when none is focused, and not to
        // the window under the pointer; if MouseTarget finds nothing that takes input, the event
        // is swallowed.
        HWND target = GetFocus();
        if (!target)
            target = m_hwnd;
        auto w = MouseTarget(Find(target));
        if (!w)
            return true;
        // The vertical delta wins: angleDelta (0,120) gives WM_MOUSEWHEEL with 120, while (-120,0)
        // has no vertical part and gives WM_MOUSEHWHEEL with -120. lParam carries screen
        // coordinates.
        const int delta = we->angleDelta().y() != 0 ? we->angleDelta().y() : we->angleDelta().x();
        const UINT msg = we->angleDelta().y() != 0 ? WM_MOUSEWHEEL : WM_MOUSEHWHEEL;
        QueueUiMessage(MakeMessage(
            w->hwnd, msg, MAKEWPARAM(static_cast<int>(MouseKeys(we->buttons(), we->modifiers())), delta),
            MAKELPARAM(global.x(), global.y()), global));
        return true;
    }
    case QEvent::KeyPress:
        Key(static_cast<QKeyEvent*>(e), true);
        return true;
    case QEvent::KeyRelease:
        Key(static_cast<QKeyEvent*>(e), false);
        return true;
    case QEvent::ShortcutOverride:
        // Accepting the override makes Qt deliver shortcut keys to this widget as ordinary key
        // presses.
        e->accept();
        return true;
    case QEvent::Leave:
    {
        // Moving onto one of our other windows arrives as an enter and a move there; only when none came
        // has the pointer left our windows.
        const HWND self = m_hwnd;
        // The check runs only after the events already pending have been handled, and it does
        // nothing if a move over another window has since changed g_lastMouse.
        DeferUiWork(
            [self]
            {
                if (g_lastMouse == self)
                    PointerOver(nullptr);
            });
        return true;
    }
    case QEvent::WindowActivate:
    {
        const HWND self = m_hwnd;
        const QPointer<QWidget> widget(this);
        DeferUiWork(
            [self, widget]
            {
                // Qt reports an activation after the fact. When Qt has activated another window since (most
                // often one we activated meanwhile, say a drop-down list opened by the click that activated
                // this window), the report is stale: following it would take the activation back.
                const QWidget* active = QApplication::activeWindow();
                if (widget && active && active != widget->window())
                    return;
                SetActiveInternal(self, true);
            });
        // Qt's own handling of activation still runs; only our record of the active window waits
        // for the deferred check.
        return QWidget::event(e);
    }
    case QEvent::WindowDeactivate:
        DeferUiWork(
            []
            {
                // The active window is cleared only if no Qt window is active once the deferred
                // work runs, so moving between two of our windows never passes through having
                // none.
                if (!QApplication::activeWindow())
                    SetActiveInternal(nullptr, true);
            });
        return QWidget::event(e);
    case QEvent::FocusIn:
    {
        const HWND self = m_hwnd;
        DeferUiWork([self] { FocusFromQt(self); });
        return QWidget::event(e);
    }
    case QEvent::Move:
    case QEvent::Resize:
        // Only top-level widgets report their moves and resizes back to the window records.
        if (isWindow())
        {
            const HWND self = m_hwnd;
            DeferUiWork([self] { SyncGeometryFromQt(self); });
        }
        return QWidget::event(e);
    case QEvent::WindowStateChange:
        // Only changes the window system caused count here; changes made through setWindowState
        // arrive as non-spontaneous and are skipped.
        if (isWindow() && e->spontaneous())
        {
            // The desktop minimised or restored the window (its taskbar entry, its window menu): the window
            // is asked as the system asks it, and decides.
            const HWND self = m_hwnd;
            DeferUiWork(
                [self]
                {
                    auto w = Find(self);
                    // Child, hidden and dying windows are skipped, and the state is compared with
                    // the window's record, so a change the window already knows about queues
                    // nothing.
                    if (!w || !w->widget || w->parent || !w->visible || w->destroying)
                        return;
                    const bool minimized = w->widget->isMinimized();
                    if (minimized != w->minimized)
                        QueueUiMessage(MakeMessage(self, WM_SYSCOMMAND, minimized ? SC_MINIMIZE : SC_RESTORE,
                                                   0, QCursor::pos()));
                });
        }
        return QWidget::event(e);
    case QEvent::Close:
        // The close button of a framed window asks the window, which decides.
        e->ignore();
        QueueUiMessage(MakeMessage(m_hwnd, WM_SYSCOMMAND, SC_CLOSE, 0, QCursor::pos()));
        return true;
    case QEvent::Timer:
    {
        auto w = Find(m_hwnd);
        // Only the window's current hover timer is handled here; any other timer event goes on to
        // QWidget.
        if (w && w->trackHover && static_cast<QTimerEvent*>(e)->timerId() == static_cast<int>(w->hoverTimer))
        {
            // Hover is one-shot like leave: the timer is killed and tracking cleared, so another
            // TrackMouseEvent call is needed for another hover.
            killTimer(static_cast<int>(w->hoverTimer));
            w->hoverTimer = 0;
            w->trackHover = false;
            const QPoint p = ScreenToClientPoint(*w, QPoint(g_cursor.x, g_cursor.y));
            QueueUiMessage(MakeMessage(m_hwnd, WM_MOUSEHOVER, MouseKeys(g_buttons, g_modifiers),
                                       MAKELPARAM(p.x(), p.y()), QPoint(g_cursor.x, g_cursor.y)));
            return true;
        }
        return QWidget::event(e);
    }
    default:
        return QWidget::event(e);
    }
}

void HostWidget::Mouse(QMouseEvent* e, bool press, bool release, bool doubleClick)
{
    // The queuing lives in a free function so that it can also be reached without a HostWidget.
    QueueMouseInput(m_hwnd, e, press, release, doubleClick);
}

void HostWidget::Key(QKeyEvent* e, bool down)
{
    QueueKeyInput(m_hwnd, e, down);
}

void HostWidget::paintEvent(QPaintEvent* e)
{
    auto w = Find(m_hwnd);
    if (!w)
        return;
    // Qt's dirty region is passed through; a window whose record is gone paints nothing.
    PaintWidget(*w, *this, e->region());
}

void QueueMouseInput(HWND from, QMouseEvent* e, bool press, bool release, bool doubleClick)
{
    // The globals are refreshed before any target is chosen, so GetKeyState and GetCursorPos
    // reflect this event even when no window receives it.
    g_lastInputTick = GetTickCount();
    const QPoint global = e->globalPosition().toPoint();
    g_cursor = POINT{global.x(), global.y()};
    g_cursorKnown = true;
    g_buttons = e->buttons();
    g_modifiers = e->modifiers();
    g_keys[VK_LBUTTON] = (e->buttons() & Qt::LeftButton) != 0;
    g_keys[VK_RBUTTON] = (e->buttons() & Qt::RightButton) != 0;
    g_keys[VK_MBUTTON] = (e->buttons() & Qt::MiddleButton) != 0;

    WindowPtr target;
    // While a window holds the capture it gets every mouse event and the window under the pointer
    // is not updated, so no leave is owed during a capture.
    const HWND capture = GetCapture();
    if (capture)
        target = Find(capture);
    else
        target = MouseTarget(Find(from));
    if (!capture)
        PointerOver(target ? target->hwnd : nullptr);
    if (!target)
    {
        // A press on a window that takes no input (disabled, or under a modal dialog) is told to it as
        // the system does: WM_SETCURSOR with HTERROR and the button's message.
        if (!capture && press && Find(from))
        {
            static const UINT presses[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
            // Any button other than right or middle counts as left here.
            const int pressed = e->button() == Qt::RightButton ? 1 : e->button() == Qt::MiddleButton ? 2 : 0;
            SendMessage(from, WM_SETCURSOR, reinterpret_cast<WPARAM>(from),
                        MAKELPARAM(static_cast<WORD>(HTERROR), presses[pressed]));
        }
        return;
    }

    const QPoint client = ScreenToClientPoint(*target, global);
    const RECT c = ClientRectOf(*target);
    // The client rectangle starts at 0, so for a 200x100 client area the point (200,50) falls
    // outside it and becomes a WM_NCMOUSEMOVE; under capture the same point is still sent as
    // client input, in client coordinates.
    const bool inClient = client.x() >= 0 && client.y() >= 0 && client.x() < c.right && client.y() < c.bottom;
    const bool nonClient = !capture && !inClient;

    int button = 0; // 0 left, 1 right, 2 middle
    if (e->button() == Qt::RightButton)
        button = 1;
    else if (e->button() == Qt::MiddleButton)
        button = 2;
    UINT msg;
    if (!press && !release)
        msg = nonClient ? WM_NCMOUSEMOVE : WM_MOUSEMOVE;
    else if (nonClient)
    {
        // In the frame only the left button makes a message; right and middle presses and releases
        // there return without queuing anything.
        if (button != 0)
            return;
        msg = release ? WM_NCLBUTTONUP : (doubleClick ? WM_NCLBUTTONDBLCLK : WM_NCLBUTTONDOWN);
    }
    else
    {
        static const UINT downs[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
        static const UINT ups[3] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
        static const UINT doubles[3] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
        if (release)
            msg = ups[button];
        else if (doubleClick && (target->cls->style & CS_DBLCLKS))
            msg = doubles[button];
        else
            msg = downs[button]; // without CS_DBLCLKS the second click of a double click is a plain press
    }
    // RetypeQueuedPress looks only at the newest queued mouse message, and only when that is the
    // plain press on this window. For a right double click with CS_DBLCLKS it becomes
    // WM_RBUTTONDBLCLK; without CS_DBLCLKS the replacement passed is 0 and the press stays.
    // Otherwise the double click is queued below as its own message.
    if (doubleClick)
    {
        // Qt has already given this click as a press: that press becomes the double click (or stays the
        // plain press it is without CS_DBLCLKS), so that the click is one message as on Windows.
        static const UINT plainDowns[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
        const UINT press = nonClient ? WM_NCLBUTTONDOWN : plainDowns[button];
        if (RetypeQueuedPress(target->hwnd, press, msg == press ? 0 : msg))
        {
            e->accept();
            return;
        }
    }
    // Frame messages carry the HTBORDER hit-test code and screen coordinates, client messages
    // carry MK_ flags and client coordinates; the true flag lets the queue rebind either one to a
    // capturing window when it is taken.
    if (nonClient)
        QueueUiMessage(MakeMessage(target->hwnd, msg, HTBORDER, MAKELPARAM(global.x(), global.y()), global),
                       true);
    else
        QueueUiMessage(MakeMessage(target->hwnd, msg, MouseKeys(e->buttons(), e->modifiers()),
                                   MAKELPARAM(client.x(), client.y()), global),
                       true);
    // A move never restarts a running countdown; one is started only when hover is tracked and no
    // timer is pending.
    if (!press && !release && target->trackHover && target->hoverTimer == 0 && target->widget)
        target->hoverTimer =
            static_cast<UINT_PTR>(target->widget->startTimer(static_cast<int>(target->hoverMs)));
    e->accept();
}

void QueueKeyInput(HWND from, QKeyEvent* e, bool down)
{
    g_lastInputTick = GetTickCount();
    g_modifiers = e->modifiers();
    // Shift, Control and Alt follow the event's modifier flags on every key event, not only their
    // own key presses.
    g_keys[VK_SHIFT] = (e->modifiers() & Qt::ShiftModifier) != 0;
    g_keys[VK_CONTROL] = (e->modifiers() & Qt::ControlModifier) != 0;
    g_keys[VK_MENU] = (e->modifiers() & Qt::AltModifier) != 0;
    const UINT vk = VirtualKey(e->key());
    HWND target = GetFocus();
    if (!target)
        target = from;
    auto w = Find(target);
    // Keys for a gone or disabled window are dropped, and their own entry in g_keys is left
    // unchanged.
    if (!w || !IsInputEnabled(*w))
        return;
    // A press that arrives while the key is already down is a repeat: holding A gives a first
    // press with bit 30 clear, and every repeat after it has bit 30 set.
    const bool wasDown = vk ? g_keys[vk] : false;
    if (vk)
        g_keys[vk] = down;
    const bool alt = (e->modifiers() & Qt::AltModifier) != 0;
    const UINT msg =
        (alt || vk == VK_F10) ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    // Repeat count 1 in bits 0 to 15, the low byte of the native scan code in bits 16 to 23, Alt
    // in bit 29, the previous state in bit 30 and release in bit 31. A release of scan code 0x1E
    // without Alt gives 1 | 0x1E<<16 | 1<<30 | 1<<31.
    LPARAM lp = 1 | (static_cast<LPARAM>(e->nativeScanCode() & 0xFF) << 16);
    if (alt)
        lp |= LPARAM{1} << 29;
    if (!down || wasDown)
        lp |= LPARAM{1} << 30;
    if (!down)
        lp |= LPARAM{1} << 31;
    const MSG m = MakeMessage(target, msg, vk, lp, QCursor::pos());
    QueueUiMessage(m);
    // Control combinations produce no characters, and control characters other than CR, tab,
    // backspace and escape are dropped. The text is filed under this message's fields so that
    // TranslateMessage can match it when the key-down is taken.
    if (down && !e->text().isEmpty() && !(e->modifiers() & Qt::ControlModifier))
    {
        std::u32string text;
        for (char32_t ch : e->text().toUcs4())
            if (ch >= 0x20 || ch == '\r' || ch == '\t' || ch == '\b' || ch == 0x1B)
                text.push_back(ch);
        if (!text.empty())
            RememberKeyText(m, text);
    }
    e->accept();
}

} // namespace platform::window::detail

using namespace platform::window::detail;

BOOL GetLastInputInfo(LASTINPUTINFO* info)
{
    PW_ON_UI_THREAD(GetLastInputInfo(info));
    // cbSize must match exactly; with a wrong size the call fails and leaves dwTime untouched.
    if (!info || info->cbSize != sizeof(LASTINPUTINFO))
        return FALSE;
    info->dwTime = g_lastInputTick;
    return TRUE;
}

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track)
{
    PW_ON_UI_THREAD(TrackMouseEvent(track));
    if (!track || track->cbSize < sizeof(TRACKMOUSEEVENT))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The query describes the window under the pointer and what it still tracks; hwndTrack stays
    // null when that window tracks nothing.
    if (track->dwFlags & TME_QUERY)
    {
        track->dwFlags = 0;
        track->hwndTrack = nullptr;
        if (auto w = Find(g_lastMouse))
        {
            if (w->trackLeave)
                track->dwFlags |= TME_LEAVE;
            if (w->trackHover)
                track->dwFlags |= TME_HOVER;
            if (track->dwFlags)
            {
                track->hwndTrack = w->hwnd;
                track->dwHoverTime = w->hoverMs;
            }
        }
        return TRUE;
    }
    auto w = Get(track->hwndTrack);
    if (!w)
        return FALSE;
    const bool cancel = (track->dwFlags & TME_CANCEL) != 0;
    if (track->dwFlags & TME_LEAVE)
    {
        // When the window is not under the pointer, the leave is queued at once and tracking stays
        // off.
        if (cancel)
            w->trackLeave = false;
        else if (g_lastMouse != w->hwnd)
            // Not under the pointer: the leave is owed at once, as the system does.
            QueueUiMessage(MakeMessage(w->hwnd, WM_MOUSELEAVE, 0, 0, QPoint(g_cursor.x, g_cursor.y)));
        else
            w->trackLeave = true;
    }
    // Any pending hover timer is killed first, so a repeated call restarts the countdown;
    // HOVER_DEFAULT becomes 400 ms.
    if (track->dwFlags & TME_HOVER)
    {
        if (w->hoverTimer && w->widget)
            w->widget->killTimer(static_cast<int>(w->hoverTimer));
        w->hoverTimer = 0;
        w->trackHover = !cancel;
        w->hoverMs = track->dwHoverTime == HOVER_DEFAULT ? 400 : track->dwHoverTime;
        if (!cancel && w->widget)
            w->hoverTimer = static_cast<UINT_PTR>(w->widget->startTimer(static_cast<int>(w->hoverMs)));
    }
    return TRUE;
}

BOOL GetCursorPos(LPPOINT point)
{
    PW_ON_UI_THREAD(GetCursorPos(point));
    if (!point)
        return FALSE;
    // Once mouse input or SetCursorPos has set it, the remembered point is returned instead of
    // Qt's live position.
    if (g_cursorKnown)
        *point = g_cursor;
    else
    {
        const QPoint p = QCursor::pos();
        *point = POINT{p.x(), p.y()};
    }
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    PW_ON_UI_THREAD(SetCursorPos(x, y));
    // The point is recorded before Qt is asked, and TRUE is returned whatever Qt does with it.
    g_cursor = POINT{x, y};
    g_cursorKnown = true;
    QCursor::setPos(x, y);
    return TRUE;
}

SHORT GetKeyState(int virtualKey)
{
    PW_ON_UI_THREAD(GetKeyState(virtualKey));
    // Codes outside 0 to 255 read as up. A key that is down gives the high bit, a negative SHORT,
    // which callers test with < 0; no toggle bit is kept.
    if (virtualKey < 0 || virtualKey > 255)
        return 0;
    return g_keys[static_cast<std::size_t>(virtualKey)] ? static_cast<SHORT>(-32768) : 0;
}

SHORT GetAsyncKeyState(int virtualKey)
{
    // Reads the same table, so it shows input already delivered through Qt, not the live state of
    // the keyboard.
    return GetKeyState(virtualKey);
}

namespace platform::window::detail
{
HWND LastMouseWindow()
{
    // Null before any mouse input and after the pointer has left all of our windows.
    return g_lastMouse;
}
} // namespace platform::window::detail

namespace platform::window
{
WPARAM MouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    // Left button with Ctrl gives MK_LBUTTON | MK_CONTROL; Alt and any extra buttons add no flag.
    WPARAM keys = 0;
    if (buttons & Qt::LeftButton)
        keys |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        keys |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        keys |= MK_MBUTTON;
    if (modifiers & Qt::ShiftModifier)
        keys |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        keys |= MK_CONTROL;
    return keys;
}
} // namespace platform::window

// Window objects: the handle table, the user-interface thread's application, classes, creation and
// destruction, window longs, properties and text. The rest of the window functions live beside it by concern
// (WindowTree_qt.cpp, WindowGeometry_qt.cpp, WindowStacking_qt.cpp, WindowFocus_qt.cpp, WindowPaint_qt.cpp).

#include "platform/win/AsciiCase.h"
#include "platform/win/CString.h"
#include "platform/win/Kernel.h"
#include "platform/window/Extras.h"
#include "platform/window/GdiInternal.h"
#include "platform/window/QtHost.h"
#include "platform/window/WinGdi.h"
#include "platform/window/WindowInternal.h"
#include "platform/window/WindowState.h"

#include <QApplication>
#include <QFontDatabase>
#include <QScreen>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <unordered_map>

namespace gdi = platform::gdi::detail;

namespace platform::window::detail
{
// User-interface thread only.
std::vector<HWND> g_topLevels; // z-order, topmost first
// The window with keyboard focus; DestroyWindow clears it and sends WM_KILLFOCUS to it when it
// lies inside the window being destroyed.
HWND g_focus = nullptr;
// The window holding mouse capture; DestroyWindow releases capture when it lies in the destroyed
// subtree.
HWND g_capture = nullptr;
// The active top-level window; when it is destroyed, activation moves to its owner or else to the
// first visible top-level window not being destroyed.
HWND g_active = nullptr;

namespace
{
std::mutex g_tableLock;
// Each handle value maps to its window; entries go in during CreateWindowEx and out during
// DestroyWindow, so Find returns null for a handle whose window is gone.
std::unordered_map<std::uintptr_t, WindowPtr> g_table; // under g_tableLock
// Handles step by 4 from this value and are never handed out twice here, so a stale handle does
// not name a newer window.
std::uintptr_t g_nextHandle = 0x100000;                // under g_tableLock

// Guards both class maps and each class's window count and tooltip flag.
std::mutex g_classLock;
// Lookups lower-case the name first, so class names match regardless of ASCII case.
std::unordered_map<std::string, std::shared_ptr<WindowClass>> g_classes; // key: lower-case name
// The same classes keyed by atom, for class names passed as integer resources.
std::unordered_map<ATOM, std::shared_ptr<WindowClass>> g_atoms;
// Atoms are handed out in order from this value, one per registration; an unregistered class's
// atom is not given out again.
ATOM g_nextAtom = 0xC100;

// Process-wide, unlike the creation hook; DestroyWindow calls it after the window has left the
// table and its class count has dropped.
std::function<void(HWND)> g_destroyedHook;
// Per thread and one-shot: CreateWindowEx takes it out before calling it, so it runs only for the
// next window created on this thread, before WM_NCCREATE.
thread_local std::function<void(HWND)> t_createHook;

// Copies the string and lower-cases ASCII letters only; this is the key form for g_classes.
std::string Lower(std::string s)
{
    for (auto& ch : s)
        ch = platform::AsciiLower(ch);
    return s;
}

void EnsureFonts()
{
    // Runs once per process with no lock, since only EnsureApplication calls it, after checking
    // that it is on the UI thread.
    static bool done = false;
    if (done)
        return;
    done = true;
    // Wine's Tahoma has the metrics of the dialog font the layouts were made with; fontconfig does not
    // index Wine's folder, so the application loads it itself.
    for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
        if (std::filesystem::exists(file))
            QFontDatabase::addApplicationFont(QString::fromUtf8(file));
}
/// Qt converts and scales a large picture (a window's paint) in pieces on its global thread pool, whose
/// threads it starts from the caller as it needs them and lets end after half a minute idle: the window's
/// thread would start them as it paints. A start waits for the dynamic loader, which a thread loading a
/// plug-in holds for as long as the load takes. So every thread the pool may have is started here, as the
/// window layer starts and before any plug-in loads, and kept for the rest of the process.
void KeepPicturePoolThreads()
{
    // The flag is set before the work, so a second call returns at once.
    static bool kept = false;
    if (kept)
        return;
    kept = true;
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool)
        return;
    // A negative expiry means idle threads never end, so the threads started below stay for the
    // life of the process.
    pool->setExpiryTimeout(-1);
    // Each waits until all have been asked for, so that each takes a thread of its own.
    std::promise<void> asked;
    // Shared, so every task can wait on the same promise; each lambda holds its own copy.
    const std::shared_future<void> allAsked = asked.get_future().share();
    // One task per allowed thread: no task can finish before set_value, so the pool must start a
    // fresh thread for each instead of reusing a running one.
    for (int i = 0; i < pool->maxThreadCount(); ++i)
        pool->start([allAsked] { allAsked.wait(); });
    // Releases all the tasks at once; their threads then stay idle in the pool.
    asked.set_value();
}
} // namespace

// Resolves a name or an integer atom to its class. It registers the system classes first, so those
// are found even before any window exists. It returns null for a null name or when nothing
// matches.
std::shared_ptr<WindowClass> FindClass(LPCSTR name)
{
    if (!name)
        return nullptr;
    RegisterSystemClasses();
    std::lock_guard lock(g_classLock);
    if (IS_INTRESOURCE(name))
    {
        // The low word of an integer resource name is the atom.
        auto atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name));
        // This atom is answered by the class registered under the name "#32770" rather than from
        // the atom table.
        if (atom == 0x8002)
        {
            auto it = g_classes.find("#32770");
            return it == g_classes.end() ? nullptr : it->second;
        }
        auto it = g_atoms.find(atom);
        return it == g_atoms.end() ? nullptr : it->second;
    }
    auto it = g_classes.find(Lower(name));
    return it == g_classes.end() ? nullptr : it->second;
}

// True only on the thread that owns the Qt application, and false before any application exists.
bool IsUiThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

namespace
{
/// Tells every top-level window when the display or the work area changes, as the system broadcasts it.
void WatchScreens()
{
    // Connects only once; screens added later are wired through the screenAdded connection below.
    static bool watching = false;
    if (watching)
        return;
    watching = true;
    auto* app = qGuiApp;
    auto watch = [app](QScreen* screen)
    {
        QObject::connect(screen, &QScreen::geometryChanged, app,
                         [screen](const QRect& g)
                         {
                             // Posted, not sent, so each window gets it from its queue after Qt's
                             // signal returns; wParam is the colour depth and lParam packs the
                             // width in its low word and the height in its high word.
                             PostMessage(HWND_BROADCAST, WM_DISPLAYCHANGE,
                                         static_cast<WPARAM>(screen->depth()),
                                         MAKELPARAM(g.width(), g.height()));
                         });
        // A change in the available area is reported as a work-area setting change, with no
        // rectangle.
        QObject::connect(screen, &QScreen::availableGeometryChanged, app,
                         [](const QRect&)
                         { PostMessage(HWND_BROADCAST, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0); });
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    // New screens are wired with the same lambda; the application is the context object, so the
    // connections end with it.
    QObject::connect(app, &QGuiApplication::screenAdded, app, watch);
    // A new primary screen is reported as a display change with its own size and depth; a null
    // screen sends nothing.
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, app,
                     [](QScreen* screen)
                     {
                         if (!screen)
                             return;
                         const QRect g = screen->geometry();
                         PostMessage(HWND_BROADCAST, WM_DISPLAYCHANGE, static_cast<WPARAM>(screen->depth()),
                                     MAKELPARAM(g.width(), g.height()));
                     });
}
} // namespace

// True when a call must be carried over to the UI thread, that is, when an application exists and
// this is another thread; with no application yet, the caller is the thread that will create it.
bool ShouldMarshal()
{
    return QCoreApplication::instance() && !IsUiThread();
}

bool EnsureApplication()
{
    // The first thread to get here without an application creates one and so becomes the UI
    // thread.
    if (!QCoreApplication::instance())
    {
        // Static, because QApplication keeps references to argc and argv for its whole life.
        static int argc = 1;
        static char name[] = "brevicam";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    // Fails if the existing application is not a widgets QApplication or belongs to another
    // thread.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !IsUiThread())
        return false;
    // EnsureFonts, KeepPicturePoolThreads and WatchScreens each do their work only once; later
    // calls return at once.
    EnsureFonts();
    KeepPicturePoolThreads();
    EnsureOwnQueue();
    WatchScreens();
    return true;
}

// Returns null for a null handle or on any thread but the UI thread, so public functions must move
// to that thread first; a window part way through destruction is still found, with destroying or
// destroyed set.
WindowPtr Find(HWND hwnd)
{
    if (!hwnd || !IsUiThread())
        return nullptr;
    std::lock_guard lock(g_tableLock);
    auto it = g_table.find(reinterpret_cast<std::uintptr_t>(hwnd));
    return it == g_table.end() ? nullptr : it->second;
}

// Works like Find, but also sets ERROR_INVALID_WINDOW_HANDLE when the window is not found.
WindowPtr Get(HWND hwnd)
{
    auto w = Find(hwnd);
    if (!w)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// Returns a copy, so callers may destroy or restack windows while walking it.
std::vector<HWND> TopLevelWindows()
{
    return g_topLevels;
}

// Marks a class so that CreateWindowEx adds no caption or clip-siblings style to its top-level
// windows; an unknown name changes nothing.
void SetClassTooltip(const char* name)
{
    std::lock_guard lock(g_classLock);
    auto it = g_classes.find(Lower(name));
    if (it != g_classes.end())
        it->second->tooltip = true;
}

// Does not check for an existing name; RegisterClassEx does that before calling, while a repeated
// name here would take over the name entry and leave the earlier class reachable only by its atom.
void RegisterClassInternal(const WNDCLASSEXA& wc, bool system)
{
    auto cls = std::make_shared<WindowClass>();
    cls->name = wc.lpszClassName;
    cls->style = wc.style;
    cls->proc = wc.lpfnWndProc;
    // Negative byte counts become zero.
    cls->clsExtra = std::max(0, wc.cbClsExtra);
    cls->wndExtra = std::max(0, wc.cbWndExtra);
    cls->instance = wc.hInstance;
    cls->icon = wc.hIcon;
    cls->cursor = wc.hCursor;
    cls->background = wc.hbrBackground;
    cls->system = system;
    // Class extra bytes start at zero and are addressed by byte offset in GetClassLongPtr and
    // SetClassLongPtr.
    cls->extra.assign(static_cast<std::size_t>(cls->clsExtra), 0);
    std::lock_guard lock(g_classLock);
    // The atom is taken under the lock, so two registrations never share one.
    cls->atom = g_nextAtom++;
    g_atoms[cls->atom] = cls;
    g_classes[Lower(cls->name)] = cls;
}
} // namespace platform::window::detail

using namespace platform::window::detail;

namespace platform::window
{
// Applies to the calling thread only.
void SetCreateHook(std::function<void(HWND)> hook)
{
    t_createHook = std::move(hook);
}

// One hook serves all threads; a later call replaces the earlier hook.
void SetWindowDestroyedHook(std::function<void(HWND)> hook)
{
    g_destroyedHook = std::move(hook);
}
} // namespace platform::window

// ---------------------------------------------------------------------------------------------------------
// Classes
// ---------------------------------------------------------------------------------------------------------

ATOM RegisterClassEx(const WNDCLASSEXA* wc)
{
    // Integer class names are refused, because a registered class needs a string name to key
    // g_classes.
    if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !wc->lpfnWndProc)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // System classes are registered first, so a program cannot take one of their names.
    RegisterSystemClasses();
    {
        // The lock is released before RegisterClassInternal takes it again, because std::mutex is
        // not recursive.
        std::lock_guard lock(g_classLock);
        if (g_classes.count(Lower(wc->lpszClassName)))
        {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    RegisterClassInternal(*wc, false);
    std::lock_guard lock(g_classLock);
    // The atom is read back by name, since RegisterClassInternal returns nothing.
    return g_classes[Lower(wc->lpszClassName)]->atom;
}

ATOM RegisterClass(const WNDCLASSA* wc)
{
    if (!wc)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The fields are copied into the Ex form with no small icon; lpszMenuName is copied, but
    // RegisterClassInternal does not store it.
    WNDCLASSEXA ex{};
    ex.cbSize = sizeof ex;
    ex.style = wc->style;
    ex.lpfnWndProc = wc->lpfnWndProc;
    ex.cbClsExtra = wc->cbClsExtra;
    ex.cbWndExtra = wc->cbWndExtra;
    ex.hInstance = wc->hInstance;
    ex.hIcon = wc->hIcon;
    ex.hCursor = wc->hCursor;
    ex.hbrBackground = wc->hbrBackground;
    ex.lpszMenuName = wc->lpszMenuName;
    ex.lpszClassName = wc->lpszClassName;
    return RegisterClassEx(&ex);
}

// The instance is ignored, because classes are keyed by name alone.
BOOL UnregisterClass(LPCSTR className, HINSTANCE)
{
    // FindClass takes and releases g_classLock itself, so the lock is taken here only after it
    // returns.
    auto cls = FindClass(className);
    std::lock_guard lock(g_classLock);
    // System classes cannot be removed.
    if (!cls || cls->system)
    {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return FALSE;
    }
    // A class still used by any live window stays registered; the count falls in DestroyWindow.
    if (cls->windows > 0)
    {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    g_classes.erase(Lower(cls->name));
    g_atoms.erase(cls->atom);
    return TRUE;
}

// The menu name and small icon are not kept, so they come back null, and lpszClassName is the
// caller's own pointer.
BOOL GetClassInfoEx(HINSTANCE, LPCSTR className, WNDCLASSEXA* wc)
{
    auto cls = FindClass(className);
    if (!cls || !wc)
    {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return FALSE;
    }
    wc->style = cls->style;
    wc->lpfnWndProc = cls->proc;
    wc->cbClsExtra = cls->clsExtra;
    wc->cbWndExtra = cls->wndExtra;
    wc->hInstance = cls->instance;
    wc->hIcon = cls->icon;
    wc->hCursor = cls->cursor;
    wc->hbrBackground = cls->background;
    wc->lpszMenuName = nullptr;
    wc->lpszClassName = className;
    wc->hIconSm = nullptr;
    return TRUE;
}

int GetClassName(HWND hwnd, LPSTR buffer, int size)
{
    // Comes before Get, because Find answers only on the UI thread; a null buffer or a size of
    // zero or less gives 0, and otherwise the length CopyTruncated reports is returned.
    PW_ON_UI_THREAD(GetClassName(hwnd, buffer, size));
    auto w = Get(hwnd);
    if (!w || !buffer || size <= 0)
        return 0;
    return static_cast<int>(platform::CopyTruncated(buffer, static_cast<std::size_t>(size), w->cls->name));
}

ULONG_PTR GetClassLongPtr(HWND hwnd, int index)
{
    PW_ON_UI_THREAD(GetClassLongPtr(hwnd, index));
    auto w = Get(hwnd);
    if (!w)
        return 0;
    auto& c = *w->cls;
    switch (index)
    {
    case GCLP_HBRBACKGROUND:
        return reinterpret_cast<ULONG_PTR>(c.background);
    case GCLP_HCURSOR:
        return reinterpret_cast<ULONG_PTR>(c.cursor);
    case GCLP_HICON:
        return reinterpret_cast<ULONG_PTR>(c.icon);
    case GCLP_WNDPROC:
        return reinterpret_cast<ULONG_PTR>(c.proc);
    case GCL_STYLE:
        return c.style;
    default:
        // Any other non-negative index is a byte offset into the class extra bytes, and a whole
        // pointer-sized value must fit; with 8 extra bytes and 8-byte values, only index 0 is
        // accepted.
        if (index >= 0 && static_cast<std::size_t>(index) + sizeof(ULONG_PTR) <= c.extra.size())
        {
            ULONG_PTR v;
            // Uses memcpy because an offset need not be aligned.
            std::memcpy(&v, c.extra.data() + index, sizeof v);
            return v;
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
}

ULONG_PTR SetClassLongPtr(HWND hwnd, int index, LONG_PTR value)
{
    PW_ON_UI_THREAD(SetClassLongPtr(hwnd, index, value));
    auto w = Get(hwnd);
    if (!w)
        return 0;
    // The old value is read before the change; a bad index reads as 0.
    const ULONG_PTR old = GetClassLongPtr(hwnd, index);
    auto& c = *w->cls;
    switch (index)
    {
    case GCLP_HBRBACKGROUND:
        c.background = reinterpret_cast<HBRUSH>(value);
        break;
    case GCLP_HCURSOR:
        c.cursor = reinterpret_cast<HCURSOR>(value);
        break;
    case GCLP_HICON:
        c.icon = reinterpret_cast<HICON>(value);
        break;
    case GCLP_WNDPROC:
        // Affects only windows created later, since each existing window copied the class
        // procedure into its own at creation.
        c.proc = reinterpret_cast<WNDPROC>(value);
        break;
    case GCL_STYLE:
        c.style = static_cast<UINT>(value);
        break;
    default:
        if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= c.extra.size())
            std::memcpy(c.extra.data() + index, &value, sizeof value);
        else
            SetLastError(ERROR_INVALID_PARAMETER);
    }
    return old;
}

// ---------------------------------------------------------------------------------------------------------
// Creation and destruction
// ---------------------------------------------------------------------------------------------------------

HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    // A thread with no application yet, or the UI thread itself, runs the call here; any other
    // thread hands the whole call to the UI thread through OnUi and returns its result.
    if (!QCoreApplication::instance() || IsUiThread())
    {
        if (!EnsureApplication())
        {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return nullptr;
        }
    }
    else
        return OnUi(
            [&]
            {
                return CreateWindowEx(exStyle, className, windowName, style, x, y, width, height, parent,
                                      menu, instance, param);
            });

    auto cls = FindClass(className);
    if (!cls)
    {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    // The desktop handle as parent means a plain top-level window.
    if (parent == kDesktop)
        parent = nullptr;
    WindowPtr parentWindow;
    if (parent)
    {
        parentWindow = Get(parent);
        // A missing parent, or one being destroyed, takes no new windows; no error is set here
        // beyond what Get sets.
        if (!parentWindow || parentWindow->destroying)
            return nullptr;
    }
    const bool child = (style & WS_CHILD) != 0;
    // A child needs a real parent window.
    if (child && !parentWindow)
    {
        SetLastError(1406); // ERROR_TLW_WITH_WSCHILD
        return nullptr;
    }

    auto w = std::make_shared<Window>();
    w->cls = cls;
    w->proc = cls->proc;
    w->style = style;
    w->exStyle = exStyle;
    // Plain top-level windows always get a caption and clip siblings; popups and tooltip classes
    // keep exactly the style asked for.
    if (!child && !(style & WS_POPUP) && !cls->tooltip)
        w->style |= WS_CLIPSIBLINGS | WS_CAPTION;
    if (child)
    {
        w->parent = parent;
        // For a child, the menu argument is its control id.
        w->id = reinterpret_cast<LONG_PTR>(menu);
        if ((parentWindow->exStyle & WS_EX_LAYOUTRTL) && !(parentWindow->exStyle & WS_EX_NOINHERITLAYOUT))
            w->exStyle |= WS_EX_LAYOUTRTL;
        // A child is never topmost.
        w->exStyle &= ~WS_EX_TOPMOST;
    }
    else if (parentWindow)
    {
        // The owner of a top-level window is always a top-level window.
        auto root = parentWindow;
        // Walks up through the parents, so passing a child as owner makes its top-level ancestor
        // the owner.
        while (root->parent)
            root = Find(root->parent);
        w->owner = root->hwnd;
    }
    w->instance = instance;
    w->enabled = !(style & WS_DISABLED);
    w->extra.assign(static_cast<std::size_t>(cls->wndExtra), 0);
    // Only x is tested: CW_USEDEFAULT in x puts both x and y at 0 for a child, or at 100 for a
    // top-level window, whatever y was.
    if (x == CW_USEDEFAULT)
        x = y = child ? 0 : 100;
    // Width alone decides the default size: 400 by 300 for a top-level window and zero for a
    // child.
    if (width == CW_USEDEFAULT)
    {
        width = child ? 0 : 400;
        height = child ? 0 : 300;
    }
    // Negative sizes become zero, so right is never left of left; for example, x 10 with width -5
    // gives left and right both 10.
    w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    if (child)
        w->rect = MirroredInParent(*parentWindow, w->rect);
    {
        std::lock_guard lock(g_tableLock);
        // The handle enters the table before any message is sent, so WM_NCCREATE and WM_CREATE
        // handlers can already find the window.
        w->hwnd = reinterpret_cast<HWND>(g_nextHandle);
        g_nextHandle += 4;
        g_table[reinterpret_cast<std::uintptr_t>(w->hwnd)] = w;
    }
    {
        std::lock_guard lock(g_classLock);
        // Counted now so that UnregisterClass refuses the class while this window lives; a failed
        // creation goes through DestroyWindow, which drops the count again.
        ++cls->windows;
    }
    const HWND hwnd = w->hwnd;
    // A child goes to the end of its parent's list, and a top-level window goes to the front of
    // the z-order.
    if (child)
        parentWindow->children.push_back(hwnd);
    else
        MoveToFront(hwnd);

    QWidget* parentWidget = child ? parentWindow->widget : nullptr;
    // A child's widget lives inside its parent's widget and needs no window flags; a top-level
    // widget takes its flags from FlagsFor.
    w->widget = new HostWidget(hwnd, parentWidget, child ? Qt::Widget : FlagsFor(*w));
    // A top-level window's picture covers all of it, so Qt need not fill the background first.
    if (!child)
        w->widget->setAttribute(Qt::WA_OpaquePaintEvent, true);
    // Layered top-level windows get a translucent background, so their picture can carry
    // transparency.
    if (!child && (w->exStyle & WS_EX_LAYERED))
        w->widget->setAttribute(Qt::WA_TranslucentBackground, true);
    w->widget->setGeometry(WidgetGeometry(*w));
    if (child)
    {
        // Hidden explicitly: Qt would show a child it was never told about along with its parent, which
        // a child window without WS_VISIBLE must not be.
        w->widget->hide();
        w->widget->lower();
    }
    else
        SetTransientOwner(*w);
    // The buffer is sized for the initial rect, and sized again after WM_CREATE, once the frame
    // has been recalculated and the handlers have run.
    ResizeBuffer(*w);
    // Whether the window is shown at the end of its creation is decided by the style it was created with:
    // a style set while it is being created (without WS_VISIBLE, as it reads back then) does not hide it.
    const bool showWhenCreated = (w->style & WS_VISIBLE) != 0;

    // The hook is moved out and cleared before the call, so a window it creates does not run it
    // again.
    if (auto hook = std::move(t_createHook))
    {
        t_createHook = nullptr;
        hook(hwnd);
    }

    CREATESTRUCTA cs{};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    cs.cx = width;
    cs.cy = height;
    cs.x = x;
    cs.y = y;
    // The handlers see the adjusted style, including any caption and clip-siblings bits added
    // above.
    cs.style = static_cast<LONG>(w->style);
    cs.lpszName = windowName;
    cs.lpszClass = className;
    cs.dwExStyle = w->exStyle;
    // A false reply to WM_NCCREATE, or a window destroyed inside it, ends creation; DestroyWindow
    // then removes the table entry and the class count, and null is returned.
    if (!SendLocal(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) || w->destroyed)
    {
        DestroyWindow(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    RecalcFrame(hwnd);
    // A reply of -1 to WM_CREATE refuses creation.
    if (SendLocal(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1 || w->destroyed)
    {
        DestroyWindow(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    w->created = true;
    ResizeBuffer(*w);
    const RECT client = ClientRectOf(*w);
    // The client rect starts at 0,0, so its right and bottom are the client width and height that
    // WM_SIZE carries.
    SendLocal(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    const RECT placed = RectInParent(*w);
    // WM_MOVE gives the client origin: the window's place in its parent plus the frame insets.
    SendLocal(hwnd, WM_MOVE, 0, MAKELPARAM(placed.left + w->insets.left, placed.top + w->insets.top));
    if (child && !(w->exStyle & WS_EX_NOPARENTNOTIFY) && !w->destroyed)
        SendLocal(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<int>(w->id)),
                  reinterpret_cast<LPARAM>(hwnd));
    // Any handler along the way may have destroyed the window, and then creation reports failure.
    if (w->destroyed)
        return nullptr;
    if (showWhenCreated)
    {
        // The bit is cleared first, so ShowWindow sees a change from hidden to shown.
        w->style &= ~WS_VISIBLE;
        ShowWindow(hwnd, SW_SHOW);
    }
    return w->destroyed ? nullptr : hwnd;
}

HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width, int height,
                  HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menu, instance,
                          param);
}

// Tears down the window and everything below it: it notifies the parent, destroys the windows it
// owns, moves activation, capture and focus away, sends WM_DESTROY and then WM_NCDESTROY, and
// finally frees each window's resources and table entry.
BOOL DestroyWindow(HWND hwnd)
{
    PW_ON_UI_THREAD(DestroyWindow(hwnd));
    auto w = Get(hwnd);
    if (!w)
        return FALSE;
    // A second call during destruction, for example from a handler, returns TRUE at once, which
    // ends the recursion.
    if (w->destroying)
        return TRUE;
    w->destroying = true;

    if (w->parent && !(w->exStyle & WS_EX_NOPARENTNOTIFY))
        SendLocal(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, static_cast<int>(w->id)),
                  reinterpret_cast<LPARAM>(hwnd));
    // Windows it owns go first, as in the system.
    for (HWND h : std::vector<HWND>(g_topLevels))
        if (auto o = Find(h); o && o->owner == hwnd)
            DestroyWindow(h);

    // The widget is hidden before any destroy messages are sent.
    if (w->visible && w->widget)
        w->widget->hide();
    if (g_active == hwnd)
    {
        // Activation goes to the owner first; failing that, to the first visible top-level window
        // in z-order that is not being destroyed.
        HWND next = w->owner;
        if (!next)
            for (HWND h : g_topLevels)
                if (auto o = Find(h); o && h != hwnd && o->visible && !o->destroying)
                {
                    next = h;
                    break;
                }
        // Cleared even when no next window is found, so the dying window never stays active.
        g_active = nullptr;
        if (next)
            SetActiveInternal(next, false);
    }
    // Capture or focus anywhere in the subtree is dropped, since all those windows are about to
    // go.
    if (g_capture && IsDescendantOrSelf(hwnd, g_capture))
        ReleaseCapture();
    if (g_focus && IsDescendantOrSelf(hwnd, g_focus))
    {
        const HWND old = g_focus;
        // g_focus is cleared before WM_KILLFOCUS, so during that handler no window has the focus.
        g_focus = nullptr;
        SendLocal(old, WM_KILLFOCUS, 0, 0);
    }

    std::vector<HWND> tree;
    // Subtree lists the window and its descendants; WM_DESTROY is sent in list order and
    // WM_NCDESTROY in reverse order.
    Subtree(hwnd, tree);
    for (HWND h : tree)
        if (auto x = Find(h); x && !x->destroyed)
        {
            // destroying is set on each window before its WM_DESTROY, so a DestroyWindow call from
            // any handler returns at once.
            x->destroying = true;
            SendLocal(h, WM_DESTROY, 0, 0);
        }
    for (auto it = tree.rbegin(); it != tree.rend(); ++it)
        if (auto x = Find(*it); x && !x->destroyed)
            SendLocal(*it, WM_NCDESTROY, 0, 0);

    // Children destroyed by the handlers above left the tree already; the rest go now.
    HostWidget* rootWidget = w->widget;
    // Freeing runs from the end of the list, the reverse of the WM_DESTROY order.
    for (auto it = tree.rbegin(); it != tree.rend(); ++it)
    {
        auto x = Find(*it);
        if (!x || x->destroyed)
            continue;
        // Marked destroyed first, so IsWindow already reports the window gone before its entry
        // leaves the table.
        x->destroyed = true;
        // Timers, pending sends, queued messages, input state and device contexts tied to the
        // handle are all dropped before the handle leaves the table.
        KillWindowTimers(*it);
        CancelSendsTo(*it);
        RemoveQueuedFor(*it);
        ForgetWindowInput(*it);
        gdi::ReleaseWindowDcs(*it);
        if (x->shapeHandle)
            DeleteObject(x->shapeHandle);
        x->shapeHandle = nullptr;
        Unlink(*x);
        if (x->widget)
            x->widget->Detach();
        x->widget = nullptr;
        {
            std::lock_guard lock(g_tableLock);
            g_table.erase(reinterpret_cast<std::uintptr_t>(*it));
        }
        {
            std::lock_guard lock(g_classLock);
            // Once the last window of a class is gone, UnregisterClass can remove the class.
            --x->cls->windows;
        }
        // Called after the entry is gone, so inside the hook Find on this handle returns null.
        if (g_destroyedHook)
            g_destroyedHook(*it);
    }
    if (rootWidget)
    {
        // Child widgets go with their parent; a widget inside its own event handler is deleted later.
        rootWidget->hide();
        if (rootWidget->InEvent())
            rootWidget->deleteLater();
        else
            delete rootWidget;
    }
    return TRUE;
}

// Unlike Find, this works from any thread, because it takes the table lock itself; the desktop
// handle always counts as a window.
BOOL IsWindow(HWND hwnd)
{
    if (!hwnd)
        return FALSE;
    if (hwnd == kDesktop)
        return TRUE;
    std::lock_guard lock(g_tableLock);
    auto it = g_table.find(reinterpret_cast<std::uintptr_t>(hwnd));
    return it != g_table.end() && !it->second->destroyed;
}

BOOL IsChild(HWND parent, HWND hwnd)
{
    PW_ON_UI_THREAD(IsChild(parent, hwnd));
    auto w = Find(hwnd);
    // A window is not its own child, and the walk follows parents only, so an owner never counts.
    if (!w || !parent || w->hwnd == parent)
        return FALSE;
    for (auto p = Find(w->parent); p; p = Find(p->parent))
        if (p->hwnd == parent)
            return TRUE;
    return FALSE;
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // A null procedure gives 0 without any call.
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

// ---------------------------------------------------------------------------------------------------------
// Window longs and properties
// ---------------------------------------------------------------------------------------------------------

LONG_PTR GetWindowLongPtr(HWND hwnd, int index)
{
    PW_ON_UI_THREAD(GetWindowLongPtr(hwnd, index));
    auto w = Get(hwnd);
    if (!w)
        return 0;
    switch (index)
    {
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
        // Gives the parent for a child and the owner for a top-level window.
        return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID:
        return w->id;
    case GWL_STYLE:
        // The visible, disabled, minimized and maximized bits come from live state rather than the
        // stored style; a window created with WS_VISIBLE and hidden since then reads without that
        // bit.
        return static_cast<LONG_PTR>((w->style & ~(WS_VISIBLE | WS_DISABLED)) |
                                     (w->visible ? WS_VISIBLE : 0) | (w->enabled ? 0 : WS_DISABLED) |
                                     (w->minimized ? WS_MINIMIZE : 0) | (w->maximized ? WS_MAXIMIZE : 0));
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_USERDATA:
        return w->userData;
    default:
        // The index is a byte offset into the window extra bytes, sized by cbWndExtra; the whole
        // value must fit, just as for class longs.
        if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= w->extra.size())
        {
            LONG_PTR v;
            std::memcpy(&v, w->extra.data() + index, sizeof v);
            return v;
        }
        SetLastError(1413); // ERROR_INVALID_INDEX
        return 0;
    }
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value)
{
    PW_ON_UI_THREAD(SetWindowLongPtr(hwnd, index, value));
    auto w = Get(hwnd);
    if (!w)
        return 0;
    // The old value is read first; for GWL_STYLE it is the live style, which also becomes styleOld
    // below.
    const LONG_PTR old = GetWindowLongPtr(hwnd, index);
    switch (index)
    {
    case GWLP_WNDPROC:
        w->proc = reinterpret_cast<WNDPROC>(value);
        break;
    case GWLP_HINSTANCE:
        w->instance = reinterpret_cast<HINSTANCE>(value);
        break;
    case GWLP_HWNDPARENT:
        // Only a top-level window's owner can change; for a child the value is ignored, but old is
        // still returned.
        if (!w->parent)
        {
            HWND owner = reinterpret_cast<HWND>(value);
            // The desktop or an unknown handle clears the owner; unlike in CreateWindowEx, a child
            // handle is kept as given and not walked up to its top-level window.
            if (owner == kDesktop || !Find(owner))
                owner = nullptr;
            w->owner = owner;
            SetTransientOwner(*w);
        }
        break;
    case GWLP_ID:
        w->id = value;
        break;
    case GWLP_USERDATA:
        w->userData = value;
        break;
    case GWL_STYLE:
    case GWL_EXSTYLE:
    {
        // The WM_STYLECHANGING handler may rewrite styleNew, and whatever it leaves there is
        // applied.
        STYLESTRUCT ss{static_cast<DWORD>(old), static_cast<DWORD>(value)};
        SendLocal(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
        // A handler that destroyed the window stops the change.
        if (w->destroyed)
            return old;
        if (index == GWL_STYLE)
        {
            // Only bits that actually changed update state, so clearing WS_VISIBLE hides the
            // widget, while a new style that keeps the bit leaves it alone.
            const DWORD changed = ss.styleOld ^ ss.styleNew;
            w->style = ss.styleNew;
            if (changed & WS_DISABLED)
                w->enabled = !(ss.styleNew & WS_DISABLED);
            if (changed & WS_VISIBLE)
            {
                w->visible = (ss.styleNew & WS_VISIBLE) != 0;
                ShowWidget(*w, false);
            }
            // A caption change on a top-level window rebuilds its window flags.
            if (!w->parent && (changed & WS_CAPTION))
                RefreshTopLevelFlags(*w);
        }
        else
        {
            const DWORD changed = ss.styleOld ^ ss.styleNew;
            w->exStyle = ss.styleNew;
            if (changed & WS_EX_LAYERED)
            {
                // Turning layering off drops the layered picture and its flags.
                if (!(w->exStyle & WS_EX_LAYERED))
                {
                    const bool hadPicture = w->layeredImage;
                    w->layeredImage = false;
                    w->layered = QImage();
                    w->layeredFlags = 0;
                    // It shows its own painting again, which it dropped while it had a picture.
                    if (hadPicture)
                    {
                        OweFramePaint(*w);
                        InvalidateClient(*w, QRect(0, 0, ClientRectOf(*w).right, ClientRectOf(*w).bottom),
                                         true);
                    }
                }
                // The shape is applied again whether layering was turned on or off.
                ApplyShape(*w);
            }
            if (changed & (WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW))
                RefreshTopLevelFlags(*w);
            // The widget is repainted after any extended-style change.
            if (w->widget)
                w->widget->update();
        }
        // WM_STYLECHANGED receives the same struct, now holding the style as applied.
        SendLocal(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
        break;
    }
    default:
        if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= w->extra.size())
            std::memcpy(w->extra.data() + index, &value, sizeof value);
        else
            SetLastError(1413); // ERROR_INVALID_INDEX
    }
    return old;
}

LONG GetWindowLong(HWND hwnd, int index)
{
    return static_cast<LONG>(GetWindowLongPtr(hwnd, index));
}

LONG SetWindowLong(HWND hwnd, int index, LONG value)
{
    // Style values go through DWORD, so a LONG with its high bit set is not sign-extended into the
    // upper half of LONG_PTR.
    if (index == GWL_STYLE || index == GWL_EXSTYLE)
        return static_cast<LONG>(
            SetWindowLongPtr(hwnd, index, static_cast<LONG_PTR>(static_cast<DWORD>(value))));
    // Other indexes keep their sign, as ids and user data need.
    return static_cast<LONG>(SetWindowLongPtr(hwnd, index, value));
}

namespace
{
// Integer atoms become "#" followed by the decimal number, so atom 5 gives "#5", the same key as
// the string "#5"; string names stay case-sensitive.
std::string PropKey(LPCSTR name)
{
    if (IS_INTRESOURCE(name))
    {
        // Appended rather than prefixed: GCC 12 warns falsely (-Wrestrict) on a literal + a temporary.
        std::string key(1, '#');
        key += std::to_string(reinterpret_cast<std::uintptr_t>(name));
        return key;
    }
    return name ? name : "";
}
} // namespace

BOOL SetProp(HWND hwnd, LPCSTR name, HANDLE data)
{
    PW_ON_UI_THREAD(SetProp(hwnd, name, data));
    auto w = Get(hwnd);
    if (!w || !name)
        return FALSE;
    // Setting an existing name replaces its value.
    w->props[PropKey(name)] = data;
    return TRUE;
}

HANDLE GetProp(HWND hwnd, LPCSTR name)
{
    PW_ON_UI_THREAD(GetProp(hwnd, name));
    // Uses Find rather than Get, so a missing window sets no error.
    auto w = Find(hwnd);
    if (!w || !name)
        return nullptr;
    auto it = w->props.find(PropKey(name));
    return it == w->props.end() ? nullptr : it->second;
}

// Returns the removed value, or null when there was none.
HANDLE RemoveProp(HWND hwnd, LPCSTR name)
{
    PW_ON_UI_THREAD(RemoveProp(hwnd, name));
    auto w = Find(hwnd);
    if (!w || !name)
        return nullptr;
    auto it = w->props.find(PropKey(name));
    if (it == w->props.end())
        return nullptr;
    HANDLE h = it->second;
    w->props.erase(it);
    return h;
}

// ---------------------------------------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------------------------------------

BOOL SetWindowText(HWND hwnd, LPCSTR text)
{
    PW_ON_UI_THREAD(SetWindowText(hwnd, text));
    if (!Get(hwnd))
        return FALSE;
    // Goes through WM_SETTEXT so that the window procedure stores the text; a null text is sent as
    // an empty string.
    return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

int GetWindowText(HWND hwnd, LPSTR buffer, int size)
{
    PW_ON_UI_THREAD(GetWindowText(hwnd, buffer, size));
    if (!buffer || size <= 0)
        return 0;
    // The buffer is emptied first, so it holds a string even when the handle is bad.
    buffer[0] = '\0';
    if (!Get(hwnd))
        return 0;
    // The result is whatever the window procedure returns for WM_GETTEXT, with size as its buffer
    // limit.
    return static_cast<int>(
        SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND hwnd)
{
    PW_ON_UI_THREAD(GetWindowTextLength(hwnd));
    if (!Get(hwnd))
        return 0;
    return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

namespace platform::window
{
// Marks the window opaque and tells Qt not to clear before painting; returns false for an unknown
// or destroyed window.
bool SetWindowOpaque(HWND hwnd)
{
    auto w = Find(hwnd);
    if (!w || w->destroyed)
        return false;
    w->opaque = true;
    if (w->widget)
        w->widget->setAttribute(Qt::WA_OpaquePaintEvent, true);
    return true;
}

// Makes no thread switch, so off the UI thread Find gives null.
QWidget* HostWidgetOf(HWND hwnd)
{
    auto w = Find(hwnd);
    return w ? w->widget : nullptr;
}

QImage ClientImage(HWND hwnd)
{
    auto w = Find(hwnd);
    if (!w)
        return QImage();
    // The buffer is created, if it does not exist yet, before the copy.
    EnsureBuffer(*w);
    const RECT c = ClientRectOf(*w);
    // Copies the client part only, starting at the frame insets and as wide and high as the client
    // rect.
    return w->buffer.copy(w->insets.left, w->insets.top, c.right, c.bottom);
}
} // namespace platform::window

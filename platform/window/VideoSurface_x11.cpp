#include "platform/window/VideoSurface.h"
#include "platform/window/WindowInternal.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

// After Qt: Xlib's macros (None, Bool, Status...) would otherwise rewrite Qt's declarations.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

using namespace platform::window::detail;

namespace
{
/// The connections of the surfaces: an error on one of them (a surface's window gone with the top-level
/// window Qt destroyed before telling us) is the surface's business, not the program's end.
std::mutex g_displaysLock;
/// Each surface connection with the count of errors it has had.
std::map<Display*, int> g_displays;
XErrorHandler g_previousHandler = nullptr;
/// The connections whose server went away (Xlib called its handler of a lost connection on them): Xlib may
/// wait for ever in a call on such a connection, so nothing calls it on them again.
std::set<Display*> g_brokenDisplays;

int OnXConnectionLost(Display* display)
{
    std::lock_guard lock(g_displaysLock);
    g_brokenDisplays.insert(display);
    return 0;
}

/// Whether `display` must no longer be used: its connection broke, or the display is lost and the process
/// ends (a connection of ours may not have met the loss yet; its first call would).
bool Broken(Display* display)
{
    if (DisplayLostEnding())
        return true;
    std::lock_guard lock(g_displaysLock);
    return g_brokenDisplays.contains(display);
}

int OnXError(Display* display, XErrorEvent* error)
{
    {
        std::lock_guard lock(g_displaysLock);
        auto it = g_displays.find(display);
        if (it != g_displays.end())
        {
            ++it->second;
            return 0;
        }
    }
    return g_previousHandler ? g_previousHandler(display, error) : 0;
}

int ErrorsOf(Display* display)
{
    std::lock_guard lock(g_displaysLock);
    auto it = g_displays.find(display);
    return it == g_displays.end() ? 0 : it->second;
}

/// One shared-memory picture the X server reads from; two alternate, so that a frame is written into
/// one while the server may still be reading the other.
struct ShmPicture
{
    XShmSegmentInfo segment{};
    XImage* image = nullptr;
    bool busy = false; // put, its completion not yet heard
};

class Surface;
std::mutex g_surfacesLock;
std::map<HWND, std::shared_ptr<Surface>> g_surfaces;

/// Follows the moves, sizes, visibility and re-parenting of the video window and its ancestors.
class Follower : public QObject
{
public:
    explicit Follower(HWND hwnd) : m_hwnd(hwnd) {}
    void Watch(QWidget* widget);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    HWND m_hwnd;
    std::vector<QPointer<QWidget>> m_watched;
    /// The top-level native window, whose destruction the surface's window must not share.
    QPointer<QWindow> m_native;
};

class Surface
{
public:
    ~Surface() { Close(); }

    bool Open(HWND hwnd)
    {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->display())
            return false;
        m_display = XOpenDisplay(XDisplayString(x11->display()));
        if (!m_display)
            return false;
        // The loss of the X server must not end the process from the display branch's thread: the
        // session's end finishes the recording first. The surface just draws nothing from then on.
        XSetIOErrorExitHandler(
            m_display, [](Display*, void*) {}, nullptr);
        {
            std::lock_guard lock(g_displaysLock);
            g_displays[m_display] = 0;
            if (!g_previousHandler)
                g_previousHandler = XSetErrorHandler(&OnXError);
        }
        Visual* visual = DefaultVisual(m_display, DefaultScreen(m_display));
        // The frames' bytes B, G, R, X are the pixels of a 24-bit true-colour visual on a little-endian
        // machine; any other visual would need a conversion, which the window's paint does instead.
        if (!XShmQueryExtension(m_display) || DefaultDepth(m_display, DefaultScreen(m_display)) != 24 ||
            visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff ||
            ImageByteOrder(m_display) != LSBFirst)
            return false;
        m_completion = XShmGetEventBase(m_display) + ShmCompletion;
        m_hwnd = hwnd;
        m_follower = std::make_unique<Follower>(hwnd);
        return true;
    }

    /// Places the surface over the window's client area, in the window's current top-level native window,
    /// shown when asked and visible. User-interface thread.
    void Update()
    {
        auto w = Find(m_hwnd);
        QWidget* widget = w ? w->widget : nullptr;
        std::lock_guard lock(m_lock);
        if (!m_display || Broken(m_display))
            return;
        QWidget* top = widget ? widget->window() : nullptr;
        const ::Window parent = top && top->internalWinId() ? static_cast<::Window>(top->winId()) : 0;
        const RECT client = w ? ClientRectOf(*w) : RECT{};
        const QPoint origin = widget ? widget->mapTo(top, QPoint(w->insets.left, w->insets.top)) : QPoint();
        const int width = std::max<int>(1, client.right - client.left);
        const int height = std::max<int>(1, client.bottom - client.top);
        m_visible =
            m_shown && parent && widget && widget->isVisible() && client.right > 0 && client.bottom > 0;
        if (!parent)
        {
            Park();
            return;
        }
        if (!m_window)
        {
            XSetWindowAttributes attributes{};
            attributes.background_pixel = BlackPixel(m_display, DefaultScreen(m_display));
            attributes.border_pixel = 0;
            attributes.colormap = DefaultColormap(m_display, DefaultScreen(m_display));
            m_window = XCreateWindow(m_display, parent, origin.x(), origin.y(), static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 0,
                                     DefaultDepth(m_display, DefaultScreen(m_display)), InputOutput,
                                     DefaultVisual(m_display, DefaultScreen(m_display)),
                                     CWBackPixel | CWBorderPixel | CWColormap, &attributes);
            m_gc = XCreateGC(m_display, m_window, 0, nullptr);
            m_parent = parent;
        }
        else if (m_parent != parent)
        {
            XReparentWindow(m_display, m_window, parent, origin.x(), origin.y());
            m_parent = parent;
        }
        XMoveResizeWindow(m_display, m_window, origin.x(), origin.y(), static_cast<unsigned>(width),
                          static_cast<unsigned>(height));
        if (m_visible && !m_unusable)
            XMapRaised(m_display, m_window);
        else
            XUnmapWindow(m_display, m_window);
        m_placed = {};
        XFlush(m_display);
        if (widget)
            m_follower->Watch(widget);
    }

    void SetShown(bool shown)
    {
        {
            std::lock_guard lock(m_lock);
            if (m_shown == shown)
                return;
            m_shown = shown;
        }
        Update();
    }

    /// Takes the surface's window out of a top-level native window that is about to be destroyed, so that
    /// it does not go with it; it comes back at the next update. User-interface thread.
    void Park()
    {
        if (!m_window || Broken(m_display))
            return;
        m_visible = false;
        XUnmapWindow(m_display, m_window);
        XReparentWindow(m_display, m_window, DefaultRootWindow(m_display), 0, 0);
        m_parent = 0;
        XFlush(m_display);
    }
    void ParkLocked()
    {
        std::lock_guard lock(m_lock);
        Park();
    }

    bool Put(const BYTE* pixels, int width, int height, int stride, const RECT& source,
             const RECT& destination)
    {
        const int w = source.right - source.left;
        const int h = source.bottom - source.top;
        if (!pixels || w <= 0 || h <= 0 || source.left < 0 || source.top < 0 || source.right > width ||
            source.bottom > height || stride < width * 4 || destination.right - destination.left != w ||
            destination.bottom - destination.top != h)
            return false;
        std::lock_guard lock(m_lock);
        // Not to be shown (the window shows a message instead): the caller draws as it did before.
        if (!m_display || !m_shown)
            return false;
        // A lost display shows nothing, whoever draws.
        if (!m_visible || !m_window || !m_parent || Broken(m_display))
            return true;
        ShmPicture& picture = m_pictures[m_next];
        if (m_unusable || !Fit(picture, w, h))
        {
            // Without shared memory the surface is of no use: it steps aside for the window's paint.
            if (!m_unusable)
            {
                m_unusable = true;
                XUnmapWindow(m_display, m_window);
                XFlush(m_display);
            }
            return false;
        }
        while (picture.busy)
            AwaitCompletion();
        for (int y = 0; y < h; ++y)
            std::memcpy(picture.image->data + static_cast<std::ptrdiff_t>(y) * picture.image->bytes_per_line,
                        pixels + static_cast<std::ptrdiff_t>(source.top + y) * stride + source.left * 4,
                        static_cast<std::size_t>(w) * 4);
        if (destination.left != m_placed.left || destination.top != m_placed.top ||
            destination.right != m_placed.right || destination.bottom != m_placed.bottom)
        {
            // The bands beside the picture: the window's own background is black.
            XClearWindow(m_display, m_window);
            m_placed = destination;
        }
        XShmPutImage(m_display, m_window, m_gc, picture.image, 0, 0, destination.left, destination.top,
                     static_cast<unsigned>(w), static_cast<unsigned>(h), True);
        picture.busy = true;
        XFlush(m_display);
        m_next = 1 - m_next;
        return true;
    }

    void Close()
    {
        std::lock_guard lock(m_lock);
        if (!m_display)
            return;
        if (Broken(m_display))
        {
            // Only this side's memory is let go: any call on the connection could wait for ever. The
            // connection itself goes with the process, which ends when the display is lost.
            for (ShmPicture& picture : m_pictures)
                Drop(picture);
        }
        else
        {
            for (ShmPicture& picture : m_pictures)
                Release(picture);
            if (m_gc)
                XFreeGC(m_display, m_gc);
            if (m_window)
                XDestroyWindow(m_display, m_window);
            XSync(m_display, False);
            XCloseDisplay(m_display);
        }
        {
            std::lock_guard displays(g_displaysLock);
            g_displays.erase(m_display);
            g_brokenDisplays.erase(m_display);
        }
        m_display = nullptr;
        m_window = 0;
        m_gc = nullptr;
        m_follower.reset();
    }

private:
    /// Makes `picture` `width` x `height`; false when shared memory cannot be had.
    bool Fit(ShmPicture& picture, int width, int height)
    {
        if (picture.image && picture.image->width == width && picture.image->height == height)
            return true;
        Release(picture);
        const int screen = DefaultScreen(m_display);
        picture.image =
            XShmCreateImage(m_display, DefaultVisual(m_display, screen), 24, ZPixmap, nullptr,
                            &picture.segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!picture.image)
            return false;
        picture.segment.shmid = shmget(IPC_PRIVATE,
                                       static_cast<std::size_t>(picture.image->bytes_per_line) *
                                           static_cast<std::size_t>(picture.image->height),
                                       IPC_CREAT | 0600);
        if (picture.segment.shmid < 0)
        {
            XDestroyImage(picture.image);
            picture.image = nullptr;
            return false;
        }
        picture.segment.shmaddr = picture.image->data =
            static_cast<char*>(shmat(picture.segment.shmid, nullptr, 0));
        picture.segment.readOnly = True;
        const int errors = ErrorsOf(m_display);
        bool attached =
            picture.segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(m_display, &picture.segment);
        // A server that cannot reach this machine's memory (a remote display) refuses it; then the
        // window's paint draws the frames.
        XSync(m_display, False);
        attached = attached && ErrorsOf(m_display) == errors;
        // Once the server has attached it, the segment goes when both sides have let it go.
        shmctl(picture.segment.shmid, IPC_RMID, nullptr);
        if (!attached)
        {
            if (picture.segment.shmaddr != reinterpret_cast<char*>(-1))
                shmdt(picture.segment.shmaddr);
            picture.image->data = nullptr;
            XDestroyImage(picture.image);
            picture.image = nullptr;
            return false;
        }
        return true;
    }

    void Release(ShmPicture& picture)
    {
        if (!picture.image)
            return;
        while (picture.busy)
            AwaitCompletion();
        if (!Broken(m_display))
        {
            XShmDetach(m_display, &picture.segment);
            XSync(m_display, False);
        }
        Drop(picture);
    }

    /// Lets go of this side of `picture` only: its memory and the image that describes it.
    static void Drop(ShmPicture& picture)
    {
        if (!picture.image)
            return;
        shmdt(picture.segment.shmaddr);
        picture.image->data = nullptr;
        XDestroyImage(picture.image);
        picture.image = nullptr;
        picture.busy = false;
    }

    /// Waits for the server's next completed put (an error counts as done: the put will not complete).
    void AwaitCompletion()
    {
        if (Broken(m_display))
        {
            for (ShmPicture& picture : m_pictures)
                picture.busy = false;
            return;
        }
        if (!XPending(m_display))
        {
            // A failed put (its window gone) sends no completion: a round trip tells either way.
            XSync(m_display, False);
            if (!XPending(m_display))
            {
                for (ShmPicture& picture : m_pictures)
                    picture.busy = false;
                return;
            }
        }
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type != m_completion)
            return;
        const auto& done = reinterpret_cast<const XShmCompletionEvent&>(event);
        for (ShmPicture& picture : m_pictures)
            if (picture.image && picture.segment.shmseg == done.shmseg)
                picture.busy = false;
    }

    std::mutex m_lock;
    HWND m_hwnd = nullptr;
    Display* m_display = nullptr;
    ::Window m_window = 0;
    ::Window m_parent = 0;
    GC m_gc = nullptr;
    int m_completion = 0;
    bool m_shown = true;
    bool m_visible = false;
    bool m_unusable = false;
    RECT m_placed{};
    ShmPicture m_pictures[2];
    int m_next = 0;
    std::unique_ptr<Follower> m_follower;

public:
    /// Renderers of the window that asked for the surface (user-interface thread).
    int users = 0;
};

std::shared_ptr<Surface> SurfaceOf(HWND hwnd)
{
    std::lock_guard lock(g_surfacesLock);
    auto it = g_surfaces.find(hwnd);
    return it == g_surfaces.end() ? nullptr : it->second;
}

void Follower::Watch(QWidget* widget)
{
    std::vector<QPointer<QWidget>> chain;
    for (QWidget* at = widget; at; at = at->isWindow() ? nullptr : at->parentWidget())
        chain.emplace_back(at);
    QWindow* native = chain.back()->windowHandle();
    if (chain == m_watched && native == m_native)
        return;
    for (const auto& old : m_watched)
        if (old)
            old->removeEventFilter(this);
    if (m_native)
        m_native->removeEventFilter(this);
    m_watched = chain;
    m_native = native;
    for (const auto& now : m_watched)
        now->installEventFilter(this);
    if (m_native)
        m_native->installEventFilter(this);
}

bool Follower::eventFilter(QObject*, QEvent* event)
{
    switch (event->type())
    {
    case QEvent::PlatformSurface:
        if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
            QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
        {
            if (auto surface = SurfaceOf(m_hwnd))
                surface->ParkLocked();
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::WinIdChange:
    case QEvent::WindowStateChange:
        if (auto surface = SurfaceOf(m_hwnd))
            surface->Update();
        break;
    default:
        break;
    }
    return false;
}
} // namespace

namespace platform::window
{
bool CreateVideoSurface(HWND hwnd)
{
    if (!IsUiThread() || !Find(hwnd) || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    if (auto existing = SurfaceOf(hwnd))
    {
        ++existing->users;
        return true;
    }
    auto surface = std::make_shared<Surface>();
    surface->users = 1;
    if (!surface->Open(hwnd))
        return false;
    {
        std::lock_guard lock(g_surfacesLock);
        g_surfaces[hwnd] = surface;
    }
    surface->Update();
    return true;
}

void DestroyVideoSurface(HWND hwnd)
{
    std::shared_ptr<Surface> surface;
    {
        std::lock_guard lock(g_surfacesLock);
        auto it = g_surfaces.find(hwnd);
        if (it == g_surfaces.end() || --it->second->users > 0)
            return;
        surface = std::move(it->second);
        g_surfaces.erase(it);
    }
    surface->Close();
}

void ShowVideoSurface(HWND hwnd, bool shown)
{
    if (auto surface = SurfaceOf(hwnd))
        surface->SetShown(shown);
}

bool PutVideoFrame(HWND hwnd, const BYTE* pixels, int width, int height, int stride, const RECT& source,
                   const RECT& destination)
{
    auto surface = SurfaceOf(hwnd);
    return surface && surface->Put(pixels, width, height, stride, source, destination);
}
} // namespace platform::window

namespace platform::window::detail
{
void KeepXlibFromEndingTheProcess()
{
    // Xlib's default handler of a lost connection ends the process itself, from whichever thread met the
    // loss first (the display branch's, often); this one marks the connection as no longer to be used and
    // returns, and the exit handlers below do nothing.
    XSetIOErrorHandler(&OnXConnectionLost);
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->display())
        XSetIOErrorExitHandler(
            x11->display(), [](Display*, void*) {}, nullptr);
}
} // namespace platform::window::detail

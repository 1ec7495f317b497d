// The desktop's window manager, as far as the window layer needs to know of it.

#include "platform/window/WindowInternal.h"

#include <QGuiApplication>
#include <QWindow>

#if BREVICAM_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#endif

#include <cstdlib>
#include <string>

namespace platform::window::detail
{
bool WindowManagerIconifies()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
#if BREVICAM_HAVE_XCB
    // A window manager that follows the desktop conventions names its check window on the root window.
    // It can start or go while the program runs, so the root window is asked each time.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return false;
    xcb_connection_t* c = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return false;
    const std::string name = "_NET_SUPPORTING_WM_CHECK";
    bool present = false;
    auto atomCookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.c_str());
    if (auto* atom = xcb_intern_atom_reply(c, atomCookie, nullptr))
    {
        if (atom->atom != XCB_NONE)
        {
            auto cookie = xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1);
            if (auto* reply = xcb_get_property_reply(c, cookie, nullptr))
            {
                present = reply->format == 32 && xcb_get_property_value_length(reply) >= 4;
                std::free(reply);
            }
        }
        std::free(atom);
    }
    return present;
#else
    return false;
#endif
}

void MarkTransientFor(QWindow* window, QWindow* owner)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
#if BREVICAM_HAVE_XCB
    // Qt names the owner of dialogs and tool windows only; an owned window of ours is often neither (the
    // skinned dialogs over their layered backgrounds). Without the hint the window manager stacks the
    // windows freely, and a background can come above its own dialog after they were hidden and shown.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return;
    xcb_connection_t* c = x11->connection();
    const auto self = static_cast<xcb_window_t>(window->winId());
    if (owner)
    {
        const auto ownerId = static_cast<xcb_window_t>(owner->winId());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, self, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                            &ownerId);
    }
    else
        xcb_delete_property(c, self, XCB_ATOM_WM_TRANSIENT_FOR);
    xcb_flush(c);
#else
    (void)owner;
#endif
}
} // namespace platform::window::detail

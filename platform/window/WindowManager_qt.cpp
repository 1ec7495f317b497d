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
#include <vector>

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
void ForgetIconicState(QWindow* window)
{
    if (!window || !window->handle() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
#if BREVICAM_HAVE_XCB
    // Qt asks for the iconic state in the window's hints when it minimises a window, and resets them only
    // when it is told to restore it itself: a window the window manager restored keeps asking to start as
    // an icon, and the next time it is mapped (after it was hidden) the window manager maps it iconic.
    // What stays on an unmapped window of an earlier state is cleared before it is mapped again.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return;
    xcb_connection_t* c = x11->connection();
    const auto self = static_cast<xcb_window_t>(window->winId());
    auto attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, self), nullptr);
    const bool unmapped = attributes && attributes->map_state == XCB_MAP_STATE_UNMAPPED;
    std::free(attributes);
    if (!unmapped)
        return;
    auto atomOf = [c](const std::string& name)
    {
        xcb_atom_t atom = XCB_NONE;
        auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str());
        if (auto* reply = xcb_intern_atom_reply(c, cookie, nullptr))
        {
            atom = reply->atom;
            std::free(reply);
        }
        return atom;
    };
    // WM_HINTS: flags, input, initial state, ...; StateHint is bit 1, NormalState 1, IconicState 3.
    constexpr uint32_t kStateHint = 1u << 1;
    constexpr uint32_t kNormalState = 1;
    constexpr uint32_t kIconicState = 3;
    if (auto* hints = xcb_get_property_reply(
            c, xcb_get_property(c, 0, self, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr))
    {
        if (hints->format == 32 && xcb_get_property_value_length(hints) >= 12)
        {
            const auto* words = static_cast<const uint32_t*>(xcb_get_property_value(hints));
            std::vector<uint32_t> values(words, words + xcb_get_property_value_length(hints) / 4);
            if ((values[0] & kStateHint) && values[2] == kIconicState)
            {
                values[2] = kNormalState;
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, self, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                                    static_cast<uint32_t>(values.size()), values.data());
            }
        }
        std::free(hints);
    }
    const xcb_atom_t state = atomOf("_NET_WM_STATE");
    const xcb_atom_t hidden = atomOf("_NET_WM_STATE_HIDDEN");
    if (state == XCB_NONE || hidden == XCB_NONE)
        return;
    auto cookie = xcb_get_property(c, 0, self, state, XCB_ATOM_ATOM, 0, 64);
    auto* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply)
        return;
    std::vector<xcb_atom_t> kept;
    bool found = false;
    if (reply->format == 32)
    {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count; ++i)
        {
            if (atoms[i] == hidden)
                found = true;
            else
                kept.push_back(atoms[i]);
        }
    }
    std::free(reply);
    if (found)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, self, state, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(kept.size()), kept.data());
    xcb_flush(c);
#endif
}
} // namespace platform::window::detail

// The window tree: parents and children, sibling order, enumeration, and finding windows by class, text or
// point.

#include "platform/window/WindowInternal.h"
#include "platform/window/WindowState.h"

#include <algorithm>

namespace platform::window::detail
{
// A window whose parent can no longer be found falls back to the top-level list, so callers always
// get a list to search or edit, though the window may not be in it.
std::vector<HWND>& SiblingsOf(Window& w)
{
    if (w.parent)
        if (auto p = Find(w.parent))
            return p->children;
    return g_topLevels;
}

void Unlink(Window& w)
{
    auto& list = SiblingsOf(w);
    // Removes every copy of the handle; a window that is not in the list leaves it unchanged.
    list.erase(std::remove(list.begin(), list.end(), w.hwnd), list.end());
}

// Walks depth-first, each parent before its children, in sibling order. Handles are pushed even
// when Find fails, which is why the enumerators check IsWindow before calling back.
void Subtree(HWND h, std::vector<HWND>& out)
{
    out.push_back(h);
    if (auto w = Find(h))
        for (HWND c : std::vector<HWND>(w->children))
            Subtree(c, out);
}

// Climbs parents starting at `h` itself, so the result is true when `ancestor == h`.
bool IsDescendantOrSelf(HWND ancestor, HWND h)
{
    for (auto w = Find(h); w; w = Find(w->parent))
        if (w->hwnd == ancestor)
            return true;
    return false;
}
} // namespace platform::window::detail

using namespace platform::window::detail;

// ---------------------------------------------------------------------------------------------------------
// The window tree
// ---------------------------------------------------------------------------------------------------------

HWND GetParent(HWND hwnd)
{
    PW_ON_UI_THREAD(GetParent(hwnd));
    auto w = Get(hwnd);
    if (!w)
        return nullptr;
    if (w->parent)
        return w->parent;
    // A child reports its parent and a pop-up top-level window reports its owner. Any other
    // top-level window gives null.
    return (w->style & WS_POPUP) ? w->owner : nullptr;
}

HWND SetParent(HWND hwnd, HWND newParent)
{
    PW_ON_UI_THREAD(SetParent(hwnd, newParent));
    auto w = Get(hwnd);
    if (!w)
        return nullptr;
    // Passing the desktop handle means making the window top-level.
    if (newParent == kDesktop)
        newParent = nullptr;
    WindowPtr np;
    if (newParent)
    {
        np = Get(newParent);
        // Putting a window under itself or one of its own descendants would close a loop in the
        // parent chain, which the upward walks (IsDescendantOrSelf, GetAncestor) would then never
        // leave.
        if (!np || IsDescendantOrSelf(hwnd, newParent))
            return nullptr;
    }
    // The previous parent is returned, or the desktop handle for a window that was top-level.
    const HWND old = w->parent ? w->parent : kDesktop;
    Unlink(*w);
    w->parent = newParent;
    if (np)
    {
        // The front of a child list is the top of the sibling z-order, so the moved window lands
        // on top. Child windows carry no owner.
        np->children.insert(np->children.begin(), hwnd);
        w->owner = nullptr;
    }
    else
        MoveToFront(hwnd);
    if (w->widget)
    {
        const bool visible = w->visible;
        if (np)
            w->widget->setParent(np->widget, Qt::Widget);
        else
        {
            // Becoming top-level takes the window's own top-level flags, and a layered window
            // needs translucency again.
            w->widget->setParent(nullptr, FlagsFor(*w));
            if (w->exStyle & WS_EX_LAYERED)
                w->widget->setAttribute(Qt::WA_TranslucentBackground, true);
        }
        // The widget's coordinates change meaning from parent-relative to screen, so the geometry
        // is computed again.
        w->widget->setGeometry(WidgetGeometry(*w));
        // Qt hides a widget when it is re-parented, so a window the tree calls visible is shown
        // again.
        if (visible)
            w->widget->show();
        if (np)
            RaiseWidget(w->widget);
    }
    return old;
}

HWND GetAncestor(HWND hwnd, UINT flags)
{
    PW_ON_UI_THREAD(GetAncestor(hwnd, flags));
    auto w = Get(hwnd);
    if (!w)
        return nullptr;
    switch (flags)
    {
    case GA_PARENT:
        // A top-level window reports the desktop as its parent.
        return w->parent ? w->parent : kDesktop;
    case GA_ROOT:
    case GA_ROOTOWNER:
    {
        auto root = w;
        while (root->parent)
            root = Find(root->parent);
        // For GA_ROOTOWNER, after reaching the top of the parent chain, owners are followed until
        // one can no longer be found.
        if (flags == GA_ROOTOWNER)
            while (auto o = Find(root->owner))
                root = o;
        return root->hwnd;
    }
    default:
        return nullptr;
    }
}

HWND GetWindow(HWND hwnd, UINT cmd)
{
    PW_ON_UI_THREAD(GetWindow(hwnd, cmd));
    auto w = Get(hwnd);
    if (!w)
        return nullptr;
    // Children are kept top first, so this is the top-most child.
    if (cmd == GW_CHILD)
        return w->children.empty() ? nullptr : w->children.front();
    if (cmd == GW_OWNER)
        return w->parent ? nullptr : w->owner;
    if (cmd == GW_ENABLEDPOPUP)
        return nullptr;
    const auto& list = SiblingsOf(*w);
    auto it = std::find(list.begin(), list.end(), hwnd);
    // A window missing from its sibling list, for example one under a parent that cannot be found,
    // has no neighbours.
    if (it == list.end())
        return nullptr;
    switch (cmd)
    {
    // Lists run top to bottom. With siblings [A, B, C], GW_HWNDNEXT of A gives B, and GW_HWNDPREV
    // of A gives null.
    case GW_HWNDFIRST:
        return list.front();
    case GW_HWNDLAST:
        return list.back();
    case GW_HWNDNEXT:
        return (it + 1) == list.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV:
        return it == list.begin() ? nullptr : *(it - 1);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HWND GetTopWindow(HWND hwnd)
{
    PW_ON_UI_THREAD(GetTopWindow(hwnd));
    // Null or the desktop gives the top-most top-level window.
    if (!hwnd || hwnd == kDesktop)
        return g_topLevels.empty() ? nullptr : g_topLevels.front();
    return GetWindow(hwnd, GW_CHILD);
}

HWND GetDesktopWindow()
{
    return kDesktop;
}

HWND GetDlgItem(HWND dialog, int id)
{
    PW_ON_UI_THREAD(GetDlgItem(dialog, id));
    auto w = Get(dialog);
    if (!w)
        return nullptr;
    // Searches direct children only and returns the highest one in the z-order whose ID matches.
    for (HWND c : w->children)
        if (auto x = Find(c); x && static_cast<int>(x->id) == id)
            return c;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd)
{
    PW_ON_UI_THREAD(GetDlgCtrlID(hwnd));
    auto w = Get(hwnd);
    return w && w->parent ? static_cast<int>(w->id) : 0;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam)
{
    PW_ON_UI_THREAD(EnumChildWindows(parent, proc, lParam));
    if (!proc)
        return FALSE;
    std::vector<HWND> all;
    // For the desktop, every top-level window and all of its descendants are listed. Otherwise the
    // parent's own entry, which Subtree puts first, is dropped.
    if (!parent || parent == kDesktop)
    {
        for (HWND h : g_topLevels)
            Subtree(h, all);
    }
    else
    {
        Subtree(parent, all);
        if (!all.empty())
            all.erase(all.begin());
    }
    // The list is taken before any callback runs. Windows destroyed meanwhile are skipped, and
    // stopping early still returns TRUE.
    for (HWND h : all)
        if (IsWindow(h) && !proc(h, lParam))
            break;
    return TRUE;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam)
{
    PW_ON_UI_THREAD(EnumWindows(proc, lParam));
    if (!proc)
        return FALSE;
    for (HWND h : std::vector<HWND>(g_topLevels))
        if (IsWindow(h) && !proc(h, lParam))
            break;
    return TRUE;
}

HWND FindWindow(LPCSTR className, LPCSTR windowName)
{
    PW_ON_UI_THREAD(FindWindow(className, windowName));
    auto cls = className ? FindClass(className) : nullptr;
    // An unknown class name matches nothing. A null class or null text matches any window.
    if (className && !cls)
        return nullptr;
    for (HWND h : g_topLevels)
    {
        auto w = Find(h);
        if (!w || w->destroying)
            continue;
        if (cls && w->cls != cls)
            continue;
        if (windowName && w->text != windowName)
            continue;
        return h;
    }
    return nullptr;
}

namespace
{
bool Contains(const Window& w, QPoint screen)
{
    // The point is made relative to the window's own top-left corner. For example, a rect of
    // (100,100)-(300,200) and a screen point of (150,120) give local (50,20), inside the 200x100
    // box, and any region is then tested against that same local point.
    const QPoint local = screen - WindowOriginOnScreen(w);
    const QRect r(0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top);
    if (!r.contains(local))
        return false;
    return !w.hasRegion || w.shape.contains(local);
}

// The first visible child that holds the point wins, which is the top-most since lists run top
// first. A disabled child ends the descent and hands the point to its parent.
HWND Deepest(const WindowPtr& w, QPoint screen)
{
    for (HWND c : w->children)
    {
        auto child = Find(c);
        if (!child || !child->visible || !Contains(*child, screen))
            continue;
        if (!child->enabled)
            return w->hwnd;
        return Deepest(child, screen);
    }
    return w->hwnd;
}
} // namespace

HWND WindowFromPoint(POINT p)
{
    PW_ON_UI_THREAD(WindowFromPoint(p));
    const QPoint screen(p.x, p.y);
    for (HWND h : g_topLevels)
    {
        auto w = Find(h);
        if (!w || !w->visible || w->minimized || w->destroying)
            continue;
        // Layered click-through windows are the ones FlagsFor makes transparent for input, so the
        // point falls through to the windows below.
        if ((w->exStyle & WS_EX_LAYERED) && (w->exStyle & WS_EX_TRANSPARENT))
            continue;
        if (Contains(*w, screen))
            return Deepest(w, screen);
    }
    return nullptr;
}

HWND ChildWindowFromPoint(HWND parent, POINT p)
{
    PW_ON_UI_THREAD(ChildWindowFromPoint(parent, p));
    auto w = Get(parent);
    if (!w)
        return nullptr;
    const RECT c = ClientRectOf(*w);
    if (p.x < 0 || p.y < 0 || p.x >= c.right || p.y >= c.bottom)
        return nullptr;
    // On a mirrored window the x coordinate is flipped: with a client width of 200, x=10 becomes
    // 189.
    if (IsMirrored(*w))
        p.x = c.right - 1 - p.x;
    // Hidden and disabled children are not skipped here. The parent is returned when no child's
    // rect holds the point.
    for (HWND h : w->children)
    {
        auto child = Find(h);
        if (child && p.x >= child->rect.left && p.x < child->rect.right && p.y >= child->rect.top &&
            p.y < child->rect.bottom)
            return h;
    }
    return parent;
}

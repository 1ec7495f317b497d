#pragma once

// The tree view's own state and the helpers its files share: items, painting, scrolling and the keyboard, and
// the messages. Used only by the tree view's files.

#include "platform/listview/TreeView.h"
#include "platform/listview/ViewCommon.h"

#include <string>
#include <unordered_set>
#include <vector>

struct _TREEITEM
{
    std::string text;
    bool textCallback = false;
    int image = 0;
    int selectedImage = 0;
    LPARAM param = 0;
    UINT state = 0;
    int children = 0;   // cChildren: 0, 1 or I_CHILDRENCALLBACK
    int textWidth = -1; // measured on demand, -1 until then
    _TREEITEM* parent = nullptr;
    std::vector<_TREEITEM*> kids;
};

namespace platform::listview::tree
{
inline constexpr int kDefaultIndent = 19;
inline constexpr int kMaxTextLength = 1024;
inline constexpr int kButtonSize = 9;

struct TreeState
{
    _TREEITEM root; // holds the top-level items; never handed out
    std::unordered_set<_TREEITEM*> live;
    HIMAGELIST lists[3] = {nullptr, nullptr, nullptr};
    HTREEITEM caret = nullptr;
    HTREEITEM drop = nullptr;
    int top = 0;     // first visible row
    int originX = 0; // pixels
    int indent = kDefaultIndent;
    int itemHeight = 0; // 0: derived from the font and the images
    int textHeight = 0;
    HFONT font = nullptr;
    COLORREF back = CLR_DEFAULT;
    COLORREF text = CLR_DEFAULT;
    HWND tooltips = nullptr;
    bool redraw = true;
    HTREEITEM pressed = nullptr;
    bool pressedRight = false;
    POINT pressPoint{0, 0};
    bool dragged = false;

    ~TreeState()
    {
        for (_TREEITEM* item : live)
            delete item;
    }
};

struct RowRects
{
    RECT row;
    RECT button;
    RECT icon;
    RECT label;
};

DWORD Style(HWND hwnd);

bool Live(const TreeState& s, HTREEITEM item);

int Level(HTREEITEM item);

bool HasChildren(HTREEITEM item);

bool Expanded(HTREEITEM item);

void CollectVisible(HTREEITEM parent, std::vector<HTREEITEM>& out);

std::vector<HTREEITEM> Visible(TreeState& s);

int RowOf(TreeState& s, HTREEITEM item);

LRESULT Notify(HWND hwnd, NMHDR& header, UINT code);

TVITEMA Describe(HTREEITEM item);

LRESULT NotifyTree(HWND hwnd, UINT code, UINT action, HTREEITEM oldItem, HTREEITEM newItem,
                   POINT at = POINT{0, 0});

std::string TextOf(HWND hwnd, TreeState& s, HTREEITEM item);

bool Select(HWND hwnd, TreeState& s, HTREEITEM item, UINT action);

bool IsAncestor(HTREEITEM ancestor, HTREEITEM item);

/// Expands or collapses. `always` (mouse, keyboard) sends TVN_ITEMEXPANDING/ED every time; TVM_EXPAND sends
/// them only until the item has been expanded once.
bool Expand(HWND hwnd, TreeState& s, HTREEITEM item, UINT code, bool always);

void Forget(TreeState& s, HTREEITEM item);

void NotifyDeletes(HWND hwnd, HTREEITEM item);

bool Delete(HWND hwnd, TreeState& s, HTREEITEM item);

HTREEITEM Insert(HWND hwnd, TreeState& s, const TVINSERTSTRUCTA* in);

bool GetItem(HWND hwnd, TreeState& s, TVITEMA* out);

bool SetItem(HWND hwnd, TreeState& s, const TVITEMA* in);

HTREEITEM Sibling(HTREEITEM item, int delta);

HTREEITEM Next(TreeState& s, UINT code, HTREEITEM item);

void SortKids(TreeState& s, HTREEITEM parent, bool recurse, PFNTVCOMPARE compare, LPARAM data);

RECT Client(HWND hwnd);

HFONT FontOf(const TreeState& s);

int TextHeight(HWND hwnd, TreeState& s);

SIZE ImageSize(const TreeState& s);

int RowHeight(HWND hwnd, TreeState& s);

int RowsPerPage(HWND hwnd, TreeState& s);

int TextWidth(HWND hwnd, TreeState& s, const std::string& text);

/// The left edge of the item's image (or text) in content coordinates.
int ContentLeft(HWND hwnd, TreeState& s, HTREEITEM item);

bool Rects(HWND hwnd, TreeState& s, HTREEITEM item, RowRects& r);

HTREEITEM HitTest(HWND hwnd, TreeState& s, POINT p, UINT& flags);

void DrawButton(HDC dc, const RECT& area, bool expanded);

void DrawDefault(HWND hwnd, TreeState& s, HDC dc, HTREEITEM item, const NMTVCUSTOMDRAW& cd);

void Paint(HWND hwnd, TreeState& s);

void UpdateScroll(HWND hwnd, TreeState& s);

using detail::Changed;

void ScrollTo(HWND hwnd, TreeState& s, int x, int top);

/// Opens every collapsed ancestor and scrolls the item into view.
bool EnsureVisible(HWND hwnd, TreeState& s, HTREEITEM item);

void Scroll(HWND hwnd, TreeState& s, bool vertical, WORD code, int thumb);

void KeyDown(HWND hwnd, TreeState& s, UINT key);

LRESULT Handle(HWND hwnd, TreeState& s, UINT msg, WPARAM wParam, LPARAM lParam);

LRESULT CALLBACK TreeViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
} // namespace platform::listview::tree

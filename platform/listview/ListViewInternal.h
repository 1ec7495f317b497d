#pragma once

// The list view's own state and the helpers its files share: items and columns, painting, scrolling,
// the mouse and the keyboard, and the messages. Used only by the list view's files.

#include "platform/listview/ListView.h"
#include "platform/listview/ViewCommon.h"

#include <string>
#include <vector>

namespace platform::listview::list
{
inline constexpr int kDefaultColumnWidth = 100;
inline constexpr int kIconLineStep = 20;
inline constexpr int kMaxTextLength = 1024;

struct Item
{
    std::string text;
    bool textCallback = false;
    int image = 0;
    LPARAM param = 0;
    UINT state = 0;
    int indent = 0;
    std::vector<std::string> sub; // sub-item texts, index 0 = sub-item 1
};

struct Column
{
    std::string text;
    int width = kDefaultColumnWidth;
    int fmt = LVCFMT_LEFT;
};

/// Where one item is: its whole cell or row, its image, and its label (the first column in the report view).
struct ItemRectangles
{
    RECT bounds{};
    RECT icon{};
    RECT label{};
};

struct ViewState
{
    std::vector<Item> items;
    std::vector<Column> columns;
    HIMAGELIST lists[3] = {nullptr, nullptr, nullptr};
    int spacingX = 0; // 0: derived from the image size
    int spacingY = 0;
    int originX = 0; // pixels
    int originY = 0; // pixels in the icon views, the top row in report and list views
    int mark = -1;
    int hot = -1;
    HFONT font = nullptr;
    int textHeight = 0;
    COLORREF back = CLR_DEFAULT;
    COLORREF text = CLR_DEFAULT;
    COLORREF textBack = CLR_DEFAULT;
    DWORD exStyle = 0;
    HWND tooltips = nullptr;
    bool redraw = true;
    int pressed = -1; // item under a button press, until a drag starts or the button goes up
    bool pressedRight = false;
    POINT pressPoint{0, 0};
    bool dragged = false;
    bool hovering = false;
};

DWORD Style(HWND hwnd);

DWORD View(HWND hwnd);

bool RowView(HWND hwnd);

int Count(const ViewState& s);

bool Valid(const ViewState& s, long long index);

LRESULT Notify(HWND hwnd, NMHDR& header, UINT code);

LRESULT NotifyItem(HWND hwnd, UINT code, int index, LPARAM param, POINT at = POINT{0, 0}, UINT newState = 0,
                   UINT oldState = 0, UINT changed = 0);

LRESULT NotifyActivate(HWND hwnd, UINT code, int index, POINT at, UINT keys);

std::string TextOf(HWND hwnd, ViewState& s, int index, int subItem);

int ImageOf(HWND hwnd, ViewState& s, int index);

bool SetState(HWND hwnd, ViewState& s, int index, UINT state, UINT mask);

void SetStateAll(HWND hwnd, ViewState& s, UINT state, UINT mask);

int Focused(const ViewState& s);

int Insert(HWND hwnd, ViewState& s, const LVITEMA* in);

void LoseSelectionBeforeDeletion(HWND hwnd, ViewState& s, int index);

bool Delete(HWND hwnd, ViewState& s, long long index);

void DeleteAll(HWND hwnd, ViewState& s);

bool GetItem(HWND hwnd, ViewState& s, LVITEMA* out);

bool SetText(HWND hwnd, ViewState& s, int index, int subItem, LPCSTR text);

bool SetItem(HWND hwnd, ViewState& s, const LVITEMA* in);

int NextItem(HWND hwnd, ViewState& s, int start, UINT flags);

void Sort(HWND hwnd, ViewState& s, PFNLVCOMPARE compare, LPARAM data);

int Find(ViewState& s, HWND hwnd, int start, const LVFINDINFOA* info);

void DestroyLists(HWND hwnd, ViewState& s);

RECT Client(HWND hwnd);

int TextHeight(HWND hwnd, ViewState& s);

SIZE ImageSize(const ViewState& s, int which);

int RowHeight(HWND hwnd, ViewState& s);

SIZE Spacing(HWND hwnd, ViewState& s);

int Columns(HWND hwnd, ViewState& s);

int TotalWidth(HWND hwnd, const ViewState& s);

int RowsPerPage(HWND hwnd, ViewState& s);

int ItemsPerPage(HWND hwnd, ViewState& s);

SIZE ContentSize(HWND hwnd, ViewState& s, int count, int width);

/// The rectangles of one item, in client coordinates. False for no item.
bool ItemRects(HWND hwnd, ViewState& s, int index, ItemRectangles& r);

void InvalidateItem(HWND hwnd, ViewState& s, int index);

int HitTest(HWND hwnd, ViewState& s, POINT p, UINT& flags, int* subItem = nullptr);

COLORREF Or(COLORREF color, int sys);

void DrawDefault(HWND hwnd, ViewState& s, HDC dc, int index, const NMLVCUSTOMDRAW& cd);

void Paint(HWND hwnd, ViewState& s);

void UpdateScroll(HWND hwnd, ViewState& s);

using detail::Changed;

void ScrollTo(HWND hwnd, ViewState& s, int x, int y);

bool EnsureVisible(HWND hwnd, ViewState& s, int index, bool partialOK);

void Scroll(HWND hwnd, ViewState& s, bool vertical, WORD code, int thumb);

/// Selects the items from the selection mark to `index` and no others, and focuses `index`.
void SelectRange(HWND hwnd, ViewState& s, int index);

/// Selects and focuses `index` alone and sets the mark on it.
void SelectOnly(HWND hwnd, ViewState& s, int index);

void Click(HWND hwnd, ViewState& s, POINT p, UINT keys, bool right);

void KeyDown(HWND hwnd, ViewState& s, UINT key);

LRESULT Handle(HWND hwnd, ViewState& s, UINT msg, WPARAM wParam, LPARAM lParam);

LRESULT CALLBACK ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
} // namespace platform::listview::list

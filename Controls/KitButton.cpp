/*
 * Implements the check and pressed-look helpers that both kit buttons share. These cover setting a
 * check, including clearing a radio group, reading alignment and kind from the style bits, and
 * making the pushed look follow the pointer.
 */
#include "Controls/KitButton.h"

#include "Controls/RadioGroup.h"

namespace
{
template <class Flag> void SetCheck(CWnd* button, int kind, bool check, Flag& checked)
{
    // A push button (kind 0) never keeps a check; when a radio button is checked, the others in
    // its group are unchecked.
    checked = (kind != 0 && check) ? 1 : 0;
    if (kind == 4 && checked)
        UncheckRadioGroup(button);
    button->Invalidate();
}
} // namespace

void SetKitButtonCheck(CWnd* button, int kind, bool check, BOOL& checked)
{
    SetCheck(button, kind, check, checked);
}

void SetKitButtonCheck(CWnd* button, int kind, bool check, BYTE& checked)
{
    SetCheck(button, kind, check, checked);
}

void ReadKitButtonStyle(DWORD style, UINT* align, int* kind)
{
    if (style & BS_LEFT)
        *align = DT_LEFT;
    else if (style & BS_RIGHT)
        *align = DT_RIGHT;
    else
        *align = DT_CENTER;
    if ((style & 3) == 3)
        *kind = 2;
    else if ((style & 9) == 9)
        *kind = 4;
    else
        *kind = 0;
}

bool PushedFollowsPointer(CWnd* button, CPoint screenPoint)
{
    const bool over = WindowFromPoint(screenPoint) == button->m_hWnd;
    const bool pushed = (button->SendMessage(BM_GETSTATE) & BST_PUSHED) != 0;
    // The state is sent only when it differs, so mouse moves that do not cross the button's edge
    // cause no repaint.
    if (over == pushed)
        return false;
    button->SendMessage(BM_SETSTATE, over);
    return true;
}

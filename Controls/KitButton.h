#pragma once

#include "platform/window/Afx.h"

/// Behaviour the kit's two owner-drawn buttons share.

/// The text alignment (DT_LEFT, DT_RIGHT or DT_CENTER) and the kind (0 push button, 2 check box, 4 radio
/// button) that a button's style bits ask for.
void ReadKitButtonStyle(DWORD style, UINT* align, int* kind);

/// While the mouse is captured, a pressed button looks pressed only while the pointer is over it: sets
/// the button's pushed state to whether `screenPoint` lies over it. True when the state changed.
bool PushedFollowsPointer(CWnd* button, CPoint screenPoint);

/// The caption colours of a kit button: a new normal colour also becomes the hover and pressed colours
/// while those were not set apart from it.
struct KitTextColors
{
    COLORREF& normal;
    COLORREF& hover;
    COLORREF& pressed;
    COLORREF& disabled;

    void Set(COLORREF newNormal, COLORREF newDisabled) const
    {
        if (normal == hover)
            hover = pressed = newNormal;
        disabled = newDisabled;
        normal = newNormal;
    }
};

/// BN_CLICKED reflected to a kit button: the press ends (capture released, pressed flag cleared) and the
/// button and its parent are repainted at once. FALSE: the parent receives the notification as well.
template <class Flag> BOOL EndKitButtonPress(CWnd* button, Flag& leftButtonDown)
{
    if (CWnd::GetCapture() == button)
        ReleaseCapture();
    leftButtonDown = 0;
    button->Invalidate();
    if (CWnd* parent = button->GetParent())
        parent->UpdateWindow();
    return FALSE;
}

/// BM_SETCHECK on a kit button of the given kind: only check boxes and radio buttons keep a check, and a
/// radio button checked unchecks the others of its group.
void SetKitButtonCheck(CWnd* button, int kind, bool check, BOOL& checked);
void SetKitButtonCheck(CWnd* button, int kind, bool check, BYTE& checked);

/// The group's message that a radio button is no longer checked.
template <class Flag> void UncheckKitButton(CWnd* button, Flag& checked)
{
    if (checked)
    {
        checked = 0;
        button->Invalidate();
    }
}

/*
 * Exercises a window and GDI class layer with message-map macros over Qt-hosted windows: handler
 * lookup and chaining, dispatch that swallows handler exceptions, attaching and subclassing
 * handles, routing of commands, notifications and reflected control messages, dialogs with data
 * exchange, drawing wrappers, tooltips and the application run. The small window classes in the
 * anonymous namespace record each handler call as a string in the shared g_calls log. The fixture
 * clears that log before each test, and each test then compares the recorded sequence. The
 * application tests run AfxWinMain in a death-test child process, because the run lasts until quit
 * and one case ends the process itself.
 */
#include "DialogTemplateBuilder.h"
#include "WindowTestSupport.h"
#include "window_test_ids.h"

#include "platform/resources/Resources.h"
#include "platform/window/Controls.h"
#include "platform/window/DC.h"
#include "platform/window/Dialog.h"
#include "platform/window/Extras.h"
#include "platform/window/WinApp.h"

#include <QKeyEvent>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <stdexcept>

using namespace window_test;

namespace
{
// Shared call log. Handlers append to it, SetUp empties it, and tests also clear it between phases
// so each expectation covers only the steps after it.
std::vector<std::string> g_calls;

class CBaseWnd : public CWnd
{
public:
    // Records the point and whether MK_LBUTTON was set. For example, MAKELPARAM(3, 4) with
    // MK_LBUTTON gives "base down 3,4 left".
    afx_msg void OnLButtonDown(UINT flags, CPoint point)
    {
        g_calls.push_back("base down " + std::to_string(point.x) + "," + std::to_string(point.y) +
                          ((flags & MK_LBUTTON) ? " left" : ""));
    }
    afx_msg LRESULT OnShared(WPARAM w, LPARAM)
    {
        g_calls.push_back("base shared");
        // Returns w + 1 so a test can tell this handler from the derived one, which adds 100.
        // WM_APP with 1 gives 2 here and 101 on CDerivedWnd.
        return static_cast<LRESULT>(w + 1);
    }
    // Throws out of a handler to show that dispatch stops the exception. The test expects
    // SendMessage to return 0 and nothing to be recorded.
    afx_msg LRESULT OnThrow(WPARAM, LPARAM) { throw std::runtime_error("handler failed"); }

protected:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBaseWnd, CWnd)
ON_WM_LBUTTONDOWN()
ON_MESSAGE(WM_APP, OnShared)
ON_MESSAGE(WM_APP + 9, OnThrow)
END_MESSAGE_MAP()

class CDerivedWnd : public CBaseWnd
{
public:
    // Handles WM_APP in the derived map, which is searched before CBaseWnd's map, so this handler
    // hides the base one.
    afx_msg LRESULT OnShared(WPARAM w, LPARAM)
    {
        g_calls.push_back("derived shared");
        return static_cast<LRESULT>(w + 100);
    }
    afx_msg void OnTimer(UINT_PTR id) { g_calls.push_back("timer " + std::to_string(id)); }
    // Returning 0 lets creation go on. The name comes from the CREATESTRUCT, so "made" in CreateEx
    // is recorded as "create made".
    afx_msg int OnCreate(LPCREATESTRUCT cs)
    {
        g_calls.push_back(std::string("create ") + cs->lpszName);
        return 0;
    }
    // Expected to be the only call recorded during DestroyWindow, after the handle is already
    // detached.
    void PostNcDestroy() override { g_calls.push_back("post nc destroy"); }

protected:
    DECLARE_MESSAGE_MAP()
};

// Chains to CBaseWnd, so WM_LBUTTONDOWN, which this map lacks, still reaches the base handler.
BEGIN_MESSAGE_MAP(CDerivedWnd, CBaseWnd)
ON_WM_CREATE()
ON_WM_TIMER()
ON_MESSAGE(WM_APP, OnShared)
END_MESSAGE_MAP()

/// A parent that records the commands and notifications that reach it.
class CParentWnd : public CWnd
{
public:
    afx_msg void OnFirst() { g_calls.push_back("parent first"); }
    afx_msg void OnSecond() { g_calls.push_back("parent second"); }
    afx_msg void OnRange(UINT id) { g_calls.push_back("parent range " + std::to_string(id)); }
    afx_msg void OnNotifyCode(NMHDR* header, LRESULT* result)
    {
        g_calls.push_back("parent notify " + std::to_string(header->idFrom));
        *result = 7;
    }

protected:
    DECLARE_MESSAGE_MAP()
};

// Button 10 is the self-handling button, so OnFirst is never recorded. Button 25 falls inside the
// inclusive range 20–29 and reaches OnRange. A notification counts only when both its code is
// NM_CLICK and its sender id is 30.
BEGIN_MESSAGE_MAP(CParentWnd, CWnd)
ON_BN_CLICKED(10, OnFirst)
ON_BN_CLICKED(11, OnSecond)
ON_COMMAND_RANGE(20, 29, OnRange)
ON_NOTIFY(NM_CLICK, 30, OnNotifyCode)
END_MESSAGE_MAP()

/// A button that handles its own click (the parent never sees it) and draws itself.
class CSelfButton : public CButton
{
public:
    afx_msg void OnClicked() { g_calls.push_back("self clicked"); }
    // Fills the item rectangle with green through a DC wrapper made from the raw handle. The test
    // reads pixel (5, 5) to check the fill.
    void DrawItem(LPDRAWITEMSTRUCT dis) override
    {
        g_calls.push_back("draw item");
        CDC* dc = CDC::FromHandle(dis->hDC);
        dc->FillSolidRect(&dis->rcItem, RGB(0, 128, 0));
    }
    // Records the colour type it is asked for and returns nullptr, so the parent's default
    // colouring still applies.
    afx_msg HBRUSH CtlColor(CDC*, UINT type)
    {
        g_calls.push_back("ctlcolor " + std::to_string(type));
        return nullptr;
    }

protected:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSelfButton, CButton)
ON_CONTROL_REFLECT(BN_CLICKED, OnClicked)
ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

/// A button that looks at its click and lets the parent have it too.
class CSharingButton : public CButton
{
public:
    // Returning FALSE from an _EX reflected handler passes the click on to the parent too, giving
    // "sharing clicked" then "parent second".
    afx_msg BOOL OnClicked()
    {
        g_calls.push_back("sharing clicked");
        return FALSE;
    }

protected:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSharingButton, CButton)
ON_CONTROL_REFLECT_EX(BN_CLICKED, OnClicked)
END_MESSAGE_MAP()

class CColourLabel : public CStatic
{
public:
    // A member brush, so the handle CtlColor returns stays valid after the call. The test compares
    // the returned handle with this brush.
    CBrush brush{RGB(1, 2, 3)};
    // Sets the text colour on the DC it is given and returns a non-null brush, which becomes the
    // parent's answer to WM_CTLCOLORSTATIC.
    afx_msg HBRUSH CtlColor(CDC* dc, UINT)
    {
        dc->SetTextColor(RGB(9, 9, 9));
        return brush;
    }

protected:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CColourLabel, CStatic)
ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

class CSampleDialog : public CDialog
{
public:
    explicit CSampleDialog(CWnd* parent = nullptr) : CDialog(IDD_AFX_SAMPLE, parent) {}
    CEdit m_edit;
    CString m_name = "Ada";
    // Runs from OnScript, which the WM_APP posted in OnInitDialog triggers. The script therefore
    // runs inside the dialog's loop, once the controls exist and hold their data.
    std::function<void(CSampleDialog&)> script;
    bool initialised = false;
    // Set only by the DestroyWindow override, to show that ending a modal dialog goes through the
    // virtual override.
    bool destroyedThroughOverride = false;

    BOOL OnInitDialog() override
    {
        // The base call fills the controls from the members; the script then sees "Ada" in the
        // edit. It must come before the post so the script sees that initialised state.
        CDialog::OnInitDialog();
        initialised = true;
        // Posted rather than sent, so the script waits until OnInitDialog returns and the loop
        // starts handling messages.
        PostMessage(WM_APP);
        return TRUE;
    }
    BOOL DestroyWindow() override
    {
        destroyedThroughOverride = true;
        return CDialog::DestroyWindow();
    }
    afx_msg LRESULT OnScript(WPARAM, LPARAM)
    {
        if (script)
            script(*this);
        return 0;
    }

protected:
    // DDX_Control attaches m_edit permanently to the edit control. DDX_Text copies m_name into the
    // control on init, and back out on OK ("Grace") but not on cancel.
    void DoDataExchange(CDataExchange* dx) override
    {
        CDialog::DoDataExchange(dx);
        DDX_Control(dx, IDC_AFX_EDIT, m_edit);
        DDX_Text(dx, IDC_AFX_EDIT, m_name);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSampleDialog, CDialog)
ON_MESSAGE(WM_APP, OnScript)
END_MESSAGE_MAP()

void PressKey(HWND hwnd, int key)
{
    // Keys go to the host widget's focus proxy when it has one, since that is the widget that
    // takes input. sendEvent delivers the key at once, before PressKey returns.
    QWidget* w = platform::window::HostWidgetOf(hwnd);
    if (QWidget* proxy = w->focusProxy())
        w = proxy;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}
} // namespace

class AfxTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        // Empties the shared log per test, so calls from an earlier test never leak into this one.
        g_calls.clear();
    }
};

TEST_F(AfxTest, MessageMapsFindDerivedHandlersFirstAndChainToTheBase)
{
    CDerivedWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, nullptr, "made", WS_POPUP | WS_VISIBLE, 10, 10, 100, 50, nullptr, nullptr));
    // CreateEx maps the new handle to this object as its permanent wrapper.
    EXPECT_EQ(CWnd::FromHandlePermanent(wnd.m_hWnd), &wnd);
    // OnCreate ran inside CreateEx, before it returned.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"create made"}));
    g_calls.clear();
    // The derived handler answers WM_APP: 1 + 100 = 101.
    EXPECT_EQ(wnd.SendMessage(WM_APP, 1), 101);
    wnd.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 4));
    wnd.SendMessage(WM_TIMER, 5);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"derived shared", "base down 3,4 left", "timer 5"}));
    // Unhandled messages reach the window's own procedure.
    wnd.SetWindowText("title");
    CString text;
    wnd.GetWindowText(text);
    EXPECT_EQ(text, "title");

    CBaseWnd base;
    base.CreateEx(0, nullptr, "base", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
    // Without the derived map, the base handler answers: 1 + 1 = 2.
    EXPECT_EQ(base.SendMessage(WM_APP, 1), 2);
    EXPECT_TRUE(base.IsKindOf(RUNTIME_CLASS(CWnd)));
    // CBaseWnd declares no runtime class of its own, so it reports CWnd's.
    EXPECT_STREQ(base.GetRuntimeClass()->m_lpszClassName, "CWnd");
}

TEST_F(AfxTest, ExceptionsFromHandlersStopAtDispatch)
{
    CBaseWnd wnd;
    wnd.CreateEx(0, nullptr, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
    // The throwing handler's exception stops at dispatch, and the send returns 0.
    EXPECT_EQ(wnd.SendMessage(WM_APP + 9), 0);
    wnd.PostMessage(WM_APP + 9);
    wnd.PostMessage(WM_APP, 1);
    // Both messages are posted. The log fills only when the second is handled, which shows the
    // loop kept going after the exception in the first.
    ASSERT_TRUE(PumpUntil([] { return !g_calls.empty(); }));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"base shared"}));
}

TEST_F(AfxTest, DestroyingTheWindowDetachesTheObjectAndCallsPostNcDestroyLast)
{
    CDerivedWnd wnd;
    wnd.CreateEx(0, nullptr, "x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
    // Kept before DestroyWindow, which clears m_hWnd, so the lookups below can still use it.
    HWND hwnd = wnd.m_hWnd;
    g_calls.clear();
    EXPECT_TRUE(wnd.DestroyWindow());
    EXPECT_EQ(wnd.m_hWnd, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);
    // Even a temporary wrapper is refused for a destroyed handle.
    EXPECT_EQ(CWnd::FromHandle(hwnd), nullptr);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"post nc destroy"}));
}

TEST_F(AfxTest, SubclassingRoutesThroughTheObjectAndBackToTheWindowsProcedure)
{
    HWND plain = Top();
    // The recorder's procedure answers WM_APP with 55, which is how the test later sees that the
    // original procedure is back.
    recorder.handlers[WM_APP] = [](HWND, WPARAM, LPARAM) -> LRESULT { return 55; };
    CWnd* temp = CWnd::FromHandle(plain);
    // Repeated lookups of an unowned handle give the same temporary object, which is never the
    // permanent mapping.
    EXPECT_EQ(temp, CWnd::FromHandle(plain));
    EXPECT_EQ(CWnd::FromHandlePermanent(plain), nullptr);

    CBaseWnd wnd;
    ASSERT_TRUE(wnd.SubclassWindow(plain));
    EXPECT_EQ(CWnd::FromHandle(plain), &wnd);
    // While subclassed, the map of wnd answers WM_APP before the recorder does, giving 2 rather
    // than 55.
    EXPECT_EQ(wnd.SendMessage(WM_APP, 1), 2);
    // An unhandled message falls through to the original procedure, which records it once and
    // returns 0.
    EXPECT_EQ(wnd.SendMessage(WM_APP + 1), 0);
    EXPECT_EQ(recorder.Count(plain, WM_APP + 1), 1);
    // Unsubclassing returns the handle and puts RecordingProc back as the window procedure.
    EXPECT_EQ(wnd.UnsubclassWindow(), plain);
    EXPECT_EQ(SendMessage(plain, WM_APP, 0, 0), 55);
    EXPECT_EQ(GetWindowLongPtr(plain, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(RecordingProc));
}

TEST_F(AfxTest, CommandsNotificationsAndReflectionReachTheirHandlers)
{
    CParentWnd parent;
    parent.CreateEx(0, nullptr, "parent", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr);
    CSelfButton self;
    self.Create("self", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 50, 20), &parent, 10);
    CSharingButton sharing;
    sharing.Create("sharing", WS_CHILD | WS_VISIBLE, CRect(60, 0, 110, 20), &parent, 11);
    CButton plain;
    plain.Create("plain", WS_CHILD | WS_VISIBLE, CRect(120, 0, 170, 20), &parent, 25);

    // Sent synchronously, so the three clicks are recorded in the order of the sends.
    self.SendMessage(BM_CLICK);
    sharing.SendMessage(BM_CLICK);
    plain.SendMessage(BM_CLICK);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"self clicked", "sharing clicked", "parent second",
                                                 "parent range 25"}));

    g_calls.clear();
    // An NMHDR naming self as sender, with id 30 and code NM_CLICK, matches the parent's ON_NOTIFY
    // entry.
    NMHDR header{self.m_hWnd, 30, NM_CLICK};
    // The send returns 7 because the handler wrote it to *result.
    EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 30, reinterpret_cast<LPARAM>(&header)), 7);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"parent notify 30"}));

    // The owner-drawn button is drawn by its own DrawItem, asked through its parent.
    g_calls.clear();
    self.Invalidate();
    self.UpdateWindow();
    // Painting asks the control for its reflected colour before calling DrawItem.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"ctlcolor 3", "draw item"}));
    EXPECT_EQ(Pixel(platform::window::ClientImage(self.m_hWnd), 5, 5), RGB(0, 128, 0));
}

TEST_F(AfxTest, ReflectedColourComesFromTheControlWhenItGivesABrush)
{
    CWnd parent;
    parent.CreateEx(0, nullptr, "parent", WS_POPUP, 0, 0, 100, 50, nullptr, nullptr);
    CColourLabel label;
    label.Create("label", WS_CHILD | WS_VISIBLE, CRect(0, 0, 50, 20), &parent, 5);
    CStatic other;
    other.Create("other", WS_CHILD | WS_VISIBLE, CRect(0, 20, 50, 40), &parent, 6);
    HDC dc = GetDC(label.m_hWnd);
    // The label's reflected CtlColor answers for the parent, and the parent returns the label's
    // own brush.
    EXPECT_EQ(parent.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                 reinterpret_cast<LPARAM>(label.m_hWnd)),
              reinterpret_cast<LRESULT>(static_cast<HBRUSH>(label.brush)));
    EXPECT_EQ(GetTextColor(dc), RGB(9, 9, 9));
    // A plain CStatic has no reflected handler, so the parent gives the default button-face brush.
    EXPECT_EQ(parent.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                 reinterpret_cast<LPARAM>(other.m_hWnd)),
              reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE)));
    ReleaseDC(label.m_hWnd, dc);
}

TEST_F(AfxTest, DialogFromItsTemplateResourceRunsModallyWithDataExchange)
{
    HWND owner = Top();
    CWnd ownerWnd;
    // Wraps the fixture's existing window so it can own the dialog. The Detach at the end hands
    // the handle back before ownerWnd goes out of scope.
    ownerWnd.Attach(owner);
    CSampleDialog dlg(&ownerWnd);
    bool ownerDisabled = false;
    dlg.script = [&](CSampleDialog& d)
    {
        // Sampled inside the modal loop, where the owner must be disabled.
        ownerDisabled = !IsWindowEnabled(owner);
        char text[32];
        d.m_edit.GetWindowText(text, sizeof text);
        EXPECT_STREQ(text, "Ada");
        EXPECT_TRUE(d.m_edit.IsKindOf(RUNTIME_CLASS(CEdit)));
        EXPECT_EQ(CWnd::FromHandlePermanent(d.m_edit.m_hWnd), &d.m_edit);
        d.m_edit.SetWindowText("Grace");
        HWND picture = ::GetDlgItem(d.m_hWnd, IDC_AFX_PICTURE);
        auto bitmap = reinterpret_cast<HBITMAP>(::SendMessage(picture, STM_GETIMAGE, IMAGE_BITMAP, 0));
        BITMAP bm{};
        EXPECT_EQ(GetObject(bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
        EXPECT_EQ(bm.bmWidth, 4);
        d.m_edit.SetFocus();
        // Enter in the edit presses the default button.
        PressKey(d.m_edit.m_hWnd, Qt::Key_Return);
    };
    // Return in the edit pressed the default button, which ends the dialog with IDOK.
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(dlg.initialised);
    EXPECT_TRUE(ownerDisabled);
    // The owner is enabled again once DoModal returns.
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_TRUE(dlg.destroyedThroughOverride);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    // The child wrapper from DDX_Control is detached too when the dialog is destroyed.
    EXPECT_EQ(dlg.m_edit.m_hWnd, nullptr);
    // OK saved the edited text back through DDX_Text.
    EXPECT_EQ(dlg.m_name, "Grace");
    ownerWnd.Detach();
}

TEST_F(AfxTest, CancelEndsTheDialogWithoutSavingData)
{
    CSampleDialog dlg;
    dlg.script = [](CSampleDialog& d)
    {
        d.m_edit.SetWindowText("changed");
        // WM_CLOSE ends the dialog as a cancel, so no data is saved and m_name stays "Ada".
        d.SendMessage(WM_CLOSE);
    };
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.m_name, "Ada");
}

TEST_F(AfxTest, NestedDialogsEachEndTheirOwnLoop)
{
    CSampleDialog outer;
    std::vector<std::string> order;
    outer.script = [&](CSampleDialog& o)
    {
        // Owned by the outer dialog, so the outer one is disabled while the inner loop runs.
        CSampleDialog inner(&o);
        inner.script = [&](CSampleDialog& i)
        {
            EXPECT_FALSE(o.IsWindowEnabled());
            order.push_back("inner");
            // Ends only the inner loop. Control returns to the outer script, which then ends its
            // own loop with 8.
            i.EndDialog(7);
        };
        order.push_back("inner returned " + std::to_string(inner.DoModal()));
        EXPECT_TRUE(o.IsWindowEnabled());
        o.EndDialog(8);
    };
    EXPECT_EQ(outer.DoModal(), 8);
    EXPECT_EQ(order, (std::vector<std::string>{"inner", "inner returned 7"}));
}

TEST_F(AfxTest, ModelessDialogFromAResourceAndAMissingTemplate)
{
    CSampleDialog dlg;
    // A modeless Create also runs OnInitDialog and builds the controls from the template.
    ASSERT_TRUE(dlg.Create(IDD_AFX_SAMPLE));
    EXPECT_TRUE(dlg.initialised);
    EXPECT_EQ(dlg.GetDlgItem(IDC_AFX_LABEL)->GetDlgCtrlID(), IDC_AFX_LABEL);
    dlg.DestroyWindow();
    // No template exists for this id, so DoModal returns -1 and Create returns false.
    CDialog missing(4242);
    EXPECT_EQ(missing.DoModal(), -1);
    EXPECT_FALSE(missing.Create(4242));
}

TEST_F(AfxTest, DcAndGdiWrappersDrawAndHandTemporaryObjectsBack)
{
    CWnd wnd;
    wnd.CreateEx(0, nullptr, "", WS_POPUP, 0, 0, 40, 40, nullptr, nullptr);
    {
        // Scoped, so the client DC is released before the window image is read.
        CClientDC dc(&wnd);
        CBrush red(RGB(255, 0, 0));
        CBrush* old = dc.SelectObject(&red);
        ASSERT_NE(old, nullptr);
        // The first selection returns the DC's default brush, the white stock brush. Its wrapper
        // compares equal to FromHandle on the same handle.
        EXPECT_EQ(old, CBrush::FromHandle(static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
        // With the null pen the rectangle is only filled. Rectangle(0, 0, 11, 11) covers 0–10, so
        // (9, 9) is red.
        dc.SelectStockObject(NULL_PEN);
        dc.Rectangle(0, 0, 11, 11);
        dc.SelectObject(old);
        dc.FillSolidRect(20, 20, 5, 5, RGB(0, 0, 255));
        // FillSolidRect leaves its colour as the DC's background colour.
        EXPECT_EQ(dc.GetBkColor(), RGB(0, 0, 255));
    }
    const QImage picture = platform::window::ClientImage(wnd.m_hWnd);
    EXPECT_EQ(Pixel(picture, 9, 9), RGB(255, 0, 0));
    EXPECT_EQ(Pixel(picture, 22, 22), RGB(0, 0, 255));

    CFont font;
    // The size is given in tenths of a point, so 85 means 8.5 points. The negative height expected
    // below asks by character height.
    ASSERT_TRUE(font.CreatePointFont(85, "Arial"));
    LOGFONT lf{};
    font.GetLogFont(&lf);
    EXPECT_EQ(lf.lfHeight, -11);
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadBitmap(IDB_AFX_PICTURE));
    BITMAP bm{};
    bitmap.GetBitmap(&bm);
    EXPECT_EQ(bm.bmWidth, 4);
    EXPECT_EQ(bm.bmHeight, 2);
    CDC mem;
    mem.CreateCompatibleDC(nullptr);
    // The previous bitmap is kept so it can be selected back before mem and bitmap are destroyed.
    CBitmap* previous = mem.SelectObject(&bitmap);
    EXPECT_EQ(mem.GetPixel(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(mem.GetPixel(3, 0), RGB(0, 0, 255));
    EXPECT_EQ(mem.GetPixel(0, 1), RGB(0, 255, 0));
    mem.SelectObject(previous);

    CRgn a, b, c;
    a.CreateRectRgn(0, 0, 10, 10);
    b.CreateRectRgn(5, 5, 15, 15);
    c.CreateRectRgn(0, 0, 0, 0);
    // The OR of two overlapping squares is not a rectangle, so COMPLEXREGION. The empty c only
    // receives the result.
    EXPECT_EQ(c.CombineRgn(&a, &b, RGN_OR), COMPLEXREGION);
    // (12, 12) lies only in b, so it proves the union holds both.
    EXPECT_TRUE(c.PtInRegion(12, 12));
}

TEST_F(AfxTest, ToolTipControlShowsTheTipOfAWindowTool)
{
    CWnd parent;
    parent.CreateEx(0, nullptr, "parent", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100, nullptr, nullptr);
    CButton button;
    button.Create("b", WS_CHILD | WS_VISIBLE, CRect(10, 10, 60, 30), &parent, 3);
    CToolTipCtrl tip;
    // Owned by the desktop, as a tooltip shared by several windows is.
    ASSERT_TRUE(tip.Create(CWnd::GetDesktopWindow(), TTS_ALWAYSTIP));
    // With the desktop as parent, the tip reports no owner.
    EXPECT_EQ(tip.GetOwner(), nullptr);
    tip.SetDelayTime(20);
    ASSERT_TRUE(tip.AddTool(&button, IDS_AFX_TIP));
    EXPECT_EQ(tip.GetToolCount(), 1);
    tip.Activate(TRUE);
    // Screen point 115,115 is the parent's 100,100, plus the button's 10,10 in the parent, plus
    // 5,5. That matches the (5, 5) client point in the relayed move.
    SetCursorPos(115, 115);
    MSG move{button.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5), 0, {115, 115}};
    // The tip learns of the mouse only through relayed messages. This move over the button starts
    // its delay.
    tip.RelayEvent(&move);
    ASSERT_TRUE(PumpUntil([&] { return tip.IsWindowVisible() != FALSE; }));
    CString text;
    tip.GetWindowText(text);
    // The text comes from the string resource IDS_AFX_TIP given to AddTool.
    EXPECT_EQ(text, "Take a photo");
}

namespace
{
struct App : CWinApp
{
    App() : CWinApp("QPX_SE") {}
    BOOL InitInstance() override
    {
        SetRegistryKey("Tavisk");
        // Stored in the profile before the run ends; RunApplication reads it back after AfxWinMain
        // returns.
        WriteProfileInt("Settings", "Runs", 3);
        // Quits at once with 4. ExitInstance adds 10 to the base result, so a run that passes the
        // quit code through returns 14.
        PostQuitMessage(4);
        return TRUE;
    }
    int ExitInstance() override { return CWinApp::ExitInstance() + 10; }
};

[[noreturn]] void RunApplication()
{
    App app;
    // Checked before the run: constructing the app must make it the global application.
    const bool mine = AfxGetApp() == &app;
    char name[] = "brevicam_test";
    char* argv[] = {name, nullptr};
    const int code = AfxWinMain(1, argv);
    const bool stored = app.GetProfileInt("Settings", "Runs", 0) == 3;
    // The child's exit code reports all three checks, since the death test sees only the code.
    std::exit(mine && stored && code == 14 ? 0 : 1);
}
} // namespace

TEST(AfxAppTest, ApplicationObjectKeepsItsProfileAndRunsUntilQuit)
{
    // The thread-safe style starts the child by re-running the test binary, so it begins with
    // fresh global state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunApplication(), ::testing::ExitedWithCode(0), "");
}

namespace
{
/// The end of a run whose program left something to finish after its windows (a recording's file).
struct EndCase
{
    const char* name;
    // What the end-of-process wait returns.
    bool finished; // what the end's wait answers
    int exitCode;  // of the process
    // A regular expression that the child's standard error must match.
    const char* says;
};

// Lets gtest print the case by its name instead of by raw bytes.
void PrintTo(const EndCase& end, std::ostream* out)
{
    *out << end.name;
}

[[noreturn]] void RunApplicationWhoseEndWaits(bool finished)
{
    App app;
    // The wait logs a line to standard error and returns the case's answer. The expected output
    // shows whether the run returned afterwards.
    platform::window::SetEndOfProcessWait(
        [finished]
        {
            std::fputs("waited for what must finish\n", stderr);
            return finished;
        });
    char name[] = "brevicam_test";
    char* argv[] = {name, nullptr};
    const int code = AfxWinMain(1, argv);
    std::fputs("the run returned\n", stderr);
    // Reached only when the run returns. An exit code of 2 tells a wrong run result apart from the
    // wait's EXIT_FAILURE.
    std::exit(code == 14 ? 0 : 2);
}

class AfxEndTest : public ::testing::TestWithParam<EndCase>
{
};
} // namespace

// The run waits for what must finish once its windows are done. When it finished, the run returns as
// usual; when it still runs, the process ends there at once, with a failure, instead of going on into the
// exit handlers and static destructors beside it.
TEST_P(AfxEndTest, TheEndOfTheRunWaitsForWhatMustFinish)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunApplicationWhoseEndWaits(GetParam().finished),
                ::testing::ExitedWithCode(GetParam().exitCode), GetParam().says);
}

// In the StillRunning case, "the run returned" must not be needed: the process ends with
// EXIT_FAILURE and its own message right after the wait.
INSTANTIATE_TEST_SUITE_P(
    Ends, AfxEndTest,
    ::testing::Values(EndCase{"Finished", true, 0, "waited for what must finish\nthe run returned\n"},
                      EndCase{"StillRunning", false, EXIT_FAILURE,
                              "waited for what must finish\nbrevicam: ending before what still runs"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

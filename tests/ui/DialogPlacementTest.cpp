// Where the program's dialogs and boxes open: over the window they belong to, wherever that window was moved.

#include "brevicam/media/AskOverWriteDlg.h"
#include "brevicam/media/CopyToFolderDlg.h"
#include "brevicam/media/WaitableTask.h"
#include "brevicam/ui/AboutDlg.h"
#include "platform/window/Afx.h"
#include "platform/zorneth/Zorneth.h"
#include "resources/brevicam/resource.h"
#include "tests/support/AppLoopSupport.h"
#include "tests/support/DesktopTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace
{
/// The task of a wait window that never ends by itself: the test closes the window.
class PendingTask : public IWaitableTask
{
public:
    // Always running, so the wait window never ends by itself; the timer's cancel is what closes
    // it.
    BOOL IsRunning() override { return TRUE; }
    // The handle is not kept; 0 is returned.
    int Attach(HWND) override { return 0; }
};

/// The place of the dialog or box the test is waiting for, and how it is closed once found.
struct Found
{
    // rect is in screen coordinates; seen is set once a dialog has been found.
    RECT rect{};
    bool seen = false;
};

// Set for each test so that ShownDialog never takes the owner for the dialog.
HWND g_owner = nullptr;
Found g_found;

/// A shown dialog of the window layer.
HWND ShownDialog()
{
    // EnumWindows walks the top-level windows; the first visible one of the standard dialog class
    // "#32770" other than the owner is stored through the LPARAM, and FALSE stops the walk. The
    // result is null while none shows.
    HWND found = nullptr;
    EnumWindows(
        [](HWND hwnd, LPARAM result)
        {
            char name[64] = {};
            GetClassName(hwnd, name, sizeof name);
            if (hwnd != g_owner && IsWindowVisible(hwnd) && std::string(name) == "#32770")
            {
                *reinterpret_cast<HWND*>(result) = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

/// Runs from the dialog's modal loop: notes the place of the dialog (or of the skinned message box, a
/// dialog of its own) once it shows, and closes it.
void CALLBACK OnDialogTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    // Visible Qt dialogs are looked for first, and the last one in the top-level list is taken.
    QDialog* box = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            box = dialog;
    if (box)
    {
        const QRect r = box->frameGeometry();
        // frameGeometry includes the frame, like GetWindowRect; right and bottom become exclusive
        // edges.
        g_found.rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        g_found.seen = true;
        // Killed before the dialog is closed, so no later tick acts on a dialog that is going.
        KillTimer(nullptr, id);
        // reject ends the dialog's exec, and the call that opened it returns.
        box->reject();
        return;
    }
    if (HWND dialog = ShownDialog())
    {
        GetWindowRect(dialog, &g_found.rect);
        g_found.seen = true;
        KillTimer(nullptr, id);
        // The class library's modal loop ends through its dialog object.
        if (auto* object = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(dialog)))
            object->EndDialog(IDCANCEL);
        else
            EndDialog(dialog, IDCANCEL);
    }
}

struct PlacementCase
{
    const char* name;
    std::function<void(CWnd* owner)> open;
};

class DialogPlacementTest : public testing::TestWithParam<PlacementCase>
{
protected:
    void SetUp() override
    {
        // Moved away from the screen's corner and from its middle, so that neither place passes for "over
        // its owner".
        m_owner.CreateEx(0, AfxRegisterWndClass(0), "owner", WS_POPUP | WS_VISIBLE, 40, 40, 200, 120, nullptr,
                         nullptr);
        // Moved after creation, so the test checks where the owner is now, not where it was
        // created.
        m_owner.SetWindowPos(nullptr, 230, 190, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        g_owner = m_owner.GetSafeHwnd();
        // Cleared so that a dialog found by an earlier case cannot pass this one.
        g_found = Found{};
    }
    void TearDown() override
    {
        g_owner = nullptr;
        m_owner.DestroyWindow();
    }

    testing_support::PrivateDesktop m_desktop;
    CWnd m_owner;
};

TEST_P(DialogPlacementTest, OpensCentredOverItsOwner)
{
    // Armed before opening: the dialog's modal loop dispatches the 10 ms ticks, and open returns
    // only once a tick has closed it.
    SetTimer(nullptr, 0, 10, OnDialogTimer);
    GetParam().open(&m_owner);
    ASSERT_TRUE(g_found.seen) << "the dialog never showed";
    CRect owner;
    m_owner.GetWindowRect(&owner);
    CRect work;
    // The work area is the screen less its panels, the bounds the clamps below use.
    SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
    const int width = g_found.rect.right - g_found.rect.left;
    const int height = g_found.rect.bottom - g_found.rect.top;
    // Centred over the owner, as far as the work area lets it.
    const int left = std::clamp<int>(owner.CenterPoint().x - width / 2, work.left,
                                     std::max<int>(work.left, work.right - width));
    const int top = std::clamp<int>(owner.CenterPoint().y - height / 2, work.top,
                                    std::max<int>(work.top, work.bottom - height));
    // A tolerance of 1 covers halving an odd width or height.
    EXPECT_NEAR(g_found.rect.left, left, 1) << width << " x " << height;
    EXPECT_NEAR(g_found.rect.top, top, 1) << width << " x " << height;
}

// Each case opens its dialog modally over the owner and returns once the timer has closed it.
INSTANTIATE_TEST_SUITE_P(Dialogs, DialogPlacementTest,
                         testing::Values(PlacementCase{"AboutBox",
                                                       [](CWnd* owner)
                                                       {
                                                           CAboutDlg about(owner);
                                                           about.DoModal();
                                                       }},
                                         PlacementCase{"OverwritePrompt",
                                                       [](CWnd* owner)
                                                       {
                                                           CAskOverWriteDlg prompt(FALSE, owner);
                                                           // Asks with a file path and a message id; the answer
                                                           // is not used.
                                                           prompt.Ask("/tmp/Pic-1.jpg",
                                                                      IDS_FILE_EXISTS_OVERWRITE);
                                                       }},
                                         PlacementCase{"CopyToFolder",
                                                       [](CWnd* owner)
                                                       {
                                                           CCopyToFolderDlg copy({CString("/tmp/Pic-1.jpg")},
                                                                                 owner);
                                                           copy.DoModal();
                                                       }},
                                         PlacementCase{"AnimationWaitWindow",
                                                       [](CWnd* owner)
                                                       {
                                                           // Lives on the stack for the whole of DoModal, which
                                                           // uses it.
                                                           PendingTask task;
                                                           CGIFWaitDialog wait(&task, owner);
                                                           wait.DoModal();
                                                       }},
                                         PlacementCase{"PhotoResizeWaitWindow",
                                                       [](CWnd* owner)
                                                       {
                                                           PendingTask task;
                                                           CPhotoResizeDialog wait(&task, owner);
                                                           wait.DoModal();
                                                       }},
                                         PlacementCase{"SkinnedMessageBox",
                                                       [](CWnd* owner) {
                                                           // Only the owner, text, caption and style are given;
                                                           // the other arguments are null.
                                                           MessageBoxSkinEx(nullptr, nullptr, nullptr,
                                                                            nullptr, owner->GetSafeHwnd(),
                                                                            "Text", "Brevicam", MB_OK);
                                                       }}),
                         [](const testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });
} // namespace

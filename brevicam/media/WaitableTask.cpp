#include "brevicam/media/WaitableTask.h"

#include "brevicam/core/Params.h"
#include "brevicam/core/ResourceInstance.h"
#include "brevicam/core/SkinMessageBox.h"
#include "brevicam/media/GIFConversionTask.h"
#include "brevicam/media/PhotoResizeTask.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/OneAnswer.h"

#include <atomic>
#include <memory>
#include <utility>

WndSubclassRegistry<CWaitableTask<CGIFWaitDialog>> g_GIFTaskRegistry;
WndSubclassRegistry<CWaitableTask<CPhotoResizeDialog>> g_PhotoResizeTaskRegistry;

namespace
{
constexpr int kWaitWidth = 484;
constexpr int kWaitHeight = 130;

IWaitableTask* CheckedTask(IWaitableTask* task)
{
    if (!task)
        throw CNullPointerException(THROW_SITE_MESSAGE("No IWaitableTask interface received"));
    return task;
}
} // namespace

CDefWaitDialog::CDefWaitDialog(IWaitableTask* task, CWnd* parent, UINT textId, UINT templateId)
    : CTransparentDialogBase(IDP_WAIT_BACKGROUND, templateId, parent, TRUE), m_pTask(CheckedTask(task))
{
    m_strText.LoadString(AppResourceInstance(), textId);
    // The wait template's animation is an animation control, whose class must exist before the window does.
    InitAnimateClass();
}

void CDefWaitDialog::DoDataExchange(CDataExchange* dx)
{
    CTransparentDialogBase::DoDataExchange(dx);
    DDX_Control(dx, IDC_WAIT_TEXT, m_label);
    DDX_Text(dx, IDC_WAIT_TEXT, m_strText);
}

CSize CDefWaitDialog::MeasureText()
{
    CClientDC dc(this);
    CFont* previous = dc.SelectObject(GetFont());
    const CSize size = dc.GetTextExtent(m_strText);
    dc.SelectObject(previous);
    return size;
}

BOOL CDefWaitDialog::OnInitDialog()
{
    SetWindowPos(nullptr, 0, 0, kWaitWidth, kWaitHeight, SWP_NOMOVE | SWP_NOZORDER);
    CTransparentDialogBase::OnInitDialog();
    CenterWindow(GetParent());
    m_pTask->Attach(m_hWnd);
    m_label.SetTransparent(TRUE);
    m_label.SetTextColor(RGB(0x33, 0x33, 0x03), 255);
    m_label.SetFontName("Arial");
    m_label.SetFontBold(TRUE);
    m_label.SetFontSize(9);
    if (!(GetExStyle() & WS_EX_LAYOUTRTL))
    {
        const CSize text = MeasureText();
        m_label.MoveWindow((kWaitWidth - text.cx) / 2, (kWaitHeight - text.cy) / 2, text.cx, text.cy);
    }
    return TRUE;
}

BEGIN_MESSAGE_MAP(CGIFWaitDialog, CDefWaitDialog)
ON_MESSAGE(WM_TASK_COMPLETE, OnTaskComplete)
END_MESSAGE_MAP()

CGIFWaitDialog::CGIFWaitDialog(IWaitableTask* task, CWnd* parent)
    : CDefWaitDialog(task, parent, IDS_GENERATING_GIF, IDD_WAIT_TASK)
{
}

void CGIFWaitDialog::DoDataExchange(CDataExchange* dx)
{
    CDefWaitDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_WAIT_ANIMATION, m_animation);
}

BOOL CGIFWaitDialog::OnInitDialog()
{
    CDefWaitDialog::OnInitDialog();
    m_animation.Open(IDR_GIF_WAIT_ANIMATION);
    if (GetExStyle() & WS_EX_LAYOUTRTL)
        return TRUE;
    CRect client;
    GetClientRect(&client);
    CRect animation;
    m_animation.GetWindowRect(&animation);
    ScreenToClient(&animation);
    const int top = (client.Height() - animation.Height()) / 2;
    m_animation.SetWindowPos(nullptr, animation.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    const CSize text = MeasureText();
    const int x = std::max<int>((client.Width() - text.cx) / 2, animation.right + 10);
    m_label.MoveWindow(x, (client.Height() - text.cy) / 2, text.cx, text.cy);
    return TRUE;
}

LRESULT CGIFWaitDialog::OnTaskComplete(WPARAM wParam, LPARAM)
{
    if (static_cast<int>(wParam) == kTaskFolderRefused)
    {
        // The box says which folder or file it was.
        const auto* gif = dynamic_cast<const CGIFConversionTask*>(m_pTask);
        const CString text = gif ? gif->GetFailureText() : CString();
        SkinMessageBox(m_hWnd, text.Str().c_str(), CParams::GetAppTitle().Str().c_str(), MB_OK);
    }
    return 0;
}

BEGIN_MESSAGE_MAP(CPhotoResizeDialog, CDefWaitDialog)
ON_MESSAGE(WM_TASK_COMPLETE, OnTaskComplete)
END_MESSAGE_MAP()

CPhotoResizeDialog::CPhotoResizeDialog(IWaitableTask* task, CWnd* parent)
    : CDefWaitDialog(task, parent, IDS_PLEASE_WAIT, IDD_WAIT_TASK)
{
}

void CPhotoResizeDialog::DoDataExchange(CDataExchange* dx)
{
    CDefWaitDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_WAIT_ANIMATION, m_animation);
}

BOOL CPhotoResizeDialog::OnInitDialog()
{
    CDefWaitDialog::OnInitDialog();
    m_animation.ShowWindow(SW_HIDE);
    return TRUE;
}

LRESULT CPhotoResizeDialog::OnTaskComplete(WPARAM wParam, LPARAM)
{
    if (auto* task = dynamic_cast<CPhotoResizeTask*>(m_pTask))
        task->m_nResult = static_cast<int>(static_cast<INT_PTR>(wParam));
    return 0;
}

namespace
{
/// The end of the work behind a wait window, which the window's going gives up; either may go first.
using BackgroundWork = platform::OneAnswer<bool>;

/// The "Please wait" window of a background work: its end before the work's lets the task stop waiting.
class CBackgroundWaitDialog : public CPhotoResizeDialog
{
public:
    CBackgroundWaitDialog(IWaitableTask* task, CWnd* parent, std::shared_ptr<BackgroundWork> work)
        : CPhotoResizeDialog(task, parent), m_work(std::move(work))
    {
    }

protected:
    afx_msg void OnDestroy() { m_work->Abandon(); }

private:
    std::shared_ptr<BackgroundWork> m_work;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBackgroundWaitDialog, CPhotoResizeDialog)
ON_WM_DESTROY()
END_MESSAGE_MAP()

/// Waits on its worker for the work, which runs on a detached thread: the wait window's destruction joins
/// the task's worker, and that join must not wait for a work held by a file system that stopped answering.
class CBackgroundTask : public CWaitableTask<CPhotoResizeDialog>
{
public:
    CBackgroundTask(CWnd* parent, std::function<void()> work) : CWaitableTask(parent), m_work(std::move(work))
    {
    }
    ~CBackgroundTask() override { JoinWorker(); }
    CBackgroundTask(const CBackgroundTask&) = delete;
    CBackgroundTask& operator=(const CBackgroundTask&) = delete;

    /// Whether the work ended before its wait window went.
    bool Done() const { return m_done.load(); }

protected:
    CPhotoResizeDialog* CreateWaitDialog(IWaitableTask* task, CWnd* parent) override
    {
        return new CBackgroundWaitDialog(task, parent, m_state);
    }

    int Run() override
    {
        const bool started = platform::RunDetached(
            [state = m_state, work = m_work]() mutable
            {
                try
                {
                    work();
                }
                catch (...)
                {
                    // The work reports through what it owns; an escaped exception only ends it.
                }
                // What the work holds is let go before the caller goes on, which may rely on being its last
                // owner.
                work = nullptr;
                state->Give(true);
            });
        if (!started)
            return kTaskException;
        // The window's going gives the wait up.
        m_done.store(m_state->Take().has_value());
        return kTaskSucceeded;
    }

    /// The worker waits only for the work's answer, which the wait window's going gives up.
    bool JoinMayWaitOutside() const override { return false; }

private:
    std::function<void()> m_work;
    std::shared_ptr<BackgroundWork> m_state = BackgroundWork::Make();
    std::atomic<bool> m_done{false};
};
} // namespace

bool RunBehindWaitWindow(CWnd* parent, std::function<void()> work)
{
    CBackgroundTask task(parent, std::move(work));
    task.Start();
    return task.Done();
}

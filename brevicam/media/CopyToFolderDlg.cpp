#include "brevicam/media/CopyToFolderDlg.h"

#include "brevicam/core/FolderAnswer.h"
#include "brevicam/core/Params.h"
#include "brevicam/core/ResourceInstance.h"
#include "brevicam/core/SkinMessageBox.h"
#include "brevicam/media/FileOperation.h"
#include "brevicam/media/TextButtonStyle.h"
#include "platform/ostrago/BrowsePath.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/LastError.h"
#include "platform/win/WidePath.h"
#include "platform/window/Extras.h"
#include "resources/brevicam/resource.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace
{
/// Posted by the worker when it has ended: wParam 1 closes the dialog.
constexpr UINT WM_COPY_FINISHED = WM_APP + 0x113;
/// A copy not ended by then may be waiting on a folder that stopped answering, for ever on a dead mount:
/// from then on Cancel lets the user go, and the copy stops before its next file, saying nothing.
constexpr UINT_PTR kCancelOfferedTimer = 1;
constexpr int kFolderChars = 255;
constexpr int kCompactChars = 50;
constexpr COLORREF kCaption = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kText = RGB(0x33, 0x33, 0x33);
// Placed over the skin image (444 x 250, the dialog cut to (15, 14)-(429, 235)).
constexpr RECT kTitleRect{30, 20, 330, 46};
constexpr RECT kPromptRect{32, 68, 414, 88};
constexpr RECT kFolderRect{32, 104, 32 + 252, 104 + 20};
constexpr RECT kBrowseRect{295, 97, 295 + 119, 97 + 34};
constexpr RECT kOkRect{214, 172, 214 + 80, 172 + 44};
constexpr RECT kCancelRect{302, 172, 302 + 112, 172 + 44};

// The failed files a report names; a box with more would not fit the screen.
constexpr std::size_t kFailuresShown = 10;

CString LoadText(HINSTANCE module, UINT id)
{
    CString text;
    text.LoadString(module, id);
    return text;
}

CString NameOf(const CString& file)
{
    const std::string& path = file.Str();
    return CString(path.substr(path.rfind('/') + 1));
}

/// The line of the failure report for `file`: its name and why its copy failed.
CString FailureLine(const CString& file, const CFileOperation& operation)
{
    const CString name = NameOf(file);
    if (operation.GetErrorCode() == static_cast<int>(ERROR_DISK_FULL))
        return LoadStringWithText(IDS_COPY_DISK_FULL, name.GetString());
    return name + ": " + operation.GetErrorString() + ".";
}

} // namespace

/// What the copy's worker needs, shared with the dialog: the worker may outlive the dialog while it waits on
/// a folder that stopped answering.
struct CCopyToFolderDlg::CopyJob
{
    std::vector<CString> files;
    HINSTANCE resources = nullptr;
    HWND dialog = nullptr;
    /// Stands for the dialog as the owner of the copy's prompts: it holds only the dialog's handle, which
    /// the prompts look at on the user-interface thread.
    CWnd owner;
    /// The dialog is going away: the worker stops copying and reports nothing more.
    std::atomic<bool> stopping{false};

    ~CopyJob() { owner.m_hWnd = nullptr; }

    /// Shows a box owned by the dialog, captioned with the program's title, unless the dialog has gone.
    void ReportText(const CString& text, UINT icon)
    {
        if (!stopping)
            SkinMessageBox(dialog, text, CParams::GetAppTitle(), MB_OK | icon);
    }
};

BEGIN_MESSAGE_MAP(CCopyToFolderDlg, CTransparentDialogBase)
ON_BN_CLICKED(IDC_COPY_BROWSE, OnBrowse)
ON_WM_DESTROY()
ON_MESSAGE(WM_COPY_FINISHED, OnCopyFinished)
ON_WM_TIMER()
END_MESSAGE_MAP()

CCopyToFolderDlg::CCopyToFolderDlg(std::vector<CString> files, CWnd* parent)
    : CTransparentDialogBase(IDP_COPY_TO_FOLDER_BACKGROUND, IDD_COPY_TO_FOLDER, parent, TRUE),
      m_files(std::move(files)), m_hResource(AppResourceInstance())
{
}

CCopyToFolderDlg::~CCopyToFolderDlg()
{
    if (m_job)
        m_job->stopping = true;
}

void CCopyToFolderDlg::DoDataExchange(CDataExchange* dx)
{
    CTransparentDialogBase::DoDataExchange(dx);
    DDX_Control(dx, IDC_COPY_FOLDER, m_editFolder);
    DDX_Control(dx, IDC_COPY_BROWSE, m_btnBrowse);
    DDX_Control(dx, IDOK, m_btnOK);
    DDX_Control(dx, IDCANCEL, m_btnCancel);
    DDX_Control(dx, IDC_COPY_PROMPT, m_lblPrompt);
    DDX_Control(dx, IDC_COPY_TITLE, m_lblTitle);
}

BOOL CCopyToFolderDlg::OnInitDialog()
{
    CTransparentDialogBase::OnInitDialog();
    CRgn region;
    region.CreateRoundRectRgn(15, 14, 429, 235, 10, 10);
    SetWindowRgn(static_cast<HRGN>(region.Detach()), TRUE);

    CString folder = g_params.GetCopyToFolderPath();
    if (folder.IsEmpty())
        folder = g_params.GetPhotoPath();
    m_editFolder.MoveWindow(&kFolderRect);
    ShowFolder(folder);
    m_editFolder.CenterTextVertically();
    m_editFolder.SetTextColor(kText);
    m_editFolder.SetBkColor(CLR_INVALID);
    m_editFolder.LimitText(kFolderChars);
    m_editFolder.SendMessage(EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(7, 9));

    const UINT okImages[4] = {IDP_COPY_OK, IDP_COPY_OK_HOVER, IDP_COPY_OK_PRESSED, IDP_COPY_OK_DISABLED};
    const UINT cancelImages[4] = {IDP_WIDE_BUTTON, IDP_WIDE_BUTTON_HOVER, IDP_WIDE_BUTTON_PRESSED,
                                  IDP_WIDE_BUTTON_DISABLED};
    const UINT browseImages[4] = {IDP_COPY_BROWSE, IDP_COPY_BROWSE_HOVER, IDP_COPY_BROWSE_PRESSED,
                                  IDP_COPY_BROWSE_DISABLED};
    m_btnOK.MoveWindow(&kOkRect);
    m_btnCancel.MoveWindow(&kCancelRect);
    m_btnBrowse.MoveWindow(&kBrowseRect);
    StyleTextButton(m_btnOK, LoadText(m_hResource, IDS_OK), okImages);
    StyleTextButton(m_btnCancel, LoadText(m_hResource, IDS_CANCEL), cancelImages);
    StyleTextButton(m_btnBrowse, LoadText(m_hResource, IDS_BROWSE), browseImages);

    m_lblPrompt.MoveWindow(&kPromptRect);
    m_lblPrompt.SetFontSize(9);
    m_lblPrompt.SetTextColor(kText, 255);
    m_lblPrompt.SetFontBold(TRUE);
    m_lblPrompt.SetTransparent(TRUE);
    m_lblPrompt.SetFontName("Arial");
    m_lblPrompt.SetText(LoadText(m_hResource, IDS_COPY_SELECT_FOLDER));

    m_lblTitle.MoveWindow(&kTitleRect);
    m_lblTitle.SetFontSize(14);
    m_lblTitle.SetTextColor(kCaption, 255);
    m_lblTitle.SetFontBold(TRUE);
    m_lblTitle.SetTransparent(TRUE);
    m_lblTitle.SetFontFace("Arial", TRUE);
    m_lblTitle.SetText(LoadText(m_hResource, IDS_COPY_FOLDER_TITLE));
    // Over the window that opened it (or the screen's middle); the layered background follows.
    CenterWindow(GetParent());
    return TRUE;
}

void CCopyToFolderDlg::OnBrowse()
{
    const std::wstring initial = platform::PathToWide(FolderInEdit().Str());
    char chosen[MAX_PATH] = {};
    GetBrowsePath(m_hWnd, LoadText(m_hResource, IDS_COPY_SELECT_FOLDER), chosen, initial.c_str());
    if (chosen[0])
        ShowFolder(CString(chosen));
}

void CCopyToFolderDlg::ShowFolder(const CString& folder)
{
    m_editFolder.SetWindowText(folder);
    m_chosenFolder = folder;
    m_editFolder.GetWindowText(m_chosenFolderShown);
}

CString CCopyToFolderDlg::FolderInEdit()
{
    CString text;
    m_editFolder.GetWindowText(text);
    // The edit holds text: a folder whose name is not UTF-8 is shown with replacement characters, which
    // would name another folder. Until the user changes the text, the folder is the one that was put there.
    return text == m_chosenFolderShown ? m_chosenFolder : text;
}

void CCopyToFolderDlg::EnableControls(BOOL enable)
{
    EnableWindow(enable);
    m_btnOK.EnableWindow(enable);
    m_btnCancel.EnableWindow(enable);
}

void CCopyToFolderDlg::OnOK()
{
    if (m_job)
        return;
    const CString folder = FolderInEdit();
    EnableControls(FALSE);
    auto job = std::make_shared<CopyJob>();
    job->files = m_files;
    job->resources = m_hResource;
    job->dialog = m_hWnd;
    job->owner.m_hWnd = m_hWnd;
    const bool started = platform::RunDetached(
        [job, folder]
        {
            bool close = false;
            try
            {
                close = CopyWorker(*job, folder);
            }
            catch (...)
            {
                // Failures travel as results inside the copy; anything else leaves the dialog open.
            }
            // A dialog that has gone hears nothing.
            ::PostMessage(job->dialog, WM_COPY_FINISHED, close ? 1 : 0, 0);
        });
    if (started)
    {
        m_job = std::move(job);
        SetTimer(kCancelOfferedTimer, kCaptureFolderAnswerMs, nullptr);
    }
    else
        EnableControls(TRUE);
}

void CCopyToFolderDlg::OnTimer(UINT_PTR id)
{
    if (id != kCancelOfferedTimer)
        return;
    KillTimer(kCancelOfferedTimer);
    if (!m_job)
        return;
    // Only Cancel: the folder and OK belong to the copy under way.
    m_cancelOffered = true;
    m_editFolder.EnableWindow(FALSE);
    m_btnBrowse.EnableWindow(FALSE);
    EnableWindow(TRUE);
    m_btnCancel.EnableWindow(TRUE);
}

void CCopyToFolderDlg::OnCancel()
{
    // A copy that ends in time is waited for; one that does not may be left (OnDestroy tells it to stop).
    if (m_job && !m_cancelOffered)
        return;
    CTransparentDialogBase::OnCancel();
}

bool CCopyToFolderDlg::CopyWorker(CopyJob& job, CString folderText)
{
    std::string text = folderText.Str();
    CParams::NormalizePath(text.data());
    CString folder(text.c_str());
    if (!CParams::IsValidPath(folder))
    {
        job.ReportText(LoadStringWithText(IDS_DIRECTORY_INVALID, CParams::CompactPath(folder, kCompactChars)),
                       MB_ICONHAND);
        return false;
    }
    if (folder.Right(1) != "/")
        folder += "/";

    CFileOperation operation;
    operation.SetCancelFlag(&job.stopping);
    if (CParams::PathExists(folder, TRUE))
    {
        operation.m_bOverwriteMode = true;
        operation.m_bAskIfOverwrite = true;
        operation.m_bNoCancel = 1;
    }
    else
    {
        const CString shown = CParams::CompactPath(folder, kCompactChars);
        if (job.stopping || SkinMessageBox(job.dialog, LoadStringWithText(IDS_FOLDER_MISSING_CREATE, shown),
                                           CParams::GetAppTitle(), MB_YESNO | MB_ICONHAND) != IDYES)
        {
            return false;
        }
        std::error_code error;
        std::filesystem::create_directories(folder.Str(), error);
        if (!CParams::PathExists(folder, TRUE))
        {
            // What stands in the way and the system's reason follow, as in the other failure reports.
            CString text = LoadStringWithText(IDS_FOLDER_CREATE_FAILED, shown);
            CString where = folder;
            int reason = CParams::WhyFolderIsMissing(folder, where);
            if (reason == 0)
                reason = error ? error.value() : ENOTDIR;
            text += "\n\n" + where + ": " + CString(std::generic_category().message(reason)) + ".";
            job.ReportText(text, MB_ICONHAND);
            return false;
        }
    }

    bool allSucceeded = true;
    bool anyCopied = false;
    bool anyMissing = false;
    // Each file that failed, and why.
    std::vector<CString> failures;
    for (const CString& file : job.files)
    {
        if (job.stopping)
            break;
        struct stat st;
        const int missing = ::stat(file.Str().c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
        if (missing)
        {
            anyMissing = true;
            failures.push_back(NameOf(file) + ": " + CString(std::generic_category().message(missing)) + ".");
            continue;
        }
        const bool showProgress =
            static_cast<std::uint64_t>(st.st_size) > CFileOperation::kProgressThresholdBytes;
        if (operation.Copy(file, folder, showProgress, &job.owner))
        {
            if (operation.m_bCopied)
                anyCopied = true;
        }
        else if (CParams::IsSameFolder(file, folder))
            anyCopied = true;
        else
        {
            allSucceeded = false;
            failures.push_back(FailureLine(file, operation));
        }
    }

    // A failure box names each file that failed or was missing, and why.
    auto withFailures = [&failures](CString text)
    {
        text += "\n";
        for (std::size_t i = 0; i < failures.size() && i < kFailuresShown; ++i)
            text += "\n" + failures[i];
        if (failures.size() > kFailuresShown)
            text += "\n...";
        return text;
    };
    if (!allSucceeded)
        job.ReportText(withFailures(LoadText(job.resources, IDS_COPY_FAILED)), MB_ICONHAND);
    else if (anyCopied)
    {
        {
            CSingleLock lock(&g_params.m_cs, TRUE);
            g_params.m_CopyToFolderPath = folder;
        }
        job.ReportText(LoadText(job.resources, IDS_COPY_DONE), MB_ICONASTERISK);
    }
    else if (anyMissing)
        job.ReportText(withFailures(LoadText(job.resources, IDS_ERROR_COPYING)), MB_ICONHAND);
    return true;
}

LRESULT CCopyToFolderDlg::OnCopyFinished(WPARAM wParam, LPARAM)
{
    m_job.reset();
    KillTimer(kCancelOfferedTimer);
    m_cancelOffered = false;
    m_editFolder.EnableWindow(TRUE);
    m_btnBrowse.EnableWindow(TRUE);
    EnableControls(TRUE);
    if (wParam)
        PostMessage(WM_CLOSE);
    return 0;
}

void CCopyToFolderDlg::OnDestroy()
{
    // The copy goes on without the dialog only as far as its current file: it stops there and says nothing.
    if (m_job)
        m_job->stopping = true;
    CTransparentDialogBase::OnDestroy();
}

#pragma once

#include "Controls/EditTrans.h"
#include "Controls/GdipButton.h"
#include "Controls/Label.h"
#include "Controls/TransparentDialogBase.h"

#include <memory>
#include <vector>

/// Copy to folder: asks for a destination folder (typed, or chosen in the folder browser) and copies the
/// given files into it on a worker thread, creating the folder on request, asking before a file is
/// replaced and reporting the outcome in message boxes. The dialog is disabled while it copies and
/// closes itself once a copy has been attempted. Runs modally (DoModal) on the user-interface thread. The
/// worker owns what it needs and is never waited for: a dialog that goes while it copies into a folder
/// that stopped answering tells it to stop, and what it has to say is dropped with the dialog.
class CCopyToFolderDlg : public CTransparentDialogBase
{
public:
    /// `files`: full paths, copied in this order.
    CCopyToFolderDlg(std::vector<CString> files, CWnd* parent);
    ~CCopyToFolderDlg() override;

    BOOL OnInitDialog() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    /// OK: disables the dialog and starts copying.
    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnBrowse();
    afx_msg void OnDestroy();
    afx_msg LRESULT OnCopyFinished(WPARAM wParam, LPARAM lParam);
    afx_msg void OnTimer(UINT_PTR id);

    struct CopyJob;
    /// The copy itself, on the worker thread, into the folder typed in the edit; true when a copy was
    /// attempted and the dialog is to close.
    static bool CopyWorker(CopyJob& job, CString folderText);
    void EnableControls(BOOL enable);
    /// Puts `folder` (its bytes) into the edit.
    void ShowFolder(const CString& folder);
    /// The folder the edit names: the one put there while its text is unchanged, else the text typed.
    CString FolderInEdit();

    CEditTrans m_editFolder;
    CGdipButton m_btnBrowse;
    CGdipButton m_btnOK;
    CGdipButton m_btnCancel;
    CLabel m_lblPrompt;
    CLabel m_lblTitle;
    std::vector<CString> m_files;
    /// The folder last put into the edit, and the text the edit shows for it.
    CString m_chosenFolder;
    CString m_chosenFolderShown;
    HINSTANCE m_hResource;
    /// The copy under way, shared with its worker; none while the dialog waits for a folder.
    std::shared_ptr<CopyJob> m_job;
    /// The copy under way has outlasted its bound: Cancel closes the dialog without waiting for it.
    bool m_cancelOffered = false;

    DECLARE_MESSAGE_MAP()
};

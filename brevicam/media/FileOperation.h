#pragma once

#include "brevicam/media/FException.h"
#include "platform/win/CString.h"
#include "platform/win/WinTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

class CWnd;

/// The user's answer at the overwrite prompt.
enum EOverwriteAnswer
{
    OVERWRITE_YES = 0,
    OVERWRITE_YES_ALL = 1,
    OVERWRITE_NO = 2,
    OVERWRITE_NO_ALL = 3,
    OVERWRITE_CANCEL = 4
};

/// Progress of one file copy, called on the copying thread after every chunk with the file's size and
/// the bytes written so far; `data` is the CWaitDialog that shows the progress. Posts the percentage to
/// the wait window while it is below 100. Returns true: the copy goes on.
bool CopyProgressRoutine(std::uint64_t totalBytes, std::uint64_t transferredBytes, void* data);

/// The call that copies a file's bytes inside the kernel, as copy_file_range with both offsets taken from
/// the files: up to `size` bytes from `in` to `out`, the bytes copied or -1 with errno set.
using CopyRangeFunction = ssize_t (*)(int in, int out, std::size_t size);
/// Replaces that call, so that tests can make the kernel decline or fail a copy; null restores it. Takes
/// effect at the next file copied.
void SetCopyRangeHook(CopyRangeFunction hook);

/// How a finished copy takes its name.
enum class CopyPlacing
{
    /// The name or, where it is taken, the next "Copy of" name; nothing is replaced.
    NewName,
    /// The name was free when the copy began: it is taken only while still free, else the user is asked.
    FreeName,
    /// The user agreed to replace the file of that name.
    Replace,
};

/// A placing with, for CopyPlacing::FreeName, what is asked when the name was taken meanwhile: true to
/// replace that file, false to keep it and drop the copy. Called on the copying thread.
struct CopyPlacement
{
    CopyPlacing placing;
    std::function<bool()> replaceTaken;
};

/// Copies files and folders and deletes them as a file manager does: a copy onto an existing name gets a
/// "Copy of" name or goes through the overwrite prompt, read-only files are confirmed before deletion,
/// and a file of more than 15,000,000 bytes may be copied behind the wait window with a progress bar.
///
/// Paths are POSIX paths. Symbolic links are never followed into folders: inside a folder copy a link is
/// copied as a link, and deletion removes a link, never what it leads to. One object serves one batch:
/// the overwrite answers "Yes to all", "No to all" and "Cancel" hold for the rest of it. Runs on the
/// caller's thread and blocks it; its prompts are shown on the user-interface thread.
///
/// A file is written under a hidden temporary name in the target folder (".brevicam-" and the process's
/// id) and takes its own name only once complete and at least as long as the source said it was: a copy
/// that fails, is cancelled or is killed never leaves a partial file under a file's name. A copy replaces
/// only a file the user agreed to replace: one that takes a free name while the copy is written is asked
/// about as any other. No temporaries are swept from the folders copied into: they may be another
/// machine's copy in progress. Holes of sparse files stay holes; a file that reports a smaller size than it
/// has (FUSE and pseudo file systems) is copied whole.
class CFileOperation
{
public:
    /// Files above this size are worth the progress window.
    static constexpr std::uint64_t kProgressThresholdBytes = 15'000'000;

    CFileOperation();
    CFileOperation(const CFileOperation&) = delete;
    CFileOperation& operator=(const CFileOperation&) = delete;

    /// Copies a file or a folder into a folder, or a file onto an existing file. False on failure, with
    /// the error text and code kept in the object; what was copied before the failure stays. A skipped
    /// file is no failure. The prompts are owned by `parent` (may be null).
    bool Copy(CString source, CString destination, bool showProgress, CWnd* parent);
    /// Deletes a file, a link, or a folder with everything in it. A missing path is no failure; a
    /// read-only file the user declined is kept without failure, and so is the folder holding it.
    bool Delete(CString path);

    /// Copies the regular file `source` to the file name `target` as the engine copies every file (under
    /// a temporary, named once whole). With `replace` (the user agreed) a file of that name goes;
    /// without, nothing is replaced and a taken name gives the next "Copy of" name. `placed` gets the
    /// name the copy took. 0 or the POSIX error.
    static int CopyFileContents(const CString& source, const CString& target, bool replace,
                                CString* placed = nullptr);

    /// The name a copy gets next to `path` when `path` is taken: "a.jpg" → "Copy of a.jpg" →
    /// "Copy (1) of a.jpg" → "Copy (2) of a.jpg"... Only a leading "Copy of " or "Copy (n) of " counts.
    static CString MakeCopyName(const CString& path);

    const CString& GetErrorString() const noexcept { return m_strError; }
    /// The file or folder whose copy failed last (as the source path), empty when none did.
    const CString& GetErrorPath() const noexcept { return m_strErrorPath; }
    int GetErrorCode() const noexcept { return m_nErrorCode; }

    /// A copy stops, leaving no partial file, as soon as this flag (owned by the caller, who keeps it
    /// alive while the object copies) is set; the operation then fails with ERROR_OPERATION_ABORTED.
    void SetCancelFlag(const std::atomic<bool>* cancel) noexcept { m_pCancel = cancel; }

    // Set by the caller before Copy, read after it.
    /// Set when a file was copied (or already lay in place); cleared when it was skipped at the prompt.
    bool m_bCopied = false;
    /// The last overwrite answer.
    int m_nLastAnswer = OVERWRITE_YES;
    /// Confirm the deletion of read-only files.
    bool m_bAskIfReadOnly = true;
    /// Off: a copy onto an existing name goes to a "Copy of" name; on: the existing file is replaced (once
    /// agreed at the prompt with m_bAskIfOverwrite).
    bool m_bOverwriteMode = false;
    /// With overwriting on, ask before each existing file is replaced.
    bool m_bAskIfOverwrite = false;
    /// The overwrite prompt shows no Cancel button.
    int m_bNoCancel = 0;

private:
    /// Kinds of a path: an existing file, an existing folder, missing, or not readable.
    enum PathKind
    {
        kPathError = -1,
        kPathMissing = 0,
        kPathFile = 1,
        kPathFolder = 2
    };
    static int CheckPath(const CString& path);

    void DoCopy(CString source, CString destination, CWnd* parent);
    void DoFolderCopy(const CString& sourceFolder, const CString& destinationFolder);
    void DoFileCopy(const CString& source, CString target, CWnd* parent);
    /// Recreates the link `source` as `target`, with the same naming and overwrite rules as a file.
    void DoLinkCopy(const CString& source, CString target, CWnd* parent);
    /// The naming and prompt steps shared by files and links; false when the entry is to be skipped.
    bool ResolveTarget(CString& target, CopyPlacing& placing, CWnd* parent);
    /// Whether the file at `target` may be replaced: asked with m_bAskIfOverwrite (answers for all
    /// hold), else yes. No clears m_bCopied. Any thread.
    bool AgreeToReplace(const CString& target, CWnd* parent);
    CopyPlacement PlacementFor(CopyPlacing placing, const CString& target, CWnd* parent);
    void CopyContents(const CString& source, const CString& target, const CopyPlacement& placement);
    void DoDelete(const CString& path);
    bool AskDeleteReadOnly(const CString& path);
    bool Cancelled() const noexcept;

    CString m_strError = "No error";
    CString m_strErrorPath;
    /// The source being copied, named by a failure.
    CString m_strCurrent;
    int m_nErrorCode = 0;
    bool m_bAnswerForAll = false;
    int m_bSkipped = 0;
    /// How many more subfolders a copy of a folder into itself may enter; -1 unlimited.
    int m_nSubfolderBudget = -1;
    bool m_bShowProgress = false;
    const std::atomic<bool>* m_pCancel = nullptr;
};

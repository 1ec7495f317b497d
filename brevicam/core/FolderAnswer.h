#pragma once

// A look at a folder away from the calling thread: a folder on a share or disk that stops answering must
// not hold the window.

#include "platform/win/CString.h"
#include "platform/win/WinTypes.h"

#include <functional>

/// What a look at a folder found. A look that did not answer within its bound finds nothing: the folder
/// counts as missing.
struct CaptureFolderState
{
    bool answered = false;
    bool folderOk = false;
    /// Free bytes of the folder's volume (of its nearest existing parent's when it is missing), when asked
    /// for.
    ULONGLONG freeBytes = 0;
};

/// How long a capture waits for a folder's answer before it takes the folder as missing.
constexpr DWORD kCaptureFolderAnswerMs = 2000;

/// Looks on a worker thread whether `folder` exists as a folder and, with `withSpace`, at the free space of
/// its volume; calls `done` once, on a thread of its own, with what was found, at the latest `boundMs` after
/// the call (unanswered then). A look that hangs in the kernel is left behind and never waited for. Returns
/// at once; when no thread can be started, `done` is called on the calling thread with nothing found.
void LookAtFolder(const CString& folder, bool withSpace, std::function<void(const CaptureFolderState&)> done,
                  DWORD boundMs = kCaptureFolderAnswerMs);

/// The same look, waited for on the calling thread for at most `boundMs`.
CaptureFolderState LookAtFolderWithin(const CString& folder, bool withSpace,
                                      DWORD boundMs = kCaptureFolderAnswerMs);

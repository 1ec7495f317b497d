#pragma once

// The checks of the capture folders before a capture, away from the user-interface thread: a folder on a
// share or disk that stops answering must not freeze the window.

#include "platform/win/CString.h"
#include "platform/win/WinTypes.h"

#include <functional>

/// What the check found. A check that did not answer within its bound finds nothing: the folder counts as
/// missing.
struct CaptureFolderState
{
    bool answered = false;
    bool folderOk = false;
    /// Free bytes of the folder's volume, when asked for.
    ULONGLONG freeBytes = 0;
};

/// How long a capture waits for the folders' answers before it takes them as missing.
constexpr DWORD kCaptureFolderAnswerMs = 2000;

/// Checks on a worker thread that `folder` exists as a folder and, with `withSpace`, the free space of its
/// volume; then runs `done` once on the
/// user-interface thread with what was found, at the latest `boundMs` after the call (unanswered then). A
/// check that hangs in the kernel is left behind and never waited for. Returns at once. `done` is dropped
/// when the user-interface thread has closed.
void CheckCaptureFolder(const CString& folder, bool withSpace,
                        std::function<void(const CaptureFolderState&)> done,
                        DWORD boundMs = kCaptureFolderAnswerMs);

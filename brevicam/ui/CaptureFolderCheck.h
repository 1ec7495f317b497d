#pragma once

// The checks of the capture folders before a capture, away from the user-interface thread: a folder on a
// share or disk that stops answering must not freeze the window.

#include "brevicam/core/FolderAnswer.h"

/// Checks on a worker thread that `folder` exists as a folder and, with `withSpace`, the free space of its
/// volume; then runs `done` once on the user-interface thread with what was found, at the latest `boundMs`
/// after the call (unanswered then). A check that hangs in the kernel is left behind and never waited for.
/// Returns at once. `done` is dropped when the user-interface thread has closed.
void CheckCaptureFolder(const CString& folder, bool withSpace,
                        std::function<void(const CaptureFolderState&)> done,
                        DWORD boundMs = kCaptureFolderAnswerMs);

/// Looks at the photo and the video folder on worker threads; a folder that answers that it is missing is
/// reset to its default, which is made on the worker (CParams::MakeDefaultFolder), and set on the
/// user-interface thread unless the folder was changed meanwhile. Then runs `done` once on the
/// user-interface thread, with whether a folder was reset. A folder that does not answer within `boundMs`
/// keeps its setting (a capture into it says that it is missing). Returns at once; `done` is dropped when
/// the user-interface thread has closed.
void RestoreCaptureFolders(std::function<void(bool reset)> done, DWORD boundMs = kCaptureFolderAnswerMs);

#pragma once

// The capture folders restored to their defaults away from the user-interface thread: a folder on a share
// or disk that stops answering must not freeze the window.

#include "brevicam/core/FolderAnswer.h"

/// Looks at the photo and the video folder on worker threads; a folder that answers that it is missing is
/// reset to its default, which is made on the worker (CParams::MakeDefaultFolder), and set on the
/// user-interface thread unless the folder was changed meanwhile. Then runs `done` once on the
/// user-interface thread, with whether a folder was reset. A folder that does not answer within `boundMs`
/// keeps its setting (a capture into it says that it is missing). Returns at once; `done` is dropped when
/// the user-interface thread has closed or `asker` is gone.
void RestoreCaptureFolders(StillThere asker, std::function<void(bool reset)> done,
                           DWORD boundMs = kCaptureFolderAnswerMs);

#pragma once

// The files of stopped recordings that are still being finished in the background, for the end of the
// program: it waits for them for as long as their folder holds them back, since an end that came first
// would lose what the folder has not taken yet.

#include "platform/win/CString.h"
#include "platform/win/WinTypes.h"

/// Notes that the recording of `file` has stopped and that its file is being finished in the background.
/// Any thread.
void NoteStoppedRecording(const CString& file);

/// Forgets a file noted by NoteStoppedRecording once it is finished. Any thread.
void ForgetStoppedRecording(const CString& file);

/// Waits until every file that recordings left to finish in the background (in any graph) is finished.
/// While a noted file's folder does not answer, or the file still changes, the wait goes on without bound;
/// it gives up once the noted files' folders have answered for `patienceMs` without any of the files
/// changing (the finishing is then held by something else than its folder). Whether every file was
/// finished. Any thread, also several at once.
bool WaitForStoppedRecordings(DWORD patienceMs);

/*
 * Builds the capture layer's folder and file checks on the worker helpers of FolderAnswer.h.
 * LookAtFolderNow makes the blocking check on the calling thread. LookAtFolder hands it to
 * AnswerOnUiThread, so its result reaches the user-interface thread as a posted call.
 * LookAtFolderWithin, RunWithin and FileExistsWithin instead wait on a worker for at most the
 * bound. A look that runs out of time gives a default state whose answered is false.
 */
#include "brevicam/core/FolderAnswer.h"

#include "brevicam/core/Params.h"
#include "platform/ostrago/Ostrago.h"
#include "platform/window/Afx.h"

#include <string>
#include <system_error>

CaptureFolderState LookAtFolderNow(const CString& folder, bool withSpace)
{
    CaptureFolderState found;
    found.answered = true;
    found.folderOk = CParams::PathExists(folder, TRUE);
    if (!found.folderOk)
    {
        // The reason and the local-disk flag are looked up only for a missing folder; freeBytes
        // stays 0 unless withSpace.
        found.missingError = CParams::WhyFolderIsMissing(folder, found.missingWhere);
        found.missingOnLocalDisk = CParams::IsOnLocalDisk(folder);
    }
    if (withSpace)
        found.freeBytes = GetAvailableSpace(folder.GetString()).QuadPart;
    return found;
}

CString WhyFolderIsMissingText(const CaptureFolderState& folder)
{
    // A default, unanswered state has missingError 0, so it gives empty text.
    if (folder.folderOk || folder.missingError == 0)
        return CString();
    return "\n\n" + folder.missingWhere + ": " +
           CString(std::generic_category().message(folder.missingError)) + ".";
}

StillThere WhileWindowIsThere(CWnd* window)
{
    // The handle is taken now, so a handle later reused for another CWnd fails the check.
    const HWND handle = window ? window->GetSafeHwnd() : nullptr;
    return [window, handle]
    { return handle && ::IsWindow(handle) && CWnd::FromHandlePermanent(handle) == window; };
}

void LookAtFolder(const CString& folder, bool withSpace, StillThere asker,
                  std::function<void(const CaptureFolderState&)> answered, DWORD boundMs)
{
    AnswerOnUiThread<CaptureFolderState>(
        [folder, withSpace] { return LookAtFolderNow(folder, withSpace); }, std::move(asker),
        [answered = std::move(answered)](std::optional<CaptureFolderState> state)
        { answered(state.value_or(CaptureFolderState{})); },
        boundMs);
}

bool RunWithin(std::function<void()> look, DWORD boundMs)
{
    return AnswerWithin<bool>(
               [look = std::move(look)]
               {
                   // The void look is wrapped to return true, so has_value reports whether it
                   // finished in time.
                   look();
                   return true;
               },
               boundMs)
        .has_value();
}

CaptureFolderState LookAtFolderWithin(const CString& folder, bool withSpace, DWORD boundMs)
{
    return AnswerWithin<CaptureFolderState>(
               [folder, withSpace] { return LookAtFolderNow(folder, withSpace); }, boundMs)
        .value_or(CaptureFolderState{});
}

std::optional<bool> FileExistsWithin(const CString& path, DWORD boundMs)
{
    // The worker gets its own std::string copy rather than the caller's CString.
    const std::string name = path.GetString();
    return AnswerWithin<bool>([name] { return FileExists(name.c_str(), 0) != FALSE; }, boundMs);
}

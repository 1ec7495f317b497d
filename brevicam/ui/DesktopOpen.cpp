/*
 * Opens a path or address with the shell on a detached worker thread, so the user-interface thread
 * never waits; a refusal, or no thread to run on, posts `failed` to the user-interface thread.
 */
#include "brevicam/ui/DesktopOpen.h"

#include "platform/shell/ShellExecute.h"
#include "platform/win/DetachedWork.h"
#include "platform/window/Extras.h"
#include "platform/window/WinUser.h"

#include <string>
#include <utility>

void OpenWithDesktopInBackground(const CString& target, std::function<void()> failed)
{
    // Held by value in the lambda, so the worker never reads the caller's CString.
    const std::string file = target.Str();
    auto open = [file, failed]
    {
        SHELLEXECUTEINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_FLAG_DDEWAIT;
        info.lpFile = file.c_str();
        info.nShow = SW_SHOWNORMAL;
        if (!ShellExecuteExA(&info) && failed)
            platform::window::PostToUiThread(failed);
    };
    if (!platform::RunDetached(std::move(open)))
    {
        // No thread to spare: nothing was opened, which is said as a refusal.
        if (failed)
            platform::window::PostToUiThread(failed);
    }
}

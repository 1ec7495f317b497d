#include "brevicam/ui/DesktopOpen.h"

#include "platform/shell/ShellExecute.h"
#include "platform/window/Extras.h"
#include "platform/window/WinUser.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

void OpenWithDesktopInBackground(const CString& target, std::function<void()> failed)
{
    const std::string file = target.Str();
    auto open = [file, failed = std::move(failed)]
    {
        SHELLEXECUTEINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_FLAG_DDEWAIT;
        info.lpFile = file.c_str();
        info.nShow = SW_SHOWNORMAL;
        if (!ShellExecuteExA(&info) && failed)
            platform::window::PostToUiThread(failed);
    };
    try
    {
        std::thread(std::move(open)).detach();
    }
    catch (const std::system_error&)
    {
        // No thread to spare: nothing was opened, which is said as a refusal.
        if (failed)
            platform::window::PostToUiThread(failed);
    }
}

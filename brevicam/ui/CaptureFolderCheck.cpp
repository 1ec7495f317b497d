#include "brevicam/ui/CaptureFolderCheck.h"

#include "brevicam/core/Params.h"
#include "platform/ostrago/Ostrago.h"
#include "platform/window/Extras.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace
{
/// What the checking thread and the waiting thread share; it lives as long as either of them.
struct Pending
{
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    CaptureFolderState state;
};
} // namespace

void CheckCaptureFolder(const CString& folder, bool withSpace,
                        std::function<void(const CaptureFolderState&)> done, DWORD boundMs)
{
    auto pending = std::make_shared<Pending>();
    auto callback = std::make_shared<std::function<void(const CaptureFolderState&)>>(std::move(done));
    try
    {
        // Both threads are detached: the check may hang in the kernel for as long as the folder does not
        // answer, and neither the window nor the end of the program waits for it.
        std::thread(
            [pending, folder, withSpace]
            {
                CaptureFolderState found;
                found.answered = true;
                found.folderOk = CParams::PathExists(folder, TRUE);
                if (withSpace && found.folderOk)
                    found.freeBytes = GetAvailableSpace(folder.GetString()).QuadPart;
                std::lock_guard guard(pending->lock);
                pending->state = found;
                pending->done = true;
                pending->answered.notify_all();
            })
            .detach();
        std::thread(
            [pending, callback, boundMs]
            {
                CaptureFolderState state;
                {
                    std::unique_lock guard(pending->lock);
                    if (pending->answered.wait_for(guard, std::chrono::milliseconds(boundMs),
                                                   [&] { return pending->done; }))
                        state = pending->state;
                }
                platform::window::PostToUiThread([callback, state] { (*callback)(state); });
            })
            .detach();
    }
    catch (const std::system_error&)
    {
        // No thread to check with: the folders count as not answering, which the caller reports.
        platform::window::PostToUiThread([callback] { (*callback)(CaptureFolderState{}); });
    }
}

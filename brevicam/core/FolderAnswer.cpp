#include "brevicam/core/FolderAnswer.h"

#include "brevicam/core/Params.h"
#include "platform/ostrago/Ostrago.h"
#include "platform/win/DetachedWork.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace
{
/// What the looking thread and the waiting one share; it lives as long as either of them.
struct Pending
{
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    CaptureFolderState state;
};

/// Starts the look; false when no thread could be started.
bool StartLook(const std::shared_ptr<Pending>& pending, const CString& folder, bool withSpace)
{
    // Detached: the look may hang in the kernel for as long as the folder does not answer; the caller does
    // not wait for it, and the end of the program only within a bound.
    return platform::RunDetached(
        [pending, folder, withSpace]
        {
            CaptureFolderState found;
            found.answered = true;
            found.folderOk = CParams::PathExists(folder, TRUE);
            if (!found.folderOk)
                found.missingError = CParams::WhyFolderIsMissing(folder, found.missingWhere);
            if (withSpace)
                found.freeBytes = GetAvailableSpace(folder.GetString()).QuadPart;
            std::lock_guard guard(pending->lock);
            pending->state = found;
            pending->done = true;
            pending->answered.notify_all();
        });
}

CaptureFolderState WaitForLook(Pending& pending, DWORD boundMs)
{
    std::unique_lock guard(pending.lock);
    if (pending.answered.wait_for(guard, std::chrono::milliseconds(boundMs), [&] { return pending.done; }))
        return pending.state;
    return CaptureFolderState{};
}
} // namespace

void LookAtFolder(const CString& folder, bool withSpace, std::function<void(const CaptureFolderState&)> done,
                  DWORD boundMs)
{
    auto pending = std::make_shared<Pending>();
    if (!StartLook(pending, folder, withSpace))
    {
        // No thread to look with: the folder counts as not answering, which the caller reports.
        done(CaptureFolderState{});
        return;
    }
    auto callback = std::make_shared<std::function<void(const CaptureFolderState&)>>(std::move(done));
    if (!platform::RunDetached([pending, callback, boundMs] { (*callback)(WaitForLook(*pending, boundMs)); }))
        (*callback)(CaptureFolderState{});
}

CaptureFolderState LookAtFolderWithin(const CString& folder, bool withSpace, DWORD boundMs)
{
    auto pending = std::make_shared<Pending>();
    if (!StartLook(pending, folder, withSpace))
        return CaptureFolderState{};
    return WaitForLook(*pending, boundMs);
}

bool RunWithin(std::function<void()> look, DWORD boundMs)
{
    struct Run
    {
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
    };
    auto run = std::make_shared<Run>();
    const bool started = platform::RunDetached(
        [run, look = std::move(look)]
        {
            look();
            std::lock_guard guard(run->lock);
            run->done = true;
            run->finished.notify_all();
        });
    if (!started)
        return false;
    std::unique_lock guard(run->lock);
    return run->finished.wait_for(guard, std::chrono::milliseconds(boundMs), [&] { return run->done; });
}

std::optional<bool> FileExistsWithin(const CString& path, DWORD boundMs)
{
    const std::string name = path.GetString();
    return AnswerWithin<bool>([name] { return FileExists(name.c_str(), 0) != FALSE; }, boundMs);
}

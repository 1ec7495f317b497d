#include "brevicam/core/FolderAnswer.h"

#include "brevicam/core/Params.h"
#include "platform/ostrago/Ostrago.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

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
    try
    {
        // Detached: the look may hang in the kernel for as long as the folder does not answer, and
        // neither the caller nor the end of the program waits for it.
        std::thread(
            [pending, folder, withSpace]
            {
                CaptureFolderState found;
                found.answered = true;
                found.folderOk = CParams::PathExists(folder, TRUE);
                if (withSpace)
                    found.freeBytes = GetAvailableSpace(folder.GetString()).QuadPart;
                std::lock_guard guard(pending->lock);
                pending->state = found;
                pending->done = true;
                pending->answered.notify_all();
            })
            .detach();
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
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
    try
    {
        std::thread([pending, callback, boundMs] { (*callback)(WaitForLook(*pending, boundMs)); }).detach();
    }
    catch (const std::system_error&)
    {
        (*callback)(CaptureFolderState{});
    }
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
    try
    {
        std::thread(
            [run, look = std::move(look)]
            {
                look();
                std::lock_guard guard(run->lock);
                run->done = true;
                run->finished.notify_all();
            })
            .detach();
    }
    catch (const std::system_error&)
    {
        return false;
    }
    std::unique_lock guard(run->lock);
    return run->finished.wait_for(guard, std::chrono::milliseconds(boundMs), [&] { return run->done; });
}

std::optional<bool> FileExistsWithin(const CString& path, DWORD boundMs)
{
    const std::string name = path.GetString();
    return AnswerWithin<bool>([name] { return FileExists(name.c_str(), 0) != FALSE; }, boundMs);
}

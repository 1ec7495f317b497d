#include "brevicam/ui/CaptureFolderCheck.h"

#include "brevicam/core/Params.h"
#include "platform/window/Extras.h"

#include <memory>

void CheckCaptureFolder(const CString& folder, bool withSpace,
                        std::function<void(const CaptureFolderState&)> done, DWORD boundMs)
{
    auto callback = std::make_shared<std::function<void(const CaptureFolderState&)>>(std::move(done));
    LookAtFolder(
        folder, withSpace,
        [callback](const CaptureFolderState& state)
        { platform::window::PostToUiThread([callback, state] { (*callback)(state); }); },
        boundMs);
}

namespace
{
/// The two folders' answers, gathered on the user-interface thread.
struct Restoring
{
    std::function<void(bool)> done;
    int waiting = 2;
    bool reset = false;
};

void RestoreFolder(int selector, const CString& folder, const std::shared_ptr<Restoring>& restoring,
                   DWORD boundMs)
{
    auto finish = [restoring](int selectorToSet, const CString& expected, const CString& replacement)
    {
        platform::window::PostToUiThread(
            [restoring, selectorToSet, expected, replacement]
            {
                if (selectorToSet && g_params.SetFolderIf(selectorToSet, expected, replacement))
                    restoring->reset = true;
                if (--restoring->waiting == 0)
                    restoring->done(restoring->reset);
            });
    };
    // The default folder of a missing one is made on the worker too, in the user's documents.
    LookAtFolder(
        folder, false,
        [selector, folder, finish](const CaptureFolderState& state)
        {
            if (!state.answered || state.folderOk)
            {
                finish(0, CString(), CString());
                return;
            }
            finish(selector, folder, CParams::MakeDefaultFolder(selector, folder));
        },
        boundMs);
}
} // namespace

void RestoreCaptureFolders(std::function<void(bool reset)> done, DWORD boundMs)
{
    auto restoring = std::make_shared<Restoring>();
    restoring->done = std::move(done);
    RestoreFolder(CParams::kPathPhotos, g_params.GetPhotoPath(), restoring, boundMs);
    RestoreFolder(CParams::kPathVideos, g_params.GetVideoPath(), restoring, boundMs);
}

#include "brevicam/ui/CaptureFolderCheck.h"

#include "brevicam/core/Params.h"

#include <memory>

namespace
{
/// The two folders' answers, gathered on the user-interface thread.
struct Restoring
{
    std::function<void(bool)> done;
    int waiting = 2;
    bool reset = false;
};

/// What the worker found: the folder to set in place of a missing one, or nothing.
struct Replacement
{
    bool missing = false;
    CString folder;
};

void RestoreFolder(int selector, const CString& folder, const StillThere& asker,
                   const std::shared_ptr<Restoring>& restoring, DWORD boundMs)
{
    // The default folder of a missing one is made on the worker too, in the user's documents.
    AnswerOnUiThread<Replacement>(
        [selector, folder]
        {
            if (CParams::PathExists(folder, TRUE))
                return Replacement{};
            return Replacement{true, CParams::MakeDefaultFolder(selector, folder)};
        },
        asker,
        [restoring, selector, folder](std::optional<Replacement> found)
        {
            if (found && found->missing && g_params.SetFolderIf(selector, folder, found->folder))
                restoring->reset = true;
            if (--restoring->waiting == 0)
                restoring->done(restoring->reset);
        },
        boundMs);
}
} // namespace

void RestoreCaptureFolders(StillThere asker, std::function<void(bool reset)> done, DWORD boundMs)
{
    auto restoring = std::make_shared<Restoring>();
    restoring->done = std::move(done);
    RestoreFolder(CParams::kPathPhotos, g_params.GetPhotoPath(), asker, restoring, boundMs);
    RestoreFolder(CParams::kPathVideos, g_params.GetVideoPath(), asker, restoring, boundMs);
}

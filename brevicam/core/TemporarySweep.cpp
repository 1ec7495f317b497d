#include "brevicam/core/TemporarySweep.h"

#include "brevicam/core/Params.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/NewFile.h"

#include <algorithm>

std::vector<std::string> ProgramFolders()
{
    std::vector<std::string> folders;
    auto add = [&folders](const CString& folder)
    {
        std::string path = folder.Str();
        if (path.empty())
            return;
        if (path.back() != '/')
            path += '/';
        if (std::find(folders.begin(), folders.end(), path) == folders.end())
            folders.push_back(path);
    };
    add(g_params.GetPhotoPath());
    add(g_params.GetVideoPath());
    add(g_params.GetCopyToFolderPath());
    add(CParams::NamedDocumentsSubFolder("Tavisk webcam/GIF"));
    add(CParams::NamedDocumentsSubFolder("Tavisk webcam/Emails"));
    return folders;
}

void SweepStaleTemporaries(std::function<void(int)> done)
{
    // The folders are named here, from the settings as they are now; the thread owns its copy.
    platform::RunDetached(
        [folders = ProgramFolders(), done = std::move(done)]
        {
            int removed = 0;
            for (const std::string& folder : folders)
                removed += platform::RemoveStaleTemporaries(folder);
            if (done)
                done(removed);
        });
}

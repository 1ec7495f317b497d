#include "brevicam/core/TemporarySweep.h"

#include "brevicam/core/Params.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ThumbnailCache.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/NewFile.h"

#include <algorithm>

std::vector<std::string> ProgramFolders()
{
    std::vector<std::string> folders;
    auto add = [&folders](const std::string& folder)
    {
        std::string path = folder;
        if (path.empty())
            return;
        if (path.back() != '/')
            path += '/';
        if (std::find(folders.begin(), folders.end(), path) == folders.end())
            folders.push_back(path);
    };
    // Not the Copy to folder target: that is the user's folder, where another machine's copy may be under
    // way.
    add(g_params.GetPhotoPath().Str());
    add(g_params.GetVideoPath().Str());
    add(CParams::NamedDocumentsSubFolder("Tavisk webcam/GIF").Str());
    add(CParams::NamedDocumentsSubFolder("Tavisk webcam/Emails").Str());
    add(platform::registry::RootFolder());
    const auto folderOf = [](const std::string& path)
    {
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash);
    };
    const std::string anyUri = "file:///";
    add(folderOf(platform::shell::ThumbnailPath(anyUri, platform::shell::ThumbnailSize::Normal)));
    add(folderOf(platform::shell::ThumbnailPath(anyUri, platform::shell::ThumbnailSize::Large)));
    add(folderOf(platform::shell::FailedThumbnailPath(anyUri)));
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

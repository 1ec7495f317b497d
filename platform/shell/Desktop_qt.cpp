#include "platform/com/Com.h"
#include "platform/shell/ShellFolder.h"
#include "platform/shell/ShellInternal.h"
#include "platform/shell/Volumes.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

namespace
{
using platform::shell::detail::CleanAbsolutePath;
using platform::shell::detail::DesktopRoot;
using platform::shell::detail::LastComponent;

std::string ExistingFolder(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return {};
    return CleanAbsolutePath(path.toStdString());
}

/// A user folder as the desktop lists it: `path` cleaned, and whether it is there. A user folder may be a
/// share of its own, or lie on one, that does not answer: its volume is asked first, within that ask's
/// bound, and the folder itself is looked at only once the volume has answered.
struct UserFolder
{
    std::string path;
    bool answered = true;
};

UserFolder LookAtUserFolder(const QString& path)
{
    if (path.isEmpty())
        return {};
    const std::string clean = CleanAbsolutePath(path.toStdString());
    if (clean.empty())
        return {};
    if (!platform::shell::VolumeAnswers(clean))
        return {clean, false};
    return {ExistingFolder(path), true};
}

std::string HomeFolder()
{
    return ExistingFolder(QDir::homePath());
}

/// Kernel and service file systems that a file manager never shows as volumes.
bool IsPseudoFileSystem(std::string_view type)
{
    static constexpr std::string_view kPseudo[] = {
        "proc",     "sysfs",           "devtmpfs",    "devpts",     "tmpfs",   "cgroup",
        "cgroup2",  "securityfs",      "pstore",      "debugfs",    "tracefs", "configfs",
        "fusectl",  "mqueue",          "hugetlbfs",   "bpf",        "autofs",  "binfmt_misc",
        "nsfs",     "efivarfs",        "ramfs",       "rpc_pipefs", "nfsd",    "overlay",
        "squashfs", "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs"};
    return std::find(std::begin(kPseudo), std::end(kPseudo), type) != std::end(kPseudo);
}

/// Where file managers look for removable and mounted volumes.
bool IsUserVolumePlace(const std::string& root, const std::string& home)
{
    for (std::string_view place : {"/media/", "/run/media/", "/mnt/"})
        if (root.starts_with(place))
            return true;
    return !home.empty() && root.starts_with(home + "/");
}

struct UserLocation
{
    QStandardPaths::StandardLocation location;
    const char* icon;
};
constexpr std::array<UserLocation, 6> kUserFolders = {{
    {QStandardPaths::DesktopLocation, "user-desktop"},
    {QStandardPaths::DocumentsLocation, "folder-documents"},
    {QStandardPaths::DownloadLocation, "folder-download"},
    {QStandardPaths::MusicLocation, "folder-music"},
    {QStandardPaths::PicturesLocation, "folder-pictures"},
    {QStandardPaths::MoviesLocation, "folder-videos"},
}};

/// The volumes a file manager shows, in the mount table's order, unasked: the table names them without
/// touching them.
std::vector<DesktopRoot> UserVolumes(const std::string& home)
{
    std::vector<DesktopRoot> volumes;
    for (const platform::shell::MountEntry& mount : platform::shell::ReadMountTable())
    {
        const std::string path = CleanAbsolutePath(mount.mountPoint);
        if (path.empty() || path == "/" || !IsUserVolumePlace(path, home) ||
            IsPseudoFileSystem(mount.fileSystemType) ||
            platform::shell::IsSystemFileSystem(mount.fileSystemType))
            continue;
        const bool removable = path.starts_with("/media/") || path.starts_with("/run/media/");
        // A place mounted over again is one volume.
        std::erase_if(volumes, [&path](const DesktopRoot& volume) { return volume.path == path; });
        volumes.push_back(
            {path, LastComponent(path), removable ? "drive-removable-media" : "drive-harddisk"});
    }
    return volumes;
}

/// The last list of desktop roots made, and the desktop folder found with it: what a window's question
/// about an item listed already is answered from.
struct KnownRoots
{
    std::mutex lock;
    std::optional<std::vector<DesktopRoot>> roots;
    std::string desktopFolder;
};

KnownRoots& Known()
{
    // Never destroyed: a worker left behind on a volume that does not answer may still come back to it.
    static auto* known = new KnownRoots;
    return *known;
}

std::string LookAtDesktopFolder();

void AddRoot(std::vector<DesktopRoot>& roots, const std::string& path, std::string name, std::string icon)
{
    if (path.empty())
        return;
    for (const auto& root : roots)
        if (root.path == path)
            return;
    roots.push_back({path, std::move(name), std::move(icon)});
}
} // namespace

namespace platform::shell::detail
{
std::vector<DesktopRoot> DesktopRoots()
{
    platform::AssertMayBlock(platform::BlockingKind::FileSystem, "DesktopRoots");
    std::vector<DesktopRoot> roots;
    const std::string home = HomeFolder();
    AddRoot(roots, home, "Home", "user-home");
    for (const UserLocation& folder : kUserFolders)
    {
        const UserFolder look = LookAtUserFolder(QStandardPaths::writableLocation(folder.location));
        if (look.path == home || look.path == "/")
            continue;
        AddRoot(roots, look.path, LastComponent(look.path), folder.icon);
        if (!look.answered && !roots.empty() && roots.back().path == look.path)
        {
            // Still listed, as a volume that does not answer is; it cannot be opened.
            roots.back().available = false;
            roots.back().displayName += " (unavailable)";
        }
    }
    AddRoot(roots, "/", "File System", "drive-harddisk");

    // Only the volumes a file manager shows are asked whether they answer, all at once and off this
    // thread.
    std::vector<DesktopRoot> volumes = UserVolumes(home);
    std::vector<std::string> places;
    for (const auto& volume : volumes)
        places.push_back(volume.path);
    const std::vector<bool> answers = AskVolumes(places);
    for (std::size_t i = 0; i < volumes.size(); ++i)
    {
        if (answers[i])
            continue;
        // Still listed, so that the user sees the share is there but not answering; it cannot be opened.
        volumes[i].available = false;
        volumes[i].displayName += " (unavailable)";
    }
    std::sort(volumes.begin(), volumes.end(),
              [](const DesktopRoot& a, const DesktopRoot& b) { return a.path < b.path; });
    for (auto& volume : volumes)
        if (std::none_of(roots.begin(), roots.end(),
                         [&volume](const DesktopRoot& r) { return r.path == volume.path; }))
            roots.push_back(std::move(volume));
    std::string desktopFolder = LookAtDesktopFolder();
    {
        std::lock_guard held(Known().lock);
        Known().roots = roots;
        Known().desktopFolder = std::move(desktopFolder);
    }
    return roots;
}

std::vector<std::string> DesktopRootPlaces()
{
    std::vector<std::string> places;
    const std::string home = CleanAbsolutePath(QDir::homePath().toStdString());
    if (!home.empty())
        places.push_back(home);
    for (const UserLocation& folder : kUserFolders)
    {
        const std::string path =
            CleanAbsolutePath(QStandardPaths::writableLocation(folder.location).toStdString());
        if (!path.empty())
            places.push_back(path);
    }
    places.push_back("/");
    for (const DesktopRoot& volume : UserVolumes(home))
        places.push_back(volume.path);
    return places;
}

std::vector<DesktopRoot> KnownDesktopRoots()
{
    {
        std::lock_guard held(Known().lock);
        if (Known().roots)
            return *Known().roots;
    }
    std::vector<DesktopRoot> roots;
    AddRoot(roots, CleanAbsolutePath(QDir::homePath().toStdString()), "Home", "user-home");
    AddRoot(roots, "/", "File System", "drive-harddisk");
    return roots;
}

std::string DesktopFolderPath()
{
    {
        std::lock_guard held(Known().lock);
        if (Known().roots)
            return Known().desktopFolder;
    }
    return LookAtDesktopFolder();
}

const DesktopRoot* FindRoot(const std::vector<DesktopRoot>& roots, std::string_view path)
{
    for (const auto& root : roots)
        if (root.path == path)
            return &root;
    return nullptr;
}
} // namespace platform::shell::detail

namespace
{
std::string LookAtDesktopFolder()
{
    const UserFolder desktop =
        LookAtUserFolder(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    return desktop.path.empty() || !desktop.answered ? HomeFolder() : desktop.path;
}
} // namespace

HRESULT SHGetSpecialFolderLocation(HWND, int folder, PIDLIST_ABSOLUTE* list)
{
    if (!list)
        return E_POINTER;
    *list = nullptr;
    QString path;
    switch (folder)
    {
    case CSIDL_DESKTOP:
        *list = static_cast<PIDLIST_ABSOLUTE>(CoTaskMemAlloc(sizeof(USHORT)));
        if (!*list)
            return E_OUTOFMEMORY;
        std::memset(*list, 0, sizeof(USHORT));
        return S_OK;
    case CSIDL_PERSONAL:
        path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        break;
    case CSIDL_DESKTOPDIRECTORY:
        path = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        break;
    case CSIDL_BITBUCKET:
        path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files";
        break;
    default:
        return E_INVALIDARG;
    }
    const UserFolder existing = LookAtUserFolder(path);
    if (existing.path.empty() || !existing.answered)
        return E_FAIL;
    *list = ILCreateFromPathA(existing.path.c_str());
    return *list ? S_OK : E_FAIL;
}

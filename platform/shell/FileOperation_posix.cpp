// Deleting files as the shell does: into the desktop's trash, as the freedesktop.org trash layout has it
// (the home trash for the home's file system, a trash at the top of any other mount), or for good.
//
// Names are bytes: a name that is not UTF-8 is trashed and recorded as it is. The trash folders at the top
// of a mount are opened without following links, so that a link planted there cannot send files or their
// records elsewhere.

#include "platform/shell/FileOperation.h"
#include "platform/shell/ShellInternal.h"
#include "platform/win/AsciiCase.h"
#include "platform/win/BoundedRead.h"
#include "platform/win/LastError.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <new>
#include <pwd.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr std::string_view kInfoExtension = ".trashinfo";

/// A file descriptor closed on scope exit.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    /// 0 or the error of close, which may be the first to report a full disk.
    int Close()
    {
        const int result = m_fd >= 0 ? ::close(m_fd) : 0;
        m_fd = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

/// Percent-encodes every byte but the unreserved characters and '/', as trash records keep paths.
std::string PercentEncode(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : bytes)
    {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
            b == '_' || b == '.' || b == '~' || b == '/')
            encoded += c;
        else
        {
            encoded += '%';
            encoded += kHex[b >> 4];
            encoded += kHex[b & 0xF];
        }
    }
    return encoded;
}

std::string PercentDecode(std::string_view text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size() && platform::AsciiHexDigit(text[i + 1]) >= 0 &&
            platform::AsciiHexDigit(text[i + 2]) >= 0)
        {
            decoded += static_cast<char>(platform::AsciiHexDigit(text[i + 1]) * 16 +
                                         platform::AsciiHexDigit(text[i + 2]));
            i += 2;
        }
        else
            decoded += text[i];
    }
    return decoded;
}

/// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string DataHome()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return data;
    std::string home;
    if (const char* env = std::getenv("HOME"); env && env[0] == '/')
        home = env;
    else if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir)
        home = user->pw_dir;
    if (home.empty())
        return std::string();
    return home + "/.local/share";
}

/// Opens the folder `name` inside `at` without following a link. -1 with errno set otherwise.
int OpenFolderNoFollow(int at, const char* name)
{
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/// Opens the folder `name` inside `at`, made with mode 0700 where missing; never through a link.
Fd OpenOrMakeFolder(int at, const char* name)
{
    if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST)
        return Fd();
    return Fd(OpenFolderNoFollow(at, name));
}

/// A trash folder that is ours: a real folder (no link), owned by this user.
bool OwnedFolder(const Fd& folder)
{
    struct stat st;
    return folder.Valid() && ::fstat(folder.Get(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::getuid();
}

/// The last component of `path` and the folder it lies in ("." when it has none); the name is empty for
/// "/", "." and "..", which cannot be trashed.
void SplitPath(std::string path, std::string& folder, std::string& name)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    folder = slash == std::string::npos ? std::string(".")
             : slash == 0               ? std::string("/")
                                        : path.substr(0, slash);
    if (name == "." || name == ".." || name == "/")
        name.clear();
}

/// The top of the mount that holds the folder `folder` (absolute, links resolved).
std::string MountTop(std::string folder)
{
    for (;;)
    {
        if (folder == "/")
            return folder;
        struct statx self;
        if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &self) != 0)
            return folder;
        if ((self.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
            (self.stx_attributes & STATX_ATTR_MOUNT_ROOT))
            return folder;
        const auto slash = folder.rfind('/');
        const std::string parent = slash == 0 ? std::string("/") : folder.substr(0, slash);
        struct stat up, here;
        if (::stat(parent.c_str(), &up) != 0 || ::stat(folder.c_str(), &here) != 0 ||
            up.st_dev != here.st_dev)
            return folder;
        folder = parent;
    }
}

/// The disk space a file or folder tree takes, in bytes, as `du -B1` counts it: the blocks of every entry,
/// the folders and links themselves included, each file with several names once; links not followed. A
/// sparse file counts what its data takes, not its length.
std::uint64_t DiskUsage(int at, const char* name, std::set<std::pair<dev_t, ino_t>>& seen)
{
    struct stat st;
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1 && !seen.emplace(st.st_dev, st.st_ino).second)
        return 0;
    std::uint64_t total = static_cast<std::uint64_t>(st.st_blocks) * 512;
    if (!S_ISDIR(st.st_mode))
        return total;
    const int fd = OpenFolderNoFollow(at, name);
    if (fd < 0)
        return total;
    DIR* dir = ::fdopendir(fd);
    if (!dir)
    {
        ::close(fd);
        return total;
    }
    while (const dirent* entry = ::readdir(dir))
    {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            total += DiskUsage(::dirfd(dir), entry->d_name, seen);
    }
    ::closedir(dir);
    return total;
}

/// The trash's cache of folder sizes holds a line for each trashed folder: a megabyte is tens of thousands of
/// them. A larger one is not the cache the desktop writes, and is treated as absent (the cache is
/// rebuilt from the folder just trashed); it is never read whole.
constexpr std::size_t kDirectorySizesMaxBytes = 1 << 20;

bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty())
    {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

/// Records the size of the folder just trashed as `name` in the trash's "directorysizes" cache, which
/// spares a trash's users from walking every trashed folder; entries of folders no longer in the trash
/// go. The cache is replaced whole, never left half written.
void RecordFolderSize(int trash, int files, int info, const std::string& name)
{
    const std::string record = name + std::string(kInfoExtension);
    struct stat infoStat;
    if (::fstatat(info, record.c_str(), &infoStat, 0) != 0)
        return;
    std::string kept;
    const auto read = platform::BoundedReadFile(trash, "directorysizes", kDirectorySizesMaxBytes,
                                                platform::Oversize::Refuse, false);
    const std::string old = read ? read->bytes : std::string();
    for (std::size_t start = 0; start < old.size();)
    {
        std::size_t end = old.find('\n', start);
        if (end == std::string::npos)
            end = old.size();
        const std::string line = old.substr(start, end - start);
        start = end + 1;
        const auto second = line.find(' ', line.find(' ') + 1);
        if (second == std::string::npos)
            continue;
        const std::string entry = PercentDecode(std::string_view(line).substr(second + 1));
        struct stat st;
        if (entry != name && ::fstatat(files, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            kept += line + '\n';
    }
    std::set<std::pair<dev_t, ino_t>> seen;
    kept += std::to_string(DiskUsage(files, name.c_str(), seen)) + ' ' +
            std::to_string(infoStat.st_mtim.tv_sec) + ' ' + PercentEncode(name) + '\n';

    // The cache is the trash's own and replaces its earlier copy; its temporary is a new file, which one
    // left by an earlier run of this process's id makes way for.
    const std::string temporary = "directorysizes." + std::to_string(::getpid()) + ".tmp";
    constexpr int kNew = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    Fd out(::openat(trash, temporary.c_str(), kNew, 0600));
    if (!out.Valid() && errno == EEXIST && ::unlinkat(trash, temporary.c_str(), 0) == 0)
        out = Fd(::openat(trash, temporary.c_str(), kNew, 0600));
    if (!out.Valid())
        return;
    const bool written = WriteAll(out.Get(), kept);
    if (out.Close() != 0 || !written || ::renameat(trash, temporary.c_str(), trash, "directorysizes") != 0)
        ::unlinkat(trash, temporary.c_str(), 0);
}

std::mutex g_hookLock;
std::function<void(int, const std::string&)> g_trashMoveHook;

void CallTrashMoveHook(int folder, const std::string& name)
{
    std::function<void(int, const std::string&)> hook;
    {
        std::lock_guard lock(g_hookLock);
        hook = g_trashMoveHook;
    }
    if (hook)
        hook(folder, name);
}

/// Moves `path` to `name` in the folder `to` unless that name is taken: 0, EEXIST, or the error. A file
/// system without the no-replace rename gets a look at the name right before the rename.
int MoveWithoutReplacing(const std::string& path, int to, const std::string& name)
{
    if (::renameat2(AT_FDCWD, path.c_str(), to, name.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    struct stat st;
    if (::fstatat(to, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(AT_FDCWD, path.c_str(), to, name.c_str()) == 0 ? 0 : errno;
}

/// The names a trashed entry may take in the trash, in order: its own name, then numbered ones. Each
/// leaves room for the record's extension within the longest name a folder takes, cut where a character
/// begins.
std::string TrashName(const std::string& name, int attempt)
{
    const std::string suffix = attempt == 0 ? std::string() : "_" + std::to_string(attempt + 1);
    const std::size_t room = NAME_MAX - kInfoExtension.size() - suffix.size();
    const auto dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0 && name.size() - dot <= 16;
    std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    if (stem.size() + extension.size() > room)
    {
        std::size_t cut = room > extension.size() ? room - extension.size() : 0;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem.resize(cut);
    }
    return stem + suffix + extension;
}

/// Moves `path` (its folder and its name given apart) into the trash folder `trash`: the record first,
/// made so that no other can have the same name, then the entry itself. `original` is what the record
/// keeps as the entry's place. 0 or the error; on error nothing is left in the trash.
int MoveIntoTrash(int trash, const std::string& path, const std::string& original, bool isFolder)
{
    const Fd files = OpenOrMakeFolder(trash, "files");
    const Fd info = OpenOrMakeFolder(trash, "info");
    if (!files.Valid() || !info.Valid())
        return errno ? errno : EACCES;

    std::string sourceFolder, name;
    SplitPath(path, sourceFolder, name);
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string content =
        "[Trash Info]\nPath=" + PercentEncode(original) + "\nDeletionDate=" + date + "\n";

    for (int attempt = 0; attempt < 10000; ++attempt)
    {
        const std::string candidate = TrashName(name, attempt);
        const std::string record = candidate + std::string(kInfoExtension);
        Fd out(
            ::openat(info.Get(), record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!out.Valid())
        {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        struct stat st;
        // A file left in the trash without its record keeps its name.
        if (::fstatat(files.Get(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        {
            out.Close();
            ::unlinkat(info.Get(), record.c_str(), 0);
            continue;
        }
        const bool written = WriteAll(out.Get(), content);
        const int closed = out.Close();
        if (!written || closed != 0)
        {
            const int error = written ? closed : (errno ? errno : EIO);
            ::unlinkat(info.Get(), record.c_str(), 0);
            return error;
        }
        CallTrashMoveHook(files.Get(), candidate);
        // Another program may have put an entry of that name there since the look above: it stays, and
        // the next name is tried.
        const int moved = MoveWithoutReplacing(path, files.Get(), candidate);
        if (moved == EEXIST)
        {
            ::unlinkat(info.Get(), record.c_str(), 0);
            continue;
        }
        if (moved != 0)
        {
            ::unlinkat(info.Get(), record.c_str(), 0);
            return moved;
        }
        if (isFolder)
            RecordFolderSize(trash, files.Get(), info.Get(), candidate);
        return 0;
    }
    return EEXIST;
}

/// The trash for entries of the mount whose top is `top`: "$top/.Trash/$uid" where the administrator made
/// "$top/.Trash" a real folder with the sticky bit, else "$top/.Trash-$uid", made where missing. A link
/// in place of either is never followed. Invalid when neither can be used.
Fd MountTrash(const std::string& top)
{
    const Fd topFolder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!topFolder.Valid())
        return Fd();
    const std::string uid = std::to_string(::getuid());
    const Fd shared(OpenFolderNoFollow(topFolder.Get(), ".Trash"));
    struct stat st;
    if (shared.Valid() && ::fstat(shared.Get(), &st) == 0 && (st.st_mode & S_ISVTX))
    {
        Fd own = OpenOrMakeFolder(shared.Get(), uid.c_str());
        if (OwnedFolder(own))
            return own;
    }
    Fd own = OpenOrMakeFolder(topFolder.Get(), (".Trash-" + uid).c_str());
    return OwnedFolder(own) ? std::move(own) : Fd();
}

/// Moves `path` into the trash of its file system. 0 or the error.
int MoveToTrash(const char* path)
{
    std::string folder, name;
    SplitPath(path, folder, name);
    if (name.empty())
        return EINVAL;
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real)
        return errno;
    const std::string realFolder = real;
    std::free(real);
    const std::string absolute = (realFolder == "/" ? std::string() : realFolder) + "/" + name;
    struct stat entry, parent;
    if (::lstat(absolute.c_str(), &entry) != 0 || ::stat(realFolder.c_str(), &parent) != 0)
        return errno;
    const bool isFolder = S_ISDIR(entry.st_mode);

    // The home trash takes what lies on the home's file system.
    const std::string dataHome = DataHome();
    if (!dataHome.empty())
    {
        std::error_code error;
        fs::create_directories(dataHome, error);
        ::mkdir((dataHome + "/Trash").c_str(), 0700);
        const Fd home(::open((dataHome + "/Trash").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st;
        if (home.Valid() && ::fstat(home.Get(), &st) == 0 && st.st_dev == parent.st_dev)
        {
            const int result = MoveIntoTrash(home.Get(), absolute, absolute, isFolder);
            // A bind mount of the home's file system is a mount of its own.
            if (result != EXDEV)
                return result;
        }
    }

    const std::string top = MountTop(realFolder);
    const Fd trash = MountTrash(top);
    if (!trash.Valid())
        return EACCES;
    // Records in a mount's trash name their entries from the mount's top, so that they hold wherever it
    // is mounted.
    const std::string original = top == "/" ? absolute.substr(1) : absolute.substr(top.size() + 1);
    return MoveIntoTrash(trash.Get(), absolute, original, isFolder);
}
} // namespace

void platform::shell::SetTrashMoveHook(std::function<void(int filesFolder, const std::string& name)> hook)
{
    std::lock_guard lock(g_hookLock);
    g_trashMoveHook = std::move(hook);
}

namespace
{
DWORD DeleteOne(const char* path, bool toTrash)
{
    std::error_code error;
    // A dangling link is an entry of its own, which goes as it is.
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status))
        return ERROR_FILE_NOT_FOUND;
    if (toTrash)
        return MoveToTrash(path) == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    // A link goes as it is, never what it leads to.
    if (fs::is_directory(status))
        fs::remove_all(path, error);
    else
        fs::remove(path, error);
    return error ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}
} // namespace

DWORD platform::shell::detail::DeletePath(const char* path, bool toTrash)
{
    // Deletes run on workers: what the trash's files make them allocate must not end the program there.
    try
    {
        return DeleteOne(path, toTrash);
    }
    catch (const std::bad_alloc&)
    {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    catch (const std::exception&)
    {
        return ERROR_ACCESS_DENIED;
    }
}

int SHFileOperationA(LPSHFILEOPSTRUCTA operation)
{
    if (!operation || !operation->pFrom || operation->wFunc != FO_DELETE)
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    operation->fAnyOperationsAborted = FALSE;
    const bool toTrash = (operation->fFlags & FOF_ALLOWUNDO) != 0;
    DWORD result = ERROR_SUCCESS;
    for (const char* path = operation->pFrom; *path; path += std::strlen(path) + 1)
    {
        const DWORD one = platform::shell::detail::DeletePath(path, toTrash);
        if (one != ERROR_SUCCESS && result == ERROR_SUCCESS)
            result = one;
    }
    return static_cast<int>(result);
}

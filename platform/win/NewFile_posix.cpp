#include "platform/win/Blocking.h"
#include "platform/win/CString.h"
#include "platform/win/NewFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr std::string_view kTemporaryStart = ".brevicam-";
/// Enough for a folder full of numbered names; a folder that answers EEXIST to every name ends the search.
constexpr int kMaxNamesTried = 10000;
/// A temporary this old is left by a writer that is gone, whichever machine it ran on: no save or copy of
/// the program takes that long.
constexpr time_t kAbandonedAfterS = 36 * 60 * 60;
/// Enough to tell machines apart; a longer host name is cut.
constexpr std::size_t kMaxHostBytes = 64;
// The longest file name the file systems take, in bytes.
constexpr std::size_t kMaxNameBytes = NAME_MAX;
constexpr std::string_view kCopyOf = "Copy of ";
constexpr std::string_view kCopyNumbered = "Copy (";
constexpr std::string_view kNumberedOf = ") of ";

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool ProcessGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

/// Whether the name holds the very file that `reserved` describes (same device and inode).
bool StillOurs(const std::string& path, const struct stat& reserved)
{
    struct stat now;
    return ::lstat(path.c_str(), &now) == 0 && now.st_dev == reserved.st_dev && now.st_ino == reserved.st_ino;
}

/// For a file system with neither the no-replace rename nor hard links: the free name is taken with an
/// empty file made by O_EXCL, which only one writer can make, and `written` is renamed over it only while
/// that file is still the one made here. 0, EEXIST when the name is taken, or the error.
int PlaceOverReservation(const std::string& written, const std::string& target)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno;
    struct stat reserved;
    const int statError = ::fstat(fd, &reserved) == 0 ? 0 : errno;
    ::close(fd);
    if (statError)
    {
        ::unlink(target.c_str());
        return statError;
    }
    // Someone may have replaced the reservation meanwhile: their file keeps the name.
    if (!StillOurs(target, reserved))
        return EEXIST;
    if (::rename(written.c_str(), target.c_str()) == 0)
        return 0;
    const int error = errno;
    if (StillOurs(target, reserved))
        ::unlink(target.c_str());
    return error;
}

/// One try at putting `written` under the free name `target`: 0, EEXIST when the name is taken, or the error.
int PlaceWithoutReplacing(const std::string& written, const std::string& target)
{
    if (::renameat2(AT_FDCWD, written.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EEXIST)
        return EEXIST;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // A file system without the no-replace rename: a second hard link is made only on a free name.
    if (::link(written.c_str(), target.c_str()) == 0)
    {
        ::unlink(written.c_str());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
        return errno;
    return PlaceOverReservation(written, target);
}

std::mutex g_hookLock;
std::function<void(const std::string&, const std::string&)> g_placeHook;

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty())
    {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        if (put == 0)
        {
            errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}
} // namespace

namespace platform
{
std::string NextNumberedName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= nameStart)
        dot = path.size();
    std::size_t digits = dot;
    while (digits > nameStart && path[digits - 1] >= '0' && path[digits - 1] <= '9')
        --digits;
    if (digits == dot || digits == nameStart || path[digits - 1] != '-' || dot - digits > 9)
        return std::string();
    const long number = std::stol(path.substr(digits, dot - digits)) + 1;
    char text[16];
    std::snprintf(text, sizeof text, "%0*ld", static_cast<int>(dot - digits), number);
    return path.substr(0, digits) + text + path.substr(dot);
}

std::string TemporaryHostName()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return "unknown";
    // Only letters, digits and "_": the "-" that ends the host's part of a name cannot occur in it.
    std::string name;
    for (const char* c = host; *c && name.size() < kMaxHostBytes; ++c)
    {
        const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
        name += plain ? *c : '_';
    }
    return name;
}

std::string NextCopyName(const std::string& p)
{
    const auto slash = p.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? p : p.substr(slash + 1);
    // A leading dot starts a hidden name, not an extension.
    const auto dot = file.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string name = hasExtension ? file.substr(0, dot) : file;
    const std::string extension = hasExtension ? file.substr(dot) : std::string();

    std::string renamed = std::string(kCopyOf) + name;
    if (name.starts_with(kCopyOf))
        renamed = std::string(kCopyNumbered) + "1" + std::string(kNumberedOf) + name.substr(kCopyOf.size());
    else if (name.starts_with(kCopyNumbered))
    {
        const std::size_t digits = name.find_first_not_of("0123456789", kCopyNumbered.size());
        const std::size_t count = digits == std::string::npos ? 0 : digits - kCopyNumbered.size();
        // Nine digits at most, so that the next number still fits.
        if (count > 0 && count <= 9 && name.compare(digits, kNumberedOf.size(), kNumberedOf) == 0)
        {
            const long next = std::stol(name.substr(kCopyNumbered.size(), count)) + 1;
            renamed = std::string(kCopyNumbered) + std::to_string(next) + std::string(kNumberedOf) +
                      name.substr(digits + kNumberedOf.size());
        }
    }
    // The longer name must still be a name the folder takes: its end gives way, the extension stays.
    if (renamed.size() + extension.size() > kMaxNameBytes && extension.size() < kMaxNameBytes / 2)
        renamed = std::string(Utf8Prefix(renamed, kMaxNameBytes - extension.size()));
    return folder + renamed + extension;
}

std::string TemporaryPrefix(const std::string& folder)
{
    static const std::string host = TemporaryHostName();
    return folder + std::string(kTemporaryStart) + host + "-" + std::to_string(::getpid()) + "-";
}

int CreateTemporaryBeside(const std::string& target, std::string* path, mode_t mode, std::string_view ending)
{
    static std::atomic<unsigned> sequence{0};
    std::random_device random;
    const std::string prefix = TemporaryPrefix(FolderOf(target));
    std::string name;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        char unique[32];
        std::snprintf(unique, sizeof unique, "%x%04x", sequence++, static_cast<unsigned>(random() & 0xFFFFu));
        name = prefix + unique;
        if (!ending.empty())
        {
            const std::size_t used = name.size() - FolderOf(name).size() + 1;
            if (used < kMaxNameBytes)
                name += "-" + std::string(Utf8Prefix(ending, kMaxNameBytes - used));
        }
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            return -1;
    }
    if (fd < 0)
        return -1;
    // Held while the file is written: a sweep by another instance then knows it for one in progress. A file
    // system without locks still gets the file; the process's id in its name protects it then.
    ::flock(fd, LOCK_EX | LOCK_NB);
    if (path)
        *path = std::move(name);
    return fd;
}

int PlaceFile(const std::string& written, const std::string& target, Replace replace, const NextName& next,
              std::string* placed)
{
    // The user's files (never replaced) lie where the user chose them, maybe on a share that stops
    // answering; the program's own settings and caches (replaced) lie in its own folders.
    if (replace == Replace::Never)
        AssertMayBlock(BlockingKind::FileSystem, "PlaceFile");
    if (replace == Replace::Allowed)
    {
        if (::rename(written.c_str(), target.c_str()) != 0)
            return errno;
        if (placed)
            *placed = target;
        return 0;
    }
    std::string name = target;
    for (int attempt = 0; attempt < kMaxNamesTried && !name.empty(); ++attempt)
    {
        const int result = PlaceWithoutReplacing(written, name);
        if (result == 0)
        {
            if (placed)
                *placed = name;
            return 0;
        }
        if (result != EEXIST)
            return result;
        if (!next)
            break;
        name = next(name);
    }
    return EEXIST;
}

int WriteFileThenPlace(const std::string& target, std::string_view bytes, Replace replace,
                       const NextName& next, std::string* placed)
{
    if (replace == Replace::Never)
        AssertMayBlock(BlockingKind::FileSystem, "WriteFileThenPlace");
    std::string temporary;
    const int fd = CreateTemporaryBeside(target, &temporary, 0666);
    if (fd < 0)
        return errno;
    // The lock stays on the file through a second descriptor until it has its name, so that no sweep
    // takes it for one left behind; closing the first still reports what a close reports (NFS).
    const int holder = ::dup(fd);
    const bool written = holder >= 0 && WriteAll(fd, bytes);
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    const int closeError = errno;
    if (!written || !closed)
    {
        ::unlink(temporary.c_str());
        if (holder >= 0)
            ::close(holder);
        return !written ? writeError : closeError;
    }
    std::function<void(const std::string&, const std::string&)> hook;
    {
        std::lock_guard lock(g_hookLock);
        hook = g_placeHook;
    }
    if (hook)
        hook(temporary, target);
    const int result = PlaceFile(temporary, target, replace, next, placed);
    if (result != 0)
        ::unlink(temporary.c_str());
    ::close(holder);
    return result;
}

void SetPlaceHook(std::function<void(const std::string& temporary, const std::string& target)> hook)
{
    std::lock_guard lock(g_hookLock);
    g_placeHook = std::move(hook);
}

int CreateNewFile(std::string* path, int flags, mode_t mode, const NextName& next)
{
    AssertMayBlock(BlockingKind::FileSystem, "CreateNewFile");
    std::string name = *path;
    for (int attempt = 0; attempt < kMaxNamesTried && !name.empty(); ++attempt)
    {
        const int fd = ::open(name.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
        {
            *path = name;
            return fd;
        }
        if (errno != EEXIST || !next)
            return -1;
        name = next(name);
    }
    errno = EEXIST;
    return -1;
}

bool IsTemporaryName(std::string_view name, pid_t* owner, std::string* host)
{
    if (!name.starts_with(kTemporaryStart))
        return false;
    std::string_view rest = name.substr(kTemporaryStart.size());
    const auto pidAt = [](std::string_view text)
    {
        const std::size_t digits = text.find_first_not_of("0123456789");
        return digits != 0 && digits != std::string_view::npos && digits <= 9 && text[digits] == '-'
                   ? digits
                   : std::string_view::npos;
    };
    std::string_view machine;
    // ".brevicam-<host>-<pid>-…"; the names of earlier versions had no host: ".brevicam-<pid>-…".
    const std::size_t hostEnd =
        rest.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
    if (hostEnd != 0 && hostEnd != std::string_view::npos && rest[hostEnd] == '-' &&
        pidAt(rest.substr(hostEnd + 1)) != std::string_view::npos)
    {
        machine = rest.substr(0, hostEnd);
        rest = rest.substr(hostEnd + 1);
    }
    const std::size_t digits = pidAt(rest);
    if (digits == std::string_view::npos)
        return false;
    if (owner)
        *owner = static_cast<pid_t>(std::stol(std::string(rest.substr(0, digits))));
    if (host)
        *host = std::string(machine);
    return true;
}

int RemoveStaleTemporaries(const std::string& folder)
{
    AssertMayBlock(BlockingKind::FileSystem, "RemoveStaleTemporaries");
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return 0;
    const pid_t self = ::getpid();
    const std::string thisHost = TemporaryHostName();
    const time_t now = ::time(nullptr);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir))
    {
        pid_t pid = 0;
        std::string host;
        if (!IsTemporaryName(entry->d_name, &pid, &host))
            continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            st.st_uid != ::geteuid() || (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)))
            continue;
        // A process id means something only on the machine that wrote the name, and a writer on another
        // machine holds a lock that this one may not see (sshfs, bindfs): only age tells of those.
        const bool abandoned = now - st.st_mtim.tv_sec > kAbandonedAfterS;
        if (!abandoned)
        {
            if (host != thisHost || pid == self || pid <= 0 || !ProcessGone(pid))
                continue;
            if (S_ISREG(st.st_mode))
            {
                // A writer in another process-id namespace of this machine looks gone; it holds its lock
                // until the file has its name.
                const int held =
                    ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
                const bool locked = held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) != 0;
                if (held >= 0)
                    ::close(held);
                if (locked)
                    continue;
            }
        }
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}
} // namespace platform

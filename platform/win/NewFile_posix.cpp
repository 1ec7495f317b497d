#include "platform/win/CString.h"
#include "platform/win/NewFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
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

bool Taken(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool ProcessGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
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
    // Nor hard links: the name is looked at just before the rename, the best such a file system allows.
    if (Taken(target))
        return EEXIST;
    return ::rename(written.c_str(), target.c_str()) == 0 ? 0 : errno;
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
    return folder + std::string(kTemporaryStart) + std::to_string(::getpid()) + "-";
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
    std::string temporary;
    const int fd = CreateTemporaryBeside(target, &temporary, 0666);
    if (fd < 0)
        return errno;
    const bool written = WriteAll(fd, bytes);
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    const int closeError = errno;
    if (!written || !closed)
    {
        ::unlink(temporary.c_str());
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
    return result;
}

void SetPlaceHook(std::function<void(const std::string& temporary, const std::string& target)> hook)
{
    std::lock_guard lock(g_hookLock);
    g_placeHook = std::move(hook);
}

int CreateNewFile(std::string* path, int flags, mode_t mode, const NextName& next)
{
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

bool IsTemporaryName(std::string_view name, pid_t* owner)
{
    if (!name.starts_with(kTemporaryStart))
        return false;
    const std::string_view rest = name.substr(kTemporaryStart.size());
    const std::size_t digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || digits > 9 || rest[digits] != '-')
        return false;
    if (owner)
        *owner = static_cast<pid_t>(std::stol(std::string(rest.substr(0, digits))));
    return true;
}

int RemoveStaleTemporaries(const std::string& folder)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return 0;
    const pid_t self = ::getpid();
    int removed = 0;
    while (const dirent* entry = ::readdir(dir))
    {
        pid_t pid = 0;
        if (!IsTemporaryName(entry->d_name, &pid) || pid == self || pid <= 0 || !ProcessGone(pid))
            continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid())
            continue;
        if (S_ISREG(st.st_mode))
        {
            // A writer of a process that only looks gone (another machine sharing the folder) holds its lock.
            const int held =
                ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            const bool locked = held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) != 0;
            if (held >= 0)
                ::close(held);
            if (locked)
                continue;
        }
        else if (!S_ISLNK(st.st_mode))
            continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}
} // namespace platform

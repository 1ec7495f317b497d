#include "InstanceMutex.h"

#include "brevicam/core/Params.h"
#include "brevicam/core/ResourceInstance.h"
#include "brevicam/core/SkinMessageBox.h"
#include "platform/window/WinUser.h"
#include "resources/brevicam/resource.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct InstanceLock
{
    int fd;
    /// This process holds the lock (not only the file open).
    bool held;
};

/// What begins the note of a wait in the lock's file; the file's path follows, its bytes as they are.
constexpr char kWaitMark[] = "waits for\n";
constexpr std::size_t kWaitMarkBytes = sizeof kWaitMark - 1;
/// A path is no longer than this; a note that is, is none of ours.
constexpr std::size_t kMaxPathBytes = 4096;

/// Cuts the lock's file at `size`; whether it could.
bool CutAt(int fd, off_t size)
{
    return ::ftruncate(fd, size) == 0;
}

std::string LockFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return runtime;
    std::string folder = "/tmp/brevicam-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

/// Keeps the handle open until the program ends, after every other static object of this unit.
struct InstanceMutexHolder
{
    InstanceMutexHolder()
    {
        g_hInstanceMutex = OpenInstanceMutex("WebCam Vistrel 2", &g_dwInstanceMutexError);
    }
    ~InstanceMutexHolder()
    {
        CloseInstanceMutex(g_hInstanceMutex);
        g_hInstanceMutex = nullptr;
    }
};
} // namespace

HANDLE g_hInstanceMutex = nullptr;
DWORD g_dwInstanceMutexError = 0;

HANDLE OpenInstanceMutex(const char* name, DWORD* error)
{
    const std::string path = LockFolder() + "/" + name + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    *error = 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        *error = errno == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED;
    if (*error == ERROR_ACCESS_DENIED)
    {
        ::close(fd);
        return nullptr;
    }
    // A note left by a copy that ended without clearing it speaks of nothing any more.
    if (*error == 0)
        CutAt(fd, 0);
    return new InstanceLock{fd, *error == 0};
}

void CloseInstanceMutex(HANDLE mutex)
{
    if (!mutex)
        return;
    auto* lock = static_cast<InstanceLock*>(mutex);
    ::close(lock->fd); // releases the lock when this process held it
    delete lock;
}

void NoteInstanceWait(HANDLE mutex, const std::string& file)
{
    const auto* lock = static_cast<InstanceLock*>(mutex);
    if (!lock || !lock->held)
        return;
    const std::string note = file.empty() ? std::string() : kWaitMark + file;
    // Written at the file's start and cut there: a reader sees the note whole or, for a moment, a part
    // that names no file it can be sure of, which it takes for none.
    const ssize_t written = note.empty() ? 0 : ::pwrite(lock->fd, note.data(), note.size(), 0);
    // A note that cannot be cut is cleared by the next copy that takes the lock.
    if (written == static_cast<ssize_t>(note.size()))
        CutAt(lock->fd, written);
}

std::string ReadInstanceWait(HANDLE mutex)
{
    const auto* lock = static_cast<InstanceLock*>(mutex);
    if (!lock || lock->held)
        return {};
    std::string bytes(kWaitMarkBytes + kMaxPathBytes + 1, '\0');
    const ssize_t got = ::pread(lock->fd, bytes.data(), bytes.size(), 0);
    if (got <= static_cast<ssize_t>(kWaitMarkBytes) ||
        got > static_cast<ssize_t>(kWaitMarkBytes + kMaxPathBytes))
        return {};
    bytes.resize(static_cast<std::size_t>(got));
    if (bytes.compare(0, kWaitMarkBytes, kWaitMark) != 0)
        return {};
    std::string file = bytes.substr(kWaitMarkBytes);
    // Only a whole absolute path is believed.
    if (file.front() != '/' || file.back() == '/' || file.find('\0') != std::string::npos)
        return {};
    return file;
}

bool TellOfWaitingInstance(HANDLE mutex)
{
    const std::string file = ReadInstanceWait(mutex);
    if (file.empty())
        return false;
    const auto slash = file.rfind('/');
    const std::string name = file.substr(slash + 1);
    const std::string folder = slash == 0 ? std::string("/") : file.substr(0, slash);
    CString text;
    text.LoadString(AppResourceInstance(), IDS_OTHER_COPY_WAITS);
    // Two places, filled in order; a name that holds "%s" itself is not filled again.
    std::string shown = text.Str();
    std::size_t at = shown.find("%s");
    if (at != std::string::npos)
    {
        shown.replace(at, 2, name);
        at = shown.find("%s", at + name.size());
        if (at != std::string::npos)
            shown.replace(at, 2, folder);
    }
    SkinMessageBox(nullptr, CString(shown.c_str()), CParams::GetAppTitle().GetString(), MB_ICONINFORMATION);
    return true;
}

static InstanceMutexHolder g_instanceMutexHolder;

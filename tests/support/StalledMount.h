#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>

namespace testing_support
{
/// A FUSE mount (bindfs) of a folder whose daemon can be stopped, so that every call into the mount hangs
/// in the kernel as on a dead network share, and resumed. The daemon is a child of the test process and is
/// killed with it, should the test die while the daemon is stopped. The destructor resumes the daemon,
/// unmounts lazily (unless Unmount did) and waits for the daemon's end, also after a failed test.
class StalledMount
{
public:
    /// Mounts `source` at `where` (made when missing) and waits for the mount to show in the mount table.
    StalledMount(const std::filesystem::path& source, const std::filesystem::path& where);
    ~StalledMount();
    StalledMount(const StalledMount&) = delete;
    StalledMount& operator=(const StalledMount&) = delete;

    /// Whether the mount is there; when not, why not (for the test's skip).
    bool Ready() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }
    const std::filesystem::path& Where() const { return m_where; }

    /// Stops (SIGSTOP) and resumes (SIGCONT) the daemon.
    void Stop();
    void Resume();
    /// Unmounts lazily (fusermount -u -z), as a share's server or the system drops a share that stopped
    /// answering; a stopped daemon stays stopped, and calls it holds stay held until it is resumed. The place
    /// is an empty folder again, where another mount may be made. False when the mount is still listed.
    bool Unmount();
    /// After Stop: waits (within a bound) until a look at `file` in the mount has to ask the stopped daemon.
    /// For a moment the kernel answers from what it keeps of a file looked at before. The looks that hang
    /// end once the daemon is resumed. False when the looks were still answered at the bound.
    bool WaitUntilLooksHang(const std::filesystem::path& file);

    /// Runs `action` on the calling thread. When it has not returned within `bound`, the daemon is resumed
    /// so that it can return, and the answer is false: the action waited on the stopped mount.
    bool RunsWithin(std::chrono::milliseconds bound, const std::function<void()>& action);

private:
    std::filesystem::path m_where;
    pid_t m_daemon = -1;
    bool m_unmounted = false;
    std::string m_why;
};
} // namespace testing_support

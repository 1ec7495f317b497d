/*
 * Mounts a tmpfs of `kilobytes` at `where` that only this process sees, in a mount namespace of
 * its own; false when a step fails.
 */
#include "SmallDisk.h"

#include "platform/win/Thread.h"

#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace testing_support
{
bool MountSmallTmpfs(const std::filesystem::path& where, int kilobytes)
{
    // Without the right to unshare mounts alone, a user namespace grants it, mapping the caller's
    // ids to root inside.
    if (unshare(CLONE_NEWNS) != 0)
    {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    // Threads made before the unshare keep the old mounts: the starter's are made again from this thread.
    platform::RenewThreadStarter();
    // Recursively private, so the tmpfs stays out of the outer namespace.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    std::filesystem::create_directories(where);
    // For 64 kilobytes this reads "size=64k".
    const std::string options = "size=" + std::to_string(kilobytes) + "k";
    return mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
}
} // namespace testing_support

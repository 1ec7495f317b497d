#pragma once

// Files from outside the program for the tests of their readers: sparse files of any length, and a child
// process that reads one and tells what that cost.

#include "tests/support/AddressSpaceLimit.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support
{
/// The bytes the calling process has read through read and pread so far, those of its ended threads
/// included (the kernel's "rchar").
inline std::uint64_t BytesReadByProcess()
{
    const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[512] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return 0;
    const char* rchar = std::strstr(text, "rchar:");
    return rchar ? std::strtoull(rchar + 6, nullptr, 10) : 0;
}

/// Makes `path` a file of `size` bytes that holds `head` at its start and `tail` at its end, and a hole
/// between them: it takes a few blocks of the disk whatever its length. False when it cannot be made.
inline bool MakeSparseFile(const std::filesystem::path& path, const std::string& head, std::uint64_t size,
                           const std::string& tail = {})
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
              ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
    if (ok && !tail.empty())
        ok = ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())) ==
             static_cast<ssize_t>(tail.size());
    return ::close(fd) == 0 && ok;
}

/// What reading a file in a child process cost.
struct ChildCost
{
    /// The child ended by itself within the bound, with `work`'s result as its status (125: it threw).
    bool ended = false;
    int result = -1;
    /// Its status as wait gave it.
    int status = 0;
    std::uint64_t bytesRead = 0;
    /// How much more memory than this process the child took at its peak.
    long peakKiB = 0;
    std::chrono::milliseconds took{0};
};

/// Runs `work` in a child process whose address space may grow by `moreMiB` at most, and ends it when it
/// has not ended within `bound` (ended is false then). `work` returns a small status.
inline ChildCost CostInChild(const std::function<int()>& work, std::chrono::milliseconds bound,
                             unsigned long moreMiB = 1024)
{
    ChildCost cost;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return cost;
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0)
        return cost;
    if (child == 0)
    {
        ::close(pipeFds[0]);
        LimitAddressSpace(moreMiB);
        const std::uint64_t before = BytesReadByProcess();
        int result = 126;
        // Whatever happens, the child never returns into the test that forked it.
        try
        {
            result = work();
        }
        catch (...)
        {
            _exit(125);
        }
        const std::uint64_t read = BytesReadByProcess() - before;
        (void)!::write(pipeFds[1], &read, sizeof read);
        _exit(result & 0x7F);
    }
    ::close(pipeFds[1]);
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    pollfd ended{pidFd, POLLIN, 0};
    const bool inTime = pidFd >= 0 && ::poll(&ended, 1, static_cast<int>(bound.count())) == 1;
    cost.took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!inTime)
        ::kill(child, SIGKILL);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (pidFd >= 0)
        ::close(pidFd);
    std::uint64_t read = 0;
    if (inTime && ::read(pipeFds[0], &read, sizeof read) == static_cast<ssize_t>(sizeof read))
        cost.bytesRead = read;
    ::close(pipeFds[0]);
    cost.status = status;
    cost.ended = inTime && WIFEXITED(status);
    cost.result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    cost.peakKiB = usage.ru_maxrss - self.ru_maxrss;
    return cost;
}
} // namespace testing_support

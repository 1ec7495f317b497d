#pragma once

#include "tests/support/TempDir.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support
{
/// A FUSE pass-through of `source` at `where` that has neither hard links nor a no-replace rename
/// (tests/fixtures/fuse/nolink_fs.py), as some FUSE file systems are. Its daemon is a child of the test
/// and dies with it; the destructor unmounts and waits for the daemon's end. Mounted() is false, with the
/// reason in Why(), where FUSE or the daemon's Python module cannot be used; the test then skips.
class NoLinkMount
{
public:
    NoLinkMount(const std::filesystem::path& source, const std::filesystem::path& where)
        : m_where(std::filesystem::absolute(where))
    {
        const std::filesystem::path script = SourceDir() / "tests/fixtures/fuse/nolink_fs.py";
        if (::access("/usr/bin/python3", X_OK) != 0 || !std::filesystem::exists(script))
        {
            m_why = "no /usr/bin/python3 or no " + script.string();
            return;
        }
        std::filesystem::create_directories(source);
        std::filesystem::create_directories(m_where);
        struct stat parent;
        if (::stat(m_where.parent_path().c_str(), &parent) != 0)
        {
            m_why = "no folder for the mount";
            return;
        }
        const pid_t self = ::getpid();
        m_daemon = ::fork();
        if (m_daemon == 0)
        {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != self)
                ::_exit(1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execl("/usr/bin/python3", "python3", script.c_str(), source.c_str(), m_where.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (m_daemon < 0)
        {
            m_why = "no process for the FUSE daemon";
            return;
        }
        // Every change of the mount table wakes the poll: the mount is waited for as an event.
        const int table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;)
        {
            struct stat mounted;
            if (::stat(m_where.c_str(), &mounted) == 0 && mounted.st_dev != parent.st_dev)
                break;
            int status = 0;
            if (::waitpid(m_daemon, &status, WNOHANG) == m_daemon)
            {
                m_daemon = -1;
                m_why = "the FUSE daemon could not mount (no /dev/fuse, or package python3-fusepy missing)";
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
            {
                m_why = "the FUSE daemon did not mount within 30 s";
                break;
            }
            // The daemon's end is no change of the table: a look at it every 200 ms meanwhile.
            pollfd change{table, POLLPRI, 0};
            ::poll(&change, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
        }
        if (table >= 0)
            ::close(table);
    }
    ~NoLinkMount()
    {
        if (m_daemon <= 0)
            return;
        Run("fusermount", m_where);
        ::kill(m_daemon, SIGTERM);
        int status = 0;
        while (::waitpid(m_daemon, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    NoLinkMount(const NoLinkMount&) = delete;
    NoLinkMount& operator=(const NoLinkMount&) = delete;

    bool Mounted() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }
    const std::filesystem::path& Where() const { return m_where; }

private:
    static void Run(const char* program, const std::filesystem::path& where)
    {
        const pid_t child = ::fork();
        if (child == 0)
        {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execlp(program, program, "-u", "-z", where.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (child > 0)
            ::waitpid(child, &status, 0);
    }

    std::filesystem::path m_where;
    pid_t m_daemon = -1;
    std::string m_why;
};
} // namespace testing_support

#include "StalledMount.h"

#include "platform/shell/Volumes.h"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testing_support
{
namespace
{
bool OnPath(const char* program)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

/// The mount table lists a FUSE mount at `where`.
bool Mounted(const std::filesystem::path& where)
{
    for (const platform::shell::MountEntry& mount : platform::shell::ReadMountTable())
        if (mount.mountPoint == where.string() && mount.fileSystemType.starts_with("fuse"))
            return true;
    return false;
}

/// Runs a program with its arguments and waits for its end; true when it succeeded.
bool Run(std::initializer_list<const char*> arguments)
{
    std::vector<char*> argv;
    for (const char* a : arguments)
        argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0)
    {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}
} // namespace

StalledMount::StalledMount(const std::filesystem::path& source, const std::filesystem::path& where)
    : m_where(std::filesystem::absolute(where))
{
    if (!OnPath("bindfs"))
    {
        m_why = "bindfs is not installed";
        return;
    }
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0)
    {
        m_why = "/dev/fuse cannot be opened";
        return;
    }
    ::close(fuse);
    std::filesystem::create_directories(m_where);
    const pid_t parent = ::getpid();
    m_daemon = ::fork();
    if (m_daemon == 0)
    {
        // A stopped daemon left behind by a test that died would hang whoever touches the mount.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // The test's working folder may be one an earlier test removed (a file list makes the folder it
        // shows the working folder), and bindfs never mounts from a removed one.
        if (::chdir("/") != 0)
            ::_exit(1);
        ::execlp("bindfs", "bindfs", "-f", source.c_str(), m_where.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (m_daemon < 0)
    {
        m_why = "no process for bindfs";
        return;
    }
    // The mount table's file tells of every change of the table: the mount is waited for as an event.
    const int table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Mounted(m_where))
    {
        int status = 0;
        if (::waitpid(m_daemon, &status, WNOHANG) == m_daemon)
        {
            m_daemon = -1;
            m_why = "bindfs could not mount here";
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            m_why = "bindfs did not mount within 30 s";
            break;
        }
        // Each poll wakes once per change of the table; a short look at the daemon each time round, as its
        // end is no change of the table.
        pollfd change{table, POLLPRI, 0};
        ::poll(&change, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
    }
    ::close(table);
}

StalledMount::~StalledMount()
{
    if (m_daemon <= 0)
        return;
    Resume();
    // Once unmounted, the place may hold another mount, which is not this one's to unmount.
    if (!m_unmounted && !Run({"fusermount3", "-u", "-z", m_where.c_str()}))
        Run({"fusermount", "-u", "-z", m_where.c_str()});
    ::kill(m_daemon, SIGTERM);
    int status = 0;
    ::waitpid(m_daemon, &status, 0);
}

void StalledMount::Stop()
{
    if (m_daemon > 0)
        ::kill(m_daemon, SIGSTOP);
}

bool StalledMount::WaitUntilLooksHang(const std::filesystem::path& file)
{
    struct Look
    {
        std::mutex lock;
        std::condition_variable answered;
        bool done = false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline)
    {
        auto look = std::make_shared<Look>();
        std::thread(
            [look, file]
            {
                struct stat st
                {
                };
                ::stat(file.c_str(), &st);
                std::lock_guard guard(look->lock);
                look->done = true;
                look->answered.notify_all();
            })
            .detach();
        {
            std::unique_lock guard(look->lock);
            // An answer from the kernel's memory takes microseconds; one that needs the daemon never comes.
            if (!look->answered.wait_for(guard, std::chrono::milliseconds(500), [&] { return look->done; }))
                return true;
        }
        // The kernel keeps what it knows for about a second: the next look comes a little later.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool StalledMount::Unmount()
{
    if (m_daemon <= 0 || m_unmounted)
        return m_unmounted;
    if (!Run({"fusermount3", "-u", "-z", m_where.c_str()}))
        Run({"fusermount", "-u", "-z", m_where.c_str()});
    m_unmounted = !Mounted(m_where);
    return m_unmounted;
}

void StalledMount::Resume()
{
    if (m_daemon > 0)
        ::kill(m_daemon, SIGCONT);
}

bool StalledMount::RunsWithin(std::chrono::milliseconds bound, const std::function<void()>& action)
{
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool resumed = false;
    std::thread watchdog(
        [&]
        {
            std::unique_lock guard(lock);
            if (!finished.wait_for(guard, bound, [&] { return done; }))
            {
                resumed = true;
                Resume();
            }
        });
    action();
    {
        std::lock_guard guard(lock);
        done = true;
    }
    finished.notify_all();
    watchdog.join();
    return !resumed;
}
} // namespace testing_support

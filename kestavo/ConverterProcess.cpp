#include "ConverterProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace transcoder
{
namespace
{
/// Runs in the forked child until exec: only async-signal-safe calls. Makes the child the converter with
/// its output on `outputFd`; on failure writes errno to `errorFd` (close-on-exec, so a successful exec
/// closes it unwritten) and ends.
[[noreturn]] void BecomeConverter(char* const* argv, int outputFd, int errorFd, pid_t parent)
{
    int error = 0;
    // The converter ends with the program that started it: a killed program must not leave it writing a
    // target that looks finished. The parent may have died before the request took hold.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        error = errno;
    else if (getppid() != parent)
        _exit(127);
    // Its own process group, so that ending it ends whatever it starts.
    if (error == 0 && setpgid(0, 0) != 0)
        error = errno;
    // The host may ignore signals; the converter starts with the defaults.
    struct sigaction defaults
    {
    };
    defaults.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
        sigaction(sig, &defaults, nullptr);
    const int input = error == 0 ? open("/dev/null", O_RDONLY) : -1;
    if (error == 0 && (input < 0 || dup2(input, 0) < 0 || dup2(outputFd, 1) < 0 || dup2(outputFd, 2) < 0))
        error = errno;
    // Descriptors of the host program that lack close-on-exec must not reach the converter; the error pipe
    // stays until exec closes it.
    const auto errorEnd = static_cast<unsigned>(errorFd);
    if (error == 0 &&
        ((errorEnd > 3 && close_range(3, errorEnd - 1, 0) != 0) || close_range(errorEnd + 1, ~0U, 0) != 0))
        error = errno;
    if (error == 0)
    {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv);
        error = errno;
    }
    while (write(errorFd, &error, sizeof error) < 0 && errno == EINTR)
    {
    }
    _exit(127);
}
} // namespace

ConverterProcess::~ConverterProcess()
{
    Finish();
    if (m_output >= 0)
        close(m_output);
}

int ConverterProcess::Start(const std::vector<std::string>& arguments)
{
    if (m_pid > 0 || arguments.empty())
        return EINVAL;
    int fds[2];
    // Close-on-exec from the start, so that a converter started at the same time by another thread never
    // inherits this pipe and keeps it open.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return errno;

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
    {
        const int error = errno;
        close(fds[0]);
        close(fds[1]);
        return error;
    }
    // No signal handler of the host may run in the child before exec; the child clears the mask itself.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
        BecomeConverter(argv.data(), fds[1], errorPipe[1], parent);
    const int forkError = pid < 0 ? errno : 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // Only the child keeps the write ends: the pipes end when the converter's side closes.
    close(fds[1]);
    close(errorPipe[1]);
    int rc = forkError;
    if (pid > 0)
    {
        // Nothing to read once exec has closed the child's end: the converter runs. Otherwise the child
        // tells why it could not start it, and is reaped here.
        int childError = 0;
        ssize_t got;
        do
            got = read(errorPipe[0], &childError, sizeof childError);
        while (got < 0 && errno == EINTR);
        if (got > 0)
        {
            rc = childError != 0 ? childError : ECHILD;
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        }
    }
    close(errorPipe[0]);
    if (rc != 0)
    {
        close(fds[0]);
        return rc;
    }
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    m_output = fds[0];
    m_pid = pid;
    m_outputEnded = false;
    m_reaped = false;
    return 0;
}

void ConverterProcess::WaitForOutput(int timeoutMs) const
{
    if (m_output < 0 || m_outputEnded)
        return;
    pollfd fd{m_output, POLLIN, 0};
    poll(&fd, 1, timeoutMs < 0 ? 0 : timeoutMs);
}

bool ConverterProcess::WaitForOutputEnd(int timeoutMs) const
{
    if (m_output < 0 || m_outputEnded)
        return true;
    // No events asked for: only the hang-up of the last writer (or an error) ends the wait.
    pollfd fd{m_output, 0, 0};
    return poll(&fd, 1, timeoutMs < 0 ? 0 : timeoutMs) > 0;
}

ConverterProcess::ReadStatus ConverterProcess::Read(std::string& text, std::size_t maxBytes)
{
    if (m_output < 0 || m_outputEnded)
        return ReadStatus::End;
    bool any = false;
    char buffer[4096];
    while (maxBytes > 0)
    {
        const std::size_t want = maxBytes < sizeof(buffer) ? maxBytes : sizeof(buffer);
        const ssize_t got = read(m_output, buffer, want);
        if (got > 0)
        {
            text.append(buffer, static_cast<std::size_t>(got));
            maxBytes -= static_cast<std::size_t>(got);
            any = true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of the output, or a pipe error that no further read would mend.
        m_outputEnded = true;
        break;
    }
    if (any)
        return ReadStatus::Data;
    return m_outputEnded ? ReadStatus::End : ReadStatus::NoData;
}

bool ConverterProcess::HasEnded(DWORD& exitCode)
{
    if (m_pid <= 0)
        return false;
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, so that its process group cannot vanish before Finish kills what
    // is left of it.
    int rc;
    do
        rc = waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
    while (rc < 0 && errno == EINTR);
    if (rc < 0)
    {
        // Reaped elsewhere (a host that ignores SIGCHLD): the code is lost; the target check still judges.
        // The process id may already name another process, so it is never signalled again.
        m_reaped = true;
        exitCode = 0;
        return true;
    }
    if (info.si_pid == 0)
        return false;
    exitCode = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status)
                                          : static_cast<DWORD>(128 + info.si_status);
    return true;
}

void ConverterProcess::Finish()
{
    if (m_pid <= 0 || m_reaped)
        return;
    siginfo_t info{};
    int rc;
    do
        rc = waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
    while (rc < 0 && errno == EINTR);
    if (rc < 0)
    {
        m_reaped = true;
        return;
    }
    // The leader is not reaped yet, so the group id still names this group only.
    kill(-m_pid, SIGKILL);
    kill(m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    m_reaped = true;
}
} // namespace transcoder

/*
 * Runs the recording_child program, found next to the running test executable, as a child process
 * whose standard output comes back through a pipe. ReadLine gathers that output into lines and
 * keeps the latest "recorded" figure, and WaitFor and WaitUntilRecorded read through it against a
 * deadline. Kill and Wait reap the child by polling waitpid, and the destructor kills and reaps a
 * child still running, then closes the pipe.
 */
#include "ChildRecording.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testing_support
{
ChildRecording::ChildRecording(const std::filesystem::path& file, Options options)
{
    // All strings are built before fork, so the child only passes pointers to them between fork
    // and exec.
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "recording_child").string();
    const std::string path = file.string();
    const std::string seconds = std::to_string(options.seconds);
    const std::string framesPerSecond = std::to_string(options.framesPerSecond);
    int pipeEnds[2];
    // On failure m_pid stays -1, so Started() is false and every other call returns early.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return;
    m_pid = fork();
    // In the child, dup2 leaves close-on-exec off the new descriptor, so the write end survives
    // exec only as standard output.
    if (m_pid == 0)
    {
        // Only calls that are safe between fork and exec in a process with threads.
        dup2(pipeEnds[1], STDOUT_FILENO);
        if (options.fileSizeLimit > 0)
        {
            // Soft and hard limits are set alike, so the program cannot raise them; a write past
            // the limit fails with EFBIG or raises SIGXFSZ.
            const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        const char* arguments[] = {program.c_str(),         path.c_str(),
                                   seconds.c_str(),         options.microphone.c_str(),
                                   framesPerSecond.c_str(), nullptr};
        execv(program.c_str(), const_cast<char* const*>(arguments));
        // Reached only when execv fails; the child ends without running the parent's exit
        // handlers.
        _exit(127);
    }
    // The parent drops its write end so that a read returns end of file once the child ends.
    close(pipeEnds[1]);
    if (m_pid < 0)
        close(pipeEnds[0]);
    else
        m_output = pipeEnds[0];
}

ChildRecording::~ChildRecording()
{
    if (m_pid > 0)
        Kill(SIGKILL);
    if (m_output >= 0)
        close(m_output);
}

bool ChildRecording::ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline)
{
    for (;;)
    {
        const auto end = m_pending.find('\n');
        if (end != std::string::npos)
        {
            line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            // "recorded " is nine characters, so the line "recorded 1500" sets m_recordedMs to
            // 1500.
            if (line.rfind("recorded ", 0) == 0)
                m_recordedMs = std::atoll(line.c_str() + 9);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Less than a whole millisecond left counts as expired.
        if (m_output < 0 || left.count() <= 0)
            return false;
        pollfd ready{m_output, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = read(m_output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        m_pending.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<std::string> ChildRecording::WaitFor(const std::string& prefix,
                                                   std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    // Lines without the prefix are dropped, though "recorded" lines still update m_recordedMs on
    // the way.
    while (ReadLine(line, deadline))
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    return std::nullopt;
}

bool ChildRecording::WaitUntilRecorded(long long ms, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    // ReadLine updates m_recordedMs itself, so the loop needs no body.
    while (m_recordedMs < ms && ReadLine(line, deadline))
    {
    }
    return m_recordedMs >= ms;
}

int ChildRecording::Kill(int signal)
{
    if (m_pid <= 0)
        return -1;
    kill(m_pid, signal);
    return Wait(std::chrono::seconds(30));
}

int ChildRecording::Wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
        {
            // Cleared so the destructor does not signal a reaped pid, and later calls return -1.
            m_pid = -1;
            return status;
        }
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        // Polls every 20 ms, so the wait can overshoot the deadline by about that much.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
} // namespace testing_support

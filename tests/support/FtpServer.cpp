/*
 * Starts one Python FTP server per test as a child process, learns its port from a file the server
 * writes, and kills and reaps the server on destruction. The served files live in m_root. m_state
 * holds the port file, and for the hostile kind also the behaviour JSON it reads and the command
 * log it writes. Put, SetBehaviour and Commands work on those files while the server runs.
 */
#include "FtpServer.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

extern char** environ;

namespace testing_support
{
namespace
{
using Clock = std::chrono::steady_clock;
// Bound on the wait for the port file; past it, or once the child has ended, m_port stays 0 and
// Started() is false.
constexpr auto kStartLimit = std::chrono::seconds(20);

pid_t Spawn(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard streams all go to /dev/null, so its output never mixes with the test's.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn runs argv[0] as a path without a PATH search, so the interpreter is named in
    // full.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Looks without reaping: a reaped child's number may be given to another process, which the kill that ends
// the server would then reach.
bool Running(pid_t pid)
{
    // Zeroed so that si_pid stays 0 when waitid finds no exited child, which is how a running
    // server is told apart from one that has ended.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}
} // namespace

FtpServer::FtpServer(Kind kind)
{
    const auto deadline = Clock::now() + kStartLimit;
    // Each server binds a port the system chooses and names it in the port file once it listens.
    const std::filesystem::path portFile = m_state / "port";
    const std::filesystem::path scripts = SourceDir() / "tests/fixtures/ftp";
    if (kind == Kind::Real)
        m_pid = Spawn({"/usr/bin/python3", (scripts / "real_ftp.py").string(), m_root.Path().string(),
                       portFile.string()});
    else
    {
        // Written before the spawn so that the hostile server finds a behaviour file, an empty
        // JSON object, from its first command.
        SetBehaviour("{}");
        m_pid = Spawn({"/usr/bin/python3", (scripts / "hostile_ftp.py").string(), m_root.Path().string(),
                       (m_state / "behaviour.json").string(), portFile.string(),
                       (m_state / "commands.log").string()});
    }
    if (m_pid < 0)
        return;
    while (Clock::now() < deadline && Running(m_pid))
    {
        const std::string text = ReadFile(portFile);
        // Empty text means the server has not written its port yet; the loop then tries again
        // every 20 ms.
        if (!text.empty())
        {
            m_port = std::stoi(text);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

FtpServer::~FtpServer()
{
    if (m_pid > 0)
    {
        // SIGKILL ends the server at once; waitpid then reaps it, which Running never does.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

std::string FtpServer::Address() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::filesystem::path FtpServer::Put(const std::string& name, const std::string& content,
                                     long long mtime) const
{
    const std::filesystem::path path = m_root.WriteFile(name, content);
    // With 0 or below the file keeps the time the write gave it; otherwise both access and
    // modification times become mtime.
    if (mtime > 0)
    {
        utimbuf times{static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
        utime(path.c_str(), &times);
    }
    return path;
}

void FtpServer::SetBehaviour(const std::string& json) const
{
    const std::filesystem::path target = m_state / "behaviour.json";
    const std::filesystem::path temporary = m_state / "behaviour.json.tmp";
    // Written to a temporary file and renamed over the target, so a server reading between
    // commands sees the old JSON or the new, never a partial file.
    std::ofstream(temporary) << json;
    std::filesystem::rename(temporary, target);
}

std::vector<std::string> FtpServer::Commands() const
{
    std::vector<std::string> commands;
    std::istringstream lines(ReadFile(m_state / "commands.log"));
    // Each line of the log becomes one entry, in the order written; empty log text gives an empty
    // list.
    for (std::string line; std::getline(lines, line);)
        commands.push_back(line);
    return commands;
}
} // namespace testing_support
